// Inspection of patches and packed installers: what is listed, and the first
// fault named with its offset. Fixtures come from the patch writer and the
// packer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "builder/format/delta_output.h"
#include "builder/format/delta_writer.h"
#include "builder/format/payload_writer.h"
#include "builder/format/patch_writer.h"
#include "builder/pack.h"
#include "builder/pack_inspect.h"
#include "builder/pack_stub.h"
#include "builder/printable.h"
#include "patch/crc32.h"
#include "patch/records.h"
#include "tests/support/simple_delta.h"
#include "tests/support/zlib_bomb.h"

namespace {

// Wraps the vector without copying; its size is cast to 32 bits.
ByteView View(const Bytes& bytes) { return ByteView{bytes.data(), uint32_t(bytes.size())}; }

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

const Bytes kOld = Text("old contents of the program, and more old contents");
// kNew is kOld with its first word changed and one byte added, so the delta has both changed and
// shared content to carry.
const Bytes kNew = Text("new contents of the program, and more old contents!");

// Sets text keys 0, 13 and 5, then adds the entry "013", which gives key 13 a second time. It then
// adds three records: a delta for app.exe with NoCreate and Nt flags, a full app.exe, and an
// optional readme.txt.
PatchFile SamplePatch() {
  PatchFile patch;
  patch.SetText(0, "Product");
  patch.SetText(13, "first");
  patch.SetText(5, "%s %s");
  patch.entries.push_back({"013", "Updating %s"});
  patch.records.push_back(DeltaRecord("app.exe", kOld, SimpleDelta(kOld, kNew), FlagNoCreate | PlatformNt));
  patch.records.push_back(FullRecord("app.exe", kNew));
  patch.records.push_back(FullRecord("readme.txt", Text("read me\n"), FlagOptional));
  return patch;
}

TEST(InspectPatch, ListsTextsByKeyAndEveryRecord) {
  const Bytes bytes = WritePatch(SamplePatch());
  const PatchInspection result = InspectPatch(View(bytes));
  ASSERT_FALSE(result.fault) << result.fault->Describe();
  EXPECT_TRUE(result.warnings.empty());

  // Four texts: the three from SetText and the entry "013", listed in the order they are written.
  ASSERT_EQ(result.texts.size(), 4u);
  EXPECT_EQ(result.texts[0].key, 0);
  EXPECT_EQ(result.texts[0].offset, 0u);
  EXPECT_EQ(result.texts[0].text, Text("Product"));
  EXPECT_EQ(result.texts[1].offset, 10u);  // after "0:Product\0"
  EXPECT_EQ(result.texts[1].key, 13);
  EXPECT_FALSE(result.texts[1].inEffect);  // "013" later gives key 13 again
  EXPECT_EQ(result.texts[3].key, 13);
  EXPECT_TRUE(result.texts[3].inEffect);
  EXPECT_EQ(result.texts[3].text, Text("Updating %s"));

  // The sum of the text entries as written: "0:Product\0" is 10 bytes, "13:first\0" is 9, "5:%s
  // %s\0" is 8 and "013:Updating %s\0" is 16. "DIF0" starts at 43, and records start 4 bytes later
  // at 47.
  const uint32_t magic = 10 + 9 + 8 + 16;
  EXPECT_EQ(result.recordsOffset, magic + 4);
  ASSERT_EQ(result.records.size(), 3u);
  const InspectedRecord& delta = result.records[0];
  EXPECT_EQ(delta.offset, magic + 4);
  EXPECT_EQ(delta.name, "app.exe");
  EXPECT_TRUE(delta.delta);
  EXPECT_EQ(delta.flags, FlagNoCreate | PlatformNt);
  EXPECT_EQ(delta.oldSize, kOld.size());
  EXPECT_EQ(delta.oldCrc, Crc32(kOld.data(), uint32_t(kOld.size())));
  EXPECT_EQ(delta.newCrc, Crc32(kNew.data(), uint32_t(kNew.size())));
  const InspectedRecord& full = result.records[1];
  EXPECT_FALSE(full.delta);
  EXPECT_EQ(full.bodySize, kNew.size());
  EXPECT_EQ(full.oldSize, 0u);
  EXPECT_EQ(result.records[2].flags, FlagOptional);
  // A full record is 24 bytes before its name, then "app.exe\0" (8 bytes), then its body, so the
  // next record starts right after these.
  EXPECT_EQ(result.records[2].offset, full.offset + 24 + 8 + kNew.size());
}

// Builds the bytes only when the loop runs. `offset` is where the fault must be named, and
// `message` is a part of its text.
struct FaultCase {
  const char* name;
  std::function<Bytes()> build;
  uint32_t offset;
  const char* message;
};

Bytes WithRecord(const PatchRecord& record) {
  PatchFile patch;
  patch.SetText(0, "P");  // "0:P\0DIF0": records begin at 8
  patch.records.push_back(record);
  return WritePatch(patch);
}

// Key faults are named at the start of their text entry: 4, after "0:a\0" or "1:a\0". Faults in
// the digits are named at 0, magic faults at 4, and record faults at the record's start, 8.
TEST(InspectPatch, NamesTheFirstFaultAndItsOffset) {
  const std::vector<FaultCase> cases = {
      {"key above 49", [] { PatchFile p; p.SetText(0, "a"); p.SetText(50, "b");
                            p.records.push_back(FullRecord("f", Text("x"))); return WritePatch(p); },
       4, "key 50 is above 49"},
      {"key of many digits", [] { return Text(std::string("1:a") + '\0' + "0000000000099:b"); },
       4, "key 0000000000099 is above 49"},
      {"digits without ':'", [] { return Text("12x"); }, 0, "not followed by ':'"},
      {"digits to the end", [] { return Text("12"); }, 0, "run to the end"},
      {"text to the end", [] { return Text("7:abc"); }, 0, "text of key 7 runs to the end"},
      {"no magic", [] { PatchFile p; p.SetText(1, "v"); p.magic = false;
                        p.records.push_back(FullRecord("f", Text("x"))); return WritePatch(p); },
       4, "no \"DIF0\""},
      {"magic ends the file", [] { return Text(std::string("1:v") + '\0' + "DIF0"); }, 4,
       "no file records"},
      {"record length past the end",
       [] { PatchRecord r = FullRecord("f.txt", Text("abc")); r.recordLength = 1000; return WithRecord(r); },
       8, "runs past the end of the file"},
      {"record length too small",
       [] { PatchRecord r = FullRecord("f.txt", Text("abc")); r.recordLength = 20; return WithRecord(r); },
       8, "too small"},
      {"content differs from newCrc",
       [] { PatchRecord r = FullRecord("f.txt", Text("abc")); r.newCrc ^= 1; return WithRecord(r); },
       8, "content of 'f.txt' has CRC"},
      {"delta header outside its body",
       [] { PatchRecord r = DeltaRecord("f", kOld, SimpleDelta(kOld, kNew)); r.body.resize(20);
            // Cutting the body to 20 bytes leaves the delta's header no room inside it.
            return WithRecord(r); },
       8, "delta header of 'f'"},
      {"record name leaving its folder",
       [] { PatchRecord r = FullRecord("..\\f.txt", Text("abc")); r.allowUnsafeName = true;
            // allowUnsafeName lets this name reach the file, so that inspection is the step that
            // refuses it.
            return WithRecord(r); },
       8, "record name '..\\f.txt' is refused"},
      {"removal record whose CRCs differ",
       [] { PatchRecord r = RemovalRecord("gone.dll", 5, 0x10); r.newCrc = 0x11; return WithRecord(r); },
       8, "removal record 'gone.dll' does not keep the removal layout"},
      {"second record cut short",
       [] { Bytes b = WithRecord(FullRecord("f.txt", Text("abc"))); b.insert(b.end(), {9, 0}); return b; },
       8 + 24 + 6 + 3, "record cut short"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = c.build();
    const PatchInspection result = InspectPatch(View(bytes));
    ASSERT_TRUE(result.fault);
    EXPECT_EQ(result.fault->offset, c.offset);
    EXPECT_NE(result.fault->message.find(c.message), std::string::npos) << result.fault->message;
  }
}

TEST(InspectPatch, ShowsARemovalRecordAsTheContentItRemoves) {
  const Bytes bytes = WithRecord(RemovalRecord("share\\old.dll", 1234, 0xCAFEF00D));
  const PatchInspection result = InspectPatch(View(bytes));
  EXPECT_FALSE(result.fault) << result.fault->Describe();
  ASSERT_EQ(result.records.size(), 1u);
  const InspectedRecord& record = result.records[0];
  // A removal record is listed as kind "remove", not as a delta, and carries the size and CRC of
  // the content it removes.
  EXPECT_STREQ(RecordKind(record), "remove");
  EXPECT_TRUE(record.removal);
  EXPECT_FALSE(record.delta);
  EXPECT_EQ(record.removedSize, 1234u);
  EXPECT_EQ(record.oldCrc, 0xCAFEF00Du);
  EXPECT_TRUE(result.warnings.empty());
}

TEST(InspectPatch, WarnsAboutAScatteredGroup) {
  PatchFile patch;
  patch.records.push_back(FullRecord("A.exe", Text("1")));
  patch.records.push_back(FullRecord("b.exe", Text("2")));
  // "A.exe" and "a.EXE" differ only in case and are split by another record. This gives one
  // warning about a second group, not a fault.
  patch.records.push_back(FullRecord("a.EXE", Text("3")));
  const Bytes bytes = WritePatch(patch);
  const PatchInspection result = InspectPatch(View(bytes));
  EXPECT_FALSE(result.fault);
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_NE(result.warnings[0].find("second group"), std::string::npos);
}

TEST(InspectPatch, WarnsAboutAPresetLogTheInstallerRefuses) {
  const struct {
    // Each preset is written as its own key-39 entry, so the loop below keeps them all in order.
    std::vector<std::string> presets;  // key 39 as written, in order: the last is in effect
    const char* warning;               // a part of it, or null for none
  } cases[] = {
      {{"%TEMP%\\update.log"}, nullptr},
      {{"..\\..\\x.log"}, "the preset log (key 39) '..\\..\\x.log' is refused by the installer: a '.' or '..'"},
      {{"\\\\server\\share\\x.log"}, "a network or device path"},
      {{"name.bat:s.log"}, "':' (a drive letter or a stream)"},
      {{"..\\x.log", "update.log"}, nullptr},  // replaced by a later entry
      {{""}, nullptr},                         // no preset
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.presets.back());
    PatchFile patch;
    for (const std::string& preset : c.presets) patch.entries.push_back({"39", preset});
    patch.records.push_back(FullRecord("a.exe", Text("1")));
    const Bytes bytes = WritePatch(patch);
    const PatchInspection result = InspectPatch(View(bytes));
    EXPECT_FALSE(result.fault);
    if (!c.warning) {
      // gtest evaluates the streamed message only on failure, and on failure the list is not
      // empty, so indexing [0] is in range.
      EXPECT_TRUE(result.warnings.empty()) << result.warnings[0];
    } else {
      ASSERT_EQ(result.warnings.size(), 1u);
      EXPECT_NE(result.warnings[0].find(c.warning), std::string::npos) << result.warnings[0];
    }
  }
}

Bytes Stub() {
  const ByteView stub = EmbeddedStub();
  return Bytes(stub.data, stub.data + stub.size);
}

// The switch text defaults to none, and the packer's warnings are dropped.
Bytes Packed(const Bytes& payload, const std::string& switches = "") {
  std::vector<std::string> warnings;
  return PackInstaller(Stub(), payload, switches, warnings);
}

TEST(InspectInstaller, ListsSwitchesEntriesAndThePatch) {
  if (EmbeddedStub().size == 0) GTEST_SKIP() << "installer program not built";
  const Bytes patch = WritePatch(SamplePatch());
  const Bytes program = Text("MZ a program to run afterwards");
  const Bytes installer =
      Packed(BuildPayload({{"u.dif", patch}, {"after.exe", program}}, CompressionOptions{0}), " /s");
  const InstallerInspection result = InspectInstaller(installer);
  ASSERT_FALSE(result.fault) << result.fault->Describe();
  EXPECT_TRUE(result.checksumMatches);
  EXPECT_EQ(result.switches, " /s");
  ASSERT_EQ(result.entries.size(), 3u);
  EXPECT_EQ(result.entries[0].name, "arg00");
  EXPECT_EQ(result.entries[0].compressedSize, 0u);
  // The dummy entry comes first and is stored with no bytes, so it has no inflated size.
  EXPECT_FALSE(result.entries[0].inflatedSize);
  EXPECT_EQ(result.entries[1].inflatedSize, patch.size());
  EXPECT_EQ(result.entries[2].inflatedSize, program.size());
  // The entry taken as the patch is "u.dif", and it is parsed down to its three records.
  EXPECT_EQ(result.patchName, "u.dif");
  ASSERT_TRUE(result.patch);
  EXPECT_EQ(result.patch->records.size(), 3u);
}

TEST(InspectInstaller, NamesFaultsOfTheProgramThePayloadAndThePatch) {
  if (EmbeddedStub().size == 0) GTEST_SKIP() << "installer program not built";
  const Bytes goodPayload = BuildPayload({{"u.dif", WritePatch(SamplePatch())}}, CompressionOptions{0});
  // "51:x\0" is a text entry whose key is above 49.
  Bytes badPatch = Text("51:x");
  badPatch.push_back(0);
  Bytes lengthPastEnd;
  AppendRawPayloadEntry(lengthPastEnd, "arg00", {});
  AppendRawPayloadEntry(lengthPastEnd, "u.dif", CompressZlib(Text("DIF0x")));
  // The second entry starts at 6 ("arg00\0") + 4 (its length word) = 10, and its own length word
  // sits after "u.dif\0" at 16. Adding one makes the entry run 1 byte past the end, named at the
  // entry's start, 10.
  StoreLe32(&lengthPastEnd[6 + 4 + 6], LoadLe32(&lengthPastEnd[6 + 4 + 6]) + 1);
  Bytes damagedStream;
  AppendRawPayloadEntry(damagedStream, "arg00", {});
  // A zlib header followed by bytes that inflate refuses.
  AppendRawPayloadEntry(damagedStream, "u.dif", Bytes{0x78, 0xDA, 0xFF, 0xFF});

  struct Case {
    const char* name;
    Bytes installer;
    const char* where;
    uint32_t offset;
    const char* message;
  };
  Bytes oddSize = Packed(goodPayload);
  // Two bytes break the size's multiple of 4. The fault is named at the new end of the file.
  oddSize.insert(oddSize.end(), {0, 0});
  Bytes badSwitches = Packed(goodPayload);
  // Overwrites the start of the switch area so its text begins with '/' instead of a space.
  badSwitches[kSwitchAreaOffset] = '/';
  badSwitches[kSwitchAreaOffset + 1] = 's';
  const std::vector<Case> cases = {
      {"size not a multiple of 4", oddSize, "program", uint32_t(oddSize.size()), "multiple of 4"},
      {"switches without a space", badSwitches, "program", kSwitchAreaOffset, "begin with a space"},
      {"no payload", Stub(), "program", 0, "no payload"},
      {"length past the end", Packed(lengthPastEnd), "payload", 6 + 4, "runs 1 bytes past"},
      {"damaged stream", Packed(damagedStream), "payload", 6 + 4, "entry 'u.dif'"},
      {"dummy entry only", Packed(Bytes{'a', 'r', 'g', '0', '0', 0, 0, 0, 0, 0}), "payload", 0, "no patch"},
      {"faulty patch", Packed(BuildPayload({{"u.dif", badPatch}}, CompressionOptions{0})), "patch u.dif", 0,
       "key 51 is above 49"},
      {"not a program", Text("MZ"), "program", 0, "no MZ header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InstallerInspection result = InspectInstaller(c.installer);
    ASSERT_TRUE(result.fault);
    // `where` tells which layer holds the fault: the program, the payload, or the named patch.
    EXPECT_EQ(result.fault->where, c.where);
    EXPECT_EQ(result.fault->offset, c.offset);
    EXPECT_NE(result.fault->message.find(c.message), std::string::npos) << result.fault->message;
  }
}

TEST(InspectText, DecodesTheCodePageAndEscapesWhatDoesNotConvert) {
  EXPECT_EQ(DecodeText("\x83\x65\x83\x58\x83\x67", 932), "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88");  // テスト
  EXPECT_EQ(DecodeText("caf\xe9", 1252), "caf\xc3\xa9");
  // A byte the code page cannot convert is shown as a \x escape, while the bytes around it pass
  // through.
  EXPECT_EQ(DecodeText("a\x80" "b", 932), "a\\x80b");
  // Code page 0 passes the text through unchanged; an unknown page throws.
  EXPECT_EQ(DecodeText("plain", 0), "plain");
  EXPECT_THROW(DecodeText("x", 99999), std::runtime_error);
  EXPECT_STREQ(TextRoleSummary(5), "caption format (product, new version)");
  EXPECT_STREQ(TextRoleSummary(19), "another update is running, Retry or Cancel (product)");
  // A key above 49 has no role, so its summary is empty.
  EXPECT_STREQ(TextRoleSummary(50), "");
}

// The limits of the installer bound what inspection makes: a patch entry that
// inflates past the installer's limit for its patch, and a delta that decodes
// past its limit for one file, are faults named with the limit and the offset,
// found before any of it is made.
TEST(InspectInstaller, NamesTheLimitsThatAPatchBreaks) {
  if (EmbeddedStub().size == 0) GTEST_SKIP() << "installer program not built";
  Bytes bomb;
  AppendRawPayloadEntry(bomb, "arg00", {});
  // Per the payload tests, this stream inflates to 4 GiB of zeros, far past the 536870912-byte
  // limit for the patch.
  AppendRawPayloadEntry(bomb, "u.dif", ZerosStream(4096));
  const InstallerInspection inflated = InspectInstaller(Packed(bomb));
  ASSERT_TRUE(inflated.fault);
  EXPECT_EQ(inflated.fault->where, "payload");
  EXPECT_EQ(inflated.fault->offset, 6u + 4u);
  EXPECT_NE(inflated.fault->message.find("entry 'u.dif': zlib stream inflates to more than "
                                         "536870912 bytes (512.0 MiB) (past byte "),
            std::string::npos)
      << inflated.fault->message;
  EXPECT_NE(inflated.fault->message.find("the installer's limit for its patch"), std::string::npos);
  // The fault is found before the entry is made, so the entry has no inflated size.
  EXPECT_FALSE(inflated.entries[1].inflatedSize);

  // A copy of the whole old file, 5,000 times over: 20 GB from a few bytes.
  const Bytes old(4 << 20, 'o');
  DeltaEncoder encoder;
  encoder.CopyBlock(uint32_t(old.size()), 0, {});
  // After the first block, each block is given minus the file's size, so that every block again
  // covers the whole old file.
  for (int i = 1; i < 5000; ++i) encoder.CopyBlock(uint32_t(old.size()), -int32_t(old.size()), {});
  PatchFile patch = SamplePatch();
  // Built by hand so that its body is the encoder's output. Only the name, old size and old CRC
  // are set beside it.
  PatchRecord record;
  record.name = "big.dll";
  record.oldSize = uint32_t(old.size());
  record.oldCrc = Crc32(old.data(), record.oldSize);
  record.body = encoder.Finish();
  patch.records.push_back(record);
  const Bytes file = WritePatch(patch);
  const PatchInspection decoded = InspectPatch(View(file));
  ASSERT_TRUE(decoded.fault);
  const InspectedRecord& big = decoded.records.back();
  // The fault is named at the record's own offset, and its message gives the made size and the
  // one-file limit.
  EXPECT_EQ(decoded.fault->offset, big.offset);
  EXPECT_EQ(decoded.fault->message,
            "delta of 'big.dll' makes a file of 20971520000 bytes (20000.0 MiB), more than the "
            "installer's limit for one file, 536870912 bytes (512.0 MiB), which it maps whole");
  bool complete = true;
  const uint64_t limit = uint64_t(10) << 20;
  // Decoding stops at 10 MiB: two whole 4 MiB blocks (8 MiB) fit, and a third would reach 12 MiB.
  // So `complete` is false and the output holds at least 8 MiB.
  const Bytes made = DecodeDelta(View(encoder.Finish()), View(old), &complete, limit);
  EXPECT_FALSE(complete);
  EXPECT_LE(made.size(), limit);
  EXPECT_GE(made.size(), 2 * old.size());  // at least the whole blocks within the limit
  // The bound comes from the codes alone, without decoding: 5000 × 4194304.
  EXPECT_EQ(DeltaOutputBound(View(encoder.Finish())), uint64_t(5000) * old.size());
}

TEST(InspectText, EscapesControlCharactersForATerminal) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"plain text, 100%", "plain text, 100%"},
      {"line\rvalid", "line\\x0Dvalid"},
      {"\x1B[2K\x1B]0;title\x07", "\\x1B[2K\\x1B]0;title\\x07"},
      {"tab\tand\nbreak", "tab\\x09and\\x0Abreak"},
      {"del\x7F", "del\\x7F"},
      {"csi \xC2\x9B and next line \xC2\x85", "csi \\u009B and next line \\u0085"},
      {"\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88 caf\xC3\xA9", "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88 caf\xC3\xA9"},
      {"lone \x9B, cut \xE3\x83, overlong \xC0\xAF", "lone \\x9B, cut \\xE3\\x83, overlong \\xC0\\xAF"},
  };
  for (const auto& c : cases) EXPECT_EQ(Printable(c.text), c.shown) << c.text;
  // The string is given its length, 10, so the NUL stays inside it.
  EXPECT_EQ(Printable(std::string("nul\0inside", 10)), "nul\\x00inside");
}

}  // namespace
