#include "builder/inflated_size.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr int kMaxBits = 15;
constexpr int kLengthCodes = 286;  // literal/length symbols that may be used (of 288)
constexpr int kDistanceCodes = 30;
constexpr int kCodeLengthCodes = 19;

// Bits from the least significant end of each byte, as deflate packs them.
class BitReader {
 public:
  explicit BitReader(ByteView bytes) : bytes_(bytes) {}

  // False when the stream ends first.
  bool Bits(int count, uint32_t& value) {
    value = 0;
    for (int i = 0; i < count; ++i) {
      uint32_t bit = 0;
      if (!Bit(bit)) return false;
      value |= bit << i;
    }
    return true;
  }
  bool Bit(uint32_t& bit) {
    if (position_ >= bytes_.size) return false;
    bit = (bytes_.data[position_] >> used_) & 1;
    if (++used_ == 8) {
      used_ = 0;
      ++position_;
    }
    return true;
  }
  void AlignToByte() {
    if (used_ != 0) {
      used_ = 0;
      ++position_;
    }
  }
  // Steps over `count` whole bytes; false when fewer are left.
  bool SkipBytes(uint32_t count) {
    if (bytes_.size - position_ < count) return false;
    position_ += count;
    return true;
  }
  uint32_t Position() const { return position_; }
  uint32_t Remaining() const { return bytes_.size - position_; }

 private:
  ByteView bytes_;
  uint32_t position_ = 0;  // byte of the next bit
  int used_ = 0;           // bits of that byte already read
};

// A canonical Huffman code: how many codes have each length, and the symbols
// in code order.
struct Huffman {
  uint16_t count[kMaxBits + 1];
  uint16_t symbol[288];
};

// Builds the code of `n` lengths; false where zlib refuses it: a code that is
// over-subscribed, or incomplete unless it is a single code of one bit and
// `allowSingle`. A code without any symbol is accepted: decoding with it fails.
bool BuildHuffman(Huffman& code, const uint8_t* lengths, int n, bool allowSingle) {
  std::fill(std::begin(code.count), std::end(code.count), 0);
  for (int i = 0; i < n; ++i) ++code.count[lengths[i]];
  int left = 1;
  int longest = 0;
  for (int length = 1; length <= kMaxBits; ++length) {
    left = left * 2 - code.count[length];
    if (left < 0) return false;
    if (code.count[length]) longest = length;
  }
  uint16_t offsets[kMaxBits + 2] = {0};
  for (int length = 1; length <= kMaxBits; ++length)
    offsets[length + 1] = uint16_t(offsets[length] + code.count[length]);
  for (int i = 0; i < n; ++i)
    if (lengths[i]) code.symbol[offsets[lengths[i]]++] = uint16_t(i);
  return left == 0 || longest == 0 || (allowSingle && longest == 1);
}

// The next symbol; -1 when the stream ends or the bits name no code.
int Decode(BitReader& in, const Huffman& code) {
  int value = 0, first = 0, index = 0;
  for (int length = 1; length <= kMaxBits; ++length) {
    uint32_t bit = 0;
    if (!in.Bit(bit)) return -1;
    value |= int(bit);
    const int count = code.count[length];
    if (value - count < first) return code.symbol[index + (value - first)];
    index += count;
    first = (first + count) << 1;
    value <<= 1;
  }
  return -1;
}

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                        33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

class Measure {
 public:
  Measure(ByteView stream, uint64_t limit) : in_(stream), limit_(limit) {}

  InflatedSize Run() {
    if (!Header()) return Stop(InflatedSize::Damaged);
    uint32_t last = 0;
    do {
      uint32_t type = 0;
      if (!in_.Bit(last) || !in_.Bits(2, type)) return Stop(InflatedSize::Damaged);
      const InflatedSize::Status status = type == 0   ? Stored()
                                          : type == 1 ? Fixed()
                                          : type == 2 ? Dynamic()
                                                      : InflatedSize::Damaged;
      if (status != InflatedSize::Whole) return Stop(status);
    } while (!last);
    in_.AlignToByte();
    // The Adler-32 of the content follows.
    return Stop(in_.SkipBytes(4) ? InflatedSize::Whole : InflatedSize::Damaged);
  }

 private:
  InflatedSize Stop(InflatedSize::Status status) const {
    InflatedSize result;
    result.status = status;
    result.size = made_;
    result.offset = in_.Position();
    return result;
  }

  // Deflate with a window of at most 32 KiB and no preset dictionary, which
  // the installer's inflate could not supply.
  bool Header() {
    uint32_t method = 0, flags = 0;
    if (!in_.Bits(8, method) || !in_.Bits(8, flags)) return false;
    return (method * 256 + flags) % 31 == 0 && (method & 0x0F) == 8 && (method >> 4) <= 7 &&
           !(flags & 0x20);
  }

  bool Make(uint64_t bytes) {
    made_ += bytes;
    return made_ <= limit_;
  }

  InflatedSize::Status Stored() {
    in_.AlignToByte();
    uint32_t length = 0, complement = 0;
    if (!in_.Bits(16, length) || !in_.Bits(16, complement) || length != (~complement & 0xFFFF) ||
        !in_.SkipBytes(length))
      return InflatedSize::Damaged;
    return Make(length) ? InflatedSize::Whole : InflatedSize::OverLimit;
  }

  InflatedSize::Status Fixed() {
    uint8_t lengths[288 + kDistanceCodes];
    std::fill(lengths, lengths + 144, 8);
    std::fill(lengths + 144, lengths + 256, 9);
    std::fill(lengths + 256, lengths + 280, 7);
    std::fill(lengths + 280, lengths + 288, 8);
    std::fill(lengths + 288, lengths + 288 + kDistanceCodes, 5);
    // The fixed codes are zlib's own tables: the distance code is incomplete
    // (30 of 32 codes of five bits) and is used all the same.
    Huffman literals, distances;
    BuildHuffman(literals, lengths, 288, false);
    BuildHuffman(distances, lengths + 288, kDistanceCodes, true);
    return Codes(literals, distances);
  }

  InflatedSize::Status Dynamic() {
    static constexpr uint8_t kOrder[kCodeLengthCodes] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                         11, 4,  12, 3, 13, 2, 14, 1, 15};
    uint32_t literalCount = 0, distanceCount = 0, codeLengthCount = 0;
    if (!in_.Bits(5, literalCount) || !in_.Bits(5, distanceCount) || !in_.Bits(4, codeLengthCount))
      return InflatedSize::Damaged;
    literalCount += 257;
    distanceCount += 1;
    codeLengthCount += 4;
    if (literalCount > kLengthCodes || distanceCount > kDistanceCodes) return InflatedSize::Damaged;
    uint8_t lengths[kLengthCodes + kDistanceCodes] = {0};
    for (uint32_t i = 0; i < codeLengthCount; ++i) {
      uint32_t length = 0;
      if (!in_.Bits(3, length)) return InflatedSize::Damaged;
      lengths[kOrder[i]] = uint8_t(length);
    }
    Huffman codeLengths;
    if (!BuildHuffman(codeLengths, lengths, kCodeLengthCodes, false)) return InflatedSize::Damaged;
    std::fill(lengths, lengths + kCodeLengthCodes, 0);
    if (!ReadLengths(codeLengths, lengths, literalCount + distanceCount) || lengths[256] == 0)
      return InflatedSize::Damaged;
    Huffman literals, distances;
    if (!BuildHuffman(literals, lengths, int(literalCount), true) ||
        !BuildHuffman(distances, lengths + literalCount, int(distanceCount), true))
      return InflatedSize::Damaged;
    return Codes(literals, distances);
  }

  // The code lengths of a dynamic block, with their repeat codes 16 to 18.
  bool ReadLengths(const Huffman& codeLengths, uint8_t* lengths, uint32_t total) {
    for (uint32_t index = 0; index < total;) {
      const int symbol = Decode(in_, codeLengths);
      if (symbol < 0) return false;
      if (symbol < 16) {
        lengths[index++] = uint8_t(symbol);
        continue;
      }
      uint8_t repeated = 0;
      uint32_t times = 0;
      if (symbol == 16) {
        if (index == 0 || !in_.Bits(2, times)) return false;
        repeated = lengths[index - 1];
        times += 3;
      } else if (symbol == 17) {
        if (!in_.Bits(3, times)) return false;
        times += 3;
      } else {
        if (!in_.Bits(7, times)) return false;
        times += 11;
      }
      if (times > total - index) return false;
      std::fill(lengths + index, lengths + index + times, repeated);
      index += times;
    }
    return true;
  }

  // Literals and matches up to the end of the block; a match may reach back
  // no further than what was made.
  InflatedSize::Status Codes(const Huffman& literals, const Huffman& distances) {
    for (;;) {
      const int symbol = Decode(in_, literals);
      if (symbol < 0 || symbol > 285) return InflatedSize::Damaged;
      if (symbol == 256) return InflatedSize::Whole;
      if (symbol < 256) {
        if (!Make(1)) return InflatedSize::OverLimit;
        continue;
      }
      uint32_t extra = 0, distanceExtra = 0;
      const int lengthCode = symbol - 257;
      if (!in_.Bits(kLengthExtra[lengthCode], extra)) return InflatedSize::Damaged;
      const uint32_t length = kLengthBase[lengthCode] + extra;
      const int distanceCode = Decode(in_, distances);
      if (distanceCode < 0 || distanceCode >= kDistanceCodes ||
          !in_.Bits(kDistanceExtra[distanceCode], distanceExtra))
        return InflatedSize::Damaged;
      if (kDistanceBase[distanceCode] + distanceExtra > made_) return InflatedSize::Damaged;
      if (!Make(length)) return InflatedSize::OverLimit;
    }
  }

  BitReader in_;
  uint64_t limit_;
  uint64_t made_ = 0;
};

}  // namespace

InflatedSize MeasureInflatedSize(ByteView zlibStream, uint64_t limit) {
  return Measure(zlibStream, limit).Run();
}
