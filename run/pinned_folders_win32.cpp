#include "run/pinned_folders_win32.h"

#include <windows.h>
#include <string.h>

#include "run/file_io_win32.h"
#include "run/kill_point.h"
#include "run/run_log.h"

namespace {

struct PinnedFolder {
  HANDLE handle;
  uint32_t hash;
  char path[MAX_PATH + 1];
  char resolved[MAX_PATH + 1];  // empty where the system does not tell
};

// The list lives on the process heap, one entry a folder the walk works in.
struct PinnedFolders {
  PinnedFolder* folders;
  uint32_t count;
  uint32_t capacity;
};

PinnedFolders pinned;

uint32_t HashOfPath(const char* path) {
  uint32_t hash = 2166136261u;
  for (; *path != '\0'; ++path) {
    const char c = *path >= 'a' && *path <= 'z' ? char(*path - 'a' + 'A') : *path;
    hash = (hash ^ uint8_t(c)) * 16777619u;
  }
  return hash;
}

const PinnedFolder* FindPinned(const char* path, uint32_t hash) {
  for (uint32_t i = 0; i < pinned.count; ++i)
    if (pinned.folders[i].hash == hash && lstrcmpiA(pinned.folders[i].path, path) == 0)
      return &pinned.folders[i];
  return nullptr;
}

bool Grow() {
  const uint32_t larger = pinned.capacity ? pinned.capacity * 2 : 32;
  const SIZE_T bytes = SIZE_T(larger) * sizeof(PinnedFolder);
  void* grown = pinned.folders ? HeapReAlloc(GetProcessHeap(), 0, pinned.folders, bytes)
                               : HeapAlloc(GetProcessHeap(), 0, bytes);
  if (!grown) return false;
  pinned.folders = static_cast<PinnedFolder*>(grown);
  pinned.capacity = larger;
  return true;
}

bool AttributesOf(HANDLE handle, DWORD& attributes) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) return false;
  attributes = information.dwFileAttributes;
  return true;
}

// Opens the folder itself, not what a link there leads to, for listing (an
// access that takes part in sharing) and lets others read and write in it but
// neither rename nor delete it. A folder that another program holds open for
// deletion cannot be held: it is opened to be checked all the same.
HANDLE OpenFolderToHold(const char* folder, bool& held) {
  constexpr DWORD kFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE handle = READ_CALL("CreateFile", folder, INVALID_HANDLE_VALUE,
                            CreateFileA(folder, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, kFlags, nullptr));
  held = handle != INVALID_HANDLE_VALUE;
  if (held || GetLastError() != ERROR_SHARING_VIOLATION) return handle;
  LogLine("  %s is held open for deletion by another program: checked, not held", folder);
  return CreateFileA(folder, FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, kFlags, nullptr);
}

enum class PinResult {
  Pinned,
  Missing,    // nothing there, or a file: no folder to work in
  Unsound,    // a link, or a folder that resolves elsewhere: never worked in
};

// Whether the open folder may be worked in. The product folder itself may be
// a link (the registry names where it is); a folder below it must be a plain
// folder that resolves where `relative` leads from the product folder's
// resolved path `rootResolved` (empty: the system does not tell).
PinResult CheckFolder(HANDLE handle, const char* relative, const char* rootResolved,
                      char* resolved) {
  DWORD attributes = 0;
  if (!AttributesOf(handle, attributes)) return PinResult::Unsound;
  const bool isLink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return isLink ? PinResult::Unsound : PinResult::Missing;
  const bool known = FinalPathOfHandle(handle, resolved);
  if (!known) resolved[0] = '\0';
  if (relative[0] == '\0') return PinResult::Pinned;
  if (isLink) return PinResult::Unsound;
  return rootResolved[0] == '\0' || (known && IsResolvedBelow(resolved, rootResolved, relative))
             ? PinResult::Pinned
             : PinResult::Unsound;
}

// Opens, checks and holds `folder` (`relative`: its part below the product
// folder, empty for the product folder itself) unless it is held already;
// `resolved` gets its resolved path.
PinResult Pin(const char* folder, const char* relative, const char* rootResolved, char* resolved) {
  const uint32_t hash = HashOfPath(folder);
  if (const PinnedFolder* known = FindPinned(folder, hash)) {
    strcpy(resolved, known->resolved);
    return PinResult::Pinned;
  }
  bool held = false;
  HANDLE handle = OpenFolderToHold(folder, held);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PinResult::Missing
                                                                           : PinResult::Unsound;
  }
  const PinResult checked = CheckFolder(handle, relative, rootResolved, resolved);
  if (checked != PinResult::Pinned || !held || (pinned.count == pinned.capacity && !Grow())) {
    CloseHandle(handle);
    return checked;
  }
  PinnedFolder& entry = pinned.folders[pinned.count++];
  entry.handle = handle;
  entry.hash = hash;
  lstrcpynA(entry.path, folder, sizeof entry.path);
  strcpy(entry.resolved, resolved);
  return PinResult::Pinned;
}

}  // namespace

bool PinPathFolders(const char* path, uint32_t productFolderLength, bool mayBeMissing) {
  const size_t length = strlen(path);
  if (length > MAX_PATH || productFolderLength == 0 || productFolderLength > length) return false;
  char folder[MAX_PATH + 1];
  char rootResolved[MAX_PATH + 1];
  char resolved[MAX_PATH + 1];
  memcpy(folder, path, length + 1);
  // The product folder without its separator, unless it is a drive's root.
  uint32_t rootLength = productFolderLength;
  if (rootLength > 1 && folder[rootLength - 1] == '\\' && folder[rootLength - 2] != ':')
    --rootLength;
  const char saved = folder[rootLength];
  folder[rootLength] = '\0';
  const PinResult rootPinned = Pin(folder, "", "", rootResolved);
  if (rootPinned != PinResult::Pinned) return mayBeMissing && rootPinned == PinResult::Missing;
  folder[rootLength] = saved;
  // Each folder below it, down to the one that holds the file.
  const char* relative = folder + productFolderLength;
  for (char* cursor = folder + productFolderLength; *cursor != '\0'; cursor = CharNextA(cursor)) {
    if (*cursor != '\\') continue;
    *cursor = '\0';
    const PinResult result = Pin(folder, relative, rootResolved, resolved);
    *cursor = '\\';
    // Nothing below a missing folder is there to be acted on.
    if (result != PinResult::Pinned) return mayBeMissing && result == PinResult::Missing;
  }
  return true;
}

void UnpinFolder(const char* folder) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < pinned.count; ++i) {
    if (lstrcmpiA(pinned.folders[i].path, folder) == 0) {
      CloseHandle(pinned.folders[i].handle);
      continue;
    }
    pinned.folders[kept++] = pinned.folders[i];
  }
  pinned.count = kept;
}

bool RemoveEmptyPinnedFolder(const char* folder) {
  const DWORD attributes = GetFileAttributesA(folder);
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
          FILE_ATTRIBUTE_DIRECTORY)
    return false;
  UnpinFolder(folder);
  return CHANGE_CALL("RemoveDirectory", folder, FALSE, RemoveDirectoryA(folder)) != FALSE;
}

void UnpinAllFolders() {
  for (uint32_t i = 0; i < pinned.count; ++i) CloseHandle(pinned.folders[i].handle);
  if (pinned.folders) HeapFree(GetProcessHeap(), 0, pinned.folders);
  pinned = PinnedFolders{};
}

bool ResolvedPinnedFolder(const char* folder, char* resolved) {
  const PinnedFolder* known = FindPinned(folder, HashOfPath(folder));
  if (!known || known->resolved[0] == '\0') return false;
  strcpy(resolved, known->resolved);
  return true;
}
