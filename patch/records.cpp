/*
 * Reads and checks the file records of a patch's records area. ReadRecordFlags decodes the flag
 * bytes after the 24 fixed bytes and finds the name. ReadRecordLayout uses it to fill a FileRecord
 * with its name and body. ValidateRecordsArea walks the area with NextRecord, adds the name,
 * removal and delta-header checks of RecordContentFault, and stops at the first fault.
 */
#include "patch/records.h"

#include "patch/delta.h"
#include "patch/record_name.h"

// Each byte below 0x20 adds its low 5 bits at the next shift. For example, 0x18 0x01 'a' gives
// flags 24 | (1 << 5) = 56, and the name starts at 'a'.
const uint8_t* ReadRecordFlags(ByteView record, uint32_t& flags) {
  flags = 0;
  uint32_t shift = 0;
  for (uint32_t i = kRecordFixedSize; i < record.size; ++i) {
    const uint8_t byte = record.data[i];
    if (byte >= 0x20) return record.data + i;
    // Shifting a uint32_t by 32 or more is undefined, so later bytes are skipped. The byte at
    // shift 30 keeps only its low 2 bits.
    if (shift < 32) flags |= uint32_t(byte & 0x1F) << shift;
    shift += 5;
  }
  return nullptr;
}

PatchFaultKind ReadRecordLayout(ByteView records, uint32_t offset, FileRecord& record) {
  ByteCursor cursor(records.From(offset));
  if (offset >= records.size || cursor.Remaining() < kRecordFixedSize)
    return PatchFaultKind::RecordCutShort;
  cursor.ReadU32(record.recordLength);
  // A recordLength of 0 passes this test but fails the next one. Without that, NextRecord would
  // return the same offset again and the walk would never end.
  if (!records.Contains(offset, record.recordLength)) return PatchFaultKind::RecordRunsPastEnd;
  if (record.recordLength < kRecordFixedSize) return PatchFaultKind::RecordTooSmall;
  cursor.ReadU32(record.oldSize);
  cursor.ReadU32(record.oldCrc);
  cursor.ReadU32(record.newCrc);
  cursor.ReadU32(record.lastWriteTimeLow);
  cursor.ReadU32(record.lastWriteTimeHigh);

  // The flags and name are read inside this record's slice, so a missing NUL stops at the record's
  // end.
  const ByteView bytes = records.Slice(offset, record.recordLength);
  const uint8_t* name = ReadRecordFlags(bytes, record.flags);
  if (!name) return PatchFaultKind::NoName;
  ByteCursor nameCursor(bytes.From(uint32_t(name - bytes.data)));
  uint32_t nameLength = 0;
  if (!nameCursor.ReadCString(record.name, nameLength)) return PatchFaultKind::NameWithoutNul;
  record.offset = offset;
  record.body = nameCursor.view.From(nameCursor.position);
  return PatchFaultKind::None;
}

bool ReadRecord(ByteView records, uint32_t offset, FileRecord& record) {
  return offset < records.size && ReadRecordLayout(records, offset, record) == PatchFaultKind::None;
}

bool ReadRemovalSize(const FileRecord& record, uint32_t& size) {
  // The platform bits must say the 9x family alone: 3 would be any family.
  if ((record.flags & (kRemovalFlags | FlagPlatformMask)) != kRemovalFlags ||
      record.oldSize != kRemovalOldSize ||
      record.oldCrc != record.newCrc || record.body.size != kRemovalBodySize ||
      !ValidDeltaHeader(record.body))
    return false;
  // The content's true size follows the 32-byte empty delta header.
  ByteCursor cursor(record.body.From(kDeltaHeaderSize));
  return cursor.ReadU32(size);
}

namespace {

// The first fault of the record that reads at `offset`, or None.
PatchFaultKind RecordContentFault(const FileRecord& record, LeadByteTest isLeadByte) {
  if (!IsSafeRecordName(record.name, isLeadByte)) return PatchFaultKind::UnsafeName;
  uint32_t removedSize;
  if (IsRemovalRecord(record) && !ReadRemovalSize(record, removedSize))
    return PatchFaultKind::RemovalBroken;
  if (record.oldSize != 0 && !ValidDeltaHeader(record.body)) return PatchFaultKind::DeltaHeaderBroken;
  return PatchFaultKind::None;
}

bool Refuse(PatchFault* fault, PatchFaultKind kind, uint32_t offset) {
  if (fault) *fault = PatchFault{kind, offset};
  return false;
}

}  // namespace

bool ValidateRecordsArea(ByteView records, LeadByteTest isLeadByte, PatchFault* fault) {
  if (records.size == 0) return Refuse(fault, PatchFaultKind::RecordCutShort, 0);
  // Each record is at least 24 bytes long and stays inside the area, so the offset grows each time
  // and ends exactly at records.size.
  for (uint32_t offset = 0; offset < records.size;) {
    FileRecord record;
    PatchFaultKind kind = ReadRecordLayout(records, offset, record);
    if (kind == PatchFaultKind::None) kind = RecordContentFault(record, isLeadByte);
    if (kind != PatchFaultKind::None) return Refuse(fault, kind, offset);
    offset = NextRecord(record);
  }
  return true;
}
