// Dry runs of patches over old folders: the record the installer would apply
// to each folder's copy, the chain it follows, and the verdict, with patches
// from the writers and folders in the test's temporary directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "builder/format/delta_writer.h"
#include "builder/format/patch_writer.h"
#include "builder/hex.h"
#include "builder/pack.h"
#include "builder/pack_stub.h"
#include "builder/verify.h"
#include "patch/crc32.h"
#include "patch/records.h"
#include "patch/text_keys.h"
#include "tests/support/simple_delta.h"

namespace {

namespace fs = std::filesystem;

// Copies each character of the string into a byte buffer, with no terminator added. The file
// contents, the texts and the raw "DIF0" patch below are all built this way.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }
// The CRC that the cases compare with row.resultCrc and row.expectedCrc. The size is narrowed to
// 32 bits because Crc32 takes it that way.
uint32_t CrcOf(const Bytes& bytes) { return Crc32(bytes.data(), uint32_t(bytes.size())); }

// Three versions of a program: each a few bytes changed and some added.
const Bytes kV1 = Text("MZ program version one; code code code code; data data data data; end");
// Differs from kV1 in a few bytes, with two bytes added. So the deltas kV1 -> kV2 and kV2 -> kV3
// are distinct records, and each version has its own CRC for a record to match.
const Bytes kV2 = Text("MZ program version two; code code CODE code; data data data data; end!!");
const Bytes kV3 = Text("MZ program version 3.0; code code CODE code; data DATA data data; the end!!");
// Matches no record's old content in any case. It drives the "unknown version" path, and the
// "full" path where a full record exists.
const Bytes kOther = Text("MZ a build nobody released");

// A delta record for `name` whose old content is `from` and whose patch bytes SimpleDelta makes
// toward `to`. `flags` is passed through unchanged, e.g. FlagOptional, FlagNoCreate, Platform9x or
// PlatformNt.
PatchRecord Delta(const std::string& name, const Bytes& from, const Bytes& to, uint32_t flags = 0) {
  return DeltaRecord(name, from, SimpleDelta(from, to), flags);
}

// app.exe 1 -> 2 -> 3 by deltas, and its full content.
std::vector<PatchRecord> ChainGroup(const std::string& name = "app.exe", uint32_t flags = 0) {
  // The order is what the cases rely on: delta 1->2 first, then 2->3, then the full content of
  // version 3. Only the first record carries `flags`, so FlagNoCreate or a platform flag sits on
  // the record that begins the group.
  return {Delta(name, kV1, kV2, flags), Delta(name, kV2, kV3), FullRecord(name, kV3)};
}

// A patch with the texts that decide what the installer counts: a missing
// file is reported (and counted) unless `fileNotFound` is empty.
Bytes Patch(const std::vector<PatchRecord>& records, const char* fileNotFound = "%s was not found") {
  // Key 0 is set to "Sample". The other keys give the texts of the questions and reports that the
  // exit-code cases answer or look for.
  PatchFile patch;
  patch.SetText(0, "Sample");
  // An empty `fileNotFound` is stored as it is. The silent case "an empty message lets it pass"
  // expects exit code 0 instead of 107 from this alone.
  patch.SetText(int(TextKey::FileNotFound), fileNotFound);
  patch.SetText(int(TextKey::FoundUpdateHere), "%s found in %s: update it?");
  patch.SetText(int(TextKey::FoundOtherVersion), "%s of another version in %s: search on?");
  patch.SetText(int(TextKey::DriveScanSlow), "look for %s on every drive?");
  patch.records = records;
  return WritePatch(patch);
}

// A fresh folder below the test's temporary directory holding `files`
// (relative paths with '/'; a path ending in '/' makes only a folder).
fs::path Folder(const std::string& name, const std::map<std::string, Bytes>& files) {
  // Every call with the same `name` gives the same path. The remove_all below wipes what an
  // earlier case left, so each case sees only its own files.
  const fs::path folder = fs::path(::testing::TempDir()) / "verify" / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const auto& [path, content] : files) {
    const fs::path file = folder / path;
    // Parents are made first, so "sub/app.exe" or "share/old/plugin.dll" get their folders. For
    // "lib/" the parent path is folder/lib itself, so the folder exists before the skip below.
    fs::create_directories(file.parent_path());
    // A key ending in '/' has made its folder in the step above and is given no file.
    if (path.back() == '/') continue;
    // Binary mode keeps the bytes exactly as given, so the CRC the cases expect is the CRC of what
    // is on disk.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                                std::streamsize(content.size()));
  }
  return folder;
}

// Runs with the default options, one folder per entry. It is used where only the rows and
// report.ok are checked.
VerifyReport Verify(const Bytes& patch, const std::vector<fs::path>& folders) {
  return VerifyPatch(ByteView{patch.data(), uint32_t(patch.size())}, folders);
}

// One folder, one patch and one expected row. `resultCrc` is 0 where the cases expect no file
// after the run. An empty `detail` matches any detail, since find("") returns 0.
struct FolderCase {
  const char* name;
  std::vector<PatchRecord> records;
  std::map<std::string, Bytes> files;
  const char* action;
  bool ok;
  uint32_t resultCrc;
  std::string detail;  // a part of the row's detail
};

// Each case has one folder and records of one name, so one row is expected. The same "case" folder
// is rebuilt every time.
TEST(VerifyPatch, DecidesAsTheInstallerForEachFolder) {
  const std::vector<FolderCase> cases = {
      {"version 1 chains to 3", ChainGroup(), {{"app.exe", kV1}}, "chain", true, CrcOf(kV3),
       "delta"},
      {"version 2 takes one delta", ChainGroup(), {{"app.exe", kV2}}, "delta", true, CrcOf(kV3), ""},
      {"version 3 is already new", ChainGroup(), {{"app.exe", kV3}}, "already new", true, CrcOf(kV3), ""},
      {"another build gets the full content", ChainGroup(), {{"app.exe", kOther}}, "full", true, CrcOf(kV3),
       "full"},
      {"a missing file is created", ChainGroup(), {}, "created", true, CrcOf(kV3), ""},
      {"names compare without case", ChainGroup("App.EXE"), {{"aPP.exe", kV1}}, "chain", true, CrcOf(kV3), ""},
      {"a file in a subfolder is created there", {FullRecord("lib\\core.dll", kV3)}, {{"lib/", {}}}, "created",
       true, CrcOf(kV3), ""},
      {"a missing subfolder is made with the file", {FullRecord("lib\\core.dll", kV3)}, {}, "created", true,
       CrcOf(kV3), ""},
      {"deltas only: another build", {Delta("app.exe", kV1, kV2), Delta("app.exe", kV2, kV3)},
       {{"app.exe", kOther}}, "unknown version", false, CrcOf(kOther), "other_version"},
      {"deltas only: missing", {Delta("app.exe", kV1, kV2), Delta("app.exe", kV2, kV3)}, {}, "missing", false, 0,
       "file_not_found"},
      {"optional and missing", {Delta("app.exe", kV1, kV2, FlagOptional)}, {}, "missing (optional)", true, 0, ""},
      // The installer reports a missing no-create file and counts it, in a
      // silent run too.
      {"no-create and missing", ChainGroup("app.exe", FlagNoCreate), {}, "missing (no-create)", false, 0,
       "file_not_found"},
      {"an exact match that does not reach the new version", {Delta("app.exe", kV1, kV2), FullRecord("app.exe", kV3)},
       {{"app.exe", kV1}}, "delta", false, CrcOf(kV2), "ends before the new version"},
      {"a 9x-only record does not begin the group",
       {FullRecord("app.exe", kV3, Platform9x), Delta("app.exe", kV2, kV3)}, {{"app.exe", kOther}},
       "unknown version", false, CrcOf(kOther), ""},
      {"a 9x-only record inside a group counts",
       {Delta("app.exe", kV2, kV3), FullRecord("app.exe", kV3, Platform9x)}, {{"app.exe", kOther}}, "full", true,
       CrcOf(kV3), ""},
      {"an NT-only record begins it", {Delta("app.exe", kV2, kV3, PlatformNt)}, {{"app.exe", kV2}}, "delta", true,
       CrcOf(kV3), ""},
      // The chain goes on with the first delta from the version made, in the
      // group's order, even one before the record chosen.
      {"the first delta from a version continues the chain",
       {Delta("app.exe", kV2, kV3), Delta("app.exe", kV1, kV2), Delta("app.exe", kV2, kOther), FullRecord("app.exe", kV3)},
       {{"app.exe", kV1}}, "chain", true, CrcOf(kV3), "-> " + Hex8(CrcOf(kV3))},
      {"a chain written backwards", {Delta("app.exe", kV2, kV3), Delta("app.exe", kV1, kV2)}, {{"app.exe", kV1}},
       "chain", true, CrcOf(kV3), ""},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = Folder("case", c.files);
    // Patch() is called with its default not-found text, so a missing file counts as a failure
    // unless it is optional.
    const VerifyReport report = Verify(Patch(c.records), {folder});
    ASSERT_EQ(report.rows.size(), 1u);
    const VerifyRow& row = report.rows[0];
    EXPECT_EQ(row.action, c.action);
    EXPECT_EQ(row.ok, c.ok) << row.detail;
    // With a single row, the whole report's verdict is expected to equal that row's.
    EXPECT_EQ(report.ok, c.ok);
    EXPECT_EQ(row.resultCrc, c.resultCrc);
    // The row names the folder it judged by the same string that fs::path::string gives here.
    EXPECT_EQ(row.oldFolder, folder.string());
    // `detail` holds the reason code or a part of the chain text. For example, "-> " plus Hex8 of
    // kV3's CRC shows the chain ended at version 3.
    EXPECT_NE(row.detail.find(c.detail), std::string::npos) << row.detail;
  }
}

// A link below the product folder (a folder or a file) is never written
// through: the installer reports the file and counts it, as verify says.
TEST(VerifyPatch, APathThroughALinkIsNotUpdated) {
  // The file behind the link holds kV1, which the delta's old content matches. The expected
  // "behind a link" then shows that the link alone decides, not the content.
  const fs::path outside = Folder("outside", {{"core.dll", kV1}});
  // Two shapes: the folder "lib" itself is a link, or only the file inside a real "lib" folder is.
  for (const char* linked : {"lib", "lib/core.dll"}) {
    SCOPED_TRACE(linked);
    const fs::path product = Folder("linked", {{"lib/", {}}});
    const fs::path link = product / linked;
    // For "lib" this removes the empty folder Folder made. For "lib/core.dll" nothing is there
    // yet, and std::filesystem::remove just returns false.
    fs::remove(link);
    // A path with a parent is the file case and gets a file link. "lib" gets a directory link to
    // the whole outside folder.
    if (fs::path(linked).has_parent_path()) fs::create_symlink(outside / "core.dll", link);
    else fs::create_directory_symlink(outside, link);
    // Record names use '\\' while the disk paths use '/'. The delta plus full record would update
    // kV1 if the file were read through the link.
    const VerifyReport report = Verify(Patch({Delta("lib\\core.dll", kV1, kV2), FullRecord("lib\\core.dll", kV2)}),
                                       {product});
    ASSERT_EQ(report.rows.size(), 1u);
    EXPECT_EQ(report.rows[0].action, "behind a link");
    EXPECT_FALSE(report.ok);
    EXPECT_NE(report.rows[0].detail.find("cannot_open"), std::string::npos) << report.rows[0].detail;
  }
}

// The exit code each installation ends with, and what a run with its window
// asks and shows, from the installer's own walk.
TEST(VerifyPatch, PredictsTheExitCodeAndTheQuestionsOfTheRun) {
  // No full record, so a missing copy or one of another build cannot be brought to version 3.
  const std::vector<PatchRecord> deltasOnly = {Delta("app.exe", kV1, kV2), Delta("app.exe", kV2, kV3)};
  // Two groups of one delta each. With only app.exe present at v1, one file is updated and lib.dll
  // is missing; that case expects exit code 200.
  const std::vector<PatchRecord> twoFiles = {Delta("app.exe", kV1, kV2), Delta("lib.dll", kV1, kV2)};
  // `answers` are the replies, in order, to the questions a windowed run asks. `messages` must
  // each appear among the boxes shown, but other boxes may appear too.
  const struct {
    const char* name;
    Bytes patch;
    std::vector<std::map<std::string, Bytes>> folders;  // one installation's folders
    bool window;
    std::vector<std::string> answers;
    int exitCode;
    std::vector<std::string> messages;
  } cases[] = {
      {"silent: a missing file is counted", Patch(deltasOnly), {{}}, false, {}, 107, {}},
      {"silent: an empty message lets it pass", Patch(deltasOnly, ""), {{}}, false, {}, 0, {}},
      {"one updated, one missing", Patch(twoFiles), {{{"app.exe", kV1}}}, false, {}, 200, {}},
      {"an unknown version", Patch(deltasOnly), {{{"app.exe", kOther}}}, false, {}, 107, {}},
      {"window: the missing file is reported", Patch(deltasOnly), {{}}, true, {"no"}, 107,
       {"app.exe was not found"}},
      {"window: a copy below the folder, taken", Patch(deltasOnly), {{{"sub/app.exe", kV1}}}, true,
       {"yes"}, 0, {}},
      {"window: a copy below the folder, refused, no drive scan", Patch(deltasOnly),
       {{{"sub/app.exe", kV1}}}, true, {"no", "no"}, 107, {"app.exe was not found"}},
      {"window: the drive scan cancelled", Patch(deltasOnly), {{}}, true, {"cancel"}, 1, {}},
      {"copies in two folders are both updated", Patch(ChainGroup()),
       {{{"app.exe", kV1}}, {{"app.exe", kV2}}}, false, {}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation installation;
    for (size_t i = 0; i < c.folders.size(); ++i)
      installation.push_back(Folder("installation" + std::to_string(i), c.folders[i]));
    VerifyOptions options;
    options.window = c.window;
    options.answers = c.answers;
    // Asks for the files each folder holds after the run; checked below for the moved copy and the
    // two-folder case.
    options.endState = true;
    // One installation is passed, however many folders it holds, so one verdict is expected.
    const VerifyReport report = VerifyPatch(ByteView{c.patch.data(), uint32_t(c.patch.size())},
                                            {installation}, options);
    ASSERT_EQ(report.installations.size(), 1u);
    const InstallationVerdict& verdict = report.installations[0];
    EXPECT_EQ(verdict.exitCode, c.exitCode);
    EXPECT_EQ(report.ok, c.exitCode == 0);
    for (const std::string& message : c.messages)
      EXPECT_TRUE(std::any_of(verdict.messages.begin(), verdict.messages.end(),
                              [&](const ShownBox& box) { return box.text == message; }))
          << message;
    ASSERT_EQ(verdict.endState.size(), c.folders.size());
    // Only the case whose copy below the folder was accepted checks where the new version lands:
    // at "sub/app.exe", relative, with '/', with kV3's CRC.
    if (c.exitCode == 0 && c.name == std::string("window: a copy below the folder, taken")) {
      ASSERT_EQ(verdict.endState[0].size(), 1u);
      EXPECT_EQ(verdict.endState[0][0].path, "sub/app.exe");
      EXPECT_EQ(verdict.endState[0][0].crc, CrcOf(kV3));
    }
    // In the two-folder case, v1 takes the chain and v2 takes one delta, so each folder is
    // expected to end with one file at version 3.
    if (c.folders.size() == 2)
      for (const std::vector<EndFile>& files : verdict.endState) {
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].crc, CrcOf(kV3));
      }
  }
}

// Shift-JIS names whose characters end in the byte 0x5C ("ソ" 83 5C, "表"
// 95 5C), in a folder's name too: the model reads them as the system does.
TEST(VerifyPatch, ReadsNamesInTheirCodePage) {
  // The name the folder has on disk, in UTF-8.
  const std::string folderUtf8 = "\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88\xE8\xA1\xA8";  // ソフト表
  // The same name as the patch spells it, in code page 932 bytes. As noted above, two of its
  // characters end in 0x5C, the byte of '\\'.
  const std::string folder932 = "\x83\x5C\x83\x74\x83\x67\x95\x5C";
  std::vector<PatchRecord> records = {Delta(folder932 + "\\app.exe", kV1, kV2),
                                      FullRecord(folder932 + "\\app.exe", kV2),
                                      FullRecord(folder932 + "\\new.txt", kV3)};
  for (PatchRecord& record : records) record.allowUnsafeName = true;  // safe as code page 932 reads it
  const Bytes patch = Patch(records);
  // Only app.exe exists in the installed folder, so new.txt has to be created inside that same
  // folder; row 1 expects "created".
  const fs::path installed = Folder("japanese", {{folderUtf8 + "/app.exe", kV1}});
  // The third argument gives 932 as the code page the names are read in.
  const VerifyReport report = VerifyPatch(ByteView{patch.data(), uint32_t(patch.size())}, {installed}, 932);
  ASSERT_EQ(report.rows.size(), 2u);
  EXPECT_EQ(report.rows[0].action, "delta");
  EXPECT_EQ(report.rows[1].action, "created") << report.rows[1].detail;
  EXPECT_TRUE(report.ok);
}

// Records for one family only begin a group in that family's run alone; once
// a group has begun, every record of its name belongs to it.
TEST(VerifyPatch, PassesOverRecordsForTheOtherFamily) {
  // In a 9x run the full record begins the group and the NT delta then belongs to it. In an NT run
  // the full record is passed over, so the group begins at the delta and has no full record to
  // fall back on.
  const std::vector<PatchRecord> fullFor9x = {FullRecord("app.exe", kV3, Platform9x),
                                              Delta("app.exe", kV2, kV3, PlatformNt)};
  const struct {
    const char* name;
    WindowsFamily family;
    std::vector<PatchRecord> records;
    std::vector<std::string> actions;
    bool ok;
  } cases[] = {
      {"9x: its record begins the group", WindowsFamily::Win9x,
       {FullRecord("app.exe", kV3, Platform9x), Delta("app.exe", kV2, kV3)}, {"full"}, true},
      {"9x: an NT-only group is passed over", WindowsFamily::Win9x, {Delta("app.exe", kV2, kV3, PlatformNt)}, {},
       true},
      {"NT: a 9x-only group is passed over", WindowsFamily::Nt, {FullRecord("app.exe", kV3, Platform9x)}, {}, true},
      {"9x: the full content is the fallback", WindowsFamily::Win9x, fullFor9x, {"full"}, true},
      {"NT: there is no fallback", WindowsFamily::Nt, fullFor9x, {"unknown version"}, false},
  };
  // One folder with kOther serves every case, so only a full record can bring it up to date.
  const fs::path folder = Folder("family", {{"app.exe", kOther}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes patch = Patch(c.records);
    const VerifyReport report = VerifyPatch(ByteView{patch.data(), uint32_t(patch.size())}, {folder}, 0, c.family);
    EXPECT_EQ(report.family, c.family);
    std::vector<std::string> actions;
    // An empty list means the group was passed over and no row was made for it.
    for (const VerifyRow& row : report.rows) actions.push_back(row.action);
    EXPECT_EQ(actions, c.actions);
    EXPECT_EQ(report.ok, c.ok);
  }
  // The printed report names the family it was run for.
  std::ostringstream printed;
  const Bytes patch = Patch(fullFor9x);
  PrintVerifyReport(printed, VerifyPatch(ByteView{patch.data(), uint32_t(patch.size())}, {folder}, 0,
                                         WindowsFamily::Win9x));
  EXPECT_NE(printed.str().find("9x family"), std::string::npos);
}

TEST(VerifyEachFamily, AddsThe9xFamilyOnlyForItsOwnRecords) {
  // Collects the family of each report VerifyEachFamily returns for a patch, with no folders
  // given.
  const auto families = [](const std::vector<PatchRecord>& records) {
    const Bytes patch = Patch(records);
    std::vector<WindowsFamily> verified;
    for (const VerifyReport& report : VerifyEachFamily(ByteView{patch.data(), uint32_t(patch.size())}, {}))
      verified.push_back(report.family);
    return verified;
  };
  const std::vector<WindowsFamily> ntOnly = {WindowsFamily::Nt};
  const std::vector<WindowsFamily> both = {WindowsFamily::Nt, WindowsFamily::Win9x};
  // Records with no platform flag give only the NT run.
  EXPECT_EQ(families(ChainGroup()), ntOnly);
  EXPECT_EQ(families({Delta("app.exe", kV2, kV3, PlatformNt)}), ntOnly);
  // One 9x-only record, even in another file's group, adds a 9x run after the NT one.
  EXPECT_EQ(families({Delta("app.exe", kV2, kV3), FullRecord("lib.dll", kV1, Platform9x)}), both);
  // A patch with no records is refused, as "no file records" in the damaged-patch test.
  EXPECT_THROW(families({}), VerifyError);
}

// A chain as long as a product released every day for decades, written in
// the order the versions came and backwards: the walk finds each next step
// at once, so a dry run takes time in the chain's length, not its square.
TEST(VerifyPatch, FollowsALongChainToItsEnd) {
  // 10,000 steps need 10,001 distinct versions, numbered 0 to 10,000.
  constexpr int kSteps = 10000;
  std::vector<Bytes> versions;
  for (int i = 0; i <= kSteps; ++i) versions.push_back(Text("release " + std::to_string(i) + " of the data"));
  std::vector<PatchRecord> forward;
  for (int i = 0; i < kSteps; ++i) forward.push_back(Delta("data.bin", versions[i], versions[i + 1]));
  // The same steps in reverse order. The chain from version 0 must still reach 10,000.
  const std::vector<PatchRecord> backward(forward.rbegin(), forward.rend());
  // The copy starts at version 0, so every one of the 10,000 steps is walked.
  const fs::path folder = Folder("long chain", {{"data.bin", versions[0]}});
  for (const auto& records : {forward, backward}) {
    const VerifyReport report = Verify(Patch(records), {folder});
    ASSERT_EQ(report.rows.size(), 1u);
    const VerifyRow& row = report.rows[0];
    EXPECT_EQ(row.action, "chain");
    EXPECT_TRUE(row.ok) << row.detail;
    EXPECT_EQ(row.expectedCrc, CrcOf(versions.back()));
    EXPECT_EQ(row.resultCrc, CrcOf(versions.back()));
    // The first steps and the last, not every one.
    EXPECT_EQ(row.detail.find("delta " + Hex8(CrcOf(versions[0])) + " -> " + Hex8(CrcOf(versions[1])) + ", "), 0u)
        << row.detail.substr(0, 200);
    // Of 10,000 steps, 9,991 are summarised, so 9 are written out, the last being 9,999 -> 10,000.
    EXPECT_NE(row.detail.find(", ... 9991 more steps ..., delta " + Hex8(CrcOf(versions[kSteps - 1])) + " -> " +
                              Hex8(CrcOf(versions[kSteps]))),
              std::string::npos)
        << row.detail;
    // Keeps the detail bounded however long the chain is.
    EXPECT_LT(row.detail.size(), 400u);
    ASSERT_EQ(report.installations.size(), 1u);
    EXPECT_EQ(report.installations[0].exitCode, 0);
  }
}

// A copy whose CRC is the newCrc of any record counts as up to date, so the
// installer leaves a copy of an intermediate version as it is.
TEST(VerifyPatch, AnIntermediateVersionIsNotNew) {
  // Version 2 is the delta's new content, and version 3 is the group's last.
  const Bytes patch = Patch({Delta("app.exe", kV1, kV2), FullRecord("app.exe", kV3)});
  const VerifyReport report = Verify(patch, {Folder("v2", {{"app.exe", kV2}})});
  ASSERT_EQ(report.rows.size(), 1u);
  EXPECT_EQ(report.rows[0].action, "already new");
  // Left as it is, the copy stays at version 2 while version 3 is expected, so the row fails.
  EXPECT_FALSE(report.rows[0].ok);
  EXPECT_EQ(report.rows[0].resultCrc, CrcOf(kV2));
  EXPECT_EQ(report.rows[0].expectedCrc, CrcOf(kV3));
}

TEST(VerifyPatch, CatchesARecordWhoseNewCrcIsWrongAndStopsThere) {
  std::vector<PatchRecord> records = ChainGroup();
  // Changes one bit of the second record's new CRC. The version-3 content then does not match it,
  // so the failure comes at the second step.
  records[1].newCrc ^= 0x10;  // the second step of the chain
  // A second group after app.exe, which only a run that goes on would reach.
  records.push_back(FullRecord("readme.txt", Text("read me")));
  const VerifyReport report = Verify(Patch(records), {Folder("wrong", {{"app.exe", kV1}})});
  ASSERT_EQ(report.rows.size(), 2u);
  EXPECT_FALSE(report.ok);
  EXPECT_FALSE(report.rows[0].ok);
  EXPECT_EQ(report.rows[0].resultCrc, CrcOf(kV2));  // the first step was put in place
  EXPECT_NE(report.rows[0].detail.find("update_failed"), std::string::npos) << report.rows[0].detail;
  // The installer's run ends there: the next file is never reached.
  EXPECT_EQ(report.rows[1].action, "not reached");
  EXPECT_FALSE(report.rows[1].ok);
}

TEST(VerifyPatch, ReportsEveryFolderAndFileAndCarriesWritesToLaterGroups) {
  // Three groups in this order, with app.exe appearing twice.
  const std::vector<PatchRecord> records = {
      Delta("app.exe", kV1, kV2),  Delta("readme.txt", Text("read me 1"), Text("read me 2"), FlagOptional),
      Delta("app.exe", kV2, kV3),  // a second group for the same file: it sees what the first wrote
  };
  const fs::path v1 = Folder("v1", {{"app.exe", kV1}, {"readme.txt", Text("read me 1")}});
  const fs::path v2 = Folder("v2", {{"app.exe", kV2}});
  const fs::path unknown = Folder("unknown", {{"app.exe", kOther}});
  // Rows come folder by folder, and within each folder group by group: 3 folders times 3 groups
  // gives 9 rows.
  const VerifyReport report = Verify(Patch(records), {v1, v2, unknown});
  ASSERT_EQ(report.rows.size(), 9u);
  const struct {
    size_t row;
    const char* folder;
    const char* name;
    const char* action;
    bool ok;
  } expected[] = {
      {0, "v1", "app.exe", "delta", true},  // each group brings the file to its own last version
      {1, "v1", "readme.txt", "delta", true},
      {2, "v1", "app.exe", "delta", true},
      {3, "v2", "app.exe", "already new", true},
      {4, "v2", "readme.txt", "missing (optional)", true},
      {5, "v2", "app.exe", "delta", true},
      {6, "unknown", "app.exe", "unknown version", false},
      {7, "unknown", "readme.txt", "missing (optional)", true},
      {8, "unknown", "app.exe", "unknown version", false},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.row);
    const VerifyRow& row = report.rows[e.row];
    EXPECT_EQ(fs::path(row.oldFolder).filename(), e.folder);
    EXPECT_EQ(row.name, e.name);
    EXPECT_EQ(row.action, e.action);
    EXPECT_EQ(row.ok, e.ok) << row.detail;
  }
  EXPECT_FALSE(report.ok);
  // The second app.exe group in v1 starts from the version 2 the first group wrote and reaches
  // version 3.
  EXPECT_EQ(report.rows[2].resultCrc, CrcOf(kV3));
  // Nothing on disk changed.
  std::ifstream in(v1 / "app.exe", std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), kV1);

  std::ostringstream printed;
  // The printed text holds the family, each row's action and the failures.
  PrintVerifyReport(printed, report);
  EXPECT_NE(printed.str().find("NT family"), std::string::npos);
  EXPECT_NE(printed.str().find("unknown version"), std::string::npos);
  EXPECT_NE(printed.str().find("FAIL"), std::string::npos);
  EXPECT_NE(printed.str().find("FAILED"), std::string::npos);
}

TEST(VerifyPatch, RefusesADamagedPatchOrAnUnsafeName) {
  PatchRecord pastTheEnd = FullRecord("app.exe", kV3);
  // A length of 5000 runs past the end of the small patch WritePatch makes.
  pastTheEnd.recordLength = 5000;
  PatchRecord wrongContent = FullRecord("app.exe", kV3);
  // The full content no longer matches the CRC the record states.
  wrongContent.newCrc ^= 1;
  PatchRecord outside = FullRecord("..\\outside.txt", kV3);
  // Lets the writer store the name, so that verify must be the one to refuse it.
  outside.allowUnsafeName = true;
  // A drive with no separator after it, relative to that drive's current folder.
  PatchRecord drive = FullRecord("c:x.txt", kV3);
  drive.allowUnsafeName = true;
  // The raw "DIF0" case has no records at all.
  const struct {
    const char* name;
    Bytes patch;
    const char* message;
  } cases[] = {
      {"record past the end", Patch({pastTheEnd}), "runs past the end of the file"},
      {"full content and its CRC", Patch({wrongContent}), "content of 'app.exe' has CRC"},
      {"no records", Text("DIF0"), "no file records"},
      {"a name leaving the folder", Patch({outside}), "record name '..\\outside.txt' is refused"},
      {"a drive in the name", Patch({drive}), "record name 'c:x.txt' is refused"},
  };
  const fs::path folder = Folder("damaged", {{"app.exe", kV1}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each patch must throw VerifyError with the expected message. Any other exception type
    // escapes and fails the test.
    try {
      Verify(c.patch, {folder});
      ADD_FAILURE() << "accepted";
    } catch (const VerifyError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
  // A folder that does not exist is refused too, with the same error type.
  EXPECT_THROW(Verify(Patch(ChainGroup()), {folder / "no such folder"}), VerifyError);
}

// A file that the new version drops: what each installation's copy comes to,
// and the files and folders the run leaves.
TEST(VerifyPatch, ShowsWhatARemovalTakesAndWhatItLeaves) {
  const Bytes plugin = Text("a plugin the new version no longer has");
  const Bytes changed = Text("a plugin the user changed");
  // The removal is identified by size and CRC. Only a copy matching both is removed; a changed
  // copy is kept and reported.
  const PatchRecord removal =
      RemovalRecord("share\\old\\plugin.dll", uint32_t(plugin.size()), CrcOf(plugin));
  struct Case {
    const char* name;
    std::map<std::string, Bytes> files;
    const char* action;
    // Listed in the order endState gives them, relative, with '/'.
    std::vector<std::string> left;  // every file the run leaves
    std::vector<std::string> messages;
  } cases[] = {
      {"the content goes, with the folders it leaves empty",
       {{"share/old/plugin.dll", plugin}, {"app.exe", kV3}}, "removed", {"app.exe"}, {}},
      {"a folder that holds another file stays",
       {{"share/old/plugin.dll", plugin}, {"share/data.txt", kV1}}, "removed", {"share/data.txt"}, {}},
      {"a changed copy stays and is reported",
       {{"share/old/plugin.dll", changed}}, "kept", {"share/old/plugin.dll"},
       {"kept: C:\\Program Files\\Product\\share\\old\\plugin.dll"}},
      {"already gone", {{"app.exe", kV3}}, "already gone", {"app.exe"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = Folder("removal", c.files);
    // Only the FileKept text is set, so the "kept" box is the one message expected.
    PatchFile patch;
    patch.SetText(int(TextKey::FileKept), "kept: %s");
    patch.records = {removal};
    const Bytes file = WritePatch(patch);
    VerifyOptions options;
    options.endState = true;
    options.window = true;
    // One installation made of one folder.
    const VerifyReport report = VerifyPatch(ByteView{file.data(), uint32_t(file.size())}, {{folder}}, options);
    ASSERT_EQ(report.rows.size(), 1u);
    EXPECT_EQ(report.rows[0].action, c.action);
    EXPECT_TRUE(report.rows[0].ok) << "a kept copy is no failure of the run";
    EXPECT_TRUE(report.ok);
    ASSERT_EQ(report.installations.size(), 1u);
    const InstallationVerdict& verdict = report.installations[0];
    EXPECT_EQ(verdict.exitCode, 0);
    std::vector<std::string> left;
    for (const EndFile& end : verdict.endState.at(0)) left.push_back(end.path);
    // For "removed", folders left empty go too: share/old and share vanish in the first case,
    // while share stays when it holds data.txt.
    EXPECT_EQ(left, c.left);
    std::vector<std::string> messages;
    for (const ShownBox& box : verdict.messages) messages.push_back(box.text);
    EXPECT_EQ(messages, c.messages);
    // All the files made for the case still exist afterwards.
    for (const auto& [path, content] : c.files)
      EXPECT_TRUE(fs::exists(folder / path)) << "the model changes nothing on disk: " << path;
  }
}

TEST(PatchOfFile, TakesThePatchOutOfAnInstaller) {
  const Bytes patch = Patch(ChainGroup());
  // A bare patch comes back unchanged.
  EXPECT_EQ(PatchOfFile(patch), patch);
  const ByteView stub = EmbeddedStub();
  // An empty stub means there is no installer program to pack.
  if (stub.size == 0) GTEST_SKIP() << "installer program not built";
  std::vector<std::string> warnings;
  // The patch is packed as "u.dif" with CompressionOptions{0}. It is expected back byte for byte.
  const Bytes installer = PackInstaller(Bytes(stub.data, stub.data + stub.size),
                                        BuildPayload({{"u.dif", patch}}, CompressionOptions{0}), "", warnings);
  EXPECT_EQ(PatchOfFile(installer), patch);
  Bytes damaged = installer;
  // Two bytes appended after the packed installer are enough for it to be refused.
  damaged.insert(damaged.end(), {0, 0});
  EXPECT_THROW(PatchOfFile(damaged), VerifyError);
}

}  // namespace
