/*
 * Inspects a packed installer and the patch it carries, the way the installer would read them, and
 * records per-entry and per-record summaries, warnings and one fault. InspectInstaller checks the
 * program image (checksum, size, maker stamp, switch text), parses the payload, inflates the
 * second entry as the patch and hands it to InspectPatch. PatchInspector works in two stages:
 * ReadTexts parses the header up to "DIF0" with the installer's own reader, and ReadRecords walks
 * the records area only when that succeeded. Only the first fault is kept while warnings
 * accumulate, so the order of the checks decides which fault is reported. DecodeText turns
 * code-page text into UTF-8 for display.
 */
#include "builder/pack_inspect.h"
#include "builder/ascii_case.h"
#include "builder/hex.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

#include "builder/code_page.h"
#include "builder/format/delta_output.h"
#include "builder/installer_limits.h"
#include "builder/maker_stamp.h"
#include "builder/pack.h"
#include "patch/payload.h"
#include "patch/crc32.h"
#include "patch/delta.h"
#include "patch/folders.h"
#include "patch/header.h"
#include "patch/record_name.h"
#include "patch/records.h"
#include "patch/text_keys.h"

namespace {


// Takes the raw byte and tests ASCII digits only, with no locale involved.
bool IsDigit(uint8_t byte) { return byte >= '0' && byte <= '9'; }

// Holds a view of the patch, the lead-byte test and the result being built; meant for one Run,
// since Run moves the result out.
class PatchInspector {
 public:
  PatchInspector(ByteView patch, LeadByteTest leadBytes) : patch_(patch), leadBytes_(leadBytes) {}

  PatchInspection Run() {
    // The records are walked only when the header parsed, because recordsOffset is unknown
    // otherwise.
    if (ReadTexts()) ReadRecords();
    return std::move(result_);
  }

 private:
  // Later faults are dropped, so whichever check runs first names the reported fault.
  void Fault(uint32_t offset, const std::string& message) {
    if (!result_.fault) result_.fault = InspectFault{"patch", offset, message};
  }

  // The header entries ("key:text\0") up to "DIF0", read by the installer's
  // own reader; each entry a later one overrides is marked.
  bool ReadTexts() {
    StringTable table;
    // The table starts from the installer's defaults; the visitor passes each header entry to
    // AddText, with this inspector as its context.
    SetDefaultStrings(table);
    PatchFault fault;
    const HeaderEntryVisitor visitor{AddText, this};
    const uint8_t* records = ParsePatchHeader(patch_.data, patch_.size, table, &fault, &visitor);
    // Fault returns nothing, so the comma expression yields false; recordsOffset stays 0 and Run
    // skips the records.
    if (!records) return Fault(fault.offset, DescribeHeaderFault(fault)), false;
    // The records offset counts from the start of the patch, just past "DIF0".
    result_.recordsOffset = uint32_t(records - patch_.data);
    CheckPresetLog();
    return true;
  }

  // A preset log that the installer refuses leaves its runs without a log.
  void CheckPresetLog() {
    for (const InspectedText& text : result_.texts) {
      // Only an entry that is still in effect counts, since a later entry with the same key
      // replaces it; an empty path is not checked.
      if (text.key != int(TextKey::RunLog) || !text.inEffect || text.text.empty()) continue;
      const std::string path(text.text.begin(), text.text.end());
      if (const char* fault = PresetLogPathFault(path.c_str(), leadBytes_))
        result_.warnings.push_back("the preset log (key 39) '" + path + "' is refused by the installer: " +
                                   fault + "; its runs keep no log unless /l names one");
    }
  }

  // Static callback for the header parser. Every earlier entry with the same key is marked out of
  // effect before the new one is appended, so each key has at most one entry in effect: keys 39,
  // 5, 39 leave only the second 39 and the 5 in effect.
  static void AddText(void* context, uint32_t offset, int key, const char* text, uint32_t length) {
    PatchInspection& result = static_cast<PatchInspector*>(context)->result_;
    for (InspectedText& earlier : result.texts)
      if (earlier.key == key) earlier.inEffect = false;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
    result.texts.push_back(InspectedText{offset, key, Bytes(bytes, bytes + length), true});
  }

  // The digits of the entry at `offset`, as written.
  std::string KeyDigitsAt(uint32_t offset) const {
    std::string digits;
    // Stops at the first non-digit or at the end of the patch; the result is empty when `offset`
    // is not on a digit.
    for (uint32_t p = offset; p < patch_.size && IsDigit(patch_.data[p]); ++p)
      digits += char(patch_.data[p]);
    return digits;
  }

  std::string DescribeHeaderFault(const PatchFault& fault) const {
    // The digits are read for every kind of fault, but only the key messages use them.
    const std::string digits = KeyDigitsAt(fault.offset);
    switch (fault.kind) {
      case PatchFaultKind::KeyDigitsRunToEnd: return "key digits run to the end of the file";
      case PatchFaultKind::KeyWithoutColon: return "key digits not followed by ':'";
      case PatchFaultKind::KeyAboveLimit: return "key " + digits + " is above 49";
      case PatchFaultKind::TextRunsToEnd:
        // A key below the limit, so its value is small whatever zeros lead it.
        return "text of key " + std::to_string(std::strtol(digits.c_str(), nullptr, 10)) +
               " runs to the end of the file";
      case PatchFaultKind::NoMagic: return "no \"DIF0\" where the texts end";
      case PatchFaultKind::NoRecords: return "no file records after \"DIF0\"";
      default: return "faulty header";
    }
  }

  void ReadRecords() {
    // The walk's offsets are relative to the records area; every fault adds `base`, so the
    // reported offset is within the whole patch.
    const uint32_t base = result_.recordsOffset;
    const ByteView area = patch_.From(base);
    std::map<std::string, size_t> groupEnds;  // lowered name -> index after its group
    uint32_t offset = 0;
    while (offset < area.size) {
      FileRecord record;
      const PatchFaultKind layout = ReadRecordLayout(area, offset, record);
      // A layout fault ends the walk, because the next record cannot be located without a sound
      // length.
      if (layout != PatchFaultKind::None)
        return Fault(base + offset, DescribeLayoutFault(layout, area, offset));
      // A refused name is recorded but does not stop the walk, since the record's layout is still
      // readable.
      if (const char* nameFault = RecordNameFault(record.name, leadBytes_))
        Fault(base + offset, std::string("record name '") + record.name + "' is refused: " + nameFault);
      InspectedRecord summary;
      summary.offset = base + offset;
      summary.name = record.name;
      summary.flags = record.flags;
      summary.oldSize = record.oldSize;
      summary.oldCrc = record.oldCrc;
      summary.newCrc = record.newCrc;
      // Joins the two 32-bit halves into one 64-bit FILETIME value.
      summary.lastWriteTime = uint64_t(record.lastWriteTimeHigh) << 32 | record.lastWriteTimeLow;
      summary.removal = IsRemovalRecord(record);
      // A record that names an old size and is not a removal carries a delta; an old size of 0
      // means full content.
      summary.delta = record.oldSize != 0 && !summary.removal;
      summary.bodySize = record.body.size;
      CheckBody(record, summary);
      CheckGroup(summary, groupEnds);
      result_.records.push_back(summary);
      // The next offset comes from the record itself, so a layout fault above is required to stop
      // the loop before it gets here.
      offset = NextRecord(record);
    }
    // The installer's own check of the whole area decides; the walk above only
    // names the fault.
    if (!result_.fault && !ValidateRecordsArea(area, leadBytes_))
      Fault(base, "the records area fails the installer's check");
  }

  // Checks the body according to the record's kind: the removal layout, then a delta's header and
  // output size, then a full record's content CRC; each branch returns before the next kind's
  // checks.
  void CheckBody(const FileRecord& record, InspectedRecord& summary) {
    const std::string name = "'" + summary.name + "'";
    if (summary.removal) {
      // Also fills removedSize with the size the removal record names.
      if (!ReadRemovalSize(record, summary.removedSize))
        Fault(summary.offset, "removal record " + name +
                                  " does not keep the removal layout (flags, old size, CRCs or body)");
      return;
    }
    if (summary.delta) {
      if (!ValidDeltaHeader(record.body))
        Fault(summary.offset, "delta header of " + name + " does not fit its " +
                                  std::to_string(record.body.size) + "-byte body");
      // The bound is 64-bit, so a delta claiming more than 4 GiB is compared without being cut
      // short.
      const uint64_t made = DeltaOutputBound(record.body);
      if (made > kInstallerMappingLimit)
        Fault(summary.offset, "delta of " + name + " makes a file of " + SizeText(made) +
                                  ", more than the installer's limit for one file, " +
                                  SizeText(kInstallerMappingLimit) + ", which it maps whole");
      return;
    }
    const uint32_t crc = Crc32(record.body.data, record.body.size);
    if (crc != record.newCrc)
      Fault(summary.offset, "content of " + name + " has CRC " + Hex8(crc) + ", its newCrc says " +
                                Hex8(record.newCrc));
    // A nonzero oldCrc on full content gives only a warning, not a fault.
    if (record.oldCrc != 0)
      result_.warnings.push_back("full-content record " + name + " at " + Hex8(summary.offset) +
                                 " carries oldCrc " + Hex8(record.oldCrc) + " (0 expected)");
  }

  // Records of one file stand together; a name that comes back after another
  // starts a second group that the installer processes separately.
  void CheckGroup(const InspectedRecord& summary, std::map<std::string, size_t>& groupEnds) {
    // Names are grouped without regard to ASCII case. `index` is the position this record is about
    // to take. Records a, a, b, a get indices 0..3: after the second a, the end of a's group is 2;
    // at index 3, a is found with end 2, not 3, so a second group is reported.
    const std::string key = AsciiLower(summary.name);
    const size_t index = result_.records.size();
    auto found = groupEnds.find(key);
    if (found != groupEnds.end() && found->second != index)
      result_.warnings.push_back("records for '" + summary.name + "' at " + Hex8(summary.offset) +
                                 " do not follow the earlier ones: they form a second group");
    // Updated after the check, so a record directly after its group extends that group.
    groupEnds[key] = index + 1;
  }

  static std::string DescribeLayoutFault(PatchFaultKind kind, ByteView area, uint32_t offset) {
    // The walk only calls this while offset < area.size, so `remaining` cannot wrap.
    const uint32_t remaining = area.size - offset;
    // The length field is read only when four bytes remain; otherwise the messages show 0.
    const uint32_t length = remaining >= 4 ? LoadLe32(area.data + offset) : 0;
    switch (kind) {
      case PatchFaultKind::RecordCutShort:
        return "record cut short: " + std::to_string(remaining) + " bytes left";
      case PatchFaultKind::RecordRunsPastEnd:
        return "record length " + std::to_string(length) + " runs past the end of the file (" +
               std::to_string(remaining) + " bytes left)";
      case PatchFaultKind::RecordTooSmall:
        return "record length " + std::to_string(length) + " too small for the numbers";
      case PatchFaultKind::NoName: return "no name after the flag bytes inside the record";
      // Covers the name-without-NUL kind and any other kind not named above.
      default:
        return "name without its NUL inside the record (length " + std::to_string(length) + ")";
    }
  }

  // A view only: the patch bytes must outlive Run.
  ByteView patch_;
  // May be null, meaning a single-byte code page.
  LeadByteTest leadBytes_;
  PatchInspection result_;
};

}  // namespace

const char* RecordKind(const InspectedRecord& record) {
  // Removal is tested first; the delta flag is false for removals anyway.
  return record.removal ? "remove" : record.delta ? "delta" : "full";
}

std::string InspectFault::Describe() const {
  return where + " offset " + std::to_string(offset) + " (" + Hex8(offset) + "): " + message;
}

const char* TextRoleSummary(int key) {
  // Keys outside 0..kTextKeyMax give ""; keys inside with no listed role give "no role".
  if (key < 0 || key > kTextKeyMax) return "";
  for (const TextKeyRole& role : kTextKeyRoles)
    if (int(role.key) == key) return role.summary;
  return "no role";
}

PatchInspection InspectPatch(ByteView patch, LeadByteTest leadBytes) {
  return PatchInspector(patch, leadBytes).Run();
}

bool LooksLikeProgram(ByteView file) {
  // Tests only the two-byte "MZ" signature, not the rest of the program's headers.
  return file.size >= 2 && file.data[0] == 'M' && file.data[1] == 'Z';
}

InstallerInspection InspectInstaller(Bytes file, LeadByteTest leadBytes) {
  InstallerInspection result;
  // Like PatchInspector::Fault, this keeps only the first fault.
  auto fault = [&result](const std::string& where, uint32_t offset, const std::string& message) {
    if (!result.fault) result.fault = InspectFault{where, offset, message};
  };
  // Recorded before `file` is moved into ReadInstaller.
  result.fileSize = file.size();
  InstallerContents contents;
  try {
    contents = ReadInstaller(std::move(file));
  } catch (const std::exception& error) {
    // An unreadable program leaves a fault at offset 0 with the reader's message, and only
    // fileSize filled.
    fault("program", 0, error.what());
    return result;
  }
  const Bytes& bytes = contents.image.file;
  const uint32_t checksumOffset = contents.image.checksumOffset;
  // The stored checksum is compared with the one computed over the file; a mismatch is only a
  // warning.
  result.checksumMatches = LoadLe32(&bytes[checksumOffset]) ==
                           ComputePeChecksum(ByteView{bytes.data(), uint32_t(bytes.size())}, checksumOffset);
  if (!result.checksumMatches) result.warnings.push_back("the PE checksum does not match the file");
  // The fault's offset is the file size, at the end of the file.
  if (bytes.size() % 4 != 0)
    fault("program", uint32_t(bytes.size()), "size " + std::to_string(bytes.size()) +
                                                 " is not a multiple of 4: the installer stops with code 1");

  try {
    // A stamp that cannot be read is only a warning; maker then stays empty.
    result.maker = ReadMakerStamp(contents.image.resources);
  } catch (const PeError& error) {
    result.warnings.push_back(error.what());
  }

  result.switches = contents.switches;
  // The fault's offset is that of the switch area in the program.
  if (!result.switches.empty() && result.switches[0] != ' ')
    fault("program", kSwitchAreaOffset, "switch text does not begin with a space: its first switch is not seen");
  // Switch text exactly as long as the area had no NUL room left.
  if (result.switches.size() == kSwitchAreaSize)
    result.warnings.push_back("the switch text fills the switch area without a NUL");

  if (!contents.hasPayload) {
    fault("program", 0, "no payload: the language-neutral RT_RCDATA 100 is missing");
    return result;
  }
  const ByteView payload{contents.payload.data(), uint32_t(contents.payload.size())};
  std::vector<ContainerEntry> entries;
  try {
    // Payload errors carry their own offset within the payload.
    entries = ParsePayload(payload);
  } catch (const PayloadError& error) {
    fault("payload", error.offset, error.what());
    return result;
  }

  std::vector<std::string> names;
  Bytes patch;
  for (const ContainerEntry& entry : entries) {
    // inflatedSize starts absent and stays so for an empty entry or one whose stream fails.
    InspectedEntry summary{entry.name, entry.offset, entry.data.size, std::nullopt};
    names.push_back(entry.name);
    // The second entry is the patch, which the installer maps whole: it is
    // held here too, within the installer's limit. The others are only looked
    // at.
    const bool isPatch = result.entries.size() == 1;
    if (entry.data.size != 0) {
      try {
        if (isPatch) {
          patch = InflateEntry(entry.data, kInstallerMappingLimit);
          summary.inflatedSize = patch.size();
        } else {
          // Other entries are checked through their stream for their inflated size, without
          // keeping their bytes.
          summary.inflatedSize = CheckEntryStream(entry.data);
        }
      } catch (const InflateLimitError& error) {
        // Failures of one entry become faults but do not stop the loop, so later entries still get
        // summaries.
        fault("payload", entry.offset,
              "entry '" + entry.name + "': " + error.what() +
                  (isPatch ? ", the installer's limit for its patch, which it maps whole" : ""));
      } catch (const PackError& error) {
        fault("payload", entry.offset, "entry '" + entry.name + "': " + error.what());
      }
    }
    result.entries.push_back(summary);
  }
  try {
    CheckEntryNames(names);
  } catch (const PackError& error) {
    fault("payload", 0, error.what());
  }
  // The launcher's own check of the container decides what it accepts.
  char commandLine[kDriverCommandLineSize];
  // The buffer receives the command line as the launcher would parse it; only the check's verdict
  // is used here.
  if (!CheckPayload(payload, true, commandLine))
    fault("payload", 0, "the installer's payload check rejects the container (names or command line)");
  // With fewer than two entries there is no patch entry to inspect.
  if (entries.size() < 2) {
    fault("payload", 0, "no patch: the payload holds " + std::to_string(entries.size()) + " entries");
    return result;
  }
  result.patchName = entries[1].name;
  if (entries[1].data.size == 0) {
    fault("payload", entries[1].offset, "the patch entry '" + entries[1].name + "' is empty");
    return result;
  }
  // An absent size means the patch failed to inflate, and that fault is already recorded.
  if (!result.entries[1].inflatedSize) return result;
  // The patch's own fault is copied into the installer's result with `where` naming the patch, so
  // its offset is read within the inflated patch.
  result.patch = InspectPatch(ByteView{patch.data(), uint32_t(patch.size())}, leadBytes);
  // Moved only after InspectPatch has finished with its view of these bytes.
  result.patchContent = std::move(patch);
  if (result.patch->fault) {
    InspectFault nested = *result.patch->fault;
    nested.where = "patch " + result.patchName;
    fault(nested.where, nested.offset, nested.message);
  }
  return result;
}

std::string DecodeText(const std::string& text, int codePage) {
  // Code page 0 or 65001 returns the text unchanged.
  if (codePage == 0 || codePage == 65001) return text;
  CodePageConverter converter(codePage, CodePageConverter::ToUtf8);
  std::string out;
  size_t from = 0;
  // Convert returns the position of a byte that fails to convert, or nothing once the rest has
  // converted; each failing byte is escaped and conversion resumes after it. A failing byte 0x81
  // comes out as the four characters \x81.
  while (const std::optional<size_t> stop = converter.Convert(text, from, out)) {
    // A byte that does not convert: show it and go on after it.
    char escaped[8];
    // Eight bytes hold the four characters and the terminating NUL.
    std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[*stop]));
    out += escaped;
    from = *stop + 1;
  }
  return out;
}
