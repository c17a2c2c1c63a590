#include "builder/toml_nesting.h"

#include <vector>

namespace {

// A table whose keys are being read (the table of the last header, or an
// inline table), or an array whose elements are.
struct Level {
  bool isArray = false;
  int depth = 0;            // of the table or array itself
  bool readingKey = true;   // a table: before the '=' of its current key
  bool keyBegun = false;    // a table: the current key has a character
  int keyDots = 0;          // a table: dots of the current key so far
  int valueDepth = 0;       // a table: where the current key's value stands
};

class NestingReader {
 public:
  explicit NestingReader(std::string_view text) : text_(text) { levels_.push_back(Level{}); }

  TomlNesting Read() {
    while (at_ < text_.size()) Step();
    return deepest_;
  }

 private:
  char At(size_t offset) const { return at_ + offset < text_.size() ? text_[at_ + offset] : '\0'; }

  void Reach(int depth) {
    if (depth > deepest_.depth) deepest_ = TomlNesting{depth, line_};
  }

  void Step() {
    const char c = text_[at_];
    if (c == '\n') {
      ++line_;
      ++at_;
      if (levels_.size() == 1) levels_.back() = Level{false, levels_.back().depth};  // a new statement
      return;
    }
    if (c == '#') {
      while (at_ < text_.size() && text_[at_] != '\n') ++at_;
      return;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++at_;
      return;
    }
    Level& level = levels_.back();
    if (!level.isArray && level.readingKey) {
      KeyCharacter(level, c);
      return;
    }
    ValueCharacter(level, c);
  }

  void KeyCharacter(Level& level, char c) {
    if (c == '[' && levels_.size() == 1 && !level.keyBegun) {
      Header();
      return;
    }
    if (c == '"' || c == '\'') {
      level.keyBegun = true;
      SkipString();
      return;
    }
    ++at_;
    if (c == '.') {
      ++level.keyDots;
    } else if (c == '=') {
      level.readingKey = false;
      level.valueDepth = level.depth + level.keyDots + 1;
      Reach(level.valueDepth);
    } else if (c == ',') {
      level.keyBegun = false;
      level.keyDots = 0;
    } else if (c == '}' && levels_.size() > 1) {
      EndLevel();
    } else {
      level.keyBegun = true;
    }
  }

  void ValueCharacter(Level& level, char c) {
    if (c == '"' || c == '\'') {
      SkipString();
      return;
    }
    ++at_;
    const int here = level.isArray ? level.depth + 1 : level.valueDepth;
    if (c == '[') {
      Level array;
      array.isArray = true;
      array.depth = here;
      levels_.push_back(array);
      Reach(here + 1);
    } else if (c == '{') {
      Level table;
      table.depth = here;
      levels_.push_back(table);
    } else if (c == ']' && level.isArray) {
      EndLevel();
    } else if (c == '}' && !level.isArray && levels_.size() > 1) {
      EndLevel();
    } else if (c == ',' && !level.isArray) {
      level.readingKey = true;
      level.keyBegun = false;
      level.keyDots = 0;
    }
  }

  // An array or inline table ends: what holds it goes on after the value.
  void EndLevel() {
    levels_.pop_back();
    Level& outer = levels_.back();
    if (!outer.isArray) outer.readingKey = false;
  }

  // [a.b.c] or [[a.b.c]], from its '[' to the end of its brackets.
  void Header() {
    const bool arrayOfTables = At(1) == '[';
    at_ += arrayOfTables ? 2 : 1;
    int dots = 0;
    while (at_ < text_.size() && text_[at_] != ']' && text_[at_] != '\n') {
      if (text_[at_] == '"' || text_[at_] == '\'') {
        SkipString();
        continue;
      }
      dots += text_[at_] == '.';
      ++at_;
    }
    while (At(0) == ']') ++at_;
    Level& root = levels_.back();
    root = Level{false, 2 * dots + (arrayOfTables ? 2 : 1)};
    root.keyBegun = true;  // nothing else may follow on the header's line
    Reach(root.depth);
  }

  // A string from its opening quote: '...' and "..." end with their line, or
  // at the quote; '''...''' and """...""" may span lines and end with three
  // quotes and up to two more.
  void SkipString() {
    const char quote = text_[at_];
    const bool escapes = quote == '"';
    if (At(1) == quote && At(2) == quote) {
      at_ += 3;
      while (at_ < text_.size()) {
        if (escapes && text_[at_] == '\\') {
          at_ += 1;
          if (At(0) == '\n') continue;  // a line-ending backslash: the newline is counted below
          ++at_;
          continue;
        }
        if (text_[at_] == '\n') ++line_;
        if (At(0) == quote && At(1) == quote && At(2) == quote) {
          at_ += 3;
          for (int extra = 0; extra < 2 && At(0) == quote; ++extra) ++at_;
          return;
        }
        ++at_;
      }
      return;
    }
    ++at_;
    while (at_ < text_.size() && text_[at_] != '\n') {
      const char c = text_[at_++];
      if (c == quote) return;
      if (escapes && c == '\\' && At(0) != '\n' && at_ < text_.size()) ++at_;
    }
  }

  std::string_view text_;
  size_t at_ = 0;
  int line_ = 1;
  std::vector<Level> levels_;
  TomlNesting deepest_;
};

}  // namespace

TomlNesting DeepestNesting(std::string_view text) { return NestingReader(text).Read(); }
