/*
 * Checks the native reader of a patch's records area against records produced by the builder's
 * writer. Each test builds PatchRecord values, serialises them with WritePatch and strips the
 * four-byte magic. It then reads the bytes back with ReadRecord, ReadRecordLayout,
 * ValidateRecordsArea and the removal helpers. ReadRecord and NextRecord walk the records one at a
 * time from offset 0, while ValidateRecordsArea checks the whole area and reports the first
 * fault's kind and offset through PatchFault. Broken records come from overriding writer fields
 * such as recordLength and flagBytes, or from editing body bytes after writing, so each case
 * breaks one rule.
 */
#include "patch/records.h"

#include <gtest/gtest.h>

#include <cstring>

#include "builder/format/delta_writer.h"
#include "builder/format/patch_writer.h"
#include "patch/crc32.h"
#include "patch/delta.h"

namespace {

// Takes the text without its terminating NUL, so names and bodies built from it carry no trailing
// zero byte.
Bytes ToBytes(const char* text) { return Bytes(text, text + std::strlen(text)); }

// The records area of a patch without header entries: everything after "DIF0".
Bytes RecordsArea(const std::vector<PatchRecord>& records) {
  // A default PatchFile has no header entries, so after the magic the file holds only records, and
  // record offsets in the tests start at 0.
  PatchFile patch;
  patch.records = records;
  Bytes file = WritePatch(patch);
  return Bytes(file.begin() + 4, file.end());
}

// Narrows the size to 32 bits to fit the ByteView size field; the test data here is small.
ByteView View(const Bytes& bytes) { return ByteView{bytes.data(), uint32_t(bytes.size())}; }

// A delta against "ABCDEFGH" that writes the literal "xy" and then copies from old offset 0 with
// the target bytes "ABCE". The new content is "xyABCE" (6 bytes), which the walk test checks
// through newCrc.
Bytes SmallDelta() {
  const Bytes old = ToBytes("ABCDEFGH");
  DeltaWriter writer(old);
  writer.Literal(ToBytes("xy"));
  writer.Copy(0, ToBytes("ABCE"));
  return writer.Finish();
}

}  // namespace

// Flag bytes come before the name and each adds five bits, lowest first: {0x04, 0x01} gives 0x04 |
// (0x01 << 5) = 0x24. Six 0x1F bytes fill 30 bits and 0x03 the last two, giving 0xFFFFFFFF. Bits
// past the 32nd are dropped rather than refused.
TEST(RecordFlags, BytesBelowSpaceCarryFiveBitsEach) {
  struct Case {
    Bytes flagBytes;
    uint32_t flags;
  } cases[] = {
      {{}, 0},
      {{0x04}, FlagNoCreate},
      {{0x04, 0x01}, 0x24},
      {{0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x03}, 0xFFFFFFFFu},
      {{0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F}, 0xFFFFFFFFu},  // beyond 32 bits: dropped
  };
  for (const Case& c : cases) {
    PatchRecord full = FullRecord("a.txt", ToBytes("new"));
    full.flagBytes = c.flagBytes;
    const Bytes area = RecordsArea({full});
    FileRecord record;
    ASSERT_TRUE(ReadRecord(View(area), 0, record));
    EXPECT_EQ(record.flags, c.flags);
    EXPECT_STREQ(record.name, "a.txt");
    uint32_t flags = 0;
    // ReadRecordFlags parses only the flag bytes of the record, sliced to its own length, and
    // returns where the name begins. That must be the same address ReadRecord stored in name.
    EXPECT_EQ(ReadRecordFlags(View(area).Slice(0, record.recordLength), flags),
              reinterpret_cast<const uint8_t*>(record.name));
    EXPECT_EQ(flags, c.flags);
  }
  // FlagBytesFor is the writer's inverse of this decoding: 0x24 splits into 0x04 and then 0x01.
  EXPECT_EQ(FlagBytesFor(0x24), (Bytes{0x04, 0x01}));
}

TEST(Records, WalkReadsEveryFieldAndTheFullBodyMatchesNewCrc) {
  PatchRecord first = FullRecord("App.exe", ToBytes("new content"), FlagNoCreate | FlagOptional);
  // Different bytes in each half show that the low 32 bits land in lastWriteTimeLow and the high
  // 32 bits in lastWriteTimeHigh.
  first.lastWriteTime = 0x01D2030405060708ull;
  // This name differs from the first record's only in case, and the area still validates.
  const PatchRecord second = DeltaRecord("app.EXE", ToBytes("ABCDEFGH"), SmallDelta(), PlatformNt);
  const Bytes area = RecordsArea({first, second});
  ASSERT_TRUE(ValidateRecordsArea(View(area)));

  FileRecord record;
  ASSERT_TRUE(ReadRecord(View(area), 0, record));
  // A full-content record stores zero for the old size and CRC. Its body is the new content
  // itself, so the CRC of the body equals newCrc.
  EXPECT_EQ(record.oldSize, 0u);
  EXPECT_EQ(record.oldCrc, 0u);
  EXPECT_EQ(record.flags, FlagNoCreate | FlagOptional);
  EXPECT_EQ(record.lastWriteTimeLow, 0x05060708u);
  EXPECT_EQ(record.lastWriteTimeHigh, 0x01D20304u);
  const ByteView body = RecordBody(record);
  EXPECT_EQ(std::string(body.data, body.data + body.size), "new content");
  EXPECT_EQ(Crc32(body.data, body.size), record.newCrc);

  // NextRecord gives the offset just past this record; the same FileRecord is reused for the next
  // read.
  ASSERT_TRUE(ReadRecord(View(area), NextRecord(record), record));
  EXPECT_STREQ(record.name, "app.EXE");
  EXPECT_EQ(record.flags & FlagPlatformMask, PlatformNt);
  EXPECT_EQ(record.oldSize, 8u);
  EXPECT_EQ(record.oldCrc, Crc32(reinterpret_cast<const uint8_t*>("ABCDEFGH"), 8));
  EXPECT_EQ(record.newCrc, Crc32(reinterpret_cast<const uint8_t*>("xyABCE"), 6));
  // The second record ends exactly at the end of the area, so a read from there fails instead of
  // producing an empty record.
  EXPECT_EQ(NextRecord(record), area.size());
  EXPECT_FALSE(ReadRecord(View(area), NextRecord(record), record));  // end of the area
}

// Each case breaks one record and must stop every reader at that record.
TEST(Records, BrokenRecordsStopTheWalkAndFailValidation) {
  const PatchRecord good = FullRecord("name", ToBytes("body"));
  // The fixed numbers take the first 24 bytes, so the name's NUL is byte 28 and a length of 29
  // ends right after it; the case lengths below are measured against this layout.
  const uint32_t goodLength = uint32_t(WriteRecord(good).size());  // 24 + 5 + 4
  using Kind = PatchFaultKind;
  struct Case {
    const char* what;
    std::optional<uint32_t> recordLength;
    std::optional<Bytes> flagBytes;
    Kind layout;  // None: the record reads
  } cases[] = {
      {"length 0", 0u, {}, Kind::RecordTooSmall},
      {"length below the numbers", 23u, {}, Kind::RecordTooSmall},
      {"length cuts the name before its NUL", 28u, {}, Kind::NameWithoutNul},
      {"length ends right after the NUL", 29u, {}, Kind::None},
      {"length past the end of the area", goodLength + 1, {}, Kind::RecordRunsPastEnd},
      {"length 0xFFFFFFFF", 0xFFFFFFFFu, {}, Kind::RecordRunsPastEnd},
      {"flag bytes up to the end, no name", 27u, Bytes{1, 2, 3}, Kind::NoName},
  };
  for (const Case& c : cases) {
    PatchRecord record = good;
    // An empty optional keeps the length the writer computes. A set value is written as given,
    // even when it does not match the bytes that follow.
    record.recordLength = c.recordLength;
    if (c.flagBytes) record.flagBytes = c.flagBytes;
    const Bytes area = RecordsArea({record});
    FileRecord read;
    EXPECT_EQ(ReadRecord(View(area), 0, read), c.layout == Kind::None) << c.what;
    // ReadRecordLayout names the fault that makes ReadRecord fail, or None when ReadRecord
    // succeeds, so the two reads must agree.
    EXPECT_EQ(ReadRecordLayout(View(area), 0, read), c.layout) << c.what;
    // A shorter record leaves bytes behind that cannot form a record either.
    PatchFault fault;
    EXPECT_FALSE(ValidateRecordsArea(View(area), nullptr, &fault)) << c.what;
    const bool reads = c.layout == Kind::None;
    // A record that still reads with length 29 leaves the 4 body bytes at offset 29 to be read as
    // a further record, and they are too few. Every other case fails at the first record, offset
    // 0.
    EXPECT_EQ(fault.kind, reads ? Kind::RecordCutShort : c.layout) << c.what;
    EXPECT_EQ(fault.offset, reads ? 29u : 0u) << c.what;
  }
  const Bytes exact = RecordsArea({good});
  EXPECT_TRUE(ValidateRecordsArea(View(exact)));
  // An empty area is refused, so a records area needs at least one record.
  EXPECT_FALSE(ValidateRecordsArea(View(exact).Slice(0, 0)));
  Bytes trailing = exact;
  // A single extra zero byte after the last record is reported at offset goodLength as a record
  // cut short.
  trailing.push_back(0);
  PatchFault fault;
  EXPECT_FALSE(ValidateRecordsArea(View(trailing), nullptr, &fault));
  EXPECT_EQ(fault.kind, Kind::RecordCutShort);
  EXPECT_EQ(fault.offset, goodLength);

  PatchRecord unsafe = FullRecord("..\\name", ToBytes("body"));
  // allowUnsafeName lets the writer emit a name with a ".." component, so the refusal comes from
  // validating the second record, at offset goodLength.
  unsafe.allowUnsafeName = true;
  const Bytes refused = RecordsArea({good, unsafe});
  EXPECT_FALSE(ValidateRecordsArea(View(refused), nullptr, &fault));
  EXPECT_EQ(fault.kind, Kind::UnsafeName);
  EXPECT_EQ(fault.offset, goodLength);
}

TEST(Records, ValidationChecksEachDeltaHeader) {
  const Bytes old = ToBytes("ABCDEFGH");
  struct Case {
    const char* what;
    int field;  // header field to change, -1 to cut the body instead
    uint32_t value;
    bool valid;
  } cases[] = {
      {"as written", 0, 32, true},
      {"offset at the end of the body", 7, 0, true},  // value replaced by the body size
      {"offset past the body", 5, 1, false},          // body size + 1
      {"lengths end before they start", 2, 0, false},  // lengthsOffset = positionsOffset + 1
      {"body shorter than the header", -1, 31, false},
  };
  // Header fields are little-endian 32-bit words at byte 4 × field: field 2 is at byte 8, field 3
  // at 12, field 5 at 20 and field 7 at 28. Field 0 matches no branch, so that case keeps the body
  // as written.
  for (const Case& c : cases) {
    PatchRecord record = DeltaRecord("f", old, SmallDelta());
    const uint32_t size = uint32_t(record.body.size());
    if (c.field < 0) {
      // 31 bytes is one short of the 32-byte header.
      record.body.resize(c.value);
    } else if (c.field == 7) {
      // An offset equal to the body size still counts as valid, because it points at the end of
      // the body, not past it.
      StoreLe32(record.body.data() + 28, size);
    } else if (c.field == 5) {
      StoreLe32(record.body.data() + 20, size + c.value);
    } else if (c.field == 2) {
      // Setting field 2 one past field 3 breaks the order the header's offsets must keep.
      StoreLe32(record.body.data() + 8, LoadLe32(record.body.data() + 12) + 1);
    }
    PatchFault fault;
    EXPECT_EQ(ValidateRecordsArea(View(RecordsArea({record})), nullptr, &fault), c.valid) << c.what;
    EXPECT_EQ(fault.kind, c.valid ? PatchFaultKind::None : PatchFaultKind::DeltaHeaderBroken)
        << c.what;
  }
  // A full-content record's body is not a delta: any bytes are fine.
  EXPECT_TRUE(ValidateRecordsArea(View(RecordsArea({FullRecord("f", ToBytes("x"))}))));
}

TEST(Records, ARemovalRecordReadsBackItsContentAndPassesTheChecks) {
  const PatchRecord removal = RemovalRecord("old\\plugin.dll", 1234, 0xCAFEF00D);
  const Bytes area = RecordsArea({removal});
  FileRecord record;
  ASSERT_TRUE(ReadRecord(View(area), 0, record));
  EXPECT_TRUE(IsRemovalRecord(record));
  EXPECT_EQ(record.flags, kRemovalFlags);
  uint32_t size = 0;
  // The size and CRC given to RemovalRecord come back through ReadRemovalSize and oldCrc, while
  // the flags are the fixed kRemovalFlags.
  EXPECT_TRUE(ReadRemovalSize(record, size));
  EXPECT_EQ(size, 1234u);
  EXPECT_EQ(record.oldCrc, 0xCAFEF00Du);
  // A reader without removals sees a delta whose header fits its body.
  EXPECT_TRUE(ValidDeltaHeader(record.body));
  EXPECT_TRUE(ValidateRecordsArea(View(area)));
}

TEST(Records, ARemovalRecordThatAReaderWithoutRemovalsCouldActOnIsRefused) {
  struct Case {
    const char* what;
    void (*change)(PatchRecord&);
  } cases[] = {
      {"a size that a copy can have", [](PatchRecord& r) { r.oldSize = 1234; }},
      {"CRCs that differ", [](PatchRecord& r) { r.newCrc ^= 1; }},
      {"for every family", [](PatchRecord& r) { r.flags &= ~FlagPlatformMask; }},
      {"for the NT family", [](PatchRecord& r) { r.flags = (r.flags & ~FlagPlatformMask) | PlatformNt; }},
      {"for both families", [](PatchRecord& r) { r.flags |= FlagPlatformMask; }},
      {"creatable", [](PatchRecord& r) { r.flags &= ~FlagNoCreate; }},
      {"not optional", [](PatchRecord& r) { r.flags &= ~FlagOptional; }},
      {"no size after the header", [](PatchRecord& r) { r.body.resize(32); }},
      {"a byte more", [](PatchRecord& r) { r.body.push_back(0); }},
      {"a header offset past the body", [](PatchRecord& r) { StoreLe32(r.body.data(), 37); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case changes one property of a valid removal record. The full record placed first puts
    // the removal at a nonzero offset, and the last check relies on that offset.
    PatchRecord removal = RemovalRecord("gone.dll", 10, 0x12345678);
    c.change(removal);
    PatchFault fault;
    EXPECT_FALSE(ValidateRecordsArea(View(RecordsArea({FullRecord("kept.dll", ToBytes("x")), removal})),
                                     nullptr, &fault));
    EXPECT_EQ(fault.kind, PatchFaultKind::RemovalBroken);
    EXPECT_NE(fault.offset, 0u) << "the fault names the removal record";
  }
}
