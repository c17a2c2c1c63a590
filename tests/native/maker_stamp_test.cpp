// The record of the tool's build in the installers it packs: written by the
// packer, read back through the resource section, reported by inspection, and
// a record that is not one the tool writes named without failing the installer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builder/format/patch_writer.h"
#include "builder/maker_stamp.h"
#include "builder/pack.h"
#include "builder/pack_inspect.h"
#include "builder/pack_stub.h"
#include "builder/pe_image.h"

namespace {

// The resource section is built at this address and parsed back at the same address, so offsets
// inside the section agree both ways.
constexpr uint32_t kSectionRva = 0x6000;

// Copies the embedded installer program into owned bytes. When the program was not built its size
// is 0, and the tests that need it skip.
Bytes Stub() {
  const ByteView stub = EmbeddedStub();
  return Bytes(stub.data, stub.data + stub.size);
}

// Packs the program with a payload holding one patch, "u.dif", which has a single full record. The
// switch text is empty and the packer's warnings are dropped.
Bytes PackedInstaller() {
  std::vector<std::string> warnings;
  PatchFile patch;
  patch.records.push_back(FullRecord("readme.txt", Bytes{'r'}));
  return PackInstaller(Stub(), BuildPayload({{"u.dif", WritePatch(patch)}}, CompressionOptions{0}), "", warnings);
}

// `resources` through a resource section and back, as an installer holds them.
ResourceTree Reparsed(const ResourceTree& resources) {
  const Bytes section = BuildResourceSection(resources, kSectionRva);
  return ParseResourceTree(ByteView{section.data(), uint32_t(section.size())}, kSectionRva, 0);
}

// Puts `text` under the name SELFPATCH, id 1, neutral language. This is the place the stamp is
// read from, so each test can hand ReadMakerStamp any text it likes.
ResourceTree WithStampText(const std::string& text) {
  ResourceTree resources;
  resources[ResourceKey::Name(u"SELFPATCH")][ResourceKey::Id(1)][ResourceKey::Id(kLangNeutral)] =
      ResourceData{Bytes(text.begin(), text.end()), 0};
  return resources;
}

TEST(MakerStamp, ThisBuildNamesItsReleaseAndCommit) {
  const ToolVersion& version = ThisToolVersion();
  EXPECT_FALSE(version.release.empty());
  EXPECT_FALSE(version.commit.empty());
  // The description has the form "selfpatch <release> (commit <commit>)", with both parts taken
  // from the same version.
  EXPECT_EQ(DescribeToolVersion(version), "selfpatch " + version.release + " (commit " + version.commit + ")");
}

TEST(MakerStamp, ReadsBackThroughTheResourceSection) {
  // The commit carries a "-dirty" suffix, and the round trip must keep it exactly.
  const ToolVersion maker{"2.3.4", "0123456789abcdef0123456789abcdef01234567-dirty"};
  ResourceTree resources;
  // An RCDATA entry is put in first, so the stamp is added to a tree that already holds another
  // resource, as in an installer.
  resources[ResourceKey::Id(kRtRcdata)][ResourceKey::Id(100)][ResourceKey::Id(kLangNeutral)] = {Bytes{1}, 0};
  StampMaker(resources, maker);
  EXPECT_EQ(ReadMakerStamp(Reparsed(resources)), maker);

  StampMaker(resources, ThisToolVersion());  // packing again records the later tool only
  EXPECT_EQ(ReadMakerStamp(Reparsed(resources)), ThisToolVersion());
  // After two stamps the SELFPATCH name still holds one id, so the second stamp replaced the first
  // instead of adding beside it.
  EXPECT_EQ(resources[ResourceKey::Name(u"SELFPATCH")].size(), 1u);
}

TEST(MakerStamp, NoRecordReadsAsNone) {
  // An empty tree reads as an empty optional, not as a fault.
  EXPECT_FALSE(ReadMakerStamp(ResourceTree{}));
  ResourceTree otherName = WithStampText("selfpatch 1.0.0 abc");
  otherName[ResourceKey::Name(u"SELFPATCH")][ResourceKey::Id(2)] =
      otherName[ResourceKey::Name(u"SELFPATCH")][ResourceKey::Id(1)];
  // The record moves from id 1 to id 2. A SELFPATCH record under any other id is not the stamp, so
  // it reads as none.
  otherName[ResourceKey::Name(u"SELFPATCH")].erase(ResourceKey::Id(1));
  EXPECT_FALSE(ReadMakerStamp(otherName));
}

TEST(MakerStamp, RefusesARecordTheToolDoesNotWrite) {
  // Each text breaks the form "selfpatch <release> <commit>" in one way: a missing field, another
  // tool word, an empty release, a trailing space, an extra field, a tab, non-ASCII bytes, an
  // embedded NUL (kept by giving the string's length, 19), or a commit of 241 characters.
  for (const std::string& text : std::vector<std::string>{"", "selfpatch", "selfpatch 1.0.0", "otherpatch 1.0.0 abc", "selfpatch  abc",
                                 "selfpatch 1.0.0 ", "selfpatch 1.0.0 abc def", "selfpatch 1.0.0 ab\tc",
                                 "selfpatch 1.0.0 \xC3\xA9", std::string("selfpatch 1.0.0 a\0b", 19),
                                 "selfpatch 1.0.0 " + std::string(241, 'a')}) {
    SCOPED_TRACE(text);
    // Read directly, a bad record throws PeError. Inspection instead turns the same fault into a
    // warning, as the last test shows.
    EXPECT_THROW(ReadMakerStamp(WithStampText(text)), PeError);
  }
  // A commit of 240 characters is read and one of 241 is refused, so the length bound falls
  // exactly between them.
  EXPECT_TRUE(ReadMakerStamp(WithStampText("selfpatch 1.0.0 " + std::string(240, 'a'))));
}

TEST(MakerStamp, PackedInstallerNamesThisBuildAndTheBareProgramNone) {
  if (EmbeddedStub().size == 0) GTEST_SKIP() << "installer program not built";
  const InstallerInspection packed = InspectInstaller(PackedInstaller());
  // Packing stamps the installer with this build's version and produces no warnings.
  EXPECT_EQ(packed.maker, ThisToolVersion());
  EXPECT_TRUE(packed.warnings.empty());

  const InstallerInspection bare = InspectInstaller(Stub());
  // The bare program carries no stamp: the maker is empty, and no fault is raised.
  EXPECT_FALSE(bare.maker);
}

TEST(MakerStamp, DamagedRecordIsAWarningNotAFault) {
  if (EmbeddedStub().size == 0) GTEST_SKIP() << "installer program not built";
  InstallerContents contents = ReadInstaller(PackedInstaller());
  ResourceTree resources = contents.image.resources;
  // The stamp is replaced by the single byte 'x', which fits none of the forms the reader accepts.
  resources[ResourceKey::Name(u"SELFPATCH")][ResourceKey::Id(1)][ResourceKey::Id(kLangNeutral)].bytes = {'x'};
  // The payload goes back into the tree under RCDATA id 100 before the image is rebuilt.
  resources[ResourceKey::Id(kRtRcdata)][ResourceKey::Id(100)][ResourceKey::Id(kLangNeutral)] = {contents.payload, 0};
  std::vector<std::string> warnings;
  Bytes installer = RebuildPeImage(contents.image, resources, warnings);
  // Recomputes the header checksum over the rebuilt bytes, so the file still carries a correct
  // checksum after the edit.
  UpdatePeChecksum(installer, contents.image.checksumOffset);

  const InstallerInspection result = InspectInstaller(installer);
  // The damaged stamp does not become a fault. The maker reads as none, and exactly one warning
  // mentions "maker record".
  EXPECT_FALSE(result.fault) << result.fault->Describe();
  EXPECT_FALSE(result.maker);
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_NE(result.warnings[0].find("maker record"), std::string::npos) << result.warnings[0];
}

}  // namespace
