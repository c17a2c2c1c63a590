// A build of the tool in the commands' JSON output.
#pragma once

#include <nlohmann/json.hpp>

#include "builder/tool_version.h"

// {"name": "selfpatch", "release": "1.0.0", "commit": "0123abcd..."}
inline nlohmann::json ToolVersionJson(const ToolVersion& version) {
  return {{"name", "selfpatch"}, {"release", version.release}, {"commit", version.commit}};
}
