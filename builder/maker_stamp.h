// The build of the tool that packed an installer, recorded in the installer as
// a resource that the installer program never reads: type "SELFPATCH", id 1,
// language neutral, holding the ASCII text "selfpatch RELEASE COMMIT". The
// installer looks up only its payload (RT_RCDATA 100), so the record changes
// nothing in a run; installers packed before it existed have none.
#pragma once

#include <optional>

#include "builder/pe_resources.h"
#include "builder/tool_version.h"

// Records `maker` in `resources`, replacing a record already there.
void StampMaker(ResourceTree& resources, const ToolVersion& maker);

// The recorded maker, or nothing when `resources` hold no record. Throws
// PeError for a record that is not one the tool writes.
std::optional<ToolVersion> ReadMakerStamp(const ResourceTree& resources);
