// Unpacking a payload entry coded with LZMA (patch/lzma_entry.h).
#pragma once

#include "patch/payload.h"

// Decodes `entry` into a new file of its name in the current folder. Returns
// ExitUpdated, ExitDataError for a damaged entry or one whose dictionary is
// larger than kLzmaLargestDictionary (refused before anything is allocated or
// created), or ExitResourceError when the window cannot be allocated or the
// file cannot be written.
int UnpackLzmaEntry(const PayloadEntry& entry);
