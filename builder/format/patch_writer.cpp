/*
 * Builds patch records (whole file, delta or removal) and serializes them. WriteRecord checks the
 * name and lays out a record whose length field is patched in last. WritePatch writes the header
 * entries, then the optional magic, then each record in turn. DeltaRecord decodes the delta over
 * the old file before it records any checksums.
 */
#include "builder/format/patch_writer.h"

#include <iterator>
#include <stdexcept>

#include "builder/format/delta_output.h"
#include "patch/crc32.h"
#include "patch/delta.h"
#include "patch/format.h"
#include "patch/record_name.h"
#include "patch/records.h"

namespace {

uint32_t Crc32Of(const Bytes& bytes) { return Crc32(bytes.data(), uint32_t(bytes.size())); }

void AppendLe32(Bytes& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(value >> shift));
}

}  // namespace

PatchRecord FullRecord(const std::string& name, const Bytes& content, uint32_t flags) {
  PatchRecord record;
  record.name = name;
  record.flags = flags;
  record.newCrc = Crc32Of(content);
  record.body = content;
  return record;
}

PatchRecord DeltaRecord(const std::string& name, const Bytes& old, const Bytes& deltaBody,
                        uint32_t flags) {
  bool complete = false;
  // The new CRC is taken from what the delta actually decodes to. A delta that faults, or that
  // would pass the installer's mapping limit, is refused.
  const Bytes produced = DecodeDelta(deltaBody, old, &complete);
  if (!complete) throw std::invalid_argument("delta body does not decode over the old file");
  PatchRecord record;
  record.name = name;
  record.flags = flags;
  record.oldSize = uint32_t(old.size());
  record.oldCrc = Crc32Of(old);
  record.newCrc = Crc32Of(produced);
  record.body = deltaBody;
  return record;
}

PatchRecord RemovalRecord(const std::string& name, uint32_t size, uint32_t crc) {
  PatchRecord record;
  record.name = name;
  record.flags = kRemovalFlags;
  record.oldSize = kRemovalOldSize;
  record.oldCrc = crc;
  record.newCrc = crc;
  // An empty delta header: every stream starts and ends where the header does.
  for (uint32_t field = 0; field < kDeltaHeaderSize / 4; ++field) AppendLe32(record.body, kDeltaHeaderSize);
  // The size follows the empty header, outside every stream.
  AppendLe32(record.body, size);
  return record;
}

Bytes FlagBytesFor(uint32_t flags) {
  Bytes bytes;
  // Five bits per byte, low bits first: flags 37 become bytes 5 and 1. Zero flags give no bytes.
  for (; flags != 0; flags >>= 5) bytes.push_back(uint8_t(flags & 0x1F));
  return bytes;
}

Bytes WriteRecord(const PatchRecord& record, LeadByteTest leadBytes) {
  if (!record.allowUnsafeName) {
    // The NUL check comes first, because c_str would end the name there and hide the rest of it
    // from RecordNameFault.
    if (record.name.find('\0') != std::string::npos)
      throw std::invalid_argument("record name holds a NUL byte");
    if (const char* fault = RecordNameFault(record.name.c_str(), leadBytes)) {
      // The note is added only when no lead-byte test was given.
      const char* note = !leadBytes && HasShiftJisSeparatorByte(record.name.c_str())
                             ? " (the second byte 0x5C of a double-byte character counts as '\\')"
                             : "";
      throw std::invalid_argument("record name '" + record.name + "' is refused: " + fault + note);
    }
  }
  const Bytes flagBytes = record.flagBytes ? *record.flagBytes : FlagBytesFor(record.flags);
  Bytes out;
  AppendLe32(out, 0);  // recordLength, filled in below
  AppendLe32(out, record.oldSize);
  AppendLe32(out, record.oldCrc);
  AppendLe32(out, record.newCrc);
  // The 64-bit time is stored as its low word, then its high word.
  AppendLe32(out, uint32_t(record.lastWriteTime));
  AppendLe32(out, uint32_t(record.lastWriteTime >> 32));
  out.insert(out.end(), flagBytes.begin(), flagBytes.end());
  out.insert(out.end(), record.name.begin(), record.name.end());
  out.push_back(0);
  out.insert(out.end(), record.body.begin(), record.body.end());
  // Unless it is overridden, the length counts the whole record, including this field itself.
  StoreLe32(out.data(), record.recordLength ? *record.recordLength : uint32_t(out.size()));
  return out;
}

Bytes WritePatch(const PatchFile& patch) {
  Bytes out;
  for (const HeaderEntry& entry : patch.entries) {
    // Each header entry is written as key, ':', text and a NUL.
    out.insert(out.end(), entry.key.begin(), entry.key.end());
    out.push_back(':');
    out.insert(out.end(), entry.text.begin(), entry.text.end());
    out.push_back(0);
  }
  if (patch.magic) out.insert(out.end(), std::begin(kPatchMagic), std::end(kPatchMagic));
  for (const PatchRecord& record : patch.records) {
    const Bytes bytes = WriteRecord(record, patch.leadBytes);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}
