// selfpatch assemble DESC.json -o OUT.dif: writes a patch file exactly as a JSON
// description says, including deliberately faulty ones for tests.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "builder/cli/command.h"
#include "builder/host.h"
#include "builder/pack_files.h"
#include "builder/patch_description.h"

namespace {

const char kHelp[] = R"(usage: selfpatch assemble DESC.json -o OUT.dif

Writes a patch file as DESC.json describes it. Paths in the description are
relative to the folder of DESC.json.

Description (a JSON object):
  "codepage": 932           optional: texts and names given as JSON strings are
                            converted from UTF-8 to this Windows code page
  "texts": {"KEY": TEXT}    header entries in the order given; KEY is written as
                            is ("07" is key 7 with a leading zero, "50" makes a
                            faulty header)
  "entries": [{"key": KEY, "text": TEXT}]
                            the same as a list (repeated keys); written after "texts"
  "magic": true             false leaves out "DIF0"
  "records": [RECORD]       the file records, in order
  "truncate": N             cut the finished file to its first N bytes
  "append": BYTES           raw bytes added at the very end

TEXT: a JSON string (converted by "codepage") or BYTES.
BYTES: a JSON string (its UTF-8 bytes, unconverted), {"text": S, "codepage": N},
  {"hex": "44 49 46 30"} (spaces allowed), {"file": PATH}.

RECORD:
  "name": TEXT              the target file name
  "flags": N                flag bits (1/2 platform, 4 no-create, 8 optional, 16 remove),
                            written as the fewest flag bytes
  "flagBytes": [N, ...]     explicit flag bytes instead of "flags"
  "lastWriteTime": N        FILETIME (100 ns since 1601-01-01 UTC), default 0
  and one body:
  "content": BYTES          full content: oldSize 0, oldCrc 0
  "old": BYTES with one of
    "new": BYTES            a delta made by the encoder of `diff` and `make`
    "ops": [OP]             a delta from writer operations:
                              {"literal": BYTES}
                              {"copy": {"position": N, "new": BYTES}}
                            (position in the old file; the new bytes of the block)
    "blocks": [BLOCK]       a delta from explicit decoder steps:
                              {"literal": BYTES}
                              {"copy": {"length": N, "distance": D,
                                        "patches": [{"skip": N} | {"byteAdd": N} |
                                                    {"wordAdd": N}],
                                        "patchCount": N}}  (patchCount optional)
                            D is relative to the end of the previous block
    "body": BYTES           a delta body taken as it is
  "remove": BYTES           a removal record: the file goes where it holds these
                            bytes (flags default to the removal's own)
  "deltaHeader": {FIELD: N} override DeltaHeader offsets after writing the body
                            (literalFlagsOffset, patchBitsOffset, lengthsOffset,
                            positionsOffset, patchCountsOffset, skipsOffset,
                            literalsOffset, addendsOffset)
  "oldSize", "oldCrc", "newCrc", "recordLength": N
                            write N instead of the computed value (oldSize and
                            oldCrc of a delta come from "old", newCrc from
                            decoding the delta over "old")
  "allowUnsafeName": true   write a name that the installer refuses (absolute,
                            "..", a drive, a device name...); without it such a
                            name is an error

Example:
  {"codepage": 932,
   "texts": {"0": "Product", "5": "%s %s Update", "32": "Data damaged: %s"},
   "records": [
     {"name": "app.exe", "flags": 4, "old": {"file": "v1/app.exe"},
      "new": {"file": "v2/app.exe"}},
     {"name": "readme.txt", "content": "hello\n"}]}
)";

// Parses argv from index 1: the first argument not starting with '-' becomes the description, and
// "-o" takes the next argument as the output. Anything else ends with exit code 2. That includes a
// second description and an "-o" with nothing after it. The function returns 0 after the help or a
// written file, and 1 when reading, assembling or writing throws.
int RunAssemble(int argc, char** argv) {
  std::string input, output;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (arg == "-o" && i + 1 < argc) output = argv[++i];
    else if (input.empty() && arg[0] != '-') input = arg;
    else {
      std::fprintf(stderr, "selfpatch assemble: unexpected argument '%s'\n", arg.c_str());
      return 2;
    }
  }
  // Both paths are required; the help goes to stderr here, unlike --help, which prints it to
  // stdout with exit code 0.
  if (input.empty() || output.empty()) {
    std::fputs(kHelp, stderr);
    return 2;
  }
  try {
    // The folder handed to AssemblePatch is the prefix of the input up to and including its last
    // separator, or empty for a bare file name. Keeping the trailing separator lets relative paths
    // be appended to it as they are.
    const size_t slash = input.find_last_of(kPathSeparators);
    const std::string folder = slash == std::string::npos ? "" : input.substr(0, slash + 1);
    // u8path reads the argument as UTF-8, so non-ASCII names open the intended file. Binary mode
    // keeps the JSON bytes unchanged.
    std::ifstream in(std::filesystem::u8path(input), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + input);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The list starts with the description itself and goes to AssemblePatch. Every path it holds
    // afterwards becomes one of the inputs given to WriteFileReplacing along with the output.
    std::vector<std::string> read{input};
    const Bytes file = AssemblePatch(text, folder, &read);
    std::vector<std::filesystem::path> inputs;
    for (const std::string& path : read) inputs.push_back(std::filesystem::u8path(path));
    WriteFileReplacing(output, file, false, inputs);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "selfpatch assemble: %s\n", error.what());
    return 1;
  }
  return 0;
}

// Registers the command while the program's static objects are constructed. The anonymous
// namespace keeps the object private to this file.
const CommandRegistration kRegistration(
    Command{"assemble", "write a patch file from a JSON description", RunAssemble});

}  // namespace
