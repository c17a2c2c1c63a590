// Text from a patch or an installer as the tools print it to a terminal:
// control characters (below 0x20, 0x7F, and C1: U+0080 to U+009F) and bytes
// that are not UTF-8 are escaped, so that no text can move the cursor, rewrite
// a line that was printed (a carriage return and "valid") or send the terminal
// a command (ESC, CSI).
#pragma once

#include <string>
#include <string_view>

// `text` with each control byte and each byte that is not part of a UTF-8
// character as \xNN, and each C1 character as \u00NN; everything else as it is.
std::string Printable(std::string_view text);
