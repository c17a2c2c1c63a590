// Dry run of a patch over old installations: the installer's own record walk
// (patch/walk.h) run over a model of each installation's folders in memory,
// with the installer's delta decoder, and a user who answers as told. Each
// file's row says what the installer does to it (which record applies to the
// copy, chains included, or that the file is already new, is created, is
// missing, or of an unknown version) and whether it ends at the new version;
// each installation gets the exit code the installer would end with. Nothing
// on disk is changed.
//
// The run is that of one family of Windows (NT unless asked otherwise): a
// record for the other family only is passed over where it would begin a group,
// as the installer does there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "builder/bytes.h"
#include "patch/bytes.h"

struct VerifyRow {
  std::string oldFolder, name, action;
  uint32_t expectedCrc = 0, resultCrc = 0;
  bool ok = false;
  std::string detail;
};
// action: "delta", "chain", "full", "already new", "created", "missing (optional)",
// "missing (no-create)", "missing", "unknown version", "not created", and "not
// reached" for files after an error that ends the installer's run; for a file
// the new version drops, "removed", "kept" (of another content), "already gone"
// and "not removed"; "not placed" for a file made ready that an all-or-nothing
// run deletes again because another file cannot be updated.

// A file of an installation as the run leaves it.
struct EndFile {
  std::string path;  // relative to its folder, '/' between folders, UTF-8
  uint32_t crc = 0;
  uint64_t size = 0;
};

// A box the run shows, and the button that answers it ("OK", "Yes", "No",
// "Cancel").
struct ShownBox {
  std::string text;
  std::string answer;
};

// One installation: the exit code the installer ends with there, and (when
// asked for) every file it leaves.
struct InstallationVerdict {
  std::vector<std::filesystem::path> folders;
  int exitCode = 0;
  std::vector<ShownBox> messages;  // every box the walk shows (a window run), in order
  std::vector<std::vector<EndFile>> endState;  // per folder
};

enum class WindowsFamily { Nt, Win9x };

// "nt" or "9x", as the command line and JSON name them.
const char* FamilyName(WindowsFamily family);

struct VerifyReport {
  WindowsFamily family = WindowsFamily::Nt;
  std::vector<VerifyRow> rows;
  std::vector<InstallationVerdict> installations;
  bool ok = true;
};

// A patch that the installer would refuse, or a folder that cannot be read.
class VerifyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct VerifyOptions {
  // Record names are bytes of the patch's code page; with a code page the
  // folders' names are converted to it to find the files (0: as they are).
  int codepage = 0;
  WindowsFamily family = WindowsFamily::Nt;
  // A run with its window, whose questions get `answers` in order ("yes",
  // "no", "cancel"; "no" once they run out); else a silent run.
  bool window = false;
  std::vector<std::string> answers;
  bool endState = false;  // list every file each installation ends with
  unsigned threads = 0;   // installations side by side (0: one per processor)
};

// An old installation: its folders, in the order the installer searches them.
using Installation = std::vector<std::filesystem::path>;

// `patch` is a patch file. Throws VerifyError naming the fault of a damaged
// patch, or a folder that is not one.
VerifyReport VerifyPatch(ByteView patch, const std::vector<Installation>& installations,
                         const VerifyOptions& options);

// Each folder an installation of its own.
VerifyReport VerifyPatch(ByteView patch, const std::vector<std::filesystem::path>& oldFolders,
                         int codepage = 0, WindowsFamily family = WindowsFamily::Nt);

// VerifyPatch for each family whose run of the patch differs: NT, and the 9x
// family as well when a record is for the 9x family only. The patch is checked
// once for all of them. Folders are run side by side on up to `threads`
// threads (0: one per processor).
std::vector<VerifyReport> VerifyEachFamily(ByteView patch,
                                           const std::vector<std::filesystem::path>& oldFolders,
                                           int codepage = 0, unsigned threads = 0);

// The patch a file holds: the file itself, or the patch entry of a packed
// installer, its names read in `codepage`. Throws VerifyError naming the fault
// of a damaged installer.
Bytes PatchOfFile(Bytes file, int codepage = 0);

void PrintVerifyReport(std::ostream& out, const VerifyReport& report);
