// The native output of the delta decoder for the tools and tests: a growing
// byte vector.
#pragma once

#include <cstdint>

#include "builder/bytes.h"
#include "builder/installer_limits.h"
#include "patch/delta.h"

// The most `deltaBody` can decode to: the lengths of its literal runs and copy
// blocks added up (a delta that stops at a fault makes less), found without
// decoding; 0 when its header does not read. A few bytes of delta can claim
// gigabytes: this is how the tools see it before they make any of it.
uint64_t DeltaOutputBound(ByteView deltaBody);

// Decodes `deltaBody` over `old`; `complete` (when given) tells whether the whole
// delta was decoded. On a fault the result holds the steps before it. The
// result stops short of `limit` bytes (by default the installer's limit for one
// file, which it maps whole): a delta that would make more is not complete.
Bytes DecodeDelta(ByteView deltaBody, ByteView old, bool* complete = nullptr,
                  uint64_t limit = kInstallerMappingLimit);

inline ByteView ViewOf(const Bytes& bytes) {
  return ByteView{bytes.data(), uint32_t(bytes.size())};
}

inline Bytes DecodeDelta(const Bytes& deltaBody, const Bytes& old, bool* complete = nullptr) {
  return DecodeDelta(ViewOf(deltaBody), ViewOf(old), complete);
}
