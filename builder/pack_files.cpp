/*
 * Reads whole files and replaces output files, throwing FileError with the path and the reason on
 * failure. Before an output is written, its file identity is compared with each input file, or
 * with each input folder and every entry below it, so that a command never overwrites what it
 * reads. The new bytes go to a temporary file next to the output, which is then renamed over it.
 */
#include "builder/pack_files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "builder/host.h"

namespace fs = std::filesystem;

namespace {

std::string Reason() { return std::strerror(errno); }

}  // namespace

Bytes ReadFileBytes(const std::string& path) {
  // errno is cleared so that the message uses the system's reason only when the failed open
  // actually set one.
  errno = 0;
  std::ifstream in(fs::u8path(path), std::ios::binary);
  if (!in) throw FileError(path + ": " + (errno ? Reason() : "cannot open"));
  std::error_code error;
  // A folder is refused here even when the stream above opened it.
  if (fs::is_directory(fs::u8path(path), error)) throw FileError(path + ": is a folder");
  // One read of the whole file where its size is known; streams of unknown
  // length (a pipe) are read to their end.
  Bytes bytes;
  const auto size = fs::file_size(fs::u8path(path), error);
  if (!error) {
    bytes.resize(size_t(size));
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
    // gcount trims the buffer when the file shrank between measuring and reading.
    bytes.resize(size_t(in.gcount()));
    if (in.bad()) throw FileError(path + ": read error");
    // Nothing left to read means the single read got the whole file. Otherwise the file grew or
    // its size was wrong, and the rest is appended below.
    if (in.peek() == std::char_traits<char>::eof()) return bytes;
    in.clear();
  }
  bytes.insert(bytes.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) throw FileError(path + ": read error");
  return bytes;
}

namespace {

// The file below `folder` (or `folder` itself) that is `output`; empty when
// none is. Links to folders are not followed into: the commands read files
// below their folders, and a link found there is compared as what it names.
fs::path SameFileIn(const fs::path& folder, const FileIdentity& output) {
  // The folder itself may be the output, which the walk below never visits.
  if (IdentityOf(folder) == output) return folder;
  std::error_code error;
  fs::recursive_directory_iterator entry(folder, fs::directory_options::skip_permission_denied, error);
  // The walk stops silently at the first error, and only the entries seen so far are compared.
  for (; !error && entry != fs::recursive_directory_iterator(); entry.increment(error))
    if (IdentityOf(entry->path()) == output) return entry->path();
  return {};
}

}  // namespace

void RefuseOutputOverInput(const std::string& output, const std::vector<fs::path>& inputs) {
  const std::optional<FileIdentity> written = IdentityOf(fs::u8path(output));
  // An output with no identity yet replaces nothing, so every input is left alone.
  if (!written) return;  // a new file: it replaces nothing
  for (const fs::path& input : inputs) {
    std::error_code error;
    const bool folder = fs::is_directory(input, error);
    const fs::path same = folder ? SameFileIn(input, *written) : IdentityOf(input) == written ? input : fs::path();
    if (same.empty()) continue;
    const std::string what = !folder ? "names the same file as the input " + input.u8string()
                             : same == input ? "is the input folder " + input.u8string()
                                             : "names the same file as " + same.u8string() +
                                                   " in the input folder " + input.u8string();
    throw FileError(output + ": the output " + what +
                    ": writing it would destroy what the command reads; name another output");
  }
}

void WriteFileReplacing(const std::string& path, const Bytes& bytes, bool executable,
                        const std::vector<fs::path>& inputs) {
  RefuseOutputOverInput(path, inputs);
  // Writing beside the target and renaming leaves the old output whole if the write fails.
  const std::string temporary = path + ".tmp~";
  const fs::path temporaryPath = fs::u8path(temporary);
  std::error_code error;
  errno = 0;
  std::ofstream out(temporaryPath, std::ios::binary | std::ios::trunc);
  if (!out) throw FileError(path + ": cannot create " + temporary + ": " + Reason());
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  out.close();
  if (!out) {
    const std::string reason = Reason();
    // The temporary file is removed, and any error from that removal is ignored so that the write
    // error is the one reported.
    fs::remove(temporaryPath, error);
    throw FileError(path + ": write error: " + reason);
  }
  if (executable) fs::permissions(temporaryPath, fs::perms(0755), error);
  // The rename replaces the existing output in one step. On failure the temporary file is removed
  // and the output stays as it was.
  fs::rename(temporaryPath, fs::u8path(path), error);
  if (error) {
    const std::string reason = error.message();
    fs::remove(temporaryPath, error);
    throw FileError(path + ": cannot replace: " + reason);
  }
}

std::string BaseName(const std::string& path) {
  // Only the part after the last separator is kept, so a path that ends in a separator gives an
  // empty name.
  const size_t separator = path.find_last_of(kPathSeparators);
  return separator == std::string::npos ? path : path.substr(separator + 1);
}
