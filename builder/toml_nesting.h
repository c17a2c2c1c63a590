// How deep a TOML text nests, read before the TOML parser sees it. The parser
// (toml++) recurses once for each level it builds, and so does freeing what it
// built: a key of 50,000 dotted parts overflows the stack. This reading
// recurses nowhere and follows TOML only as far as nesting needs: strings and
// comments (whose brackets and dots are text), table headers, the parts of
// keys, arrays and inline tables. On any text it counts at least as deep as
// the parser builds; on a faulty one it may count deeper.
#pragma once

#include <string_view>

struct TomlNesting {
  // Of the deepest node, the root table being 0: `a = 1` is at 1, a value of
  // [[files]] at 3. A table header's parts before its last count two levels
  // each (one may name an array of tables, whose last table the header goes
  // on in); an array counts its elements' level even when it is empty.
  int depth = 0;
  int line = 1;  // where that depth is first reached
};

TomlNesting DeepestNesting(std::string_view text);
