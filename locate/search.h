// What the search for installed files (patch/search.h) looks at on Windows:
// the system's path search, folder enumeration, drives and the folder browser.
#pragma once

#include <stdint.h>

#include "patch/folders.h"

constexpr uint32_t kScanProgressIntervalMs = 100;

// SearchPathA of `name` in `searchPath` (a folder or a ';'-separated list;
// null: the system's default order) into `foundPath` of kPathSize bytes. A
// result that would not fit is no result.
bool SearchPathInto(const char* searchPath, const char* name, char* foundPath);

// Whether `path` names an existing file, as a scan takes it: not a folder, not
// a volume label, and not the failure value.
bool IsScannableFile(const char* path);

// Writes the next subfolder's name (its short name where it has one that fits)
// at `offset` of `pathBuffer`, which holds a folder and a pattern there.
// `findHandle` is a HANDLE, INVALID_HANDLE_VALUE to start the enumeration.
bool NextSubfolder(void*& findHandle, char* pathBuffer, uint32_t offset);

// Copies `part` to `buffer` at `offset` when it is not empty and ends before
// position 256.
bool AppendPathPart(char* buffer, uint32_t offset, const char* part);

bool IsFixedDrive(char letter);

// The folder browser, owned by the progress window, with `title`; the picked
// folder goes to `folder` (kPathSize bytes).
bool BrowseForFolder(const char* title, char* folder);

// Shows the folder a scan is in, at most every kScanProgressIntervalMs.
void ShowScanProgress(const char* folder);
