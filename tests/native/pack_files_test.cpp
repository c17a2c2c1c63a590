// A command's output never replaces one of its inputs: the same file is known
// by what the system says of it, whatever path names it, and the input stays
// as it was.
#include "builder/pack_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/native/project_fixture.h"

namespace {

namespace fs = std::filesystem;

Bytes Of(const std::string& text) { return Bytes(text.begin(), text.end()); }

class OutputOverInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folders_.Write("project.toml", "[product]\n");
    folders_.Write("new/app.exe", "new app");
    folders_.Write("new/data/help.txt", "new help");
    folders_.Write("old/app.exe", "old app");
    folders_.Write("elsewhere/app.exe", "new app");  // the same bytes, another file
    fs::create_symlink(folders_ / "project.toml", folders_ / "link.toml");
    fs::create_directory_symlink(folders_ / "new", folders_ / "new-link");
    fs::create_hard_link(folders_ / "old/app.exe", folders_ / "hard-linked.exe");
  }

  std::vector<fs::path> Inputs() const {
    return {folders_ / "project.toml", folders_ / "new", folders_ / "old"};
  }

  // The message of the FileError that writing to `output` is refused with.
  std::string Refusal(const fs::path& output) {
    try {
      WriteFileReplacing(output.string(), Of("out"), false, Inputs());
    } catch (const FileError& error) {
      return error.what();
    }
    return "(written)";
  }

  ProjectFolders folders_;
};

TEST_F(OutputOverInputTest, AnInputUnderAnyNameIsRefusedAndKept) {
  const fs::path root = folders_.root();
  const std::string destroy = ": writing it would destroy what the command reads; name another output";
  const struct {
    const char* what;
    fs::path output;
    std::string expected;  // after the output's path
  } cases[] = {
      {"the input file as named", root / "project.toml",
       ": the output names the same file as the input " + (root / "project.toml").string() + destroy},
      {"another spelling", root / "new" / ".." / "." / "project.toml",
       ": the output names the same file as the input " + (root / "project.toml").string() + destroy},
      {"a symbolic link to it", root / "link.toml",
       ": the output names the same file as the input " + (root / "project.toml").string() + destroy},
      {"a file in an input folder", root / "new" / "data" / "help.txt",
       ": the output names the same file as " + (root / "new" / "data" / "help.txt").string() +
           " in the input folder " + (root / "new").string() + destroy},
      {"that file through a link to its folder", root / "new-link" / "app.exe",
       ": the output names the same file as " + (root / "new" / "app.exe").string() + " in the input folder " +
           (root / "new").string() + destroy},
      {"a hard link to a file in an input folder", root / "hard-linked.exe",
       ": the output names the same file as " + (root / "old" / "app.exe").string() + " in the input folder " +
           (root / "old").string() + destroy},
      {"an input folder", root / "new-link", ": the output is the input folder " + (root / "new").string() + destroy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Refusal(c.output), c.output.string() + c.expected);
  }
  EXPECT_EQ(ReadFileBytes((root / "project.toml").string()), Of("[product]\n"));
  EXPECT_EQ(ReadFileBytes((root / "new/data/help.txt").string()), Of("new help"));
  EXPECT_EQ(ReadFileBytes((root / "old/app.exe").string()), Of("old app"));
  EXPECT_TRUE(fs::is_symlink(root / "link.toml"));
}

// What no input is: a new file beside or inside an input folder, and another
// file of the same bytes.
TEST_F(OutputOverInputTest, AnyOtherOutputIsWritten) {
  const fs::path root = folders_.root();
  for (const fs::path& output : {root / "update.dif", root / "new" / "update.dif", root / "elsewhere" / "app.exe"}) {
    SCOPED_TRACE(output.string());
    EXPECT_EQ(Refusal(output), "(written)");
    EXPECT_EQ(ReadFileBytes(output.string()), Of("out"));
  }
}

}  // namespace
