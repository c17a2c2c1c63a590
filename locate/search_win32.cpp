/*
 * The Windows calls behind the installed-file search: path lookup, file checks, subfolder
 * enumeration, fixed drives, the folder browser and throttled progress. NextSubfolder keeps its
 * find handle in the caller's variable between calls, so the caller starts with
 * INVALID_HANDLE_VALUE and calls again for each next folder. Each name is written into the
 * caller's path buffer at the same offset.
 */
#include "locate/search.h"

#include <windows.h>
#include <shlobj.h>
#include <string.h>

#include "run/kill_point.h"
#include "run/session.h"
#include "ui/ui.h"

namespace {

// The high half catches INVALID_FILE_ATTRIBUTES (all bits set), so a failed attribute read never
// counts as a file.
constexpr uint32_t kAttributesNotAFile = 0xFFFF0000u | FILE_ATTRIBUTE_DIRECTORY | 0x08;
constexpr uint32_t kPathPartEnd = 256;  // a subfolder name ends before this position

}  // namespace

bool SearchPathInto(const char* searchPath, const char* name, char* foundPath) {
  const DWORD length = SearchPathA(searchPath, name, nullptr, kPathSize, foundPath, nullptr);
  // SearchPathA returns the needed size when the buffer is too small, so a length of kPathSize or
  // more is refused.
  return length != 0 && length < kPathSize;
}

bool IsScannableFile(const char* path) {
  const DWORD attributes =
      READ_CALL("GetFileAttributes", path, INVALID_FILE_ATTRIBUTES, GetFileAttributesA(path));
  return (attributes & kAttributesNotAFile) == 0;
}

bool AppendPathPart(char* buffer, uint32_t offset, const char* part) {
  const size_t length = strlen(part);
  // With offset 250, a six-letter name ends at 256 and is refused.
  if (length == 0 || offset + length >= kPathPartEnd) return false;
  memcpy(buffer + offset, part, length + 1);
  return true;
}

bool NextSubfolder(void*& findHandle, char* pathBuffer, uint32_t offset) {
  WIN32_FIND_DATAA entry;
  for (;;) {
    if (findHandle == INVALID_HANDLE_VALUE) {
      findHandle = FindFirstFileA(pathBuffer, &entry);
      if (findHandle == INVALID_HANDLE_VALUE) return false;
    } else if (!FindNextFileA(findHandle, &entry)) {
      return false;
    }
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) continue;
    // A linked folder leads out of the folder scanned: what lies there is
    // nothing the scan may take for the product's.
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
    if (strcmp(entry.cFileName, ".") == 0 || strcmp(entry.cFileName, "..") == 0) continue;
    // An empty short name is refused, so the long name is tried next. A folder whose names both
    // run too long is skipped.
    if (AppendPathPart(pathBuffer, offset, entry.cAlternateFileName) ||
        AppendPathPart(pathBuffer, offset, entry.cFileName)) {
      return true;
    }
  }
}

bool IsFixedDrive(char letter) {
  const char root[] = {letter, ':', '\\', '\0'};
  return GetDriveTypeA(root) == DRIVE_FIXED;
}

bool BrowseForFolder(const char* title, char* folder) {
  BROWSEINFOA browse{};
  browse.hwndOwner = static_cast<HWND>(session.progressWindow);
  browse.lpszTitle = title;
  browse.ulFlags = BIF_RETURNONLYFSDIRS;
  LPITEMIDLIST item = SHBrowseForFolderA(&browse);
  if (!item) return false;
  const bool gotPath = SHGetPathFromIDListA(item, folder) != FALSE;
  IMalloc* allocator = nullptr;
  // The item list is freed even when no path came from it.
  if (SUCCEEDED(SHGetMalloc(&allocator))) {
    allocator->Free(item);
    allocator->Release();
  }
  if (!gotPath) folder[0] = '\0';
  return folder[0] != '\0';
}

void ShowScanProgress(const char* folder) {
  // Unsigned subtraction keeps the interval right across the tick counter's wrap: last 0xFFFFFFF0,
  // now 0x50 gives 96, so nothing is shown yet.
  if (GetTickCount() - session.lastProgressTick <= kScanProgressIntervalMs) return;
  session.lastProgressTick = GetTickCount();
  ShowProgress("%s", folder);
}
