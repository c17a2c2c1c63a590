// Files the run acts on by name, checked first through a handle of their own.
//
// The folders are held (run/pinned_folders_win32.h), so a file's path leads
// where it did when it was checked; what can still change is the name at the
// end. A link put there would carry a change of attributes, of security or a
// deletion to the file it leads to, and a hard link shares its file with
// another place. So the run opens the name itself (no link followed), checks
// what it found through the handle and, where it must be sure the name stays,
// acts while that handle forbids others to rename or delete it.
#pragma once

#include <windows.h>
#include <stdint.h>

// What a checked file may be.
enum class FileCheck {
  AnyNames,  // a file, no reparse point, resolved in its folder
  OnlyName,  // as AnyNames, and no other name (no hard link): the run's own files
};

// Opens the file at `path` itself with `access`, letting others `share`, and
// checks it (`check`). INVALID_HANDLE_VALUE when nothing is there (`missing`
// set) or when it is not as checked (`missing` clear; the last error is
// ERROR_CANT_ACCESS_FILE then, unless the open failed).
HANDLE OpenCheckedFile(const char* path, DWORD access, DWORD share, FileCheck check,
                       bool& missing);

// Opens and checks the file at `path` (as OpenCheckedFile) so that nobody may
// rename or delete it while the handle is open: the run then changes the
// file by name, knowing that the name still leads to what it checked. A file
// that another program holds open for deletion cannot be held so: it is
// checked all the same, and the handle is returned.
HANDLE HoldCheckedFile(const char* path, FileCheck check, bool& missing);

// Deletes the file at `path` through its handle, after checking it (`check`):
// never through a link there. True when nothing is at `path` afterwards;
// false, the last error telling why, when something is there that the run
// refuses or cannot delete.
bool DeleteCheckedFile(const char* path, FileCheck check);

// Whether `path` holds nothing, or a file that passes `check`.
bool IsCheckedFileOrNothing(const char* path, FileCheck check);

// The run's own files (temporary and waiting files): a file with another name
// (a hard link) is refused too.
inline bool DeleteOwnFile(const char* path) { return DeleteCheckedFile(path, FileCheck::OnlyName); }
