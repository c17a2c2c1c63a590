// Reproducible random bytes for tests: the same size and seed give the same
// bytes; and the same changes made to given bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

#include "builder/bytes.h"

inline Bytes RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (uint8_t& b : bytes) b = uint8_t(random());
  return bytes;
}

// `content` with one byte in every `every` changed at random, as a program
// compiled anew: copied, it takes a correction every few bytes.
inline Bytes ChangedAllOver(Bytes content, size_t every, uint32_t seed) {
  std::mt19937 random(seed);
  for (size_t i = every / 2; i < content.size(); i += every)
    content[i] ^= uint8_t(1 + random() % 255);
  return content;
}

inline Bytes Slice(const Bytes& bytes, size_t from, size_t to) {
  return Bytes(bytes.begin() + ptrdiff_t(from), bytes.begin() + ptrdiff_t(to));
}
