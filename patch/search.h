// Finding the installed copy of a file: first in the candidate folders, then
// (for the first search of a file only) on the search path, one level below
// each candidate folder, in a folder the user picks, and on every fixed drive.
// The rules are here; what is looked at and asked goes through UpdateSystem.
//
// Only the product's files are taken: a name is always looked for whole (a
// name with folders is never matched by its last part alone), and a copy that
// lies outside the product's folders (the candidate folders, the folder the
// user picked and the folders below them) is taken only when it holds a
// version the group knows: on the search path and on the drive scan. Such a
// copy is the product's, and its folder is where the product's new files go.
#pragma once

#include <stdint.h>

#include "patch/folders.h"
#include "patch/header.h"
#include "patch/plan.h"
#include "patch/system.h"

constexpr int kSearchDepthShallow = 1;
constexpr int kSearchDepthDeep = 100;

// What one run's walk and search read and count. The installer takes it from
// its session and gives the counters back; the dry run keeps one per folder.
struct WalkRun {
  const StringTable* strings;
  FolderList candidates;  // the folders where installed files are looked for
  bool silent;            // a silent run asks nothing: no browser, no drive scan
  bool isNt;              // the family of Windows the run is on
  bool allOrNothing;      // every file is made ready before any takes its place
  uint32_t failureCount;  // files not updated: missing, of another version, not removed
  int32_t updatedCount;   // copies replaced, files created and files removed
  bool cancelled;         // the user cancelled the drive scan: the run ends, code 1
  // The registry named the product's folders: a copy that a search finds
  // elsewhere (the search path, the drives) is another installation's.
  bool productRegistered;
};

// Where a scan looks, and so which copies it may take.
enum class ScanReach {
  ProductFolder,  // below a product folder: any copy, asking when its version is unknown
  AnyFolder,      // anywhere (the drive scan): only a copy of a known version
};

// Looks for the file of `group`, `name` (which may hold relative folders), in
// the candidate folders after the `searchPosition`-th, accepting a copy whose
// CRC is in the group's list (or any copy when the group holds the full
// content). `searchPosition` 0 starts a new search and may widen it
// (SearchForFile); after a find it holds the folder's 1-based index so that
// the next call goes on after it. `foundPath` has kPathSize bytes.
bool LocateTargetFile(UpdateSystem& system, WalkRun& run, const char* name,
                      const RecordGroup& group, char* foundPath, int32_t& searchPosition);

// The widened search; a file found by a scan moves its folder to the front of
// the candidate folders. The user is asked for a folder (when none is known)
// and the drives are scanned only for a file that is not optional, the drives
// only when the group allows it. Cancel on the drive-scan question sets
// run.cancelled and returns false.
bool SearchForFile(UpdateSystem& system, WalkRun& run, const char* name, const RecordGroup& group,
                   char* foundPath);

// Scans below `folder` (null or empty: every fixed drive) to `depth` levels.
bool SearchFolderOrDrives(UpdateSystem& system, WalkRun& run, const char* name, const char* folder,
                          char* pathBuffer, int depth, const uint32_t* crcList, int32_t crcCount,
                          ScanReach reach);

// Looks for `name` in the folder that `pathBuffer` names (ending in a
// separator), asking before it accepts a copy, then in its subfolders.
bool ScanFolder(UpdateSystem& system, WalkRun& run, const char* name, char* pathBuffer, int depth,
                const uint32_t* crcList, int32_t crcCount, ScanReach reach);
