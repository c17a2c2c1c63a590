/*
 * Tests ReplaceFolderVariables, which replaces each %Name% from a table with its value, matching
 * names without regard to case. Names that are unknown, entries with no value, and percent signs
 * that close no name are copied as written. A result that does not fit the given capacity is
 * refused. Replace runs each text against the three-entry table into a 256-byte buffer.
 */
#include "patch/folder_variables.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The null value of ProgramW6432 keeps its reference unexpanded, as the case "%ProgramW6432%\\App"
// shows.
const FolderVariable kVariables[] = {
    {"ProgramFiles", "C:\\Program Files"},
    {"CommonProgramFiles", "C:\\Program Files\\Common Files"},
    {"ProgramW6432", nullptr},  // no value: left to the system
};

// The capacity is passed apart from the 256-byte buffer so tests can shrink the limit, and it must
// never exceed 256. A refused call returns a marker text instead of the buffer.
std::string Replace(const char* text, size_t capacity = 256) {
  char out[256];
  if (!ReplaceFolderVariables(text, out, capacity, kVariables, 3)) return "<does not fit>";
  return out;
}

TEST(FolderVariables, ReplacesTheNamedVariablesOnly) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"%ProgramFiles%\\App\\app.exe,0", "C:\\Program Files\\App\\app.exe,0"},
      {"%PROGRAMFILES%\\a;%programfiles%\\b", "C:\\Program Files\\a;C:\\Program Files\\b"},
      {"%CommonProgramFiles%", "C:\\Program Files\\Common Files"},
      {"%ProgramW6432%\\App", "%ProgramW6432%\\App"},
      {"%SystemRoot%\\x;%ProgramFiles%", "%SystemRoot%\\x;C:\\Program Files"},
      // An unknown name's closing '%' may open a known one.
      {"%x%ProgramFiles%", "%xC:\\Program Files"},
      {"100% sure", "100% sure"},
      {"%ProgramFiles", "%ProgramFiles"},
      {"%%", "%%"},
      {"%ProgramFilesX%", "%ProgramFilesX%"},
      {"", ""},
      // A double-byte name keeps its bytes (0x83 0x5C is one character).
      {"%ProgramFiles%\\\x83\x5C", "C:\\Program Files\\\x83\x5C"},
  };
  for (const Case& c : cases) EXPECT_EQ(Replace(c.text), c.expected) << c.text;
}

TEST(FolderVariables, AResultThatDoesNotFitIsRefused) {
  // "C:\Program Files\a" is 18 characters and its NUL.
  EXPECT_EQ(Replace("%ProgramFiles%\\a", 19), "C:\\Program Files\\a");
  // At 18 the 18 characters fill the capacity and leave no byte for the NUL, so the result is
  // refused.
  EXPECT_EQ(Replace("%ProgramFiles%\\a", 18), "<does not fit>");
  // "C:\Program Files" alone is 16 characters, so a capacity of 16 again lacks the NUL.
  EXPECT_EQ(Replace("%ProgramFiles%", 16), "<does not fit>");
  EXPECT_EQ(Replace("abc", 4), "abc");
  EXPECT_EQ(Replace("abc", 3), "<does not fit>");
  EXPECT_EQ(Replace("", 1), "");
  // A capacity of 0 cannot hold even the NUL of an empty result.
  EXPECT_EQ(Replace("", 0), "<does not fit>");
}

}  // namespace
