// Folders the run works in, held open so that nobody can swap them for a link.
//
// The run checks a path (no link on the way, below the product folder) and then
// acts on it by name: the shell's recycle bin, renames, the security and
// attributes of files all take paths. Between the check and the act, whoever
// may write into the product's folder could rename a folder away and put a
// link to another folder in its place, and the act would land there. So each
// folder from the product folder down to the file is opened once, checked
// through its handle (a folder, no reparse point, and where the system tells
// it, resolved where the path says), and held open without FILE_SHARE_DELETE
// until the walk ends: while it is held the system refuses to rename or delete
// it, and the checked path stays the path acted on.
//
// The NT family only: the 9x family opens no folders and knows no links.
#pragma once

#include <stdint.h>

// Opens, checks and holds each folder of `path` from the product folder (its
// first `productFolderLength` bytes) down to the folder that holds the file at
// the path's end; folders held already are not opened again. False when one
// of them is a link, resolves elsewhere or cannot be opened, or when one is
// missing or a file, unless `mayBeMissing` (a file still to be made, whose
// folders are held once made, or whose making fails and says why): what lies
// below a link must not be touched.
bool PinPathFolders(const char* path, uint32_t productFolderLength, bool mayBeMissing);

// The resolved path of the held folder `folder`; false when it is not held or
// the system does not tell.
bool ResolvedPinnedFolder(const char* folder, char* resolved);

// Lets go of the folder `folder` (no trailing separator), so that the run may
// remove it. Nothing when it is not held.
void UnpinFolder(const char* folder);

// Removes the folder `folder` (no trailing separator) when it is an empty plain
// folder: checked while the run still holds it (a link put in its place is
// never removed instead), then let go and removed. False when it stays.
bool RemoveEmptyPinnedFolder(const char* folder);

// Lets go of every folder held.
void UnpinAllFolders();
