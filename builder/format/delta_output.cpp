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
  const uint64_t bound = DeltaOutputBound(deltaBody);
  // No larger than what the delta makes: a chain of small files decodes a
  // delta at each step, and filling a whole staging buffer each time would
  // cost more than the decoding.
  Bytes output, staging(size_t(std::clamp<uint64_t>(bound, 1, kStagingSize)));
  output.reserve(size_t(std::min(bound, limit)));
  BoundedVector bounded{&output, limit};
  const DeltaOutput sink{&bounded, AppendToVector, staging.data(), uint32_t(staging.size()), false};
  const bool whole = ApplyDelta(sink, deltaBody, old);
  if (complete) *complete = whole;
  return output;
}
