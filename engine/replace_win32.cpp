#include "engine/replace.h"

#include <windows.h>
#include <shellapi.h>
#include <string.h>

#include "run/kill_point.h"
#include "run/session.h"
#include "locate/folders_win32.h"
#include "patch/crc32.h"
#include "engine/delta_win32.h"
#include "run/checked_file_win32.h"
#include "run/file_io_win32.h"
#include "run/pinned_folders_win32.h"
#include "patch/header.h"
#include "patch/plan.h"
#include "ui/ui.h"

namespace {

constexpr char kTempSuffix[] = ".~up";
constexpr size_t kTempSuffixLength = sizeof kTempSuffix - 1;
constexpr DWORD kClearedAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
constexpr DWORD kSecurityBufferSize = 16384;

// out = path + ".~up", when it fits a path buffer; shows nothing.
bool AppendTempSuffix(const char* path, char* out) {
  const size_t length = strlen(path);
  if (length + kTempSuffixLength >= MAX_PATH) return false;
  memcpy(out, path, length);
  memcpy(out + length, kTempSuffix, sizeof kTempSuffix);
  return true;
}

}  // namespace

bool OpenMappedFile(const char* path, bool wholeFile, uint32_t size, MappedFile& mapped) {
  mapped = MappedFile{};
  HANDLE file = OpenForRead(path);
  if (file == INVALID_HANDLE_VALUE) {
    ErrorBox(Key(TextKey::CannotOpen), path, unsigned(GetLastError()));
    return false;
  }
  mapped.file = file;
  mapped.size = wholeFile ? GetFileSize(file, nullptr) : size;
  // An empty file is a file like any other: CRC 0, nothing to map.
  if (mapped.size == 0) return true;
  mapped.mapping =
      READ_CALL("CreateFileMapping", path, nullptr,
                CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, mapped.size, nullptr));
  if (mapped.mapping) {
    mapped.view = static_cast<const uint8_t*>(READ_CALL(
        "MapViewOfFile", path, nullptr, MapViewOfFile(mapped.mapping, FILE_MAP_READ, 0, 0, 0)));
  }
  if (!mapped.view) {
    const unsigned error = unsigned(GetLastError());
    ReleaseMappedFile(mapped);
    ErrorBox(Key(TextKey::CannotMap), path, error);
    return false;
  }
  return true;
}

void ReleaseMappedFile(MappedFile& mapped) {
  if (mapped.view) UnmapViewOfFile(mapped.view);
  if (mapped.mapping) CloseHandle(mapped.mapping);
  if (mapped.file) CloseHandle(mapped.file);
  mapped = MappedFile{};
}

namespace {

// The new content: a delta over the old file, or the record's whole body. A
// short or failed write is caught by the CRC check that follows.
bool WriteNewContent(HANDLE temp, const FileRecord& record, const MappedFile& oldFile) {
  const ByteView body = RecordBody(record);
  if (oldFile.file && record.oldSize != 0)
    return ApplyDelta(temp, body, ByteView{oldFile.view, oldFile.size});
  DWORD written = 0;
  return WriteFile(temp, body.data, body.size, &written, nullptr) != FALSE;
}

// Bytes to read or write for a file above which its update takes long enough
// to be watched: its text is drawn first if it waits (ShowFileProgressV).
constexpr uint32_t kWatchedWorkBytes = 4u << 20;

// Writes and stamps the step's file at `path`; the old file is released as
// soon as the new content is written. False: key 28 shown, nothing made.
bool ProduceFileAt(const FileRecord& record, MappedFile& oldFile, const char* path, bool flush,
                   uint32_t& crc, uint32_t& size, bool& intact) {
  // An earlier run's leftover under the name goes first; the file is then made
  // new, so that nothing that appears meanwhile is written through. A link or
  // a hard link planted there is refused, not deleted through.
  if (record.body.size >= kWatchedWorkBytes || oldFile.size >= kWatchedWorkBytes)
    ShowPendingProgress();
  HANDLE file = INVALID_HANDLE_VALUE;
  if (DeleteOwnFile(path))
    file = CHANGE_CALL("CreateFile", path, INVALID_HANDLE_VALUE,
                       CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file == INVALID_HANDLE_VALUE) {
    ErrorBox(Key(TextKey::CannotCreateTemp), path);
    ReleaseMappedFile(oldFile);
    return false;
  }
  CHANGE_CALL("WriteFile", path, false, WriteNewContent(file, record, oldFile));
  ReleaseMappedFile(oldFile);

  crc = READ_CALL("MapViewOfFile", path, 0, FileCrc32(file));
  size = GetFileSize(file, nullptr);
  if (flush) FlushFileBuffers(file);
  FILETIME lastWrite;
  lastWrite.dwLowDateTime = record.lastWriteTimeLow;
  lastWrite.dwHighDateTime = record.lastWriteTimeHigh;
  CHANGE_CALL("SetFileTime", path, FALSE, SetFileTime(file, nullptr, nullptr, &lastWrite));
  intact = CloseHandle(file) != FALSE;
  return true;
}

// The system's renames for the next restart: source and target names in turn,
// "\??\" before each path. The buffer holds a few dozen; a longer list is not
// read, and counts as naming every file.
constexpr DWORD kPendingRenamesSize = 8192;
constexpr char kSessionManagerKey[] = "System\\CurrentControlSet\\Control\\Session Manager";
constexpr char kNtPathPrefix[] = "\\??\\";

bool IsPendingSource(const char* name, const char* path) {
  const size_t prefixLength = sizeof kNtPathPrefix - 1;
  if (strncmp(name, kNtPathPrefix, prefixLength) == 0) name += prefixLength;
  return lstrcmpiA(name, path) == 0;
}

// The renames waiting for the restart, as read last. Only this run adds to
// them while it runs (DeferRename forgets what was read), so one read serves
// every file until then.
struct PendingRenames {
  bool read;
  bool namesEveryFile;  // too long to read whole, or any rename of WININIT.INI
  DWORD size;       // of `names`, without the two NULs after them
  char names[kPendingRenamesSize + 2];
};
PendingRenames pendingRenames;

// The system's list on the NT family, the "rename" section of WININIT.INI
// elsewhere (whose short paths are not compared: any entry counts).
void ReadPendingRenames(bool isNt, PendingRenames& pending) {
  pending.read = true;
  pending.namesEveryFile = false;
  pending.size = 0;
  char* names = pending.names;
  if (!isNt) {
    pending.namesEveryFile =
        READ_CALL("GetPrivateProfileSection", "WININIT.INI", 0,
                  GetPrivateProfileSectionA("rename", names, kPendingRenamesSize, "WININIT.INI")) > 0;
    return;
  }
  HKEY key;
  if (READ_CALL("RegOpenKeyEx", kSessionManagerKey, FailPointError(),
                RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_QUERY_VALUE,
                              &key)) != ERROR_SUCCESS)
    return;
  DWORD size = kPendingRenamesSize;
  const LONG result = READ_CALL("RegQueryValueEx", "PendingFileRenameOperations", FailPointError(),
                                RegQueryValueExA(key, "PendingFileRenameOperations", nullptr,
                                                 nullptr, reinterpret_cast<BYTE*>(names), &size));
  RegCloseKey(key);
  pending.namesEveryFile = result == ERROR_MORE_DATA;
  if (result != ERROR_SUCCESS || size > kPendingRenamesSize) return;
  // The value need not end with its NULs; a deletion's target is an empty name.
  names[size] = names[size + 1] = '\0';
  pending.size = size;
}

// True when a rename at the next restart may move `path`: the system's list
// names it as a source or is too long to read whole; on the 9x family, the
// "rename" section of WININIT.INI holds any rename at all.
bool MayMoveAtRestart(const char* path, bool isNt) {
  PendingRenames& pending = pendingRenames;
  if (!pending.read) ReadPendingRenames(isNt, pending);
  if (pending.namesEveryFile) return true;
  const char* names = pending.names;
  bool isSource = true;
  for (const char* name = names; name < names + pending.size;
       name += strlen(name) + 1, isSource = !isSource)
    if (isSource && IsPendingSource(name, path)) return true;
  return false;
}

// A "<target>.~up" that the restart may move over the target: one left by an
// earlier run, or one that a rename still pending from an earlier run names.
// Written over, a run cut short would leave a half-written file for the
// restart to move.
bool MayBeWaiting(const char* tempPath, bool isNt) {
  return IsExistingFile(tempPath) || MayMoveAtRestart(tempPath, isNt);
}

// The rename for the next restart: the system's pending renames on the NT
// family, the "rename" section of WININIT.INI (short paths) elsewhere.
bool DeferRename(const char* targetPath, const char* tempPath, bool isNt) {
  pendingRenames.read = false;
  if (isNt) {
    return CHANGE_CALL("MoveFileEx", tempPath, FALSE,
                       MoveFileExA(tempPath, targetPath,
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT)) != FALSE;
  }
  // WININIT.INI takes short names; the paths themselves stay as the walk
  // checked them.
  char shortTarget[MAX_PATH];
  char shortTemp[MAX_PATH];
  if (!GetShortPathNameA(targetPath, shortTarget, MAX_PATH)) lstrcpynA(shortTarget, targetPath, MAX_PATH);
  if (!GetShortPathNameA(tempPath, shortTemp, MAX_PATH)) lstrcpynA(shortTemp, tempPath, MAX_PATH);
  return CHANGE_CALL("WritePrivateProfileString", tempPath, FALSE,
                     WritePrivateProfileStringA("rename", shortTarget, shortTemp, "WININIT.INI")) !=
         FALSE;
}

// After a rename that failed: the temporary file goes, unless it is the only
// new copy of a target that is gone (the next run puts it in place).
void RemoveUnplacedFile(const char* targetPath, const char* tempPath, bool waiting) {
  if (waiting || IsExistingFile(targetPath)) DeleteOwnFile(tempPath);
}

// Readies the target to give way to `newPath`: its attributes cleared, its
// security copied onto the new file. Attributes first: where the system keeps
// the read-only bit in the file's permissions (Wine), the copied descriptor
// would make the new file read-only. Both names are checked and held while
// they change: a link put in the place of either would carry the change to
// the file it leads to. Nothing changes when either is not as checked; the
// placement that follows refuses it then.
void HandOverTarget(const char* targetPath, const char* newPath) {
  bool missing = false;
  HANDLE target = HoldCheckedFile(targetPath, FileCheck::AnyNames, missing);
  if (target == INVALID_HANDLE_VALUE) return;
  HANDLE made = HoldCheckedFile(newPath, FileCheck::OnlyName, missing);
  if (made != INVALID_HANDLE_VALUE) {
    const DWORD attributes = GetFileAttributesA(targetPath);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kClearedAttributes) != 0)
      CHANGE_CALL("SetFileAttributes", targetPath, FALSE,
                  SetFileAttributesA(targetPath, attributes & ~kClearedAttributes));
    CopyFileSecurity(targetPath, newPath);
    CloseHandle(made);
  }
  CloseHandle(target);
}

// Puts the verified temporary file in place of the target. When the target is
// in use the rename waits for the restart, `waiting` is set and the buffers
// swap roles, so the waiting file is what any further record works on. A
// waiting file is never deferred again: the restart would move it into place
// before its own replacement and leave the older version.
bool PutInPlace(char*& targetPath, char*& tempPath, bool firstStep, bool& waiting, bool isNt) {
  targetPath[strlen(targetPath) + 1] = '\0';
  // Gone already when the targets went to the recycle bin together (PlaceHeldFiles).
  if (IsExistingFile(targetPath)) {
    HandOverTarget(targetPath, tempPath);
    if (firstStep) MoveToRecycleBin(targetPath);
    DeleteCheckedFile(targetPath, FileCheck::AnyNames);
  }
  if (CHANGE_CALL("MoveFile", tempPath, FALSE, MoveFileA(tempPath, targetPath))) return true;

  if (waiting || !DeferRename(targetPath, tempPath, isNt)) {
    ErrorBox(Key(TextKey::RenameFailed), tempPath, targetPath);
    RemoveUnplacedFile(targetPath, tempPath, waiting);
    return false;
  }
  session.rebootNeeded = 1;
  waiting = true;
  char* waitingPath = tempPath;
  tempPath = targetPath;
  targetPath = waitingPath;
  return true;
}

// tempPath = targetPath + ".~up"; an error box when it does not fit.
bool MakeTempPath(const char* targetPath, char* tempPath) {
  if (AppendTempSuffix(targetPath, tempPath)) return true;
  char shown[MAX_PATH + sizeof kTempSuffix];
  lstrcpynA(shown, targetPath, MAX_PATH);
  strcat(shown, kTempSuffix);
  ErrorBox(Key(TextKey::CannotCreateTemp), shown);
  return false;
}

// Where the step's file is made: the temporary file, or beside it when staged;
// beside the held file for a later step when all or nothing.
const char* ProducedPath(const Replacement& replacement) {
  if (replacement.heldSteps > 0) return replacement.nextPath;
  return replacement.staged ? replacement.stagingPath : replacement.tempPath;
}

}  // namespace

void RemoveLeftStagingFile(const char* targetPath) {
  char waitingPath[MAX_PATH];
  char leftPath[MAX_PATH];
  char laterStepPath[MAX_PATH];
  if (!AppendTempSuffix(targetPath, waitingPath) || !AppendTempSuffix(waitingPath, leftPath))
    return;
  DeleteOwnFile(leftPath);
  if (AppendTempSuffix(leftPath, laterStepPath)) DeleteOwnFile(laterStepPath);
}

void BeginReplacement(Replacement& replacement, const char* targetPath,
                      uint32_t productFolderLength, bool isNt, bool holding) {
  lstrcpynA(replacement.buffers[0], targetPath, MAX_PATH);
  replacement.productFolderLength = productFolderLength;
  replacement.buffers[1][0] = '\0';
  replacement.targetPath = replacement.buffers[0];
  replacement.tempPath = replacement.buffers[1];
  replacement.stagingPath[0] = '\0';
  replacement.staged = false;
  replacement.waiting = false;
  replacement.isNt = isNt;
  replacement.holding = holding;
  replacement.heldSteps = 0;
  replacement.heldPath[0] = replacement.nextPath[0] = '\0';
}

bool ProduceReplacementFile(Replacement& replacement, const FileRecord& record,
                            MappedFile& oldFile, uint32_t& crc, uint32_t& size, bool& intact) {
  if (replacement.heldSteps > 0) {
    if (replacement.nextPath[0] != '\0')
      return ProduceFileAt(record, oldFile, replacement.nextPath, false, crc, size, intact);
    ReleaseMappedFile(oldFile);
    ErrorBox(Key(TextKey::CannotCreateTemp), replacement.heldPath);
    return false;
  }
  if (!MakeTempPath(replacement.targetPath, replacement.tempPath)) {
    ReleaseMappedFile(oldFile);
    return false;
  }
  // A link or a hard link planted under the temporary name would carry the
  // restart's rename, or a deletion, out of the product: refused before
  // anything is made.
  if (!IsCheckedFileOrNothing(replacement.tempPath, FileCheck::OnlyName)) {
    ReleaseMappedFile(oldFile);
    ErrorBox(Key(TextKey::CannotCreateTemp), replacement.tempPath);
    return false;
  }
  // Beside a "<target>.~up" that the restart may move (MayBeWaiting), the new
  // content is made at "<target>.~up.~up" and takes its place only once
  // verified. A run cut short between that delete and rename leaves the
  // restart nothing to move and the target as it was.
  replacement.staged = MayBeWaiting(replacement.tempPath, replacement.isNt) &&
                       AppendTempSuffix(replacement.tempPath, replacement.stagingPath);
  return ProduceFileAt(record, oldFile, ProducedPath(replacement), !replacement.holding, crc, size,
                       intact);
}

void DiscardReplacementFile(Replacement& replacement) {
  DeleteOwnFile(ProducedPath(replacement));
}

bool PlaceReplacementFile(Replacement& replacement, bool firstStep) {
  // A link swapped in since the walk looked (while a box waited, say) would
  // carry the recycle and the rename out of the product.
  if (PathCrossesLink(replacement.targetPath, replacement.productFolderLength)) {
    ErrorBox(Key(TextKey::CannotOpen), replacement.targetPath, unsigned(ERROR_CANT_ACCESS_FILE));
    DiscardReplacementFile(replacement);
    return false;
  }
  if (replacement.staged) {
    DeleteOwnFile(replacement.tempPath);
    if (!CHANGE_CALL("MoveFile", replacement.stagingPath, FALSE,
                     MoveFileA(replacement.stagingPath, replacement.tempPath))) {
      ErrorBox(Key(TextKey::CannotCreateTemp), replacement.tempPath);
      DeleteOwnFile(replacement.stagingPath);
      return false;
    }
  }
  return PutInPlace(replacement.targetPath, replacement.tempPath, firstStep, replacement.waiting,
                    replacement.isNt);
}

bool HoldReplacementFile(Replacement& replacement) {
  if (replacement.heldSteps++ == 0) {
    lstrcpynA(replacement.heldPath,
              replacement.staged ? replacement.stagingPath : replacement.tempPath, MAX_PATH);
    if (!AppendTempSuffix(replacement.heldPath, replacement.nextPath))
      replacement.nextPath[0] = '\0';
    return true;
  }
  DeleteOwnFile(replacement.heldPath);
  if (CHANGE_CALL("MoveFile", replacement.nextPath, FALSE,
                  MoveFileA(replacement.nextPath, replacement.heldPath)))
    return true;
  ErrorBox(Key(TextKey::CannotCreateTemp), replacement.heldPath);
  DeleteOwnFile(replacement.nextPath);
  return false;
}

namespace {

// The held file's path; false when it does not fit.
bool HeldPathOf(const HeldFile& file, char* heldPath) {
  char waitingPath[MAX_PATH];
  if (!file.staged) return AppendTempSuffix(file.target, heldPath);
  return AppendTempSuffix(file.target, waitingPath) && AppendTempSuffix(waitingPath, heldPath);
}

// The shell takes many paths in one call: NUL after each, a second at the end.
constexpr size_t kRecycleListSize = 32768;

// The held files' targets that are there, to the recycle bin together. A
// target behind a link is left out, for its placement to refuse; one the
// shell leaves where it is goes on its own when its new file takes its place.
void RecycleTargetsTogether(const HeldFile* files, uint32_t count) {
  static char list[kRecycleListSize];
  size_t used = 0;
  const auto flush = [&used] {
    list[used] = '\0';
    if (used != 0) MoveToRecycleBin(list);
    used = 0;
  };
  for (uint32_t i = 0; i < count; ++i) {
    const char* target = files[i].target;
    if (!IsExistingFile(target) || PathCrossesLink(target, files[i].productFolderLength)) continue;
    const size_t size = strlen(target) + 1;
    if (used + size + 1 > sizeof list) flush();
    memcpy(list + used, target, size);
    used += size;
  }
  flush();
}

// Writes what the system still holds of the file at `path` to the disk. The
// files were all written before the first is flushed: most of their bytes are
// on the disk by then.
void FlushFileAt(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  FlushFileBuffers(file);
  CloseHandle(file);
}

bool PlaceHeldFile(const HeldFile& file, bool isNt) {
  Replacement replacement;
  BeginReplacement(replacement, file.target, file.productFolderLength, isNt);
  if (!MakeTempPath(replacement.targetPath, replacement.tempPath)) return false;
  replacement.staged =
      file.staged && AppendTempSuffix(replacement.tempPath, replacement.stagingPath);
  return PlaceReplacementFile(replacement, true);
}

}  // namespace

bool PlaceHeldFiles(const HeldFile* files, uint32_t count, bool isNt) {
  char heldPath[MAX_PATH];
  for (uint32_t i = 0; i < count; ++i)
    if (HeldPathOf(files[i], heldPath)) FlushFileAt(heldPath);
  for (uint32_t i = 0; i < count; ++i)
    if (HeldPathOf(files[i], heldPath)) HandOverTarget(files[i].target, heldPath);
  RecycleTargetsTogether(files, count);
  bool placed = true;
  for (uint32_t i = 0; i < count; ++i) placed = PlaceHeldFile(files[i], isNt) && placed;
  return placed;
}

void DiscardHeldFiles(const HeldFile* files, uint32_t count) {
  char heldPath[MAX_PATH];
  for (uint32_t i = 0; i < count; ++i)
    if (HeldPathOf(files[i], heldPath)) DeleteOwnFile(heldPath);
  // Last made, first removed: a folder made for a later file may lie in one
  // made for an earlier file, never the other way round.
  for (uint32_t i = count; i-- > 0;)
    RemoveMadeFolders(files[i].target, files[i].firstMadeFolderLength);
}

void RemoveMadeFolders(const char* target, uint32_t firstMadeFolderLength) {
  if (firstMadeFolderLength == 0) return;
  char folder[MAX_PATH];
  lstrcpynA(folder, target, MAX_PATH);
  for (;;) {
    char* namePart = FindFileNamePart(pathSystem, folder);
    if (namePart == folder) return;
    namePart[-1] = '\0';
    if (strlen(folder) < firstMadeFolderLength || !RemoveEmptyPinnedFolder(folder)) return;
  }
}

namespace {

// Renames `waitingPath` ("<target>.~up", below the candidate folder of its
// first `folderLength` bytes) onto its target when the target is missing and
// the waiting file holds one of `newCrcs`; never through a link below the
// candidate folder, whose folders stay held from then on.
bool FinishWaitingReplacement(const char* waitingPath, uint32_t folderLength,
                              const uint32_t* newCrcs, int newCrcCount) {
  char targetPath[MAX_PATH];
  const size_t length = strlen(waitingPath);
  if (length <= kTempSuffixLength || length >= MAX_PATH) return false;
  memcpy(targetPath, waitingPath, length - kTempSuffixLength);
  targetPath[length - kTempSuffixLength] = '\0';
  if (READ_CALL("GetFileAttributes", targetPath, INVALID_FILE_ATTRIBUTES,
                GetFileAttributesA(targetPath)) != INVALID_FILE_ATTRIBUTES ||
      !IsExistingFile(waitingPath))
    return false;
  if ((IsNtFamily() && !PinPathFolders(waitingPath, folderLength, false)) ||
      PathCrossesLink(waitingPath, folderLength))
    return false;
  uint32_t crc = 0;
  if (!FileCrcOf(waitingPath, crc) || !IsCrcListed(newCrcs, newCrcCount, crc)) return false;
  return CHANGE_CALL("MoveFile", waitingPath, FALSE, MoveFileA(waitingPath, targetPath)) != FALSE;
}

// "<folder>\<name>.~up"; false when it does not fit. `folderLength` gets the
// length of the folder with its separator.
bool MakeWaitingPath(const char* folder, const char* name, char* waitingPath,
                     uint32_t& folderLength) {
  strcpy(waitingPath, folder);
  if (!EnsureTrailingSeparator(pathSystem, waitingPath, kPathSize)) return false;
  folderLength = uint32_t(strlen(waitingPath));
  if (folderLength + strlen(name) + kTempSuffixLength >= MAX_PATH) return false;
  strcat(waitingPath, name);
  strcat(waitingPath, kTempSuffix);
  return true;
}

// Whether `known` (a folder with its separator) is the first `length` bytes
// of `folder`, whole.
bool IsSameFolder(const char* known, const char* folder, uint32_t length) {
  return strlen(known) == length && CompareStringA(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, known,
                                                   int(length), folder, int(length)) == CSTR_EQUAL;
}

// Whether `folder` (`length` bytes of a path) is the installer's own folder or
// the current one, where whoever handed the user the installer may have put
// files beside it.
bool IsInstallerOrCurrentFolder(const char* folder, uint32_t length) {
  char own[MAX_PATH];
  const DWORD ownLength = GetModuleFileNameA(nullptr, own, MAX_PATH);
  if (ownLength != 0 && ownLength < MAX_PATH) {
    *FindFileNamePart(pathSystem, own) = '\0';
    if (IsSameFolder(own, folder, length)) return true;
  }
  char current[MAX_PATH];
  const DWORD currentLength = GetCurrentDirectoryA(MAX_PATH, current);
  return currentLength != 0 && currentLength < MAX_PATH &&
         EnsureTrailingSeparator(pathSystem, current, MAX_PATH) &&
         IsSameFolder(current, folder, length);
}

}  // namespace

int RecoverWaitingReplacements(const char* name, const uint32_t* newCrcs, int newCrcCount) {
  int recovered = 0;
  char folder[kFolderEntrySize];
  char waitingPath[MAX_PATH];
  uint32_t folderLength = 0;
  const char* cursor = session.candidateFolders;
  while (NextFolder(cursor, folder)) {
    if (MakeWaitingPath(folder, name, waitingPath, folderLength) &&
        FinishWaitingReplacement(waitingPath, folderLength, newCrcs, newCrcCount))
      ++recovered;
  }
  if (session.candidateFolders[0] != '\0') return recovered;
  // No folder is known: the search path, where the search for the file itself
  // looks too, but for the installer's own folder and the current one.
  char waitingName[MAX_PATH];
  if (!AppendTempSuffix(name, waitingName)) return recovered;
  const DWORD found = SearchPathA(nullptr, waitingName, nullptr, MAX_PATH, waitingPath, nullptr);
  if (found == 0 || found >= MAX_PATH) return recovered;
  folderLength = uint32_t(FindFileNamePart(pathSystem, waitingPath) - waitingPath);
  if (!IsInstallerOrCurrentFolder(waitingPath, folderLength) &&
      FinishWaitingReplacement(waitingPath, folderLength, newCrcs, newCrcCount))
    ++recovered;
  return recovered;
}

bool CopyFileSecurity(const char* sourcePath, const char* destinationPath) {
  static uint8_t source[kSecurityBufferSize];
  static uint8_t destination[kSecurityBufferSize];
  memset(source, 0, sizeof source);
  memset(destination, 0, sizeof destination);
  SECURITY_INFORMATION information = 0xFFFFFFFFu;
  DWORD sourceLength = 0;
  DWORD destinationLength = 0;

  if (!READ_CALL("GetFileSecurity", sourcePath, FALSE,
                 GetFileSecurityA(sourcePath, information, source, sizeof source,
                                  &sourceLength))) {
    // Take each part of the descriptor that the process may read.
    information = 0;
    for (int bit = 0; bit < 32; ++bit) {
      const SECURITY_INFORMATION part = SECURITY_INFORMATION(1u) << bit;
      if (GetFileSecurityA(sourcePath, information | part, source, sizeof source,
                           &sourceLength)) {
        information |= part;
      }
    }
    if (!READ_CALL("GetFileSecurity", sourcePath, FALSE,
                 GetFileSecurityA(sourcePath, information, source, sizeof source,
                                  &sourceLength))) {
      return false;
    }
  }
  const bool destinationRead = GetFileSecurityA(destinationPath, information, destination,
                                                sizeof destination, &destinationLength) != FALSE;
  if (destinationRead && sourceLength == destinationLength &&
      memcmp(source, destination, sourceLength) == 0) {
    return true;
  }
  return CHANGE_CALL("SetFileSecurity", destinationPath, FALSE,
                     SetFileSecurityA(destinationPath, information, source)) != FALSE;
}

bool MoveToRecycleBin(const char* path) {
  SHFILEOPSTRUCTA operation{};
  operation.hwnd = nullptr;
  operation.wFunc = FO_DELETE;
  operation.pFrom = path;
  operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO;
  return CHANGE_CALL("RecycleFile", path, ERROR_ACCESS_DENIED, SHFileOperationA(&operation)) == 0;
}

bool IsNtFamily() {
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;  // 148
  return GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

namespace {

int32_t LastErrorAsHresult() {
  const DWORD error = GetLastError();
  if (int32_t(error) > 0) return int32_t((error & 0xFFFF) | 0x80070000u);
  return int32_t(error);
}

HANDLE ProcessToken() {
  static HANDLE token = nullptr;  // kept open for the life of the process
  if (!token && !OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY,
                                  &token))
    token = nullptr;
  return token;
}

}  // namespace

int32_t EnablePrivilege(const char* privilegeName, bool enable, void* token) {
  HANDLE handle = token ? HANDLE(token) : ProcessToken();
  if (!handle) return LastErrorAsHresult();
  LUID id;
  if (!LookupPrivilegeValueA(nullptr, privilegeName, &id)) return LastErrorAsHresult();

  // The first call reports the privilege's attributes, so the second can change
  // only the enabled bit and keep the others.
  TOKEN_PRIVILEGES state{};
  state.PrivilegeCount = 1;
  state.Privileges[0].Luid = id;
  state.Privileges[0].Attributes = 0;
  TOKEN_PRIVILEGES previous{};
  DWORD previousLength = sizeof previous;
  if (!AdjustTokenPrivileges(handle, FALSE, &state, sizeof previous, &previous, &previousLength))
    return LastErrorAsHresult();

  // A privilege whose attributes did not change is not reported: it was off.
  if (previous.PrivilegeCount == 0) previous.Privileges[0].Attributes = 0;
  previous.PrivilegeCount = 1;
  previous.Privileges[0].Luid = id;
  if (enable) previous.Privileges[0].Attributes |= SE_PRIVILEGE_ENABLED;
  else previous.Privileges[0].Attributes &= ~DWORD(SE_PRIVILEGE_ENABLED);
  if (!AdjustTokenPrivileges(handle, FALSE, &previous, sizeof previous, nullptr, nullptr))
    return LastErrorAsHresult();
  return 0;
}
