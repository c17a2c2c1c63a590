/*
 * Holds this build's release and commit, made once from build-time macros, and formats any version
 * as one line.
 */
#include "builder/tool_version.h"

#include "tool_version_values.h"  // written at build time by cmake/version.cmake

const ToolVersion& ThisToolVersion() {
  // Built on the first call; every later call returns this same object.
  static const ToolVersion version{SP_TOOL_RELEASE, SP_TOOL_COMMIT};
  return version;
}

std::string DescribeToolVersion(const ToolVersion& version) {
  return "selfpatch " + version.release + " (commit " + version.commit + ")";
}
