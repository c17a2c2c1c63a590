// The PE resource reader and writer: round trips through the installer program
// that the tool carries, and refusal of damaged or unsupported programs built by
// mutating it.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "builder/maker_stamp.h"
#include "builder/pack.h"
#include "builder/pack_stub.h"
#include "builder/pe_image.h"

namespace {

ByteView View(const Bytes& bytes) { return ByteView{bytes.data(), uint32_t(bytes.size())}; }

// Copies the installer program embedded in the tool. The copy is empty when that program was not
// built, which REQUIRE_STUB turns into a skipped test.
Bytes Stub() {
  const ByteView stub = EmbeddedStub();
  return Bytes(stub.data, stub.data + stub.size);
}

#define REQUIRE_STUB()                                                        \
  if (EmbeddedStub().size == 0) GTEST_SKIP() << "installer program not built"

// Reads the little-endian 32-bit value at offset.
uint32_t Le32(const Bytes& bytes, uint32_t offset) { return LoadLe32(&bytes[offset]); }

// Stores low byte first, as LoadLe16 reads it back.
void StoreLe16(uint8_t* p, uint16_t value) {
  p[0] = uint8_t(value);
  p[1] = uint8_t(value >> 8);
}

// Walks type, name and language in turn and returns null as soon as one level lacks the key.
const ResourceData* FindResource(const ResourceTree& tree, const ResourceKey& type,
                                 const ResourceKey& name, const ResourceKey& language) {
  auto t = tree.find(type);
  if (t == tree.end()) return nullptr;
  auto n = t->second.find(name);
  if (n == t->second.end()) return nullptr;
  auto l = n->second.find(language);
  return l == n->second.end() ? nullptr : &l->second;
}

// Deterministic filler. The i * 7 term repeats every 256 bytes, and the i >> 8 term shifts each
// 256-byte block by one, so long sequences do not repeat.
Bytes Sequence(size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(seed + i * 7 + (i >> 8));
  return bytes;
}

// The tree mixes a named type, named and numbered names, languages with code pages, a zero-length
// resource, a one-byte resource, and odd sizes that need padding, and it must parse back equal.
// The 0x400 given to ParseResourceTree is the section's file offset, which error messages report.
TEST(PeResourceTree, RoundTripsNamesIdsLanguagesAndOddSizes) {
  ResourceTree tree;
  tree[ResourceKey::Id(kRtRcdata)][ResourceKey::Id(100)][ResourceKey::Id(0)] = {Sequence(1001, 1), 0};
  tree[ResourceKey::Id(kRtRcdata)][ResourceKey::Id(100)][ResourceKey::Id(1033)] = {Bytes{0}, 0};
  tree[ResourceKey::Id(kRtRcdata)][ResourceKey::Name(u"SETTINGS")][ResourceKey::Id(1041)] = {
      Sequence(3, 9), 932};
  tree[ResourceKey::Name(u"AVI")][ResourceKey::Name(u"X")][ResourceKey::Id(0)] = {Bytes{}, 0};
  tree[ResourceKey::Id(6)][ResourceKey::Id(1)][ResourceKey::Id(1033)] = {Sequence(77, 3), 1252};

  const uint32_t rva = 0x7000;
  const Bytes section = BuildResourceSection(tree, rva);
  EXPECT_EQ(section.size() % 4, 0u);
  EXPECT_EQ(ParseResourceTree(View(section), rva, 0x400), tree);

  // The loader's binary search needs named entries first, then ascending ids.
  ASSERT_GE(section.size(), 16u + 3 * 8);
  // The root directory header is 16 bytes, with the named-entry count at 12 and the id count at
  // 14. Its 8-byte entries follow from 16: the named type first with the high bit set in its name
  // field, then id 6, then kRtRcdata.
  EXPECT_EQ(LoadLe16(&section[12]), 1);  // one named type
  EXPECT_EQ(LoadLe16(&section[14]), 2);  // two numbered types
  EXPECT_NE(Le32(section, 16) & 0x80000000u, 0u);
  EXPECT_EQ(Le32(section, 24), 6u);
  EXPECT_EQ(Le32(section, 32), kRtRcdata);
}

// Each data entry is 16 bytes, holding the data's RVA at 0 and its size at 4. The data follow the
// two data entries, so they start at rva + 104 + 32 or later, each on an 8-byte boundary.
TEST(PeResourceTree, DataAreEightByteAlignedAndAddressedByRva) {
  ResourceTree tree;
  tree[ResourceKey::Id(kRtRcdata)][ResourceKey::Id(1)][ResourceKey::Id(0)] = {Sequence(5, 1), 0};
  tree[ResourceKey::Id(kRtRcdata)][ResourceKey::Id(2)][ResourceKey::Id(0)] = {Sequence(9, 2), 0};
  const uint32_t rva = 0x5000;
  const Bytes section = BuildResourceSection(tree, rva);
  // Directories: root (1 entry), one type (2 entries), two names (1 each).
  const uint32_t dataEntries = 24 + 32 + 24 + 24;
  for (uint32_t i = 0; i < 2; ++i) {
    // 104 is the root (16 + 8), plus the type directory (16 + 2 * 8), plus two name directories of
    // 16 + 8 each.
    const uint32_t address = Le32(section, dataEntries + 16 * i);
    EXPECT_EQ(address % 8, 0u);
    EXPECT_GE(address, rva + dataEntries + 32);
    EXPECT_EQ(Le32(section, dataEntries + 16 * i + 4), i == 0 ? 5u : 9u);
  }
}

// Each byte of the section belongs to one resource at most: thousands of
// entries naming one block of megabytes would otherwise be copied as many
// times. Data entries lie after the directories of one type and one name.
TEST(PeResourceTree, RefusesResourcesThatShareTheirDataAndTooManyEntries) {
  // Three languages under one type and one name put the data entries at 24 + 24 + 16 + 3 * 8 = 88,
  // each entry with 100 bytes of data. Each case repoints one data entry so that its block
  // collides with another. The error gives the file offset 0x400 + 88 + 16 * entry, and in the
  // third case moving entry 0 one byte into entry 1's block is reported at entry 1, not at the
  // moved entry.
  ResourceTree tree;
  for (uint16_t language = 0; language < 3; ++language)
    tree[ResourceKey::Id(kRtRcdata)][ResourceKey::Id(100)][ResourceKey::Id(language)] = {
        Sequence(100, uint8_t(language)), 0};
  const uint32_t rva = 0x6000;
  const Bytes section = BuildResourceSection(tree, rva);
  const uint32_t dataEntries = 24 + 24 + 16 + 3 * 8;
  // Returns a copy of the section with one data entry's RVA and size replaced.
  auto pointAt = [&](uint32_t entry, uint32_t address, uint32_t size) {
    Bytes changed = section;
    StoreLe32(&changed[dataEntries + 16 * entry], address);
    StoreLe32(&changed[dataEntries + 16 * entry + 4], size);
    return changed;
  };
  const uint32_t first = Le32(section, dataEntries), second = Le32(section, dataEntries + 16);
  struct Case {
    const char* name;
    Bytes section;
    uint32_t entry;  // whose data entry is named
  };
  const Case cases[] = {
      {"the same block", pointAt(2, first, 100), 2},
      {"starting inside another", pointAt(2, second + 99, 10), 2},
      {"reaching into another", pointAt(0, second - 8, 9), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ParseResourceTree(View(c.section), rva, 0x400);
      ADD_FAILURE() << "accepted";
    } catch (const PeError& error) {
      const std::string offset = "file offset 0x" + [&] {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%X", 0x400 + dataEntries + 16 * c.entry);
        return std::string(hex);
      }();
      EXPECT_NE(std::string(error.what()).find(offset), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find("overlaps the data of another resource"),
                std::string::npos);
    }
  }
  // Empty data overlap nothing; adjacent blocks are fine.
  EXPECT_NO_THROW(ParseResourceTree(View(pointAt(1, first, 0)), rva, 0x400));
  // This second entry sits at first + 100, just past the first block's 100 bytes, with size zero.
  EXPECT_NO_THROW(ParseResourceTree(View(pointAt(1, first + 100, 0)), rva, 0x400));

  // Three types of 30000 names each, with one language apiece, need 3 + 90000 + 90000 directory
  // entries. The builder still writes them, but the parser refuses the count.
  ResourceTree many;
  for (uint16_t type = 1; type <= 3; ++type)
    for (uint16_t name = 0; name < 30000; ++name)
      many[ResourceKey::Id(type)][ResourceKey::Id(name)][ResourceKey::Id(0)] = {Bytes{}, 0};
  const Bytes large = BuildResourceSection(many, rva);
  EXPECT_THROW(
      {
        try {
          ParseResourceTree(View(large), rva, 0);
        } catch (const PeError& error) {
          EXPECT_NE(std::string(error.what()).find("more than 65536 resource directory entries"),
                    std::string::npos)
              << error.what();
          throw;
        }
      },
      PeError);
}

// The embedded program is a 32-bit image whose headers end before the switch area and whose first
// section's raw data begin after it, so the switch area lies in the gap between them. Its payload
// resource is a single zero byte, present under English US only.
TEST(PeImage, ParsesTheInstallerProgram) {
  REQUIRE_STUB();
  const PeImage image = ParsePeImage(Stub());
  EXPECT_FALSE(image.pe32Plus);
  EXPECT_EQ(image.ResourceSection().name, ".rsrc");
  EXPECT_LE(image.headersEnd, kSwitchAreaOffset);
  EXPECT_GE(image.firstRawOffset, kSwitchAreaOffset + kSwitchAreaSize);
  const ResourceData* placeholder = FindResource(image.resources, ResourceKey::Id(kRtRcdata),
                                                 ResourceKey::Id(kPayloadResourceId),
                                                 ResourceKey::Id(kLangEnglishUs));
  ASSERT_NE(placeholder, nullptr);
  EXPECT_EQ(placeholder->bytes, Bytes{0});
  EXPECT_EQ(FindResource(image.resources, ResourceKey::Id(kRtRcdata),
                         ResourceKey::Id(kPayloadResourceId), ResourceKey::Id(kLangNeutral)),
            nullptr);
}

// For payloads of 0, 1, 4093 and 300000 bytes, packing adds the payload under language 0 beside
// the existing English US placeholder and stamps the maker, with no warnings. The result must
// reparse to exactly that tree.
TEST(PeImage, PackedInstallerReparsesWithPayloadPlaceholderSwitchesAndChecksum) {
  REQUIRE_STUB();
  const Bytes stub = Stub();
  const PeImage original = ParsePeImage(stub);
  for (size_t payloadSize : {size_t(0), size_t(1), size_t(4093), size_t(300000)}) {
    SCOPED_TRACE(payloadSize);
    const Bytes payload = Sequence(payloadSize, 5);
    std::vector<std::string> warnings;
    const Bytes packed = PackInstaller(stub, payload, " /s /k", warnings);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(packed.size() % 4, 0u);

    const PeImage image = ParsePeImage(packed);
    ResourceTree expected = original.resources;
    expected[ResourceKey::Id(kRtRcdata)][ResourceKey::Id(kPayloadResourceId)][ResourceKey::Id(0)] = {
        payload, 0};
    StampMaker(expected, ThisToolVersion());
    EXPECT_EQ(image.resources, expected);

    // The switches are stored as a NUL-terminated string at kSwitchAreaOffset.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&packed[kSwitchAreaOffset])), " /s /k");
    // The checksum field must hold the recomputed value, and that value must be nonzero.
    EXPECT_EQ(Le32(packed, image.checksumOffset), ComputePeChecksum(View(packed), image.checksumOffset));
    EXPECT_NE(Le32(packed, image.checksumOffset), 0u);

    // Every section before the resources is untouched, and the sizes follow.
    const PeSection& rsrc = image.ResourceSection();
    // Only the resource section changes. It keeps its raw offset, all bytes from the first
    // section's data up to it stay the same, and it ends the file with a size rounded to the file
    // alignment.
    EXPECT_EQ(rsrc.rawOffset, original.ResourceSection().rawOffset);
    EXPECT_TRUE(std::equal(stub.begin() + original.firstRawOffset, stub.begin() + rsrc.rawOffset,
                           packed.begin() + original.firstRawOffset));
    EXPECT_EQ(rsrc.rawOffset + rsrc.rawSize, packed.size());
    EXPECT_EQ(rsrc.rawSize % image.fileAlignment, 0u);
    EXPECT_GE(rsrc.virtualSize, payloadSize);
    // SizeOfImage, at optional header offset 56, must be the end of the resource section rounded
    // up to the section alignment: a multiple of it, not below the end and less than one alignment
    // above it.
    const uint32_t sizeOfImage = Le32(packed, image.optionalHeaderOffset + 56);
    EXPECT_EQ(sizeOfImage % image.sectionAlignment, 0u);
    EXPECT_GE(sizeOfImage, rsrc.virtualAddress + rsrc.virtualSize);
    EXPECT_LT(sizeOfImage - image.sectionAlignment, rsrc.virtualAddress + rsrc.virtualSize);
    EXPECT_EQ(Le32(packed, image.dataDirectoryOffset + 8 * kDirectoryResource + 4), rsrc.virtualSize);
    // Offset 8 holds the initialized-data size, which must grow by exactly as much as the resource
    // section's raw size.
    const int64_t initializedGrowth = int64_t(Le32(packed, image.optionalHeaderOffset + 8)) -
                                      int64_t(Le32(stub, original.optionalHeaderOffset + 8));
    EXPECT_EQ(initializedGrowth, int64_t(rsrc.rawSize) - int64_t(original.ResourceSection().rawSize));
  }
}

// Packing an already packed program replaces its payload with one warning and may shrink the file.
// The result equals packing the bare stub, so nothing of the first payload or its switches
// remains.
TEST(PeImage, RepackingReplacesThePayloadAndCanShrink) {
  REQUIRE_STUB();
  std::vector<std::string> warnings;
  const Bytes big = PackInstaller(Stub(), Sequence(200000, 1), " /s", warnings);
  const Bytes small = PackInstaller(big, Bytes{1, 2, 3}, "", warnings);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("replaced"), std::string::npos);
  EXPECT_LT(small.size(), big.size());
  const InstallerContents contents = ReadInstaller(small);
  EXPECT_EQ(contents.payload, (Bytes{1, 2, 3}));
  EXPECT_EQ(contents.switches, "");
  EXPECT_EQ(small, PackInstaller(Stub(), Bytes{1, 2, 3}, "", warnings));
}

// The certificate table's directory entry holds a file offset, here the old end of the file, and
// its 64 bytes are appended. Packing drops the table with one warning that mentions signing,
// zeroes its directory entry, and leaves the file ending with the resource section again.
TEST(PeImage, CertificateTableIsDroppedWithAWarning) {
  REQUIRE_STUB();
  Bytes stub = Stub();
  const PeImage image = ParsePeImage(stub);
  const uint32_t certificate = uint32_t(stub.size());
  stub.insert(stub.end(), 64, 0xC5);
  StoreLe32(&stub[image.dataDirectoryOffset + 8 * kDirectorySecurity], certificate);
  StoreLe32(&stub[image.dataDirectoryOffset + 8 * kDirectorySecurity + 4], 64);
  std::vector<std::string> warnings;
  const Bytes packed = PackInstaller(stub, Bytes{7}, "", warnings);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("sign"), std::string::npos);
  const PeImage result = ParsePeImage(packed);
  EXPECT_EQ(result.certificateSize, 0u);
  EXPECT_EQ(Le32(packed, result.dataDirectoryOffset + 8 * kDirectorySecurity), 0u);
  EXPECT_EQ(result.ResourceSection().rawOffset + result.ResourceSection().rawSize, packed.size());
}

TEST(PeImage, ChecksumMatchesTheKnownAlgorithm) {
  // Words summed with end-around carry, folded to 16 bits, plus the length;
  // the checksum field itself counts as zero.
  Bytes file(16, 0);
  // Passing 4 as the checksum offset makes 0x12345678 count as zero, and the 0x80 at byte 15 is
  // the high byte of the last 16-bit word.
  StoreLe32(&file[0], 0xFFFF0001);
  StoreLe32(&file[4], 0x12345678);  // the skipped field
  StoreLe32(&file[8], 0x0000FFFF);
  file[15] = 0x80;
  // 0x0001 + 0xFFFF = 0x10000 -> 0x0001; + 0xFFFF -> 0x0001; + 0x8000 -> 0x8001.
  EXPECT_EQ(ComputePeChecksum(View(file), 4), 0x8001u + 16);
}

// A named corruption is applied to a copy of the stub, using the stub's parsed layout, and the
// resulting PeError message must contain the given fragment.
struct Mutation {
  const char* name;
  std::function<void(Bytes&, const PeImage&)> apply;
  const char* error;  // a part of the expected message
};

// Each data directory entry is 8 bytes: the RVA followed by the size.
void SetDirectory(Bytes& file, const PeImage& image, uint32_t index, uint32_t rva, uint32_t size) {
  StoreLe32(&file[image.dataDirectoryOffset + 8 * index], rva);
  StoreLe32(&file[image.dataDirectoryOffset + 8 * index + 4], size);
}

uint32_t RsrcOffset(const PeImage& image) { return image.ResourceSection().rawOffset; }

// Each mutation starts from a fresh copy of the stub and must make ParsePeImage throw a PeError
// naming the problem. Resizing to the PE offset + 40 keeps the 24 bytes of signature and file
// header but only 16 bytes of the optional header. Storing 0xFFFF0000 at resource offset 12 leaves
// no named entries and 65535 ids, whose 8-byte entries overrun the section.
TEST(PeImage, RefusesDamagedOrUnsupportedPrograms) {
  REQUIRE_STUB();
  // Offsets used below: 0x3C in the MZ header holds the PE header offset. From the PE signature,
  // +6 is the section count and +12 the symbol table pointer. In the optional header, +36 is the
  // file alignment. A section header has its raw size at +16 and its raw offset at +20. A resource
  // directory has its named and id counts at +12 and +14 and its first entry at +16, whose offset
  // field at +20 carries the subdirectory bit 0x80000000.
  const std::vector<Mutation> cases = {
      {"empty", [](Bytes& f, const PeImage&) { f.clear(); }, "no MZ header"},
      {"not MZ", [](Bytes& f, const PeImage&) { f[0] = 'X'; }, "no MZ header"},
      {"PE offset past end", [](Bytes& f, const PeImage&) { StoreLe32(&f[0x3C], 0x7FFFFFF0); },
       "lies past the end"},
      {"truncated headers", [](Bytes& f, const PeImage&) { f.resize(LoadLe32(&f[0x3C]) + 40); },
       "optional header"},
      {"no PE signature", [](Bytes& f, const PeImage&) { f[LoadLe32(&f[0x3C])] = 'Q'; }, "no PE signature"},
      {"section table past the end",
       [](Bytes& f, const PeImage& i) { f.resize(i.sections[1].headerOffset + 20); },
       "section table"},
      {"too many sections",
       [](Bytes& f, const PeImage&) { StoreLe16(&f[LoadLe32(&f[0x3C]) + 6], 97); },
       "section count"},
      {"section data past the end",
       [](Bytes& f, const PeImage& i) { StoreLe32(&f[i.sections[0].headerOffset + 16], 0x10000000); },
       "run past the end of the file"},
      {"symbol table",
       [](Bytes& f, const PeImage&) { StoreLe32(&f[LoadLe32(&f[0x3C]) + 12], 0x100); },
       "symbol table"},
      {"unknown optional header",
       [](Bytes& f, const PeImage& i) { f[i.optionalHeaderOffset] = 0x07; }, "magic"},
      {"odd file alignment",
       [](Bytes& f, const PeImage& i) { StoreLe32(&f[i.optionalHeaderOffset + 36], 1000); }, "alignments"},
      {"no resources",
       [](Bytes& f, const PeImage& i) { SetDirectory(f, i, kDirectoryResource, 0, 0); }, "no resources"},
      {"resource section not last",
       [](Bytes& f, const PeImage& i) {
         // Pointing the resource directory at the second-to-last section makes that section the
         // resource section, and it is not the last one.
         SetDirectory(f, i, kDirectoryResource, i.sections[i.sections.size() - 2].virtualAddress, 0x40);
       },
       "not the last section"},
      {"another section after the resources in the file",
       [](Bytes& f, const PeImage& i) {
         const PeSection& other = i.sections[i.sections.size() - 2];
         const uint32_t end = RsrcOffset(i) + i.ResourceSection().rawSize;
         f.resize(end + other.rawSize, 0);
         // The second-to-last section's raw data are moved to the old end of the file, behind the
         // resource section.
         StoreLe32(&f[other.headerOffset + 20], end);
       },
       "lies after the resource section"},
      {"another directory inside the resource section",
       [](Bytes& f, const PeImage& i) {
         // Directory 6 is the debug directory, here given an address inside the resource section.
         SetDirectory(f, i, 6, i.ResourceSection().virtualAddress + 0x10, 0x1C);
       },
       "debug directory lies in the resource section"},
      {"unknown data after the last section",
       [](Bytes& f, const PeImage&) { f.insert(f.end(), {0, 0, 0xAA, 0}); }, "unknown data"},
      {"certificate outside the file",
       [](Bytes& f, const PeImage& i) { SetDirectory(f, i, kDirectorySecurity, uint32_t(f.size()), 8); },
       "certificate table"},
      {"resource subdirectory outside the section",
       [](Bytes& f, const PeImage& i) { StoreLe32(&f[RsrcOffset(i) + 16 + 4], 0x80000000u | 0xFFFF0); },
       "runs past the end of the section"},
      {"resource directory entries past the section",
       [](Bytes& f, const PeImage& i) { StoreLe32(&f[RsrcOffset(i) + 12], 0xFFFF0000u); },
       "entries run past the end"},
      {"loop back to the root",
       [](Bytes& f, const PeImage& i) { StoreLe32(&f[RsrcOffset(i) + 16 + 4], 0x80000000u); },
       "referenced twice"},
      {"data where a directory belongs",
       [](Bytes& f, const PeImage& i) { StoreLe32(&f[RsrcOffset(i) + 16 + 4], 0x10); },
       "points at data where a directory belongs"},
      {"resource name outside the section",
       [](Bytes& f, const PeImage& i) {
         // The root is rewritten to one named entry and no ids, and that entry's name offset,
         // marked by the high bit, lies far outside the section.
         StoreLe16(&f[RsrcOffset(i) + 12], 1);
         StoreLe16(&f[RsrcOffset(i) + 14], 0);
         StoreLe32(&f[RsrcOffset(i) + 16], 0x80000000u | 0x7FFFFF00u);
       },
       "resource name runs past"},
      {"resource data outside the section",
       [](Bytes& f, const PeImage& i) {
         // The last data entry of the stub's tree: its address moved far away.
         const uint32_t root = RsrcOffset(i);
         // Following the first entry's offset field at each level, with the subdirectory bit
         // masked off, reaches a data entry, whose RVA then becomes 0x10, outside the section.
         const uint32_t typeDir = root + (LoadLe32(&f[root + 20]) & 0x7FFFFFFF);
         const uint32_t nameDir = root + (LoadLe32(&f[typeDir + 20]) & 0x7FFFFFFF);
         const uint32_t entry = root + LoadLe32(&f[nameDir + 20]);
         StoreLe32(&f[entry], 0x10);
       },
       "outside the resource section"},
  };
  const Bytes stub = Stub();
  const PeImage image = ParsePeImage(stub);
  for (const Mutation& mutation : cases) {
    SCOPED_TRACE(mutation.name);
    Bytes file = stub;
    mutation.apply(file, image);
    try {
      ParsePeImage(file);
      ADD_FAILURE() << "accepted";
    } catch (const PeError& error) {
      EXPECT_NE(std::string(error.what()).find(mutation.error), std::string::npos) << error.what();
    }
  }
}

}  // namespace
