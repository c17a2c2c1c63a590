// How much a zlib stream inflates to, found by reading its deflate codes
// without making its bytes: the time follows the stream's own size, never the
// size it claims to make (a stream of 4 MB can claim 4 GiB), and no more
// memory than its code tables is taken. The tools use it to refuse such a
// stream before they inflate anything; zlib's inflate, bounded by the size
// found here, still does the real work and the remaining checks (Adler-32).
#pragma once

#include <cstdint>

#include "patch/bytes.h"

struct InflatedSize {
  enum Status {
    Whole,      // read to the end of its last block: `size` is what it makes
    Damaged,    // a fault in its header or codes, or it ends early: zlib says which
    OverLimit,  // it makes more than the limit: reading stopped there
  };
  Status status = Damaged;
  uint64_t size = 0;    // bytes made up to where reading stopped
  uint32_t offset = 0;  // the stream's byte where reading stopped
};

// Reads `zlibStream` (RFC 1950 around RFC 1951) as zlib's inflate reads it,
// counting the bytes each block makes, and stops once more than `limit` would be
// made.
InflatedSize MeasureInflatedSize(ByteView zlibStream, uint64_t limit);
