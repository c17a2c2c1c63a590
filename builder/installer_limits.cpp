/*
 * Turns the tool's sizes and counts into messages for the author, empty when they are within the
 * limits of installer_limits.h. InstallerLimitFault checks the two single-mapping limits before
 * the combined one, so the message names a size that fails on its own first. The other functions
 * each compare one number with one limit and print both, through SizeText or as plain decimals.
 */
#include "builder/installer_limits.h"

namespace {

constexpr uint64_t kMib = uint64_t(1) << 20;

const char kSplit[] =
    "; split the update: one installer per old version (a project whose [folders] old lists "
    "only that version), or fewer full-content fallbacks ([options] full = false, or "
    "full = false for the largest files)";

// Subtracts each part from the room left instead of adding the parts, so sizes near 2^64 cannot
// wrap into a small sum; a part exactly equal to the room left still fits.
bool WithinTogether(const InstallerLoad& load) {
  uint64_t room = kInstallerCarryLimit;
  for (uint64_t part : {load.patchBytes, load.payloadBytes, load.largestFileBytes}) {
    if (part > room) return false;
    room -= part;
  }
  return true;
}

}  // namespace

std::string SizeText(uint64_t bytes) {
  // Whole MiB times ten plus the remainder's tenth, both truncated: 536,870,913 bytes give 512*10
  // + 1*10/1,048,576 = 5120, shown as 512.0.
  const uint64_t tenths = bytes / kMib * 10 + bytes % kMib * 10 / kMib;
  return std::to_string(bytes) + " bytes (" + std::to_string(tenths / 10) + "." +
         std::to_string(tenths % 10) + " MiB)";
}

std::string InstallerLimitFault(const InstallerLoad& load) {
  const std::string mapped = " is too large for the installer, a 32-bit program that maps it "
                             "whole: at most " + SizeText(kInstallerMappingLimit);
  if (load.patchBytes > kInstallerMappingLimit)
    return "the patch of " + SizeText(load.patchBytes) + mapped + kSplit;
  if (load.largestFileBytes > kInstallerMappingLimit)
    return "the largest file, of " + SizeText(load.largestFileBytes) + "," + mapped +
           "; leave it out of the update and ship it another way";
  // Reached only when patch and largest file each fit one mapping; the payload is judged only as
  // part of the sum.
  if (WithinTogether(load)) return "";
  return "the patch of " + SizeText(load.patchBytes) + ", the packed payload of " +
         SizeText(load.payloadBytes) + " and the largest file, of " + SizeText(load.largestFileBytes) +
         ", are too large together for the installer, a 32-bit program that maps them at "
         "once: at most " + SizeText(kInstallerCarryLimit) + " together" + kSplit +
         ", or smaller follow-up programs";
}

std::string FileSizeFault(const std::string& path, uint64_t bytes) {
  // A size of exactly 0x7FFFFFFF passes; one byte more is refused.
  if (bytes <= kLargestFileBytes) return "";
  return path + ": files of 2 GiB or more are not supported";
}

std::string ProjectFileSizeFault(uint64_t bytes) {
  if (bytes <= kProjectFileBytesLimit) return "";
  return "the project file has " + SizeText(bytes) + ": at most " + SizeText(kProjectFileBytesLimit) +
         " for a project file";
}

std::string ProjectNestingFault(int depth) {
  if (depth <= kProjectNestingLimit) return "";
  return "tables, arrays, inline tables and dotted keys nest " + std::to_string(depth) +
         " levels deep here: at most " + std::to_string(kProjectNestingLimit) +
         " (a project file needs 3)";
}

std::string TextSizeFault(size_t bytes) {
  if (bytes <= kTextBytesLimit) return "";
  return "a text of " + std::to_string(bytes) + " bytes: at most " + std::to_string(kTextBytesLimit) +
         " (the installer shows at most " + std::to_string(kTextBufferSize - 1) + " bytes of a text)";
}

std::string OldVersionsFault(size_t versions) {
  if (versions <= kChainStepsLimit) return "";
  return std::to_string(versions) + " old versions: at most " + std::to_string(kChainStepsLimit) +
         " (the longest chain of versions one update steps a file through)";
}
