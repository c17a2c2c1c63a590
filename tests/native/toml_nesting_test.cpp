// How deep a project file nests, read before the TOML parser sees it: the
// levels of each kind of nesting, what strings and comments hide, and texts
// far deeper than any stack would take, read without recursion.
#include "builder/toml_nesting.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NestingCase {
  const char* what;
  std::string text;
  int depth;
  int line;
};

std::string Repeated(const std::string& part, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += part;
  return text;
}

TEST(DeepestNesting, CountsEveryKindOfNestingAndWhereItIsReached) {
  const NestingCase cases[] = {
      {"an empty text", "", 0, 1},
      {"a key of the root", "a = 1\n", 1, 1},
      {"a dotted key", "a.b.c = 1\n", 3, 1},
      {"spaces around the dots", "a . b\t. c = 1\n", 3, 1},
      {"a key below a header", "[texts]\ncaption = \"%s\"\n", 2, 2},
      {"a value of an array of tables", "[product]\nname = \"x\"\n[[files]]\npath = \"a\"\n", 3, 4},
      {"a dotted header: each part but the last may be an array of tables", "[a.b.c]\n", 5, 1},
      {"a dotted array of tables", "[[a.b]]\n", 4, 1},
      {"nested arrays", "a = [1, [2, [3]]]\n", 4, 1},
      {"an empty array counts its elements' level", "a = []\n", 2, 1},
      {"inline tables with dotted keys", "a = {b.c = {d = 1}}\n", 4, 1},
      {"an inline table in an array", "x = [{a.b = [1]}]\n", 5, 1},
      {"an array over several lines", "a = [\n [\n  1\n ]\n]\nb.c.d = 1\n", 3, 2},
      {"the root's next key after a closed array", "a = [1]\nb.c = 1\n", 2, 1},
      {"the header's table is reached at the header", "[a]\n\n\n", 1, 1},
      // What strings and comments hold is text.
      {"brackets and dots in a basic string", "a = \"[[{{a.b.c}}]]\"\n", 1, 1},
      {"brackets in a literal string", "a = '[[[ {{{'\n", 1, 1},
      {"an escaped quote does not end the string", "a = \"x\\\"[[[\"\nb = [[1]]\n", 3, 2},
      {"a backslash ends no literal string", "a = 'x\\'\nb.c = [1]\n", 3, 2},
      {"a comment", "a = 1 # [[[ {{ a.b.c.d = 1\nb = 2\n", 1, 1},
      {"a multi-line basic string", "a = \"\"\"\n[[[ {{\nx.y.z = 1\n\"\"\"\nb.c = 1\n", 2, 5},
      {"a multi-line literal string ending in extra quotes", "a = '''x''''\nb.c = 1\n", 2, 2},
      {"a line-ending backslash in a multi-line string", "a = \"\"\"x\\\n  y\"\"\"\nb.c = 1\n", 2, 3},
      {"dots in quoted keys", "\"a.b.c\" = 1\na.\"b.c\".'d.e' = 2\n", 3, 2},
      {"dots in a quoted header", "[\"a.b.c\"]\nx = 1\n", 2, 2},
      // Faulty texts: counted at least as deep as the parser gets before it stops.
      {"a basic string that its line ends", "a = \"abc\nb.c.d = 1\n", 3, 2},
      {"a multi-line string that the text ends", "a = \"\"\"[[[[", 1, 1},
      {"an array that the text ends", "a = [[[", 4, 1},
      {"a stray closing bracket", "a = 1]]]\nb.c = 2\n", 2, 2},
  };
  for (const NestingCase& c : cases) {
    SCOPED_TRACE(c.what);
    const TomlNesting nesting = DeepestNesting(c.text);
    EXPECT_EQ(nesting.depth, c.depth);
    EXPECT_EQ(nesting.line, c.line);
  }
}

// The TOML parser recurses once per level: these overflow its stack. The
// reading here keeps a level per open array or inline table, not a frame.
TEST(DeepestNesting, ReadsTextsDeeperThanAnyStackTakes) {
  const NestingCase cases[] = {
      {"a key of 50,000 dotted parts", "[texts]\n" + Repeated("k.", 49999) + "k = 1\n", 50001, 2},
      {"a header of 50,000 parts", "\n[" + Repeated("t.", 49999) + "t]\n", 99999, 2},
      {"100,000 nested arrays", "a = " + Repeated("[", 100000) + Repeated("]", 100000) + "\n", 100001, 1},
      {"50,000 nested inline tables", "a = " + Repeated("{b = ", 50000) + "1" + Repeated("}", 50000) + "\n",
       50001, 1},
  };
  for (const NestingCase& c : cases) {
    SCOPED_TRACE(c.what);
    const TomlNesting nesting = DeepestNesting(c.text);
    EXPECT_EQ(nesting.depth, c.depth);
    EXPECT_EQ(nesting.line, c.line);
  }
}

}  // namespace
