/*
 * Estimates in bits what delta steps will cost once compressed, by counting the bytes of their
 * variable-length numbers and weighting them with the EncoderOptions rates. EstimateCopyBits walks
 * a block's corrections with a cursor, sums the cost of each and counts its operations, then adds
 * the block header, whose size depends on that count.
 */
#include "builder/encoder_cost.h"

namespace {

// Seven bits per byte: 0x7F takes 1 byte, 0x80 takes 2, 16384 takes 3.
int UnsignedNumberBytes(uint64_t value) {
  int bytes = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++bytes;
  }
  return bytes;
}

// Signed numbers keep 6 bits of magnitude in their last byte, 7 in the others.
int SignedNumberBytes(int64_t value) {
  // Negative values map through -(value + 1), so -1 becomes 0 and INT64_MIN does not overflow; -64
  // gives 63 (1 byte), and 64 gives 1 + UnsignedNumberBytes(1) = 2.
  const uint64_t magnitude = value < 0 ? uint64_t(-(value + 1)) : uint64_t(value);
  return magnitude < 64 ? 1 : 1 + UnsignedNumberBytes(magnitude >> 6);
}

}  // namespace

double CorrectionBits(const Correction& correction, uint32_t cursor, const EncoderOptions& options,
                      uint32_t& operations) {
  double bits = 2 * options.controlBits + correction.width * options.addendByteBits;
  operations += 1;
  if (correction.offset > cursor) {
    // A skip moves at least one byte, so its number is the gap minus one, and it adds its own
    // operation to the count.
    bits += UnsignedNumberBytes(correction.offset - cursor - 1) * options.numberByteBits;
    operations += 1;
  }
  return bits;
}

double BlockHeaderBits(uint32_t length, int64_t relativePosition, uint32_t operations,
                       const EncoderOptions& options) {
  // Lengths are at least 1 and are written as length - 1; the operation count is written as a
  // number of its own.
  return options.controlBits +
         options.numberByteBits * (UnsignedNumberBytes(length - 1) +
                                   SignedNumberBytes(relativePosition) +
                                   UnsignedNumberBytes(operations));
}

double LiteralBits(uint32_t length, const EncoderOptions& options) {
  return options.controlBits + options.literalRunBits +
         options.numberByteBits * UnsignedNumberBytes(length - 1) + options.literalByteBits * length;
}

double EstimateCopyBits(const uint8_t* oldBytes, const uint8_t* newBytes, uint32_t length,
                        int64_t relativePosition, const EncoderOptions& options) {
  double bits = 0;
  uint32_t operations = 0, cursor = 0;
  ForEachCorrection(oldBytes, newBytes, length, [&](const Correction& c) {
    bits += CorrectionBits(c, cursor, options, operations);
    // The next correction's gap is measured from the end of this one.
    cursor = c.offset + c.width;
  });
  return bits + BlockHeaderBits(length, relativePosition, operations, options);
}
