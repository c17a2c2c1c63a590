// Which build of the tool this is: the release (the file VERSION) and the
// commit it was built from, as `selfpatch --version`, the commands' JSON and
// the installers the tool packs tell them.
#pragma once

#include <string>

struct ToolVersion {
  std::string release;  // "1.0.0"
  std::string commit;   // the commit's full hash, "-dirty" after it for uncommitted changes, or "unknown"

  bool operator==(const ToolVersion& other) const { return release == other.release && commit == other.commit; }
};

// This build's release and commit.
const ToolVersion& ThisToolVersion();

// "selfpatch 1.0.0 (commit 0123abcd...)".
std::string DescribeToolVersion(const ToolVersion& version);
