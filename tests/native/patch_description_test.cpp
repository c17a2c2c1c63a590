/*
 * Checks that AssemblePatch turns a JSON description into patch bytes, resolving file references
 * against the folder passed as its second argument. Most tests build the expected PatchFile by
 * hand and require WritePatch to produce identical bytes. The delta test instead walks the records
 * area with ReadRecord and NextRecord and decodes each body against its old content. Further tests
 * cover raw overrides that contradict the content, truncation and appended bytes, descriptions
 * that must throw, and removal records that validation refuses.
 */
#include "builder/patch_description.h"

#include <gtest/gtest.h>

#include <fstream>

#include "builder/format/delta_output.h"
#include "builder/format/patch_writer.h"
#include "patch/crc32.h"
#include "patch/records.h"

namespace {

// Copies the characters as bytes, with no terminating NUL.
Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Skips headerSize bytes and then a further 4-byte field; everything after that is the records
// area that ValidateRecordsArea and ReadRecord take.
ByteView RecordsOf(const Bytes& patch, size_t headerSize) {
  return ByteView{patch.data() + headerSize + 4, uint32_t(patch.size() - headerSize - 4)};
}

}  // namespace

// Texts are converted to code page 932 and kept in the order listed, and the entries list is
// appended after them, so key "13" appears twice. A {"hex"} value gives raw bytes, "41" becoming
// "A". The flags value 12 equals FlagNoCreate | FlagOptional, and 4294967297 is 0x100000001, so
// the write time must keep all 64 bits.
TEST(AssemblePatch, TextsInOrderWithCodePageAndFullRecords) {
  const Bytes patch = AssemblePatch(R"({
    "codepage": 932,
    "texts": {"0": "製品", "07": "x", "13": "%sを更新中です"},
    "entries": [{"key": "13", "text": {"hex": "41"}}],
    "records": [{"name": "a.txt", "flags": 12, "lastWriteTime": 4294967297, "content": "hello"}]
  })", "");
  PatchFile expected;
  expected.entries = {{"0", "\x90\xbb\x95\x69"}, {"07", "x"}, {"13", "%s\x82\xf0\x8d\x58\x90\x56\x92\x86\x82\xc5\x82\xb7"}, {"13", "A"}};
  PatchRecord record = FullRecord("a.txt", B("hello"), FlagNoCreate | FlagOptional);
  record.lastWriteTime = 0x100000001ull;
  expected.records = {record};
  EXPECT_EQ(patch, WritePatch(expected));
}

// Three delta forms must all decode to their new content: two files read from the folder, an ops
// list, and a list of raw blocks. In the ops form, literal "xy" followed by a copy from old
// position 0 with new bytes "ABCE" gives "xyABCE". The blocks form writes "xy", then the four old
// bytes "ABCD" with the fourth raised by 1, giving "ABCE". It then takes the two bytes starting
// two past that copy's end, "GH", and adds 257 (0x0101) as a word, giving "HI".
TEST(AssemblePatch, DeltaRecordsFromEveryFormDecodeToTheirNewFile) {
  const std::string folder = ::testing::TempDir();
  std::ofstream(folder + "old.bin", std::ios::binary) << "The quick brown fox jumps over the lazy dog";
  std::ofstream(folder + "new.bin", std::ios::binary) << "The quick brown cat jumps over the lazy dog!";
  const Bytes patch = AssemblePatch(R"({
    "records": [
      {"name": "f", "old": {"file": "old.bin"}, "new": {"file": "new.bin"}},
      {"name": "f", "old": "ABCDEFGH", "ops": [{"literal": "xy"}, {"copy": {"position": 0, "new": "ABCE"}}]},
      {"name": "f", "old": "ABCDEFGH", "blocks": [{"literal": "xy"},
         {"copy": {"length": 4, "distance": 0, "patches": [{"skip": 3}, {"byteAdd": 1}]}},
         {"copy": {"length": 2, "distance": 2, "patches": [{"wordAdd": 257}]}}]}
    ]})", folder);
  const Bytes expectedNew[] = {B("The quick brown cat jumps over the lazy dog!"), B("xyABCE"), B("xyABCEHI")};
  const Bytes olds[] = {B("The quick brown fox jumps over the lazy dog"), B("ABCDEFGH"), B("ABCDEFGH")};
  const ByteView records = RecordsOf(patch, 0);
  ASSERT_TRUE(ValidateRecordsArea(records));
  FileRecord record;
  uint32_t offset = 0;
  // Each pass reads the record at offset and then moves offset to the next record, so the olds and
  // expectedNew arrays must stay in record order.
  for (int i = 0; i < 3; ++i, offset = NextRecord(record)) {
    ASSERT_TRUE(ReadRecord(records, offset, record));
    EXPECT_EQ(record.oldSize, olds[i].size());
    // Both CRCs are checked against Crc32 of the whole old and new contents, and oldSize against
    // the old content's length.
    EXPECT_EQ(record.oldCrc, Crc32(olds[i].data(), uint32_t(olds[i].size())));
    const Bytes body(record.body.data, record.body.data + record.body.size);
    EXPECT_EQ(DecodeDelta(body, olds[i]), expectedNew[i]) << i;
    EXPECT_EQ(record.newCrc, Crc32(expectedNew[i].data(), uint32_t(expectedNew[i].size())));
  }
}

// Overrides are written as given even where they contradict the content. "truncate" cuts the
// assembled patch to 70 bytes and "append" adds two more, making 72. Only the first record is
// rebuilt in expected, so its WritePatch output must match the start of the assembled patch, and
// the second record begins right where that output ends.
TEST(AssemblePatch, OverridesAndFaults) {
  const Bytes patch = AssemblePatch(R"({
    "magic": false,
    "records": [{"name": "a", "content": "x", "oldSize": 7, "oldCrc": 8, "newCrc": 9,
                 "recordLength": 100, "flagBytes": [4, 1]},
                {"name": "d", "old": "AB", "ops": [{"copy": {"position": 0, "new": "AB"}}],
                 "deltaHeader": {"lengthsOffset": 1000}}],
    "truncate": 70,
    "append": {"hex": "DE AD"}
  })", "");
  PatchFile expected;
  expected.magic = false;
  PatchRecord full = FullRecord("a", B("x"));
  full.oldSize = 7, full.oldCrc = 8, full.newCrc = 9, full.recordLength = 100;
  full.flagBytes = Bytes{4, 1};
  expected.records = {full};
  const Bytes written = WritePatch(expected);
  ASSERT_EQ(patch.size(), 72u);
  EXPECT_TRUE(std::equal(written.begin(), written.end(), patch.begin()));
  // The 32-bit value eight bytes into that header must be the overridden 1000.
  EXPECT_EQ(LoadLe32(patch.data() + written.size() + 24 + 2 + 8), 1000u);  // "d\0" then the header
  EXPECT_EQ(patch[70], 0xDE);
  EXPECT_EQ(patch[71], 0xAD);
}

// Each description must make AssemblePatch throw. The cases are a record with no content source, a
// missing file, a text the code page 932 conversion must reject, a copy of three new bytes from
// position 1 of a two-byte old file, a hex string of odd length, and broken JSON. The folder does
// not exist, so no file lookup can succeed.
TEST(AssemblePatch, ReadableErrors) {
  const char* descriptions[] = {
      R"({"records": [{"name": "a"}]})",
      R"({"records": [{"name": "a", "content": {"file": "no/such/file"}}]})",
      R"({"codepage": 932, "texts": {"0": "\u00e9\u0301\u2603"}})",
      R"({"records": [{"name": "a", "old": "AB", "ops": [{"copy": {"position": 1, "new": "BCD"}}]}]})",
      R"({"records": [{"name": "a", "content": {"hex": "ABC"}}]})",
      "{not json",
  };
  for (const char* description : descriptions)
    EXPECT_THROW(AssemblePatch(description, "/nonexistent"), std::exception) << description;
}

// A removal record carries the size and CRC of the content it removes. "plugin" gives size 6 and
// its CRC, and an empty string gives size 0 and CRC 0. The JSON "\\" is a single backslash in the
// name, and flags 16 are written as given, matching FlagRemove alone.
TEST(AssemblePatch, RemovalRecordsNameTheContentTheyRemove) {
  const Bytes patch = AssemblePatch(R"({"records": [
      {"name": "old\\gone.dll", "remove": "plugin"},
      {"name": "x.dll", "remove": "", "flags": 16}
    ]})", "");
  PatchFile expected;
  PatchRecord unseen = RemovalRecord("x.dll", 0, 0);
  unseen.flags = FlagRemove;  // as written: a removal an installer refuses
  expected.records = {RemovalRecord("old\\gone.dll", 6, Crc32(B("plugin").data(), 6)), unseen};
  EXPECT_EQ(patch, WritePatch(expected));
  // ValidateRecordsArea rejects the written area and reports the fault kind through its last
  // argument; the middle argument is passed as null.
  PatchFault fault;
  EXPECT_FALSE(ValidateRecordsArea(RecordsOf(patch, 0), nullptr, &fault));
  EXPECT_EQ(fault.kind, PatchFaultKind::RemovalBroken);
}
