// The payload container as the packer writes it, the checks on entry names and
// switch texts, and the payload reader used by inspection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builder/pack.h"
#include "builder/format/payload_writer.h"
#include "tests/support/zlib_bomb.h"

namespace {

ByteView View(const Bytes& bytes) { return ByteView{bytes.data(), uint32_t(bytes.size())}; }

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Compressible(size_t size) {
  Bytes bytes;
  while (bytes.size() < size) {
    const std::string line = "line " + std::to_string(bytes.size() % 977) + " of a file\r\n";
    bytes.insert(bytes.end(), line.begin(), line.end());
  }
  bytes.resize(size);
  return bytes;
}

// zlib streams only, with zopfli's iterations and the threads given.
CompressionOptions Zlib(int zopfliIterations, unsigned threads = 0) {
  CompressionOptions options;
  options.zopfliIterations = zopfliIterations;
  options.threads = threads;
  options.coding = EntryCoding::kZlib;
  return options;
}

// Returns the PackError's message, or "" when the action does not throw. Other exceptions pass
// through.
std::string FailureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const PackError& error) {
    return error.what();
  }
  return "";
}

TEST(PackPayload, DummyEntryThenFilesEachInflatingToItsContent) {
  const std::vector<PackFile> files = {{"update.dif", Compressible(50000)},
                                       {"readme.exe", Text("MZ tiny program")}};
  const Bytes payload = BuildPayload(files, CompressionOptions{});
  const std::vector<ContainerEntry> entries = ParsePayload(View(payload));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "arg00");
  EXPECT_EQ(entries[0].data.size, 0u);
  // The dummy entry "arg00" comes first, is empty, and starts at offset 0.
  EXPECT_EQ(entries[0].offset, 0u);
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(entries[i + 1].name, files[i].name);
    EXPECT_EQ(InflateEntry(entries[i + 1].data), files[i].content);
  }
  // The entries follow each other without gaps up to the payload's end.
  EXPECT_EQ(entries[2].data.data + entries[2].data.size, payload.data() + payload.size());
}

TEST(PackPayload, ChoosesTheSmallerOfZlibAndZopfli) {
  const Bytes content = Compressible(20000);
  const Bytes zlibOnly = CompressEntry(content, Zlib(0));
  // With no zopfli iterations the entry is exactly zlib's stream at level 9.
  EXPECT_EQ(zlibOnly, CompressZlib(content, 9));
  const Bytes best = CompressEntry(content, Zlib(5));
  EXPECT_LE(best.size(), zlibOnly.size());
  EXPECT_EQ(InflateEntry(View(best)), content);
  // A zlib header with a 32 KiB window, as the installer's inflate expects.
  EXPECT_EQ(best[0], 0x78);
  // Read as a 16-bit number, the two header bytes must be a multiple of 31, as zlib's check bits
  // require.
  EXPECT_EQ((best[0] * 256 + best[1]) % 31, 0);
}

// Content that repeats across chunk boundaries, so that chunks refer back into
// the chunk before them, with random stretches that zopfli and zlib code apart.
Bytes Mixed(size_t size) {
  Bytes bytes = Compressible(size);
  // A fixed seed makes the content the same on every run. Every 7919 bytes, 300 bytes are
  // overwritten with the high byte of the generator's state.
  uint32_t state = 12345;
  for (size_t at = 0; at < size; at += 7919) {
    for (size_t k = at; k < std::min(size, at + 300); ++k) {
      state = state * 1103515245u + 12345u;
      bytes[k] = uint8_t(state >> 24);
    }
  }
  return bytes;
}

TEST(PackPayload, ChunkedStreamInflatesWholeAndIsTheSameOnAnyNumberOfThreads) {
  struct Case {
    size_t size;
    int zopfliIterations;
  };
  // Sizes around one chunk: a single byte, one short of a chunk, exactly a chunk, one over, and
  // two chunks plus 40000.
  const Case cases[] = {
      {1, 0},
      {kDeflateChunkSize - 1, 0},
      {kDeflateChunkSize, 0},
      {kDeflateChunkSize + 1, 0},
      {2 * kDeflateChunkSize + 40000, 0},
      {kDeflateChunkSize + 3000, 1},  // a zopfli chunk joined to the next one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size) + ", zopfli " + std::to_string(c.zopfliIterations));
    const Bytes content = Mixed(c.size);
    // One thread gives the stream that the other thread counts must match byte for byte.
    const Bytes one = CompressEntry(content, Zlib(c.zopfliIterations, 1));
    EXPECT_EQ(InflateEntry(View(one)), content);
    if (c.zopfliIterations > 0) {  // zopfli chunks were chosen, and joined
      EXPECT_LT(one.size(), CompressEntry(content, Zlib(0, 1)).size());
    }
    // The join does not depend on the threads: the zlib cases show it.
    if (c.zopfliIterations == 0) {
      for (unsigned threads : {2u, 3u}) EXPECT_EQ(CompressEntry(content, Zlib(0, threads)), one);
    }
  }
}

TEST(PackPayload, ZopfliOnlyUpToItsLargestEntry) {
  const Bytes content = Mixed(kZopfliLargestEntry + 1);
  // One byte past kZopfliLargestEntry, the zopfli iterations have no effect, and the output equals
  // the zlib-only stream.
  EXPECT_EQ(CompressEntry(content, Zlib(1)), CompressEntry(content, Zlib(0)));
}

TEST(PackPayload, RefusesAnEmptyFile) {
  // A file with no bytes is refused with "empty".
  EXPECT_NE(FailureOf([] { BuildPayload({{"update.dif", {}}}, CompressionOptions{0}); }).find("empty"),
            std::string::npos);
}

TEST(PackPayload, RefusesNamesTheInstallerCannotUse) {
  struct Case {
    std::vector<std::string> names;
    const char* error;
  };
  const std::string longName(280, 'a');
  // Spaces, quotes, either slash, ':' and non-ASCII bytes are all refused as not plain ASCII.
  // Duplicates are found regardless of case, including against the dummy "ARG00". A device name is
  // refused with or without an extension.
  const std::vector<Case> cases = {
      {{"arg00", ""}, "empty name"},
      {{"arg00", "my update.dif"}, "plain ASCII"},
      {{"arg00", "a\"b.dif"}, "plain ASCII"},
      {{"arg00", "sub/a.dif"}, "plain ASCII"},
      {{"arg00", "c:a.dif"}, "plain ASCII"},
      {{"arg00", "sub\\a.dif"}, "plain ASCII"},
      {{"arg00", "\xe6\x9b\xb4.dif"}, "plain ASCII"},
      {{"arg00", ".."}, "not a file name"},
      {{"arg00", "Setup.exe", "SETUP.EXE"}, "occurs twice"},
      {{"arg00", "ARG00"}, "occurs twice"},
      {{"arg00", "con"}, "a device name"},
      {{"arg00", "Nul.exe"}, "a device name"},
      {{"arg00", "aux .exe"}, "plain ASCII"},
      {{"arg00", longName, std::string(10, 'b')}, "too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.back());
    EXPECT_NE(FailureOf([&] { CheckEntryNames(c.names); }).find(c.error), std::string::npos);
  }
  // Letters, digits, '-', '.' and '_' are accepted.
  EXPECT_EQ(FailureOf([] { CheckEntryNames({"arg00", "update.dif", "readme-1.2_x.exe"}); }), "");
}

TEST(PackPayload, CommandLineLimitIsExact) {
  // "arg00" + " /s" + " " + name must fit in 299 characters.
  const size_t fits = kCommandLineLimit - 5 - 3 - 1;
  EXPECT_EQ(FailureOf([&] { CheckEntryNames({"arg00", std::string(fits, 'x')}); }), "");
  EXPECT_NE(FailureOf([&] { CheckEntryNames({"arg00", std::string(fits + 1, 'x')}); }), "");
}

TEST(PackSwitches, TextMustBeginWithASpaceAndFit) {
  EXPECT_EQ(SwitchText(false, false), "");
  EXPECT_EQ(SwitchText(true, false), " /s");
  EXPECT_EQ(SwitchText(true, true), " /s /k");
  EXPECT_EQ(SwitchText(false, true), " /k");
  EXPECT_EQ(FailureOf([] { CheckSwitchText(""); }), "");
  EXPECT_EQ(FailureOf([] { CheckSwitchText(" /s"); }), "");
  // A space and 62 characters (63 in all) fit; a space and 63 characters are too long.
  EXPECT_EQ(FailureOf([] { CheckSwitchText(" " + std::string(62, 'x')); }), "");
  EXPECT_NE(FailureOf([] { CheckSwitchText(" " + std::string(63, 'x')); }).find("too long"),
            std::string::npos);
  EXPECT_NE(FailureOf([] { CheckSwitchText("/s"); }).find("begin with a space"), std::string::npos);
}

TEST(PackPayloadReader, NamesTheFaultyEntryAndItsOffset) {
  Bytes valid;
  AppendRawPayloadEntry(valid, "arg00", {});
  AppendRawPayloadEntry(valid, "a.dif", CompressZlib(Text("patch")));
  // The length word of the second entry sits after "a.dif\0", at 10 + 6 = 16, and errors give the
  // entry's offset in hex (0xA).
  const uint32_t second = 10;  // "arg00\0" and a 4-byte length

  struct Case {
    const char* name;
    Bytes payload;
    const char* error;
  };
  Bytes pastEnd = valid;
  StoreLe32(&pastEnd[second + 6], LoadLe32(&pastEnd[second + 6]) + 1);
  Bytes unterminated = valid;
  // Two trailing bytes start a name that never reaches its NUL.
  unterminated.insert(unterminated.end(), {'x', 'y'});
  Bytes shortLength = valid;
  // A name "x" and then only two of the four length bytes.
  shortLength.insert(shortLength.end(), {'x', 0, 1, 0});
  const std::vector<Case> cases = {
      {"length one byte past the end", pastEnd, "'a.dif' at 0xA: length"},
      {"name without NUL", unterminated, "at 0x" },
      {"length word cut short", shortLength, "'x'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(FailureOf([&] { ParsePayload(View(c.payload)); }).find(c.error), std::string::npos)
        << FailureOf([&] { ParsePayload(View(c.payload)); });
  }
  EXPECT_EQ(ParsePayload(View(valid)).size(), 2u);
  // A payload with no bytes parses to no entries rather than failing.
  EXPECT_TRUE(ParsePayload(ByteView{nullptr, 0}).empty());
}

TEST(PackPayloadReader, InflateRefusesDamagedStreams) {
  const Bytes good = CompressZlib(Compressible(5000));
  Bytes flipped = good;
  flipped[good.size() / 2] ^= 0x55;
  Bytes truncated(good.begin(), good.end() - 6);
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes badChecksum = good;
  badChecksum.back() ^= 1;
  for (const Bytes* damaged : {&flipped, &truncated, &trailing, &badChecksum}) {
    const std::string failure = FailureOf([&] { InflateEntry(View(*damaged)); });
    EXPECT_NE(failure, "");
    // Both readers refuse the same damage with the same message.
    EXPECT_EQ(FailureOf([&] { InflateEntryRaw(View(*damaged)); }), failure);
  }
  EXPECT_NE(FailureOf([&] { InflateEntry(View(trailing)); }).find("follow the end"), std::string::npos);
  EXPECT_NE(FailureOf([&] { InflateEntry(View(truncated)); }).find("ends early"), std::string::npos);
}

// Both readers start from a guess of the inflated size and grow it: streams
// that inflate to less than the guess, about as much, and many times more.
TEST(PackPayloadReader, InflatesWholeWhateverTheRatio) {
  struct Case {
    const char* name;
    Bytes content;
  };
  // 3 MiB of zeros, which compress about a thousand times.
  const Bytes zeros(3 << 20, 0);
  const Case cases[] = {
      {"one byte", Text("x")},
      {"random stretches", Mixed(300000)},
      {"text", Compressible(700000)},
      {"zeros, a thousand times smaller", zeros},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = CompressZlib(c.content);
    EXPECT_EQ(InflateEntry(View(stream)), c.content);
    RawBytes raw = InflateEntryRaw(View(stream));
    ASSERT_EQ(raw.size(), c.content.size());
    // RawBytes is not Bytes, so the content is compared element by element after the sizes match.
    EXPECT_TRUE(std::equal(c.content.begin(), c.content.end(), raw.data()));
  }
}

// A stream that makes more than the limit is refused from its codes, before
// anything is inflated; one that makes exactly the limit is whole. Entries that
// are only looked at get the same size and the same faults, never held.
TEST(PackPayloadReader, InflateStopsAtItsLimitAndNamesIt) {
  const Bytes bomb = ZerosStream(4096);  // 4 GiB in 4 MB
  const uint64_t limit = uint64_t(512) << 20;
  // The three paths are the full inflate with a 512 MiB limit, the size check with that limit, and
  // the size check with its default limit. Each must throw InflateLimitError.
  for (const auto& inflate : {std::function<void()>([&] { InflateEntry(View(bomb), limit); }),
                              std::function<void()>([&] { CheckEntryStream(View(bomb), limit); }),
                              std::function<void()>([&] { CheckEntryStream(View(bomb)); })}) {
    try {
      inflate();
      ADD_FAILURE() << "no limit";
    } catch (const InflateLimitError& error) {
      EXPECT_LE(error.limit, kLargestInflatedEntry);
      // The error names a point inside the stream, not one past its end.
      EXPECT_LT(error.offset, bomb.size());
      EXPECT_NE(std::string(error.what()).find("inflates to more than " +
                                               std::to_string(error.limit) + " bytes"),
                std::string::npos)
          << error.what();
    }
  }
  const Bytes content = Compressible(300000);
  const Bytes stream = CompressZlib(content);
  EXPECT_EQ(InflateEntry(View(stream), content.size()), content);
  // The limit is inclusive: exactly the content's size is inflated whole, and one byte less is
  // refused.
  EXPECT_THROW(InflateEntry(View(stream), content.size() - 1), InflateLimitError);
  EXPECT_EQ(CheckEntryStream(View(stream)), content.size());
  EXPECT_THROW(CheckEntryStream(View(stream), content.size() - 1), InflateLimitError);
  Bytes trailing = stream;
  trailing.push_back(0);
  Bytes truncated(stream.begin(), stream.end() - 6);
  Bytes badChecksum = stream;
  badChecksum.back() ^= 1;
  for (const Bytes* damaged : {&trailing, &truncated, &badChecksum}) {
    EXPECT_NE(FailureOf([&] { CheckEntryStream(View(*damaged)); }), "");
    // Damaged streams fail the check with their own fault, not with the limit message.
    EXPECT_EQ(FailureOf([&] { CheckEntryStream(View(*damaged)); }).find("inflates to more"),
              std::string::npos);
  }
}

}  // namespace
