#include "engine/records.h"

#include <windows.h>

#include "engine/replace.h"
#include "locate/folders_win32.h"
#include "locate/search.h"
#include "patch/crc32.h"
#include "patch/search.h"
#include "patch/walk.h"
#include "run/checked_file_win32.h"
#include "run/file_io_win32.h"
#include "run/pinned_folders_win32.h"
#include "run/kill_point.h"
#include "run/run_log.h"
#include "run/session.h"
#include "ui/ui.h"

namespace {

// A file that the new version drops goes to the recycle bin as a replaced
// copy does, read-only or not; deleted where the bin does not take it. Its
// read-only bit is cleared while the name is held: a link put in its place
// would carry the change to the file it leads to.
bool RemoveDroppedFile(const char* path) {
  bool missing = false;
  HANDLE file = HoldCheckedFile(path, FileCheck::AnyNames, missing);
  if (file == INVALID_HANDLE_VALUE) return false;
  char from[MAX_PATH + 1];  // the shell takes a list that ends with two NULs
  lstrcpynA(from, path, MAX_PATH);
  from[lstrlenA(from) + 1] = '\0';
  CHANGE_CALL("SetFileAttributes", path, FALSE,
              SetFileAttributesA(path, GetFileAttributesA(path) & ~FILE_ATTRIBUTE_READONLY));
  CloseHandle(file);
  MoveToRecycleBin(from);
  DeleteCheckedFile(path, FileCheck::AnyNames);
  return GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES;
}

// The list lives on the process heap, as long as the walk: one entry for each
// file the run replaces or creates.
struct HeldFiles {
  HeldFile* files = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;

  ~HeldFiles() { Clear(); }
  HeldFiles() = default;
  HeldFiles(const HeldFiles&) = delete;
  HeldFiles& operator=(const HeldFiles&) = delete;

  // False, key 28 shown with the held file, when the list cannot grow.
  bool Add(const Replacement& replacement, uint32_t firstMadeFolderLength) {
    if (count == capacity && !Grow()) {
      ErrorBox(Key(TextKey::CannotCreateTemp), HeldFilePath(replacement));
      return false;
    }
    HeldFile& file = files[count++];
    lstrcpynA(file.target, replacement.targetPath, MAX_PATH);
    file.productFolderLength = replacement.productFolderLength;
    file.firstMadeFolderLength = firstMadeFolderLength;
    file.staged = replacement.staged;
    return true;
  }
  void Clear() {
    if (files) HeapFree(GetProcessHeap(), 0, files);
    files = nullptr;
    count = capacity = 0;
  }

 private:
  bool Grow() {
    const uint32_t larger = capacity ? capacity * 2 : 64;
    const SIZE_T bytes = SIZE_T(larger) * sizeof(HeldFile);
    void* grown = files ? HeapReAlloc(GetProcessHeap(), 0, files, bytes)
                        : HeapAlloc(GetProcessHeap(), 0, bytes);
    if (!grown) return false;
    files = static_cast<HeldFile*>(grown);
    capacity = larger;
    return true;
  }
};

// What the walk and the search ask, answered by Win32 and the session.
class Win32System final : public UpdateSystem {
 public:
  explicit Win32System(bool isNt, bool allOrNothing = false)
      : isNt_(isNt), allOrNothing_(allOrNothing) {}
  ~Win32System() { ReleaseMappedFile(open_); }

  bool FindInFolder(const char* folder, const char* name, char* foundPath) override {
    return LogSearch(name, folder, SearchPathInto(folder, name, foundPath), foundPath);
  }
  bool FindOnDefaultPath(const char* name, char* foundPath) override {
    return LogSearch(name, "the system's search path", SearchPathInto(nullptr, name, foundPath),
                     foundPath);
  }
  bool ReadCrc(const char* path, uint32_t& crc) override {
    const bool read = FileCrcOf(path, crc, &readStamp_);
    lstrcpynA(readPath_, read ? path : "", MAX_PATH);
    readCrc_ = crc;
    if (read) LogLine("  copy %s: CRC %08X", path, crc);
    return read;
  }
  bool IsFile(const char* path) override { return IsScannableFile(path); }
  bool NextSubfolder(void*& enumeration, char* pathBuffer, uint32_t offset) override {
    if (!enumeration) enumeration = INVALID_HANDLE_VALUE;
    return ::NextSubfolder(enumeration, pathBuffer, offset);
  }
  void EndSubfolders(void* enumeration) override {
    if (enumeration && enumeration != INVALID_HANDLE_VALUE) FindClose(enumeration);
  }
  bool IsFixedDrive(char letter) override { return ::IsFixedDrive(letter); }
  bool BrowseForFolder(const char* title, char* folder) override {
    const bool chosen = ::BrowseForFolder(title, folder);
    LogLine(chosen ? "folder browser, shown: %s: chose %s" : "folder browser, shown: %s: none chosen",
            title, folder);
    return chosen;
  }
  // The folders of each file the walk works on are held from its first look
  // until the walk ends (run/pinned_folders_win32.h).
  bool CrossesLink(const char* path, uint32_t productFolderLength) override {
    return (isNt_ && !PinPathFolders(path, productFolderLength, true)) ||
           PathCrossesLink(path, productFolderLength);
  }

  int Box(int style, const char* format, const FormatArg* args, int argCount) override {
    return BoxV(style, format, args, argCount);
  }
  void ShowProgress(const char* format, const FormatArg* args, int argCount) override {
    ShowProgressV(format, args, argCount);
  }
  void ShowFileProgress(const char* format, const FormatArg* args, int argCount) override {
    ShowFileProgressV(format, args, argCount);
  }
  void ShowScanProgress(const char* folder) override { ::ShowScanProgress(folder); }

  int RecoverWaitingReplacements(const char* name, const uint32_t* newCrcs,
                                 int newCrcCount) override {
    return ::RecoverWaitingReplacements(name, newCrcs, newCrcCount);
  }
  bool CreateFolders(const char* path, uint32_t productFolderLength) override {
    lstrcpynA(foldersMadeFor_, path, MAX_PATH);
    return CreatePathFolders(path, productFolderLength, &firstMadeFolderLength_) &&
           (!isNt_ || PinPathFolders(path, productFolderLength, false));
  }
  void RemoveLeftStagingFile(const char* targetPath) override {
    ::RemoveLeftStagingFile(targetPath);
  }
  bool OpenCopy(const char* path, CopyView& copy) override {
    if (!OpenMappedFile(path, true, 0, open_)) return false;
    copy = ViewOfOpen(KnownCrcOfOpen(path));
    return true;
  }
  void ReleaseCopy() override { ReleaseMappedFile(open_); }

  void BeginReplacement(const char* targetPath, uint32_t productFolderLength) override {
    ::BeginReplacement(replacement_, targetPath, productFolderLength, isNt_, allOrNothing_);
  }
  bool ProduceFile(const FileRecord& record, ProducedFile& produced) override {
    return ProduceReplacementFile(replacement_, record, open_, produced.crc, produced.size,
                                  produced.intact);
  }
  void DiscardProduced() override { DiscardReplacementFile(replacement_); }
  bool PlaceProduced(bool firstStep) override {
    return PlaceReplacementFile(replacement_, firstStep);
  }
  bool OpenProduced(uint32_t size, CopyView& copy) override {
    const char* path =
        replacement_.heldSteps > 0 ? HeldFilePath(replacement_) : replacement_.targetPath;
    if (!OpenMappedFile(path, false, size, open_)) return false;
    copy = ViewOfOpen(nullptr);
    return true;
  }
  const char* ReplacementTarget() override { return replacement_.targetPath; }

  bool HoldProduced() override {
    const bool firstStep = replacement_.heldSteps == 0;
    if (!HoldReplacementFile(replacement_)) return false;
    if (firstStep) return held_.Add(replacement_, TakeFirstMadeFolderLength());
    return true;
  }
  bool PlaceHeld() override {
    LogLine("all %u files made are ready: they take their places", held_.count);
    const bool placed = PlaceHeldFiles(held_.files, held_.count, isNt_);
    held_.Clear();
    return placed;
  }
  void DiscardHeld() override {
    LogLine("a file cannot be updated: the %u files made are deleted and no installed file "
            "has changed", held_.count);
    // Folders made for a file that failed before its first file was held
    // first: they may lie in folders made for the held files.
    RemoveMadeFolders(foldersMadeFor_, TakeFirstMadeFolderLength());
    DiscardHeldFiles(held_.files, held_.count);
    held_.Clear();
  }

  bool RemoveFile(const char* path) override { return RemoveDroppedFile(path); }
  bool RemoveEmptyFolder(const char* path) override { return RemoveEmptyPinnedFolder(path); }
  void ReportStep(const FileRecord& record, uint32_t producedCrc) override {
    LogRecordStep(record, producedCrc);
  }
  void ReportFile(const FileOutcome& outcome) override { LogFileOutcome(outcome); }

 private:
  static bool LogSearch(const char* name, const char* where, bool found, const char* foundPath) {
    LogLine(found ? "  looked for %s in %s: found %s" : "  looked for %s in %s: not there", name,
            where, foundPath);
    return found;
  }

  // The open file's view; its CRC is taken unless `knownCrc` gives it.
  CopyView ViewOfOpen(const uint32_t* knownCrc) const {
    CopyView copy;
    copy.content = ByteView{open_.view, open_.view ? open_.size : 0};
    copy.size = open_.size;
    copy.crc = knownCrc ? *knownCrc : open_.view ? Crc32(open_.view, open_.size) : 0;
    return copy;
  }

  // The CRC the search read of the copy now open, when its size and
  // last-write time show it unchanged since: each copy is read once.
  const uint32_t* KnownCrcOfOpen(const char* path) const {
    FileStamp stamp;
    if (lstrcmpiA(readPath_, path) != 0 || !StampOf(open_.file, stamp) ||
        !IsSameStamp(stamp, readStamp_))
      return nullptr;
    return &readCrc_;
  }

  // The length of the outermost folder made for the file to create next (0:
  // none), for its held file to remember.
  uint32_t TakeFirstMadeFolderLength() {
    const uint32_t length = firstMadeFolderLength_;
    firstMadeFolderLength_ = 0;
    return length;
  }

  bool isNt_;
  bool allOrNothing_;
  MappedFile open_{};  // the copy that the walk reads, or the file a step made
  char readPath_[kEnginePathSize] = "";  // the copy whose CRC the search read last
  FileStamp readStamp_{};
  uint32_t readCrc_ = 0;
  Replacement replacement_{};
  char foldersMadeFor_[kEnginePathSize] = "";  // the last file to create
  uint32_t firstMadeFolderLength_ = 0;           // the folders made for it, 0: none
  HeldFiles held_;
};

// The walk's view of the session; the counters go back once it is done.
WalkRun SessionRun(bool isNt) {
  WalkRun run{};
  run.strings = &session.strings;
  run.candidates = candidateFolders;
  run.silent = session.silent != 0;
  run.isNt = isNt;
  run.allOrNothing = WantsAllOrNothing(session.strings);
  run.failureCount = session.failureCount;
  run.updatedCount = session.updatedCount;
  run.cancelled = session.cancelled != 0;
  run.productRegistered = session.productRegistered != 0;
  return run;
}

void KeepCounters(const WalkRun& run) {
  session.failureCount = run.failureCount;
  session.updatedCount = run.updatedCount;
  session.cancelled = run.cancelled ? 1 : 0;
}

}  // namespace

namespace {

WalkResult WalkOnFamily(const uint8_t* records, uint32_t length, bool isNt) {
  WalkRun run = SessionRun(isNt);
  Win32System system(isNt, run.allOrNothing);
  LogWalkBegins(isNt, run.allOrNothing);
  const WalkResult result = WalkRecords(system, run, ByteView{records, length});
  UnpinAllFolders();
  KeepCounters(run);
  return result;
}

}  // namespace

WalkResult WalkRecordsOfSession(const uint8_t* records, uint32_t length) {
  return WalkOnFamily(records, length, IsNtFamily());
}

bool ApplyRecordsOnFamily(const uint8_t* records, uint32_t length, bool isNt) {
  return WalkOnFamily(records, length, isNt) == WalkResult::Done;
}

bool ApplyRecords(const uint8_t* records, uint32_t length) {
  return ApplyRecordsOnFamily(records, length, IsNtFamily());
}

namespace {

// A group that only the search's questions describe.
RecordGroup SearchGroup(const uint32_t* crcList, int32_t crcCount, bool acceptAnyCopy,
                        bool allowDriveScan) {
  RecordGroup group{};
  for (int32_t i = 0; i < crcCount && i < kCrcListMax; ++i) group.crcList[i] = crcList[i];
  group.crcCount = crcCount < kCrcListMax ? crcCount : kCrcListMax;
  group.acceptsAnyCopy = acceptAnyCopy;
  group.allowDriveScan = allowDriveScan;
  return group;
}

}  // namespace

bool LocateTargetFile(const char* name, char* foundPath, const uint32_t* crcList,
                      int32_t crcCount, bool acceptAnyCopy, int32_t& searchPosition,
                      bool allowDriveScan) {
  Win32System system(IsNtFamily());
  WalkRun run = SessionRun(IsNtFamily());
  const bool found =
      LocateTargetFile(system, run, name, SearchGroup(crcList, crcCount, acceptAnyCopy, allowDriveScan),
                       foundPath, searchPosition);
  KeepCounters(run);
  return found;
}

bool SearchForFile(const char* name, char* foundPath, const uint32_t* crcList, int32_t crcCount,
                   bool allowDriveScan) {
  Win32System system(IsNtFamily());
  WalkRun run = SessionRun(IsNtFamily());
  const bool found = SearchForFile(system, run, name,
                                   SearchGroup(crcList, crcCount, false, allowDriveScan), foundPath);
  KeepCounters(run);
  return found;
}

bool ScanFolder(const char* name, char* pathBuffer, int depth, const uint32_t* crcList,
                int32_t crcCount) {
  Win32System system(IsNtFamily());
  WalkRun run = SessionRun(IsNtFamily());
  return ScanFolder(system, run, name, pathBuffer, depth, crcList, crcCount,
                    ScanReach::ProductFolder);
}
