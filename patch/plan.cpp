/*
 * Decides how the records of one file form a group and which record applies to a copy that is
 * found, created or removed. FormGroup walks the record area once and derives the group's flags
 * and CRC lists. ChooseRecord, FindContinuation, IsRemovableContent and CountRecords then walk the
 * same [start, end) offsets again, reading records from the area by offset.
 */
#include "patch/plan.h"

#include "patch/crc32.h"

namespace {

void AddOnce(uint32_t* list, int32_t& count, uint32_t crc) {
  // Once a list is full, further CRCs are dropped without notice.
  if (count < kCrcListMax && !IsCrcListed(list, count, crc)) list[count++] = crc;
}

bool IsDelta(const FileRecord& record) { return record.oldSize != 0; }

void AddRecordCrcs(RecordGroup& group, const FileRecord& record) {
  // Each delta's old CRC is listed as it comes, a new one only once.
  if (IsDelta(record) && group.crcCount < kCrcListMax) group.crcList[group.crcCount++] = record.oldCrc;
  AddOnce(group.crcList, group.crcCount, record.newCrc);
  AddOnce(group.newCrcs, group.newCrcCount, record.newCrc);
}

}  // namespace

bool PlatformFits(uint32_t flags, bool isNt) {
  // A removal's platform bits only keep readers without removals away from it.
  if ((flags & FlagRemove) != 0) return true;
  const uint32_t platform = flags & FlagPlatformMask;
  if (platform == Platform9x) return !isNt;
  if (platform == PlatformNt) return isNt;
  // Any other platform value fits both families.
  return true;
}

void FormGroup(ByteView records, const FileRecord& first, NamesEqual namesEqual,
               RecordGroup& group) {
  group = RecordGroup{};
  group.start = first.offset;
  group.optional = (first.flags & FlagOptional) != 0;
  group.removal = IsRemovalRecord(first);
  FileRecord record = first;
  for (;;) {
    AddRecordCrcs(group, record);
    ++group.recordCount;
    if (record.oldSize == 0) group.hasFullContent = true;
    group.end = NextRecord(record);
    if (!ReadRecord(records, group.end, record)) break;
    // The group ends at the end of the area, at another name, or where removals and updates change
    // over; `end` is then the offset of the record that ended it.
    if (!namesEqual(record.name, first.name) || IsRemovalRecord(record) != group.removal) break;
  }
  group.creatable = group.hasFullContent && (first.flags & FlagNoCreate) == 0;
  group.acceptsAnyCopy = group.hasFullContent;
  // A file that can neither be passed over nor created may be looked for on every drive.
  group.allowDriveScan = !group.optional && !group.creatable;
}

bool ChooseRecord(ByteView records, const RecordGroup& group, uint32_t crc, uint32_t size,
                  bool copyExists, FileRecord& chosen, bool& upToDate) {
  upToDate = false;
  bool haveFallback = false;
  FileRecord record;
  for (uint32_t offset = group.start; offset < group.end && ReadRecord(records, offset, record);
       offset = NextRecord(record)) {
    // A copy can only start a delta, and a creation only a full-content record. Full-content
    // records have old size and CRC 0, so a creation asked with 0 and 0 takes the first of them.
    const bool startsHere = copyExists ? IsDelta(record) : !IsDelta(record);
    if (startsHere && record.oldCrc == crc && record.oldSize == size) {
      chosen = record;
      return true;
    }
    // Each later full-content record replaces the earlier one, so the fallback is the last.
    if (record.oldSize == 0) {
      chosen = record;
      haveFallback = true;
    }
    if (record.newCrc == crc) upToDate = true;
  }
  // A copy that some record produces is reported up to date and not replaced by the fallback; an
  // exact starting match returns earlier, wherever it stands.
  return haveFallback && !upToDate;
}

bool FindContinuation(ByteView records, uint32_t groupStart, uint32_t groupEnd, uint32_t crc,
                      uint32_t size, FileRecord& next) {
  for (uint32_t offset = groupStart; offset < groupEnd && ReadRecord(records, offset, next);
       offset = NextRecord(next)) {
    // Only deltas continue a chain.
    if (IsDelta(next) && next.oldCrc == crc && next.oldSize == size) return true;
  }
  return false;
}

bool IsRemovableContent(ByteView records, const RecordGroup& group, uint32_t crc, uint32_t size) {
  FileRecord record;
  for (uint32_t offset = group.start; offset < group.end && ReadRecord(records, offset, record);
       offset = NextRecord(record)) {
    uint32_t removedSize;
    if (ReadRemovalSize(record, removedSize) && removedSize == size && record.newCrc == crc) return true;
  }
  return false;
}

int32_t CountRecords(ByteView records, uint32_t groupStart, uint32_t groupEnd) {
  int32_t count = 0;
  FileRecord record;
  for (uint32_t offset = groupStart; offset < groupEnd && ReadRecord(records, offset, record);
       offset = NextRecord(record)) {
    ++count;
  }
  return count;
}
