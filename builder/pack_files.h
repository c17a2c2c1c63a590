// Whole-file reads and writes for the tool's commands; errors name the file.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "builder/bytes.h"

class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file's bytes; throws FileError "PATH: reason".
Bytes ReadFileBytes(const std::string& path);

// Throws FileError when `output` names one of `inputs`, each a file or a
// folder with everything below it: the same file however it is named (through
// a link, a hard link or another spelling of the path; builder/host.h's
// IdentityOf), which writing the output would destroy. Every command that
// writes a file checks its output here, through WriteFileReplacing or before
// a write of its own.
void RefuseOutputOverInput(const std::string& output, const std::vector<std::filesystem::path>& inputs);

// Writes `bytes` to a temporary file beside `path` and renames it over `path`,
// so a failure never leaves a half-written file; `executable` sets mode 0755.
// Refuses a `path` that names one of the command's `inputs` first
// (RefuseOutputOverInput).
void WriteFileReplacing(const std::string& path, const Bytes& bytes, bool executable,
                        const std::vector<std::filesystem::path>& inputs);

// The last component of a path ("dir/a.dif" gives "a.dif").
std::string BaseName(const std::string& path);
