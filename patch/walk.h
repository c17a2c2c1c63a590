// The walk of the records area: what an update does to every file a patch
// names. The installer runs it over Win32; the tool's dry run runs it over a
// model of each old folder, so the two cannot tell different stories.
//
// Group by group (see patch/plan.h): a record for the other family of Windows
// is passed over where it would begin a group; the file is looked for (see
// patch/search.h); each copy found gets the record that fits it, then the
// records that continue from each version made, up to the new version; a
// missing file is created from the full content, with the folders of its
// name that do not exist yet, when the group may create it and a product
// folder is known, else reported (and counted) unless optional. A copy or a
// new file whose path runs through a link below the product folder it lies
// in is never touched: reported and counted as not updated.
// A group of removal records looks in the candidate folders only: a copy of a
// content that one of them names goes to the recycle bin with the folders
// below the candidate folder that this leaves empty; a copy of other content
// stays and is reported, without counting as a failure.
// The walk ends early only when a step fails (its message shown) or the user
// cancels the drive scan.
// All or nothing: every file is first made and verified beside its target
// (UpdateSystem::HoldProduced), the files to remove left for later. Only when
// every file is ready and none was counted as not updated do the files take
// their places (PlaceHeld) and the removals follow; else the files made go
// (DiscardHeld) and no installed file has changed.
#pragma once

#include <stdint.h>

#include "patch/bytes.h"
#include "patch/search.h"
#include "patch/system.h"

enum class WalkResult {
  Done,       // something was updated, or nothing needed to be
  Failed,     // a step failed, or nothing was updated and a file was not
  Cancelled,  // the user cancelled the drive scan
};

// Whether the patch asks for all or nothing (see WalkRun::allOrNothing): the
// text of key 18 says so; patches without it are replaced file by file.
bool WantsAllOrNothing(const StringTable& strings);

// Walks the records area `records` (what follows the magic, already checked
// whole), counting into `run`.
WalkResult WalkRecords(UpdateSystem& system, WalkRun& run, ByteView records);

// The exit code of a run whose walk ended with `result` having counted
// `failureCount` files not updated (the steps before the walk having passed).
int ExitCodeOfWalk(WalkResult result, uint32_t failureCount);
