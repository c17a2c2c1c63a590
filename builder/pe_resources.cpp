/*
 * Reads a PE resource section into a ResourceTree and lays a tree out again as a new section.
 * TreeReader walks the three levels from the root directory at section offset 0. It checks every
 * read against the section's bounds and refuses directories visited twice, keys repeated within a
 * directory, too many entries and data that overlap, naming file offsets in its errors.
 * SectionWriter first plans the whole layout and sizes a zero-filled buffer, then fills it in the
 * same order it planned, so the precomputed offsets line up. DescribeResourceKey formats a key for
 * messages.
 */
#include "builder/pe_resources.h"
#include "builder/hex.h"

#include <iterator>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace {

// Set in an entry's name field, it marks a name offset rather than an id; set in its target, it
// marks a subdirectory rather than a data entry.
constexpr uint32_t kHighBit = 0x80000000u;
constexpr uint32_t kDirectoryHeaderSize = 16;
constexpr uint32_t kDirectoryEntrySize = 8;
constexpr uint32_t kDataEntrySize = 16;
constexpr int kLanguageLevel = 2;  // levels 0, 1, 2: type, name, language
// Keeping every planned offset below this leaves the high bit free, so an offset ORed with
// kHighBit stays unambiguous.
constexpr uint64_t kMaxSectionSize = 0x7FFFFFFF;
// Directory entries read in all: a program has dozens; the bound keeps the
// tree's memory small whatever a section claims.
constexpr uint32_t kMaxResourceEntries = 65536;

// One directory entry as read: its key and the offset it points at.
struct RawEntry {
  ResourceKey key;
  // Section offset of a subdirectory or data entry, with the high bit already cleared.
  uint32_t target;
};

// visited_, claimed_ and entriesRead_ accumulate over the whole walk, so a reader serves one Read:
// a second call would find the root already visited and fail.
class TreeReader {
 public:
  TreeReader(ByteView section, uint32_t sectionRva, uint32_t fileOffset)
      : section_(section), sectionRva_(sectionRva), fileOffset_(fileOffset) {}

  ResourceTree Read() {
    ResourceTree tree;
    // Duplicate keys are refused inside ReadDirectory, so these map insertions never overwrite an
    // earlier entry.
    for (RawEntry& type : ReadDirectory(0, 0)) {
      ResourceNames& names = tree[type.key];
      for (RawEntry& name : ReadDirectory(type.target, 1)) {
        ResourceLanguages& languages = names[name.key];
        for (RawEntry& language : ReadDirectory(name.target, kLanguageLevel))
          languages[language.key] = ReadData(language.target);
      }
    }
    return tree;
  }

 private:
  [[noreturn]] void Fail(uint32_t offset, const std::string& what) const {
    // Offsets are section-relative; adding fileOffset_ names the file offset, e.g. section at
    // 0x400, offset 0x10 gives 0x410.
    throw PeError("resource section, file offset " + Hex(fileOffset_ + offset) + ": " + what);
  }

  std::vector<RawEntry> ReadDirectory(uint32_t offset, int level) {
    // Each directory is read once: a second visit means a loop or a shared
    // subtree, neither of which a rebuilt tree could keep.
    if (!visited_.insert(offset).second)
      Fail(offset, "resource directory referenced twice (a loop in the tree)");
    ByteCursor cursor(section_.From(offset));
    uint16_t namedCount = 0, idCount = 0;
    // Bytes 0 to 11 of the 16-byte header are skipped; the named and numbered entry counts follow
    // at 12 and 14.
    if (!cursor.Skip(12) || !cursor.ReadU16(namedCount) ||
        !cursor.ReadU16(idCount))
      Fail(offset, "resource directory runs past the end of the section");
    const uint32_t count = uint32_t(namedCount) + idCount;
    // Dividing instead of multiplying avoids overflow: with 20 bytes left and 3 entries, 20 / 8 =
    // 2 < 3 fails.
    if (cursor.Remaining() / kDirectoryEntrySize < count)
      Fail(offset, "resource directory entries run past the end of the section");
    // The sum runs over every directory read, so the bound limits the whole tree, not one
    // directory.
    entriesRead_ += count;
    if (entriesRead_ > kMaxResourceEntries)
      Fail(offset, "more than " + std::to_string(kMaxResourceEntries) +
                       " resource directory entries in all");

    std::vector<RawEntry> entries;
    std::set<ResourceKey> keys;
    for (uint32_t i = 0; i < count; ++i) {
      // Used only to name the entry in messages: 16 header bytes, then 8 bytes per entry.
      const uint32_t entryOffset = offset + kDirectoryHeaderSize + i * kDirectoryEntrySize;
      uint32_t nameField = 0, target = 0;
      // Unchecked reads: the check above already guaranteed room for all count entries.
      cursor.ReadU32(nameField);
      cursor.ReadU32(target);
      RawEntry entry{ReadKey(nameField, i < namedCount, entryOffset), target & ~kHighBit};
      const bool isDirectory = (target & kHighBit) != 0;
      // Levels 0 and 1 must point at subdirectories and level 2 at data entries; anything else
      // would not fit the three-level tree.
      if (isDirectory != (level < kLanguageLevel))
        Fail(entryOffset, level < kLanguageLevel
                              ? "resource entry points at data where a directory belongs"
                              : "resource tree deeper than type, name and language");
      // Keys are compared per directory; a repeat would merge into one map entry and be lost.
      if (!keys.insert(entry.key).second) Fail(entryOffset, "resource directory entry repeated");
      entries.push_back(std::move(entry));
    }
    return entries;
  }

  ResourceKey ReadKey(uint32_t nameField, bool expectNamed, uint32_t entryOffset) const {
    const bool named = (nameField & kHighBit) != 0;
    // The first namedCount entries must carry names and the rest ids, matching the counts in the
    // header.
    if (named != expectNamed)
      Fail(entryOffset, "resource entry named where a number belongs, or numbered where a name belongs");
    if (!named) {
      // ResourceKey stores ids as 16 bits, so larger values cannot be kept.
      if (nameField > 0xFFFF) Fail(entryOffset, "resource id above 65535");
      return ResourceKey::Id(uint16_t(nameField));
    }
    // A name is a 16-bit unit count followed by that many little-endian UTF-16 units, read at a
    // section offset.
    const uint32_t nameOffset = nameField & ~kHighBit;
    ByteCursor cursor(section_.From(nameOffset));
    uint16_t length = 0;
    ByteView units{nullptr, 0};
    if (!cursor.ReadU16(length) ||
        !cursor.ReadBytes(uint32_t(length) * 2, units))
      Fail(nameOffset, "resource name runs past the end of the section");
    std::u16string name;
    for (uint32_t i = 0; i < length; ++i) name.push_back(char16_t(LoadLe16(units.data + 2 * i)));
    return ResourceKey::Name(std::move(name));
  }

  ResourceData ReadData(uint32_t offset) {
    ByteCursor cursor(section_.From(offset));
    uint32_t rva = 0, size = 0, codePage = 0, reserved = 0;
    // A data entry is 16 bytes: address, size, code page and a reserved word that is read but not
    // kept.
    if (!cursor.ReadU32(rva) || !cursor.ReadU32(size) ||
        !cursor.ReadU32(codePage) || !cursor.ReadU32(reserved))
      Fail(offset, "resource data entry runs past the end of the section");
    // The address is compared before subtracting, so the subtraction cannot wrap; with the section
    // at 0x5000, address 0x5120 and 64 bytes map to section offsets 0x120 to 0x160.
    if (rva < sectionRva_ || !section_.Contains(rva - sectionRva_, size))
      Fail(offset, "resource data (address " + Hex(rva) + ", " + std::to_string(size) +
                       " bytes) lies outside the resource section");
    ClaimData(offset, rva - sectionRva_, size);
    ByteView bytes = section_.Slice(rva - sectionRva_, size);
    // The bytes are copied, so the tree keeps no reference into `section`.
    return ResourceData{Bytes(bytes.data, bytes.data + bytes.size), codePage};
  }

  // Each byte of the section belongs to one resource at most, so the copies
  // of the data add up to no more than the section: resources that share
  // their bytes (a few megabytes named thousands of times) are refused.
  void ClaimData(uint32_t entryOffset, uint32_t start, uint32_t size) {
    // Empty data claim nothing, so empty resources may share an address.
    if (size == 0) return;
    const uint32_t end = start + size;
    // Claims never overlap, so only the neighbours need checking: with [0x100, 0x140) claimed, a
    // start of 0x120 hits the previous claim, while a start of 0x140 only touches it and passes.
    auto next = claimed_.lower_bound(start);
    const bool overlapsNext = next != claimed_.end() && next->first < end;
    const bool overlapsPrevious = next != claimed_.begin() && std::prev(next)->second > start;
    if (overlapsNext || overlapsPrevious)
      Fail(entryOffset, "resource data (at section offset " + Hex(start) + ", " +
                            std::to_string(size) + " bytes) overlaps the data of another resource");
    claimed_.emplace(start, end);
  }

  ByteView section_;
  uint32_t sectionRva_;
  uint32_t fileOffset_;
  // Section offsets of directories already read.
  std::set<uint32_t> visited_;
  std::map<uint32_t, uint32_t> claimed_;  // start -> end of each resource's data
  // Total directory entries read so far, checked against kMaxResourceEntries.
  uint32_t entriesRead_ = 0;
};

// A 16-byte header plus 8 bytes per entry: 3 entries take 40 bytes.
uint64_t DirectorySize(size_t entries) {
  return kDirectoryHeaderSize + uint64_t(entries) * kDirectoryEntrySize;
}

// A 2-byte length plus 2 bytes per unit, so "ABC" takes 8; ids take no space outside the entry.
uint64_t NameSize(const ResourceKey& key) { return key.named ? 2 + 2 * uint64_t(key.name.size()) : 0; }

uint64_t Align(uint64_t value, uint64_t alignment) {
  // Rounds up: Align(13, 8) is 16 and Align(16, 8) stays 16.
  return (value + alignment - 1) / alignment * alignment;
}

void StoreLe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// Holds a reference to the tree, which must outlive the writer; Write moves out_ away, so it is
// called once.
class SectionWriter {
 public:
  SectionWriter(const ResourceTree& tree, uint32_t sectionRva) : tree_(tree), sectionRva_(sectionRva) {}

  Bytes Write() {
    // Fills typeDirectories_, nameDirectories_ and the three write cursors before anything is
    // stored.
    PlanLayout();
    // Directories breadth-first: the root, every type's directory, every name's.
    std::vector<std::pair<const ResourceKey*, uint32_t>> entries;
    size_t typeIndex = 0, nameIndex = 0;
    // The loops below walk the maps in the same order as PlanLayout, so the running indices pick
    // the offsets planned for each directory.
    for (const auto& type : tree_) entries.emplace_back(&type.first, typeDirectories_[typeIndex++] | kHighBit);
    WriteDirectory(0, entries);
    typeIndex = 0;
    for (const auto& type : tree_) {
      entries.clear();
      for (const auto& name : type.second)
        entries.emplace_back(&name.first, nameDirectories_[nameIndex++] | kHighBit);
      WriteDirectory(typeDirectories_[typeIndex++], entries);
    }
    nameIndex = 0;
    for (const auto& type : tree_) {
      for (const auto& name : type.second) {
        entries.clear();
        for (const auto& language : name.second)
          entries.emplace_back(&language.first, WriteData(language.second));
        WriteDirectory(nameDirectories_[nameIndex++], entries);
      }
    }
    return std::move(out_);
  }

 private:
  void PlanLayout() {
    // Layout: root, type directories, name directories, 16-byte data entries, names, padding to 8,
    // then each data block padded to 8. One type, one name and one 5-byte language give root 0 to
    // 24, type directory 24, name directory 48, data entry 72, names and data at 88, total 96.
    uint64_t next = DirectorySize(tree_.size());
    uint64_t names = 0, leaves = 0, data = 0;
    for (const auto& type : tree_) {
      typeDirectories_.push_back(uint32_t(next));
      next += DirectorySize(type.second.size());
      names += NameSize(type.first);
      // Checked after each addition, so the uint32_t casts stay exact and offsets stay clear of
      // the high bit.
      if (next > kMaxSectionSize) throw PeError("resource tree too large");
    }
    for (const auto& type : tree_) {
      for (const auto& name : type.second) {
        nameDirectories_.push_back(uint32_t(next));
        next += DirectorySize(name.second.size());
        names += NameSize(name.first);
        for (const auto& language : name.second) {
          names += NameSize(language.first);
          leaves += 1;
          data += Align(language.second.bytes.size(), 8);
        }
        if (next > kMaxSectionSize) throw PeError("resource tree too large");
      }
    }
    const uint64_t dataEntries = next;
    const uint64_t nameStart = dataEntries + leaves * kDataEntrySize;
    const uint64_t dataStart = Align(nameStart + names, 8);
    // The second test keeps the address stored in each data entry, the section address plus an
    // offset, within 32 bits.
    if (dataStart + data > kMaxSectionSize || sectionRva_ + (dataStart + data) > 0xFFFFFFFFu)
      throw PeError("resource section too large");
    nextDataEntry_ = uint32_t(dataEntries);
    nextName_ = uint32_t(nameStart);
    nextData_ = uint32_t(dataStart);
    // Zero-filling leaves the first 12 header bytes, the reserved words and all padding at zero
    // without writing them.
    out_.assign(size_t(dataStart + data), 0);
  }

  void WriteDirectory(uint32_t offset,
                      const std::vector<std::pair<const ResourceKey*, uint32_t>>& entries) {
    // Map order puts named keys before ids, so counting the named ones gives exactly the leading
    // entries the header announces.
    uint16_t namedCount = 0;
    for (const auto& entry : entries) namedCount += entry.first->named ? 1 : 0;
    uint8_t* p = &out_[offset];
    StoreLe16(p + 12, namedCount);
    StoreLe16(p + 14, uint16_t(entries.size() - namedCount));
    p += kDirectoryHeaderSize;
    for (const auto& entry : entries) {
      StoreLe32(p, WriteKey(*entry.first));
      StoreLe32(p + 4, entry.second);
      p += kDirectoryEntrySize;
    }
  }

  uint32_t WriteKey(const ResourceKey& key) {
    // Ids go into the field as they are, high bit clear; names are stored at nextName_ and
    // referenced by offset with the high bit set.
    if (!key.named) return key.id;
    // Every named entry stores its own copy of the name, matching PlanLayout, which counted
    // NameSize once per occurrence.
    const uint32_t offset = nextName_;
    StoreLe16(&out_[offset], uint16_t(key.name.size()));
    for (size_t i = 0; i < key.name.size(); ++i) StoreLe16(&out_[offset + 2 + 2 * i], key.name[i]);
    nextName_ += uint32_t(NameSize(key));
    return offset | kHighBit;
  }

  // Writes a leaf's data and its data entry; returns the entry's offset.
  uint32_t WriteData(const ResourceData& data) {
    const uint32_t entry = nextDataEntry_;
    // The data entry holds the data's address, not its section offset.
    StoreLe32(&out_[entry], sectionRva_ + nextData_);
    StoreLe32(&out_[entry + 4], uint32_t(data.bytes.size()));
    StoreLe32(&out_[entry + 8], data.codePage);
    std::copy(data.bytes.begin(), data.bytes.end(), out_.begin() + nextData_);
    nextData_ += uint32_t(Align(data.bytes.size(), 8));
    nextDataEntry_ += kDataEntrySize;
    return entry;
  }

  const ResourceTree& tree_;
  uint32_t sectionRva_;
  std::vector<uint32_t> typeDirectories_;
  std::vector<uint32_t> nameDirectories_;
  // Write cursors into the data-entry, name and data regions, started by PlanLayout.
  uint32_t nextDataEntry_ = 0;
  uint32_t nextName_ = 0;
  uint32_t nextData_ = 0;
  Bytes out_;
};

}  // namespace

ResourceTree ParseResourceTree(ByteView section, uint32_t sectionRva, uint32_t fileOffset) {
  // A fresh reader per call, so visited and claimed state never carry over between sections.
  return TreeReader(section, sectionRva, fileOffset).Read();
}

Bytes BuildResourceSection(const ResourceTree& tree, uint32_t sectionRva) {
  return SectionWriter(tree, sectionRva).Write();
}

std::string DescribeResourceKey(const ResourceKey& key) {
  // Ids print as decimal numbers; names are quoted with each unit from 0x80 up shown as '?', so
  // u"ÄB" prints as "?B" in quotes.
  if (!key.named) return std::to_string(key.id);
  std::string text = "\"";
  for (char16_t unit : key.name) text += unit < 0x80 ? char(unit) : '?';
  return text + "\"";
}
