// Payload entries coded with LZMA: the tool's encoder against the installer's
// decoder (patch/lzma_entry.h), the refusals that come before any allocation,
// how entries are told from zlib streams, and the choice between the codings.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "builder/lzma_compression.h"
#include "builder/pack.h"
#include "patch/lzma_entry.h"

namespace {

// The size is cut to 32 bits, matching ByteView's field.
ByteView View(const Bytes& bytes) { return ByteView{bytes.data(), uint32_t(bytes.size())}; }

// Text-like lines with stretches of noise: matches near and far.
Bytes Content(size_t size, uint32_t seed = 7) {
  Bytes bytes;
  uint32_t state = seed;
  while (bytes.size() < size) {
    // A linear congruential step decides each line's number and whether noise follows it.
    state = state * 1103515245u + 12345u;
    const std::string line = "entry " + std::to_string(state % 1000) + " of a product file\r\n";
    bytes.insert(bytes.end(), line.begin(), line.end());
    // About one line in seven is followed by 40 noise bytes from a second generator that advances
    // the same state.
    if (state % 7 == 0)
      for (int k = 0; k < 40; ++k) bytes.push_back(uint8_t((state = state * 69069u + 1) >> 24));
  }
  // Cuts the last line so the content has exactly `size` bytes.
  bytes.resize(size);
  return bytes;
}

// What the installer does: the entry decoded piece by piece through a window
// of LzmaWindowSize bytes. Empty when the decoder reports damage.
struct Decoded {
  // True only when the decoder reached LzmaDone; a refused header or damage leaves it false.
  bool done = false;
  Bytes content;
};

// Follows the installer's path: read the header, allocate a window of LzmaWindowSize bytes, start
// the decoder on it, and pull pieces of at most pieceSize bytes. Each piece must lie inside the
// window, since the decoder hands out views into it rather than copies. The views are copied out
// at once because later pieces overwrite the window.
Decoded DecodeInPieces(const Bytes& data, uint32_t pieceSize) {
  Decoded result;
  LzmaEntry entry;
  if (!ReadLzmaEntry(View(data), entry)) return result;
  std::vector<uint8_t> window(LzmaWindowSize(entry));
  auto decoder = std::make_unique<LzmaEntryDecoder>();
  StartLzmaEntry(*decoder, entry, window.data(), uint32_t(window.size()));
  ByteView piece;
  LzmaStep step;
  // The loop ends at the first step that is not a piece, which is either LzmaDone or damage.
  while ((step = NextLzmaPiece(*decoder, pieceSize, piece)) == LzmaPiece) {
    EXPECT_TRUE(piece.data >= window.data() && piece.data + piece.size <= window.data() + window.size());
    result.content.insert(result.content.end(), piece.data, piece.data + piece.size);
  }
  result.done = step == LzmaDone;
  return result;
}

TEST(LzmaEntry, DecodesBackPieceByPieceThroughItsWindow) {
  struct Case {
    const char* name;
    Bytes content;
    uint32_t dictionaryLimit;  // below the content: the window is written round
    uint32_t pieceSize;
  };
  const Case cases[] = {
      {"one byte", Content(1), kLzmaLargestDictionary, 65536},
      {"one piece", Content(50000), kLzmaLargestDictionary, 65536},
      {"small pieces", Content(50000), kLzmaLargestDictionary, 999},
      {"window of 4 KiB written round", Content(300000), 4096, 65536},
      {"window of 6 KiB in pieces that do not divide it", Content(200000, 3), 6144, 1000},
      {"zeros", Bytes(1 << 20, 0), 8192, 65536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes entry = CompressLzma(c.content, nullptr, c.dictionaryLimit);
    ASSERT_FALSE(entry.empty());
    LzmaEntry header;
    ASSERT_TRUE(ReadLzmaEntry(View(entry), header));
    EXPECT_EQ(header.contentSize, c.content.size());
    // The window is the smallest of the content size, the dictionary for that size and the limit.
    // For example, one byte gives min(1, 4096, largest) = 1, and 300000 bytes under a 4096 limit
    // give 4096.
    EXPECT_EQ(LzmaWindowSize(header),
              std::min({uint32_t(c.content.size()), LzmaDictionaryFor(c.content.size()), c.dictionaryLimit}));
    const Decoded decoded = DecodeInPieces(entry, c.pieceSize);
    EXPECT_TRUE(decoded.done);
    EXPECT_EQ(decoded.content, c.content);
    // The tool's own checks must agree with the piecewise decoder on every good entry.
    EXPECT_EQ(InflateEntry(View(entry)), c.content);
    EXPECT_TRUE(InflatesTo(View(entry), View(c.content)));
  }
}

// The dictionary rises with the content in steps such as 4096, 6144 and 8192. 40 MiB of content
// rounds up to 48 MiB, and anything above 48 MiB gets kLzmaLargestDictionary.
TEST(LzmaEntry, DictionaryFollowsTheContentUpToItsLimit) {
  EXPECT_EQ(LzmaDictionaryFor(1), 4096u);
  EXPECT_EQ(LzmaDictionaryFor(4097), 6144u);
  EXPECT_EQ(LzmaDictionaryFor(6145), 8192u);
  EXPECT_EQ(LzmaDictionaryFor(size_t(40) << 20), 48u << 20);
  EXPECT_EQ(LzmaDictionaryFor(size_t(48) << 20 | 1), kLzmaLargestDictionary);
  EXPECT_EQ(LzmaDictionaryFor(size_t(1) << 31), kLzmaLargestDictionary);
  // Sizes that grow as size * 3 + 1 up to 1 GiB all give dictionaries that are multiples of 256.
  for (size_t size = 1; size < (size_t(1) << 30); size = size * 3 + 1) EXPECT_EQ(LzmaDictionaryFor(size) % 256, 0u);
}

// Every fault ends in LzmaDamaged (or a refused header), never in LzmaDone.
TEST(LzmaEntry, RefusesDamagedEntries) {
  const Bytes content = Content(120000);
  const Bytes good = CompressLzma(content);
  // Copies the good entry with the byte at `offset` replaced.
  auto with = [&](size_t offset, uint8_t value) {
    Bytes bytes = good;
    bytes[offset] = value;
    return bytes;
  };
  // Writes a different content size at offset 5, where the header keeps it; the dictionary sits at
  // offset 1 and the properties byte at 0.
  auto withSize = [&](uint32_t size) {
    Bytes bytes = good;
    StoreLe32(&bytes[5], size);
    return bytes;
  };
  Bytes truncated(good.begin(), good.end() - 1);
  Bytes trailing = good;
  trailing.push_back(0);
  struct Case {
    const char* name;
    Bytes entry;
  };
  // The properties byte packs (pb * 5 + lp) * 9 + lc, so 225 is the first value out of range. With
  // pb 2, lp 1 and lc 4 it packs to 103, a combination the decoder refuses.
  const Case cases[] = {
      {"byte flipped in the stream", with(good.size() / 2, uint8_t(good[good.size() / 2] ^ 0x10))},
      {"first stream byte not 0", with(kLzmaEntryHeaderSize, 1)},
      {"Adler-32 off by one", with(9, uint8_t(good[9] ^ 1))},
      {"stream cut by a byte", truncated},
      {"a byte after the stream", trailing},
      {"content one byte longer", withSize(uint32_t(content.size() + 1))},
      {"content one byte shorter", withSize(uint32_t(content.size() - 1))},
      {"no content", withSize(0)},
      {"properties 225", with(0, 225)},
      {"lc 4 and lp 1", with(0, (2 * 5 + 1) * 9 + 4)},
      {"header only", Bytes(good.begin(), good.begin() + kLzmaEntryHeaderSize)},
      {"shorter than a header", Bytes(good.begin(), good.begin() + kLzmaEntryHeaderSize - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two piece sizes make sure damage is seen whether the pieces are large or small.
    EXPECT_FALSE(DecodeInPieces(c.entry, 65536).done);
    EXPECT_FALSE(DecodeInPieces(c.entry, 1000).done);
    // The tool's decoder reports the same damage by throwing PackError.
    EXPECT_THROW(InflateEntry(View(c.entry)), PackError);
    EXPECT_FALSE(InflatesTo(View(c.entry), View(content)));
  }
}

// The installer refuses a dictionary above its limit from the header alone,
// before it allocates a window or creates the file.
TEST(LzmaEntry, RefusesADictionaryAboveTheLimitFromTheHeader) {
  const Bytes good = CompressLzma(Content(5000));
  // ReadLzmaEntry refuses each of these dictionary sizes before any window is allocated.
  for (uint32_t dictionary : {kLzmaLargestDictionary + 1, kLzmaLargestDictionary * 2, 0xFFFFFFFFu}) {
    Bytes entry = good;
    StoreLe32(&entry[1], dictionary);
    LzmaEntry header;
    EXPECT_FALSE(ReadLzmaEntry(View(entry), header)) << dictionary;
  }
  Bytes largest = good;
  StoreLe32(&largest[1], kLzmaLargestDictionary);
  LzmaEntry header;
  ASSERT_TRUE(ReadLzmaEntry(View(largest), header));
  // The window never exceeds the content, whatever the dictionary says.
  EXPECT_EQ(LzmaWindowSize(header), 5000u);
  // Even with the largest dictionary in the header, decoding succeeds in a window of only 5000
  // bytes.
  EXPECT_TRUE(DecodeInPieces(largest, 4096).done);
}

// IsZlibStream must take every zlib level's output and refuse every LZMA header the tool can
// write. The nested loop checks each properties byte from 0 to 224 against dictionaries for sizes
// growing as size * 2 + 1.
TEST(LzmaEntry, ToldApartFromZlibStreamsByTheFirstBytes) {
  const Bytes content = Content(3000);
  for (int level = 0; level <= 9; ++level) {
    const Bytes stream = CompressZlib(content, level);
    EXPECT_TRUE(IsZlibStream(View(stream))) << level;
  }
  // Every properties byte with every dictionary the tool writes.
  for (uint32_t properties = 0; properties < 225; ++properties)
    for (size_t size = 1; size <= kLzmaLargestDictionary; size = size * 2 + 1) {
      // The header is zero apart from the properties and dictionary fields, so only those two
      // decide.
      Bytes header(kLzmaEntryHeaderSize, 0);
      header[0] = uint8_t(properties);
      StoreLe32(&header[1], LzmaDictionaryFor(size));
      ASSERT_FALSE(IsZlibStream(View(header))) << properties << " " << size;
    }
  EXPECT_FALSE(IsZlibStream(View(CompressLzma(content))));
  // A single byte is too short to be taken as a zlib stream.
  EXPECT_FALSE(IsZlibStream(ByteView{content.data(), 1}));
  // The project's Adler32 must give the same value as zlib's adler32 from the same start.
  EXPECT_EQ(Adler32(1, content.data(), uint32_t(content.size())),
            uint32_t(adler32(1, content.data(), uInt(content.size()))));
}

TEST(LzmaEntry, CompressEntryTakesTheSmallerCodingTheSameOnAnyThreads) {
  CompressionOptions zlibOnly;
  zlibOnly.coding = EntryCoding::kZlib;
  zlibOnly.zopfliIterations = 0;
  const Bytes large = Content(kDeflateChunkSize + 5000);
  const Bytes tiny = {'a'};
  // LZMA for most content, zlib where its 6 bytes of framing win.
  const Bytes one = CompressEntry(large, CompressionOptions{0, 1});
  EXPECT_EQ(one, CompressLzma(large));
  EXPECT_EQ(CompressEntry(large, CompressionOptions{0, 2}), one);
  // On this content LZMA must beat the zlib-only coding, which still produces a zlib stream.
  EXPECT_LT(one.size(), CompressEntry(large, zlibOnly).size());
  EXPECT_TRUE(IsZlibStream(View(CompressEntry(large, zlibOnly))));
  // For one byte, zlib's smaller framing wins.
  const Bytes tinyEntry = CompressEntry(tiny, CompressionOptions{0});
  EXPECT_TRUE(IsZlibStream(View(tinyEntry)));
  EXPECT_EQ(InflateEntry(View(one)), large);
  EXPECT_EQ(InflateEntry(View(tinyEntry)), tiny);
}

TEST(LzmaEntry, ReportsProgressInOrderUpToTheWhole) {
  // Two full chunks and one extra byte make three chunks, hence the expected total of 3.
  const Bytes content = Content(2 * kDeflateChunkSize + 1);
  CompressionOptions options;
  options.zopfliIterations = 0;
  std::vector<size_t> done;
  options.onChunkDone = [&](size_t chunks, size_t total) {
    EXPECT_EQ(total, 3u);
    done.push_back(chunks);
  };
  CompressEntry(content, options);
  ASSERT_FALSE(done.empty());
  EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
  // Sorted with no equal neighbours means the counts strictly increase, and the last must reach
  // the total.
  EXPECT_EQ(std::adjacent_find(done.begin(), done.end()), done.end());
  EXPECT_EQ(done.back(), 3u);
}

}  // namespace
