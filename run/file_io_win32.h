// Opening and checksumming files (Win32 side).
#pragma once

#include <windows.h>
#include <stdint.h>

// Opens an existing file for reading while others may still read or write it.
// INVALID_HANDLE_VALUE on failure (GetLastError tells why).
HANDLE OpenForRead(const char* path);

// True when `path` names an existing file, not a folder.
bool IsExistingFile(const char* path);

// CRC-32 of the whole file through a read-only mapping; 0 when the file cannot
// be mapped (an empty file among them, whose CRC is 0 anyway). Works on a
// handle open for reading or for writing; the file pointer does not move.
uint32_t FileCrc32(HANDLE file);

// What tells one content of a file from another without reading it: its size
// and last-write time.
struct FileStamp {
  DWORD size;
  FILETIME lastWrite;
};

// The stamp of the open `file`; false when the system does not tell it.
bool StampOf(HANDLE file, FileStamp& stamp);
bool IsSameStamp(const FileStamp& a, const FileStamp& b);

// CRC-32 of the whole file at `path` (OpenForRead, FileCrc32, closed again);
// false when it does not open. `stamp`, when given, gets the file's stamp
// (size 0xFFFFFFFF when the system does not tell it).
bool FileCrcOf(const char* path, uint32_t& crc, FileStamp* stamp = nullptr);

// The path the system resolves the open `file` to, every link followed; false
// where the system cannot tell (no such call before Windows Vista).
bool FinalPathOfHandle(HANDLE file, char* finalPath);

// The same for the file or folder at `path` (nothing there: false).
bool FinalPathOf(const char* path, char* finalPath);

// Whether `resolved` (as FinalPathOfHandle gives it) is where `rest`, a path
// relative to a folder that resolves to `folderResolved`, leads: no link on
// the way. An empty `rest` is the folder itself.
bool IsResolvedBelow(const char* resolved, const char* folderResolved, const char* rest);

// Whether a folder or the file of `path` after its first `checkedLength` bytes
// is a reparse point (a symbolic link, a junction, a mount point): what a write
// through it would reach is not the folder it seems to be in. Parts that do not
// exist are not links. Double-byte names are read in the system's code page.
// Where the system resolves the path of an existing file, that resolved path
// tells of any link on the way, and only the file's own attributes are read
// besides; the product folder's resolved path is read once for many files.
bool PathCrossesLink(const char* path, uint32_t checkedLength);

// Creates each folder of `path` after its first `checkedLength` bytes (not the
// file at its end) that does not exist. A part that exists must be a folder and
// no reparse point. False when a folder cannot be made. `firstMadeLength`,
// when given, gets the length of the outermost folder made (0: none).
bool CreatePathFolders(const char* path, uint32_t checkedLength,
                       uint32_t* firstMadeLength = nullptr);

// Whether the open `file` is the one that the full `path` names once its
// folder is resolved (to `folderResolved` when the caller knows it): no link
// at its name (Wine shows a link to a file as a plain file). True where the
// system resolves no handle's path.
bool HandleIsAtPath(HANDLE file, const char* path, const char* folderResolved = nullptr);
