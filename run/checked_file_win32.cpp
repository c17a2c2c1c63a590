#include "run/checked_file_win32.h"

#include <string.h>

#include "run/file_io_win32.h"
#include "run/kill_point.h"
#include "run/pinned_folders_win32.h"

namespace {

// Whether the open `file` resolves where `path` says, in the folder that the
// path names (held already, whose resolved path is known, or resolved by
// name). True where the system does not tell (before Windows Vista): the
// attributes were all there was to check.
bool ResolvesInItsFolder(HANDLE file, const char* path) {
  char folder[MAX_PATH + 1];
  char folderResolved[MAX_PATH + 1];
  lstrcpynA(folder, path, sizeof folder);
  char* name = folder;
  for (char* cursor = folder; *cursor != '\0'; cursor = CharNextA(cursor))
    if (*cursor == '\\') name = cursor + 1;
  if (name == folder) return HandleIsAtPath(file, path);
  name[-1] = '\0';
  return HandleIsAtPath(file, path,
                        ResolvedPinnedFolder(folder, folderResolved) ? folderResolved : nullptr);
}

bool IsAsChecked(HANDLE file, const char* path, FileCheck check) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file, &information)) return false;
  constexpr DWORD kNotAFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  if ((information.dwFileAttributes & kNotAFile) != 0) return false;
  if (check == FileCheck::OnlyName && information.nNumberOfLinks > 1) return false;
  return ResolvesInItsFolder(file, path);
}

// SetFileInformationByHandle's disposition (Windows Vista on), loaded by name.
struct DispositionInfo {
  BOOLEAN deleteFile;
};
constexpr int kFileDispositionInfo = 4;

bool DeleteByHandle(HANDLE file, const char* path) {
  using SetInformation = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);
  static const auto setInformation = reinterpret_cast<SetInformation>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetFileInformationByHandle")));
  if (!setInformation) return DeleteFileA(path) != FALSE;
  DispositionInfo disposition{TRUE};
  return setInformation(file, kFileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

}  // namespace

HANDLE OpenCheckedFile(const char* path, DWORD access, DWORD share, FileCheck check,
                       bool& missing) {
  HANDLE file = READ_CALL("CreateFile", path, INVALID_HANDLE_VALUE,
                          CreateFileA(path, access | FILE_READ_ATTRIBUTES, share, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return file;
  }
  missing = false;
  if (IsAsChecked(file, path, check)) return file;
  CloseHandle(file);
  SetLastError(ERROR_CANT_ACCESS_FILE);
  return INVALID_HANDLE_VALUE;
}

HANDLE HoldCheckedFile(const char* path, FileCheck check, bool& missing) {
  // Reading the data takes part in sharing, as reading attributes does not.
  HANDLE file = OpenCheckedFile(path, FILE_READ_DATA | READ_CONTROL,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, check, missing);
  if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) return file;
  return OpenCheckedFile(path, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         check, missing);
}

bool IsCheckedFileOrNothing(const char* path, FileCheck check) {
  bool missing = false;
  HANDLE file = OpenCheckedFile(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                check, missing);
  if (file == INVALID_HANDLE_VALUE) return missing;
  CloseHandle(file);
  return true;
}

bool DeleteCheckedFile(const char* path, FileCheck check) {
  bool missing = false;
  // Others may share deletion: where the handle cannot delete (before
  // Windows Vista), the name is deleted while it is open.
  HANDLE file = OpenCheckedFile(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                check, missing);
  if (file == INVALID_HANDLE_VALUE) return missing;
  const bool deleted = CHANGE_CALL("DeleteFile", path, false, DeleteByHandle(file, path));
  const DWORD error = GetLastError();
  CloseHandle(file);
  SetLastError(error);
  return deleted;
}
