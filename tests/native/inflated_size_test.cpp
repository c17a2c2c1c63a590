// The size of a zlib stream found from its codes alone, against zlib's own
// inflate: the same size for every stream zlib reads whole, the limit seen
// without making the bytes, and zlib's faults seen as faults.
#include <gtest/gtest.h>

#include <zlib.h>

#include <random>
#include <string>

#include "builder/inflated_size.h"
#include "builder/format/payload_writer.h"
#include "tests/support/zlib_bomb.h"

namespace {

ByteView View(const Bytes& bytes) { return ByteView{bytes.data(), uint32_t(bytes.size())}; }

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Random(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (uint8_t& b : bytes) b = uint8_t(random() % 3 ? random() % 16 : random());
  return bytes;
}

// What zlib inflates `stream` to, or -1 when it does not end whole.
int64_t ZlibSize(const Bytes& stream) {
  z_stream z{};
  inflateInit(&z);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = uInt(stream.size());
  Bytes buffer(1 << 16);
  int64_t made = 0;
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = buffer.data();
    z.avail_out = uInt(buffer.size());
    status = inflate(&z, Z_NO_FLUSH);
    made += int64_t(buffer.size() - z.avail_out);
  }
  inflateEnd(&z);
  return status == Z_STREAM_END ? made : -1;
}

// Raw deflate data of `content` with a zlib header: the strategies give fixed
// codes, stored blocks and dynamic codes.
Bytes Compress(const Bytes& content, int level, int strategy) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy);
  Bytes out(deflateBound(&z, uLong(content.size())) + 16);
  z.next_in = const_cast<Bytef*>(content.data());
  z.avail_in = uInt(content.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

TEST(InflatedSize, IsWhatZlibMakesForEveryKindOfBlock) {
  struct Case {
    const char* name;
    Bytes stream;
  };
  const Bytes text = Text(std::string(3000, 'a') + "some text, some more text, some text again");
  const Case cases[] = {
      {"empty", CompressZlib({})},
      {"one byte", CompressZlib(Text("x"))},
      {"text, dynamic codes", Compress(text, 9, Z_DEFAULT_STRATEGY)},
      {"fixed codes", Compress(text, 9, Z_FIXED)},
      {"stored blocks", Compress(Random(200000, 1), 0, Z_DEFAULT_STRATEGY)},
      {"literals only", Compress(Random(70000, 2), 9, Z_HUFFMAN_ONLY)},
      {"runs of one byte", Compress(Bytes(100000, 7), 9, Z_RLE)},
      {"mixed", CompressZlib(Random(300000, 3))},
      {"zeros, a thousand times smaller", ZerosStream(8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t expected = ZlibSize(c.stream);
    ASSERT_GE(expected, 0);
    const InflatedSize measured = MeasureInflatedSize(View(c.stream), uint64_t(1) << 40);
    EXPECT_EQ(measured.status, InflatedSize::Whole);
    EXPECT_EQ(measured.size, uint64_t(expected));
    EXPECT_EQ(measured.offset, c.stream.size());
  }
}

TEST(InflatedSize, StopsAtTheLimitWithoutMakingTheBytes) {
  // 4 GiB of zeros in 4 MB: read to the limit only.
  const Bytes bomb = ZerosStream(4096);
  const uint64_t limit = uint64_t(512) << 20;
  const InflatedSize measured = MeasureInflatedSize(View(bomb), limit);
  EXPECT_EQ(measured.status, InflatedSize::OverLimit);
  EXPECT_GT(measured.size, limit);
  EXPECT_LE(measured.size, limit + 258);  // the match that passed it
  EXPECT_LT(measured.offset, bomb.size() / 7);
  EXPECT_EQ(MeasureInflatedSize(View(bomb), uint64_t(4096) << 20).status, InflatedSize::Whole);
  const Bytes exact = CompressZlib(Bytes(1000, 1));
  EXPECT_EQ(MeasureInflatedSize(View(exact), 1000).status, InflatedSize::Whole);
  EXPECT_EQ(MeasureInflatedSize(View(exact), 999).status, InflatedSize::OverLimit);
}

TEST(InflatedSize, SeesTheFaultsZlibRefuses) {
  const Bytes good = CompressZlib(Text(std::string(5000, 'q') + "tail"));
  Bytes dictionary = good;
  dictionary[1] = 0xBB;  // FDICT set, still a multiple of 31 with 0x78
  Bytes notDeflate = good;
  notDeflate[0] = 0x79;
  Bytes badCheck = good;
  badCheck[1] ^= 1;
  Bytes reservedBlock = {0x78, 0x9C, 0x07};  // final block of type 3
  Bytes storedLengths = {0x78, 0x9C, 0x01, 0x05, 0x00, 0x00, 0x00};  // NLEN not ~LEN
  // A fixed-code match at distance 1 with nothing made before it.
  Bytes tooFarBack = {0x78, 0x9C, 0x03, 0x02, 0x00};
  const Bytes cutShort(good.begin(), good.end() - 5);
  const Bytes noChecksum(good.begin(), good.end() - 4);
  const struct {
    const char* name;
    const Bytes& stream;
  } cases[] = {{"preset dictionary", dictionary}, {"not deflate", notDeflate},
               {"header check", badCheck},       {"reserved block type", reservedBlock},
               {"stored lengths", storedLengths}, {"distance too far back", tooFarBack},
               {"cut short", cutShort},           {"no checksum", noChecksum}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ZlibSize(c.stream), -1);
    EXPECT_EQ(MeasureInflatedSize(View(c.stream), 1 << 20).status, InflatedSize::Damaged);
  }
}

}  // namespace
