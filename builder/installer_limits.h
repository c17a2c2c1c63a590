// What one installer can carry, and what the tool takes in to make one. The
// installer is a 32-bit program: the system maps its whole image, the packed
// payload included, and the run maps the unpacked patch whole in one piece,
// then beside it each file it reads or writes, one at a time, all within the
// 2 GiB of address space that a 32-bit program has. bench/installer_limit.py
// runs installers of growing size under Wine: the limits are the largest it
// saw applied (see the README). The project file's limits below keep a hostile
// or mistaken file from taking the tool's memory or stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "patch/text_format.h"

// The largest unpacked patch, and the largest file: each is mapped in one
// piece, which must find a free range of its whole size.
constexpr uint64_t kInstallerMappingLimit = uint64_t(512) << 20;
// The most that the packed payload (patch and follow-up programs), the
// unpacked patch and the largest file may weigh together: all three are
// mapped at once.
constexpr uint64_t kInstallerCarryLimit = uint64_t(1088) << 20;

// No file may reach 2 GiB: the delta encoder's positions and the format's
// sizes are 32-bit, signed where they are distances.
constexpr uint64_t kLargestFileBytes = 0x7FFFFFFF;

// "<path>: files of 2 GiB or more are not supported" when `bytes` is beyond
// kLargestFileBytes, else empty.
std::string FileSizeFault(const std::string& path, uint64_t bytes);

// What an installer maps: its packed payload, the patch, and the largest file
// of the product's versions (old or new).
struct InstallerLoad {
  uint64_t patchBytes = 0;
  uint64_t payloadBytes = 0;
  uint64_t largestFileBytes = 0;
};

// "536870913 bytes (512.0 MiB)": tenths cut, never rounded up to a limit.
std::string SizeText(uint64_t bytes);

// Empty when the installer can carry `load`; otherwise the message for the
// author: the sizes, the limit and what to do about it. For a patch not packed
// yet (`selfpatch make`) leave the payload at 0: a patch refused then is
// refused in any installer.
std::string InstallerLimitFault(const InstallerLoad& load);

// --- The project file and the texts it puts into the patch

// The project file. Real ones hold a few kilobytes: at this size some 70,000
// [[files]] entries would fit. Reading it takes some 10 to 20 times its size
// (the parser's tree, the texts converted), so a file of 100 MB would take
// gigabytes.
constexpr uint64_t kProjectFileBytesLimit = uint64_t(4) << 20;

// How deep tables, arrays, inline tables and the parts of dotted keys nest in
// the project file, all counted together (builder/toml_nesting.h). The TOML
// parser recurses once per level, and frees its tree the same way: a key of
// 50,000 dotted parts overflows the stack, 20,000 do not. A project needs 3
// (a value of [[files]]); 32 leaves room for any layout and stays far from
// the stack's end.
constexpr int kProjectNestingLimit = 32;

// A text the patch carries: a message, the product name, a version, a
// registry path, a window class, the log's path. The installer formats every
// text it shows into a buffer of kTextBufferSize (1,024) bytes and cuts what
// is longer (a box, a progress line, a line of the log), and the registry and
// window names it looks up are shorter still (255 characters at most). Four
// times the buffer: more than any text that can be shown whole, with room for
// the one list among them (uninstall keys separated by ';'), while a patch's
// 50 texts stay within 200 KiB. Counted in the bytes written in the project
// (UTF-8), which the conversion to the patch's code page never makes longer.
constexpr size_t kTextBytesLimit = 4 * kTextBufferSize;

// The old versions a project serves, and so the longest chain `make` makes: a
// chain steps a file through one old version per step. Real products serve
// tens of versions with one update; the installer's search already looks for
// only the first 100 CRCs of a file (kCrcListMax), which a file changed in
// every version passes at about 50 versions (and `make` warns). The installer
// writes and checks the whole file at each step of its chain.
constexpr size_t kChainStepsLimit = 1000;

// "the project file has N bytes (..): at most .." when `bytes` is beyond
// kProjectFileBytesLimit, else empty.
std::string ProjectFileSizeFault(uint64_t bytes);

// "tables, arrays, inline tables and dotted keys nest N levels deep here: at
// most .." when `depth` is beyond kProjectNestingLimit, else empty.
std::string ProjectNestingFault(int depth);

// "a text of N bytes: at most .." when `bytes` is beyond kTextBytesLimit,
// else empty.
std::string TextSizeFault(size_t bytes);

// "N old versions: at most .." when `versions` is beyond kChainStepsLimit,
// else empty.
std::string OldVersionsFault(size_t versions);
