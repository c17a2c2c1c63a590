#include "builder/format/delta_output.h"

#include <algorithm>

namespace {

// Decoded steps are gathered in a buffer of this size and appended to the
// vector in large pieces.
constexpr uint32_t kStagingSize = 1 << 20;

struct BoundedVector {
  Bytes* bytes;
  uint64_t limit;
};

bool AppendToVector(void* context, const uint8_t* bytes, uint32_t length) {
  BoundedVector& out = *static_cast<BoundedVector*>(context);
  if (length > out.limit - out.bytes->size()) return false;
  out.bytes->insert(out.bytes->end(), bytes, bytes + length);
  return true;
}

}  // namespace

uint64_t DeltaOutputBound(ByteView deltaBody) {
  DeltaHeader header;
  if (!ReadDeltaHeader(deltaBody, header)) return 0;
  ByteCursor lengths(
      deltaBody.Slice(header.lengthsOffset, header.positionsOffset - header.lengthsOffset));
  uint64_t total = 0;
  uint32_t lengthMinusOne = 0;
  while (ReadUnsigned(lengths, lengthMinusOne)) total += uint64_t(lengthMinusOne) + 1;
  return total;
}

Bytes DecodeDelta(ByteView deltaBody, ByteView old, bool* complete, uint64_t limit) {
  Bytes output, staging(kStagingSize);
  output.reserve(size_t(std::min(DeltaOutputBound(deltaBody), limit)));
  BoundedVector bounded{&output, limit};
  const DeltaOutput sink{&bounded, AppendToVector, staging.data(), kStagingSize, false};
  const bool whole = ApplyDelta(sink, deltaBody, old);
  if (complete) *complete = whole;
  return output;
}
