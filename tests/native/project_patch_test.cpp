// The tool's pipeline from a project file to a verified patch and installer,
// driven as the commands drive it: its progress, its refusals, and the
// installer it packs read back.
#include "builder/project_patch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "builder/pack.h"
#include "builder/pack_files.h"
#include "builder/pack_stub.h"
#include "project_fixture.h"

namespace {

// Each test gets a fresh ProjectFolders, so its scratch folder is made before the test and removed
// after it. Project may be called more than once in one test and rewrites the same files each
// time.
class ProjectPatchTest : public ::testing::Test {
 protected:
  // Versions 1.0 and 2.0 of a small product and a project file for them;
  // `extra` is added to the project file.
  std::filesystem::path Project(const std::string& extra = "") {
    // Both copies of app.exe come from seed 1. Edited flips the 8 bytes at offsets 100 to 107 in
    // 2.0, so the two versions differ by a small edit rather than in all 3000 bytes.
    folders_.Write("1.0/app.exe", RandomContent(3000, 1));
    folders_.Write("1.0/data/help.txt", std::string("help, first edition\n"));
    folders_.Write("2.0/app.exe", Edited(RandomContent(3000, 1), 100));
    folders_.Write("2.0/data/help.txt", std::string("help, second edition\n"));
    // Only 2.0 holds data/new.txt, so the patch has to create it in 1.0; the refusal test below
    // turns that creation off.
    folders_.Write("2.0/data/new.txt", std::string("a file that is new in 2.0\n"));
    // The product goes from 1.0 to 2.0, with 1.0 as the only old folder. `extra` lands after the
    // [folders] lines, so each caller's text opens its own section.
    folders_.Write("product.toml",
                   "[product]\nname = \"Sample\"\nfrom = \"1.0\"\nto = \"2.0\"\n"
                   "[folders]\nnew = \"2.0\"\nold = [\"1.0\"]\n" + extra);
    return folders_ / "product.toml";
  }
  ProjectFolders folders_;
};

TEST_F(ProjectPatchTest, MakesAVerifiedPatchAndReportsEachFileAndStep) {
  std::vector<std::string> files, steps;
  PipelineProgress progress;
  // Called once for each of the three files of 2.0 (app.exe, data/help.txt, data/new.txt); the
  // count of files done may never pass the total.
  progress.fileDone = [&](const FileDone& done) {
    files.push_back(done.relative);
    EXPECT_LE(done.filesDone, done.filesTotal);
  };
  progress.step = [&](const char* step) { steps.push_back(step); };
  const ProjectPatch made = MakeVerifiedPatch(Project(), 2, progress);
  EXPECT_EQ(files.size(), 3u);
  // The patch holds one decision for each file reported.
  EXPECT_EQ(made.decisions.size(), files.size());
  // Verification is the only step reported while the patch is made.
  EXPECT_EQ(steps, std::vector<std::string>{"verifying the patch against every folder"});
  EXPECT_FALSE(made.made.bytes.empty());

  const std::filesystem::path written = folders_ / "update.dif";
  WriteFileReplacing(written.string(), made.made.bytes, false, ProjectInputs(made.project));
  CheckWrittenPatch(written.string(), made.made.bytes);
  // Flipping the last byte makes the file on disk differ from the bytes made, and
  // CheckWrittenPatch refuses that with std::runtime_error.
  Bytes other = made.made.bytes;
  other.back() ^= 1;
  WriteFileReplacing(written.string(), other, false, ProjectInputs(made.project));
  EXPECT_THROW(CheckWrittenPatch(written.string(), made.made.bytes), std::runtime_error);
}

TEST_F(ProjectPatchTest, RefusesAPatchThatLeavesAnOldFolderBehindWithItsRows) {
  // Not created where it is missing, and not optional: the installer would
  // report data/new.txt missing in 1.0.
  try {
    // With create = false for the file only 2.0 holds, 1.0 cannot reach 2.0, so making the patch
    // must throw PatchNotVerified.
    MakeVerifiedPatch(Project("[[files]]\npath = \"data/new.txt\"\ncreate = false\n"), 1);
    ADD_FAILURE() << "a patch that fails its verification was made";
  } catch (const PatchNotVerified& refused) {
    // The report writes the path with a backslash, although the project file uses a forward slash.
    EXPECT_NE(refused.report.find("data\\new.txt"), std::string::npos) << refused.report;
    EXPECT_NE(refused.report.find("missing (no-create)"), std::string::npos) << refused.report;
    // All or nothing, the default: nothing is replaced in 1.0.
    EXPECT_NE(refused.report.find("exit code 107"), std::string::npos) << refused.report;
    EXPECT_NE(refused.report.find("not placed"), std::string::npos) << refused.report;
  }
}

TEST_F(ProjectPatchTest, PacksTheVerifiedPatchWithTheProjectsProgramsAndSwitches) {
  const ByteView stub = EmbeddedStub();
  // Without a built installer program nothing can be packed, so the test is skipped rather than
  // failed.
  if (stub.size == 0) GTEST_SKIP() << "installer program not built";
  // Written at the project folder's root, where [pack] run names it. Its text begins with MZ, the
  // signature that opens a DOS or Windows executable.
  folders_.Write("notes.exe", std::string("MZ a follow-up program"));
  const ProjectPatch made =
      MakeVerifiedPatch(Project("[pack]\nrun = [\"notes.exe\"]\nsilent = true\n"), 1);
  InstallerOptions options;
  options.stub = Bytes(stub.data, stub.data + stub.size);
  options.compression.zopfliIterations = 0;
  size_t chunks = 0;
  PipelineProgress progress;
  progress.chunkDone = [&](size_t, size_t) { ++chunks; };
  const BuiltInstaller built = BuildInstaller(made, options, progress);
  EXPECT_EQ(built.runs, std::vector<std::string>{"notes.exe"});
  // silent = true becomes this switch text, leading space included.
  EXPECT_EQ(built.switches, " /s");
  EXPECT_GT(built.payloadBytes, 0u);
  EXPECT_GT(chunks, 0u);

  EXPECT_EQ(built.installerBytes, built.program.size());

  const std::filesystem::path written = folders_ / "update.exe";
  WriteFileReplacing(written.string(), built.program, true, ProjectInputs(made.project));
  CheckWrittenInstaller(written.string(), made.made.bytes);
  // The same installer, checked against patch bytes it does not carry, is refused.
  EXPECT_THROW(CheckWrittenInstaller(written.string(), Bytes{1, 2, 3}), std::runtime_error);
}

TEST_F(ProjectPatchTest, WarnsWhenNoTextLocatesTheProduct) {
  // Each case appends `texts` to the project and says whether kNoProductLocatorWarning should be
  // reported. An empty uninstall_keys still warns, while a non-empty one, an install_folder_key or
  // the text keyed 9 each silence it.
  struct Case {
    const char* texts;
    bool warned;
  } cases[] = {
      {"", true},
      {"[texts]\nuninstall_keys = \"\"\n", true},
      {"[texts]\nuninstall_keys = \"Sample_is1\"\n", false},
      {"[texts]\ninstall_folder_key = 'Software\\Sample\\InstallDir'\n", false},
      {"[texts]\n\"9\" = 'Software\\Sample'\n", false},
  };
  for (const Case& c : cases) {
    // Made fresh for each case, so one case's warnings never count toward the next.
    std::vector<std::string> warnings;
    PipelineProgress progress;
    progress.warning = [&](const std::string& warning) { warnings.push_back(warning); };
    const ProjectPatch made = MakeVerifiedPatch(Project(c.texts), 1, progress);
    const bool warned =
        std::find(warnings.begin(), warnings.end(), kNoProductLocatorWarning) != warnings.end();
    EXPECT_EQ(warned, c.warned) << c.texts;
    // Counted with the patch's other warnings.
    EXPECT_EQ(made.made.summary.warnings, warnings) << c.texts;
  }
}

TEST_F(ProjectPatchTest, FiguresOfAnInstallerPerOldVersionAlone) {
  const ByteView stub = EmbeddedStub();
  if (stub.size == 0) GTEST_SKIP() << "installer program not built";
  InstallerOptions options;
  options.stub = Bytes(stub.data, stub.data + stub.size);
  options.compression.zopfliIterations = 0;
  std::vector<std::string> steps;
  PipelineProgress progress;
  progress.step = [&](const char* step) { steps.push_back(step); };

  // One old version: the patch for it alone is the patch, so its installer is
  // the real one; without the fallback, app.exe's full content (3000 bytes
  // that do not compress) is left out.
  const ProjectPatch made = MakeVerifiedPatch(Project(), 1);
  EXPECT_EQ(AlonePatch(made.made, 0, true), made.made.bytes);
  const BuiltInstaller built = BuildInstaller(made, options, progress);
  ASSERT_EQ(built.alone.size(), 1u);
  // With one old version, the figure with fallbacks for that version is the whole installer's
  // size.
  EXPECT_EQ(built.alone[0].withFallbacks, built.installerBytes);
  // The 2500-byte margin leaves 500 of the 3000 incompressible bytes for anything else that
  // differs between the two figures.
  EXPECT_LT(built.alone[0].withoutFallbacks + 2500, built.alone[0].withFallbacks);
  // Packing an installer per old version is the one step reported here.
  EXPECT_EQ(steps, std::vector<std::string>{"packing an installer per old version, for the figures"});
}

}  // namespace
