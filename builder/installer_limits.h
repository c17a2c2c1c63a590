// What one installer can carry. The installer is a 32-bit program: the system
// maps its whole image, the packed payload included, and the run maps the
// unpacked patch whole in one piece, then beside it each file it reads or
// writes, one at a time, all within the 2 GiB of address space that a 32-bit
// program has. bench/installer_limit.py runs installers of growing size under
// Wine: the limits are the largest it saw applied (see the README).
#pragma once

#include <cstdint>
#include <string>

// The largest unpacked patch, and the largest file: each is mapped in one
// piece, which must find a free range of its whole size.
constexpr uint64_t kInstallerMappingLimit = uint64_t(512) << 20;
// The most that the packed payload (patch and follow-up programs), the
// unpacked patch and the largest file may weigh together: all three are
// mapped at once.
constexpr uint64_t kInstallerCarryLimit = uint64_t(1088) << 20;

// No file may reach 2 GiB: the delta encoder's positions and the format's
// sizes are 32-bit, signed where they are distances.
constexpr uint64_t kLargestFileBytes = 0x7FFFFFFF;

// "<path>: files of 2 GiB or more are not supported" when `bytes` is beyond
// kLargestFileBytes, else empty.
std::string FileSizeFault(const std::string& path, uint64_t bytes);

// What an installer maps: its packed payload, the patch, and the largest file
// of the product's versions (old or new).
struct InstallerLoad {
  uint64_t patchBytes = 0;
  uint64_t payloadBytes = 0;
  uint64_t largestFileBytes = 0;
};

// "536870913 bytes (512.0 MiB)": tenths cut, never rounded up to a limit.
std::string SizeText(uint64_t bytes);

// Empty when the installer can carry `load`; otherwise the message for the
// author: the sizes, the limit and what to do about it. For a patch not packed
// yet (`selfpatch make`) leave the payload at 0: a patch refused then is
// refused in any installer.
std::string InstallerLimitFault(const InstallerLoad& load);
