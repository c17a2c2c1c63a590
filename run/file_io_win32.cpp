#include "run/file_io_win32.h"

#include <string.h>

#include "run/kill_point.h"
#include "patch/crc32.h"

HANDLE OpenForRead(const char* path) {
  return READ_CALL("CreateFile", path, INVALID_HANDLE_VALUE,
                   CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool IsExistingFile(const char* path) {
  const DWORD attributes =
      READ_CALL("GetFileAttributes", path, INVALID_FILE_ATTRIBUTES, GetFileAttributesA(path));
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

uint32_t FileCrc32(HANDLE file) {
  const DWORD size = GetFileSize(file, nullptr);
  if (size == INVALID_FILE_SIZE) return 0;
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, size, nullptr);
  if (!mapping) return 0;
  uint32_t crc = 0;
  if (const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0)) {
    crc = Crc32(static_cast<const uint8_t*>(view), size);
    UnmapViewOfFile(view);
  }
  CloseHandle(mapping);
  return crc;
}

bool StampOf(HANDLE file, FileStamp& stamp) {
  stamp.size = GetFileSize(file, nullptr);
  return stamp.size != INVALID_FILE_SIZE && GetFileTime(file, nullptr, nullptr, &stamp.lastWrite);
}

bool IsSameStamp(const FileStamp& a, const FileStamp& b) {
  return a.size == b.size && CompareFileTime(&a.lastWrite, &b.lastWrite) == 0;
}

bool FileCrcOf(const char* path, uint32_t& crc, FileStamp* stamp) {
  HANDLE file = OpenForRead(path);
  if (file == INVALID_HANDLE_VALUE) return false;
  crc = READ_CALL("MapViewOfFile", path, 0, FileCrc32(file));
  if (stamp && !StampOf(file, *stamp)) stamp->size = INVALID_FILE_SIZE;
  CloseHandle(file);
  return true;
}

namespace {

bool IsReparsePoint(const char* path) {
  const DWORD attributes =
      READ_CALL("GetFileAttributes", path, INVALID_FILE_ATTRIBUTES, GetFileAttributesA(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Calls `visit` with `buffer` cut after each folder of `path` past
// `checkedLength`, then (when `withFile`) with the whole path; stops at the
// first visit that returns false, and returns what that one returned.
template <typename Visit>
bool VisitPathParts(const char* path, uint32_t checkedLength, bool withFile, Visit visit) {
  char buffer[MAX_PATH + 1];
  const size_t length = strlen(path);
  if (length > MAX_PATH || checkedLength > length) return false;
  memcpy(buffer, path, length + 1);
  for (char* cursor = buffer + checkedLength; *cursor != '\0'; cursor = CharNextA(cursor)) {
    if (*cursor != '\\' || cursor == buffer + checkedLength) continue;
    *cursor = '\0';
    const bool goOn = visit(buffer);
    *cursor = '\\';
    if (!goOn) return false;
  }
  return !withFile || visit(buffer);
}

// FinalPathOf the product folder, remembered for the files that follow in it:
// the folder the walk found them in is the same for the whole run.
bool FinalPathOfFolder(const char* folder, char* finalPath) {
  static char lastFolder[MAX_PATH + 1];
  static char lastFinalPath[MAX_PATH + 1];
  if (lastFolder[0] == '\0' || lstrcmpiA(lastFolder, folder) != 0) {
    if (!FinalPathOf(folder, lastFinalPath)) return false;
    lstrcpynA(lastFolder, folder, sizeof lastFolder);
  }
  strcpy(finalPath, lastFinalPath);
  return true;
}

// Whether the file at `path` resolves anywhere but below where its product
// folder resolves: a link that the attributes do not show (Wine shows a link
// to a file as a plain file). `resolvedBoth`: whether both paths resolved.
bool ResolvesOutside(const char* path, uint32_t checkedLength, bool& resolvedBoth) {
  char folder[MAX_PATH + 1];
  char expected[MAX_PATH + 1];
  char resolved[MAX_PATH + 1];
  resolvedBoth = false;
  // The product folder ends in one separator, which goes unless the folder
  // is a drive's root ("C:\").
  uint32_t folderLength = checkedLength;
  if (folderLength > 1 && path[folderLength - 1] == '\\' && path[folderLength - 2] != ':')
    --folderLength;
  if (folderLength == 0) return false;
  memcpy(folder, path, folderLength);
  folder[folderLength] = '\0';
  if (!FinalPathOf(path, resolved) || !FinalPathOfFolder(folder, expected)) return false;
  resolvedBoth = true;
  return !IsResolvedBelow(resolved, expected, path + checkedLength);
}

}  // namespace

bool FinalPathOf(const char* path, char* finalPath) {
  // No access asked: a file that others hold open, or that is in use, still opens.
  HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool resolved = FinalPathOfHandle(file, finalPath);
  CloseHandle(file);
  return resolved;
}

bool FinalPathOfHandle(HANDLE file, char* finalPath) {
  using GetFinalPath = DWORD(WINAPI*)(HANDLE, LPSTR, DWORD, DWORD);
  // Through void (*)(): GetProcAddress's type says nothing of the call's.
  static const auto getFinalPath = reinterpret_cast<GetFinalPath>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetFinalPathNameByHandleA")));
  if (!getFinalPath) return false;
  const DWORD length = getFinalPath(file, finalPath, MAX_PATH, 0);
  return length != 0 && length < MAX_PATH;
}

bool IsResolvedBelow(const char* resolved, const char* folderResolved, const char* rest) {
  char expected[2 * MAX_PATH + 2];
  size_t expectedLength = strlen(folderResolved);
  if (expectedLength > MAX_PATH || strlen(rest) > MAX_PATH) return false;
  memcpy(expected, folderResolved, expectedLength);
  // Only a root resolves with its separator; a last byte 0x5C elsewhere may
  // end a double-byte character.
  const bool isRoot = expectedLength >= 2 && expected[expectedLength - 1] == '\\' &&
                      expected[expectedLength - 2] == ':';
  if (!isRoot && rest[0] != '\0') expected[expectedLength++] = '\\';
  // The system resolves '/' to '\' (no double-byte character has '/' as its
  // second byte).
  char* tail = expected + expectedLength;
  strcpy(tail, rest);
  for (char* cursor = tail; *cursor != '\0'; ++cursor)
    if (*cursor == '/') *cursor = '\\';
  return lstrcmpiA(expected, resolved) == 0;
}

bool PathCrossesLink(const char* path, uint32_t checkedLength) {
  // A path too long to look at is taken as one that may run anywhere.
  if (strlen(path) > MAX_PATH || checkedLength > strlen(path)) return true;
  bool resolved = false;
  if (ResolvesOutside(path, checkedLength, resolved)) return true;
  // Resolved, the path showed every link of its folders; the file itself may
  // still be a reparse point of another kind.
  if (resolved) return IsReparsePoint(path);
  return !VisitPathParts(path, checkedLength, true,
                         [](const char* part) { return !IsReparsePoint(part); });
}

bool CreatePathFolders(const char* path, uint32_t checkedLength, uint32_t* firstMadeLength) {
  uint32_t firstMade = 0;
  const bool made = VisitPathParts(path, checkedLength, false, [&firstMade](const char* folder) {
    const auto isPlainFolder = [folder] {
      const DWORD attributes = GetFileAttributesA(folder);
      return attributes != INVALID_FILE_ATTRIBUTES &&
             (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
             (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    };
    if (isPlainFolder()) return true;
    if (CHANGE_CALL("CreateDirectory", folder, FALSE, CreateDirectoryA(folder, nullptr))) {
      if (firstMade == 0) firstMade = uint32_t(strlen(folder));
      return true;
    }
    // Made meanwhile by someone else: taken only as a plain folder.
    return GetLastError() == ERROR_ALREADY_EXISTS && isPlainFolder();
  });
  if (firstMadeLength) *firstMadeLength = firstMade;
  return made;
}

bool HandleIsAtPath(HANDLE file, const char* path, const char* folderResolved) {
  char resolved[MAX_PATH + 1];
  if (!FinalPathOfHandle(file, resolved)) return true;
  if (strlen(path) > MAX_PATH) return false;
  const char* name = path;
  for (const char* cursor = path; *cursor != '\0'; cursor = CharNextA(cursor))
    if (*cursor == '\\' || *cursor == '/') name = cursor + 1;
  if (name == path || *name == '\0') return false;
  char ownResolved[MAX_PATH + 1];
  if (!folderResolved) {
    // The folder without its last separator, unless it is a drive's root ("C:\").
    char folder[MAX_PATH + 1];
    size_t folderLength = size_t(name - path);
    if (folderLength > 1 && path[folderLength - 2] != ':') --folderLength;
    memcpy(folder, path, folderLength);
    folder[folderLength] = '\0';
    if (!FinalPathOf(folder, ownResolved)) return false;
    folderResolved = ownResolved;
  }
  return IsResolvedBelow(resolved, folderResolved, name);
}
