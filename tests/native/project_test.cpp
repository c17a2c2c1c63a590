// The project file of `selfpatch make`: what a valid file gives, and the faults
// it is refused for, each named with the file and line.
#include "builder/project.h"

#include <gtest/gtest.h>

#include <string>

#include "builder/installer_limits.h"
#include "tests/native/project_fixture.h"

namespace {

// Every test gets fresh folders from SetUp. No product.toml exists unless a test writes one,
// because Parse hands its text straight to ParseProject.
class ProjectFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only v1 holds v1-only.txt. With v3 as the new folder, it is a file that only old versions
    // hold, the kind that remove applies to.
    folders_.Write("v1/v1-only.txt", "only in version 1");
    for (const char* version : {"v1", "v2", "v3"}) {
      // Each version's app.exe and bin/plugin.dll carry the version's name, so the three folders
      // hold the same paths with different contents.
      folders_.Write(std::string(version) + "/app.exe", std::string("app ") + version);
      folders_.Write(std::string(version) + "/bin/plugin.dll", std::string("plugin ") + version);
    }
    // notes.exe sits beside the versions. It is the follow-up program that [pack] run names, and
    // it is also a file where a folder is expected.
    folders_.Write("notes.exe", "MZ notes");
    // NUL is a reserved Windows device name even with an extension; the refusal of v1/nul.exe as a
    // follow-up program rests on that.
    folders_.Write("v1/nul.exe", "MZ a program under a device's name");
  }

  // The path is only where ParseProject resolves relative folders from and what its messages begin
  // with; the given text is what gets parsed.
  Project Parse(const std::string& text) { return ParseProject(text, folders_ / "product.toml"); }

  // The message of the ProjectError that `text` is refused with.
  std::string Refusal(const std::string& text) {
    // Only ProjectError is caught, so any other exception escapes and fails the test. An accepted
    // text yields '(accepted)', which no expected fragment matches.
    try {
      Parse(text);
    } catch (const ProjectError& error) {
      return error.what();
    }
    return "(accepted)";
  }

  struct RefusalCase {
    const char* what;
    std::string text;
    std::string expected;  // part of the message after "product.toml:"
  };

  // Each case's text is refused with a message that names the project file
  // and holds what the case expects.
  template <size_t N>
  void ExpectRefusals(const RefusalCase (&cases)[N]) {
    // Each case makes two checks: the message starts with the project path and a colon, and it
    // holds the expected fragment. Inputs can be huge, so at most 400 characters of a failing
    // message are printed.
    for (const RefusalCase& c : cases) {
      const std::string message = Refusal(c.text);
      EXPECT_EQ(message.find((folders_ / "product.toml").string() + ":"), 0u) << c.what << ": " << message;
      EXPECT_NE(message.find(c.expected), std::string::npos)
          << c.what << ": expected '" << c.expected << "' in: " << message.substr(0, 400);
    }
  }

  ProjectFolders folders_;
};

const char kProduct[] = "[product]\nname = \"Sample Editor\"\nfrom = \"1.0\"\nto = \"3.0\"\n";
const char kFolders[] = "[folders]\nnew = \"v3\"\nold = [\"v1\", \"v2\"]\n";

std::string Repeated(const std::string& part, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += part;
  return text;
}

TEST_F(ProjectFileTest, ReadsEverySectionWithPathsFromTheProjectFolder) {
  // language ja comes with codepage 932. The [[files]] entry moves every per-file option away from
  // its default, which the app.exe checks below show.
  const Project project = Parse(std::string(kProduct) + "language = \"ja\"\ncodepage = 932\n" +
                                kFolders +
                                "[options]\nchain = false\nfull = false\n"
                                "[texts]\ncaption = \"%s %s update\"\n\"23\" = \"not found %s\"\n"
                                "[[files]]\npath = \"bin/plugin.dll\"\noptional = true\n"
                                "platform = \"nt\"\ncreate = false\nfull = true\n"
                                "[pack]\nrun = [\"notes.exe\"]\nsilent = true\nkill_parent = true\n");
  EXPECT_EQ(project.productName, "Sample Editor");
  EXPECT_EQ(project.fromVersion, "1.0");
  EXPECT_EQ(project.toVersion, "3.0");
  EXPECT_EQ(project.language, "ja");
  EXPECT_EQ(project.codepage, 932);
  // Folder names are joined to the project file's folder, so "v3" becomes the fixture root's v3.
  EXPECT_EQ(project.newFolder, folders_ / "v3");
  ASSERT_EQ(project.oldFolders.size(), 2u);
  EXPECT_EQ(project.oldFolders[0], folders_ / "v1");
  EXPECT_EQ(project.oldFolders[1], folders_ / "v2");
  EXPECT_FALSE(project.chain);
  EXPECT_FALSE(project.full);
  // Texts keep the order of the file, not of their names.
  ASSERT_EQ(project.texts.size(), 2u);
  EXPECT_EQ(project.texts[0].first, "caption");
  // A quoted numeric key such as "23" is kept as its text, not turned into a number.
  EXPECT_EQ(project.texts[1].first, "23");
  EXPECT_EQ(project.texts[1].second, "not found %s");

  const FileOptions plugin = project.OptionsFor("bin/plugin.dll");
  EXPECT_TRUE(plugin.optional);
  EXPECT_EQ(plugin.platform, Platform::kNt);
  EXPECT_FALSE(plugin.create);
  EXPECT_TRUE(plugin.full);
  // A file without an entry takes the project-wide settings.
  const FileOptions app = project.OptionsFor("app.exe");
  EXPECT_FALSE(app.optional);
  EXPECT_EQ(app.platform, Platform::kAny);
  EXPECT_TRUE(app.create);
  EXPECT_FALSE(app.full);

  ASSERT_EQ(project.pack.run.size(), 1u);
  // run entries are resolved from the project folder, as the folders are.
  EXPECT_EQ(project.pack.run[0], folders_ / "notes.exe");
  EXPECT_TRUE(project.pack.silent);
  EXPECT_TRUE(project.pack.killParent);
}

TEST_F(ProjectFileTest, DefaultsWhenOptionalSectionsAreLeftOut) {
  const Project project = Parse(std::string(kProduct) + kFolders);
  EXPECT_EQ(project.language, "en");
  EXPECT_EQ(project.codepage, 0);
  EXPECT_TRUE(project.chain);
  EXPECT_TRUE(project.full);
  EXPECT_TRUE(project.remove);
  // dropped.txt is in no folder, yet it takes the project-wide remove, which is true by default.
  EXPECT_TRUE(project.OptionsFor("dropped.txt").remove);
  EXPECT_TRUE(project.texts.empty());
  EXPECT_TRUE(project.files.empty());
  EXPECT_TRUE(project.pack.run.empty());
  EXPECT_FALSE(project.pack.silent);
}

TEST_F(ProjectFileTest, FilesOnlyOldVersionsHoldAreRemovedUnlessTheProjectKeepsThem) {
  // The two old versions spell this path in different letter cases. v2 is listed last in old, and
  // its spelling is the one an entry must use.
  folders_.Write("v1/legacy/Old.hlp", "help");
  folders_.Write("v2/legacy/old.hlp", "help");
  const std::string text = std::string(kProduct) + kFolders + "[options]\nremove = false\n" +
                           "[[files]]\npath = \"legacy/old.hlp\"\nremove = true\n";
  const Project project = Parse(text);
  EXPECT_FALSE(project.remove);
  ASSERT_EQ(project.files.size(), 1u);
  // The entry is marked dropped because legacy/old.hlp is in old folders only, and its remove =
  // true overrides the project's remove = false.
  EXPECT_TRUE(project.files[0].dropped);
  EXPECT_TRUE(project.OptionsFor("legacy/old.hlp").remove) << "the newest old version writes it so";
  EXPECT_FALSE(project.OptionsFor("legacy/other.hlp").remove);
  // Spelled the way v1 writes it, the same path is refused, with v2's spelling in the message.
  EXPECT_NE(Refusal(std::string(kProduct) + kFolders + "[[files]]\npath = \"legacy/Old.hlp\"\nremove = false\n")
                .find("is written 'legacy/old.hlp' in the old folder"),
            std::string::npos);
}

TEST_F(ProjectFileTest, LogOptionPresetsTheLogAsTheRunLogText) {
  const Project project =
      Parse(std::string(kProduct) + kFolders + "[options]\nlog = \"%TEMP%\\\\sample-update.log\"\n");
  ASSERT_EQ(project.texts.size(), 1u);
  EXPECT_EQ(project.texts[0].first, "run_log");
  EXPECT_EQ(project.texts[0].second, "%TEMP%\\sample-update.log");
}

TEST_F(ProjectFileTest, UpdateOptionSetsTheUpdateModeText) {
  // Each accepted mode becomes the single text update_mode, holding the mode exactly as written.
  for (const char* mode : {"all-or-nothing", "file-by-file"}) {
    const Project project =
        Parse(std::string(kProduct) + kFolders + "[options]\nupdate = \"" + mode + "\"\n");
    ASSERT_EQ(project.texts.size(), 1u);
    EXPECT_EQ(project.texts[0].first, "update_mode");
    EXPECT_EQ(project.texts[0].second, mode);
  }
  // Without [options] update, no update_mode text is set by the parse.
  EXPECT_TRUE(Parse(std::string(kProduct) + kFolders).texts.empty())
      << "the default comes with the other default texts";
}

// Each case pairs a text with a fragment of its refusal. Where a fragment starts with a number,
// the case also pins the line the fault is reported on.
TEST_F(ProjectFileTest, FaultsAreNamedWithFileAndLine) {
  const std::string p = kProduct;  // lines 1-4
  const std::string f = kFolders;  // lines 5-7 after p
  const RefusalCase cases[] = {
      {"syntax error", p + "name = \n", "5: "},
      {"unknown section", p + f + "[extras]\nx = 1\n", "8: unknown key 'extras'"},
      {"unknown key", p + "version = \"2\"\n" + f, "5: unknown key 'version' in [product]"},
      {"unknown key in a file entry", p + f + "[[files]]\npath = \"app.exe\"\ncompress = true\n",
       "10: unknown key 'compress' in [[files]]"},
      {"missing product", f, "1: missing section [product]"},
      {"missing version", "[product]\nname = \"x\"\nfrom = \"1\"\n" + f, "missing key 'to' in [product]"},
      {"version not a text", "[product]\nname = \"x\"\nfrom = 1\nto = \"2\"\n" + f,
       "3: [product] from must be a text"},
      {"bad language", p + "language = \"de\"\n" + f, "5: [product] language 'de'"},
      {"bad code page", p + "codepage = -3\n" + f, "5: [product] codepage"},
      {"missing new folder", p + "[folders]\nold = [\"v1\"]\n", "missing key 'new' in [folders]"},
      {"new folder absent", p + "[folders]\nnew = \"v9\"\nold = []\n", "6: [folders] new 'v9' does not exist"},
      {"old folder absent", p + "[folders]\nnew = \"v3\"\nold = [\"v1\",\n \"v0\"]\n",
       "8: [folders] old 'v0' does not exist"},
      {"old folder is a file", p + "[folders]\nnew = \"v3\"\nold = [\"notes.exe\"]\n",
       "'notes.exe' is not a folder"},
      {"old folder twice", p + "[folders]\nnew = \"v3\"\nold = [\"v1\", \"v1\"]\n", "names 'v1' twice"},
      {"new folder among the old", p + "[folders]\nnew = \"v3\"\nold = [\"v3\"]\n",
       "old names the new folder"},
      {"old not a list", p + "[folders]\nnew = \"v3\"\nold = \"v1\"\n", "7: [folders] old must be a list"},
      {"option not a flag", p + f + "[options]\nchain = \"yes\"\n", "9: [options] chain must be true or false"},
      {"unknown text", p + f + "[texts]\nnonsense = \"x\"\n", "9: [texts] 'nonsense'"},
      {"text key out of range", p + f + "[texts]\n\"50\" = \"x\"\n", "9: [texts] '50'"},
      {"text key twice", p + f + "[texts]\ncaption = \"%s %s\"\n\"5\" = \"%s\"\n",
       "10: [texts] '5' sets key 5 a second time"},
      {"conversion not fitting the arguments", p + f + "[texts]\ncaption = \"%d %s\"\n",
       "9: [texts] caption: "},
      {"text outside the code page", p + f + "[texts]\ncaption = \"\u65e5\u672c %s %s\"\n",
       "9: [texts] caption: "},
      {"product name outside the code page", "[product]\nname = \"\u65e5\u672c\"\nfrom = \"1\"\nto = \"2\"\n" + f,
       "2: [product] name: "},
      {"file not in the new folder", p + f + "[[files]]\npath = \"bin/other.dll\"\n",
       "9: [[files]] path 'bin/other.dll' is not a file of the new folder"},
      {"file in another letter case", p + f + "[[files]]\npath = \"App.EXE\"\n",
       "9: [[files]] path 'App.EXE' is written 'app.exe' in the new folder"},
      {"follow-up program named as a device", p + f + "[pack]\nrun = [\"con\"]\n",
       "9: [pack] run: 'con' cannot be unpacked under that name"},
      {"follow-up program with a device's name", p + f + "[pack]\nrun = [\"v1/nul.exe\"]\n",
       "9: [pack] run: 'v1/nul.exe' cannot be unpacked under that name"},
      {"file path with backslashes", p + f + "[[files]]\npath = 'bin\\plugin.dll'\n", "9: [[files]] path"},
      {"file path leaving the folder", p + f + "[[files]]\npath = \"../v1/app.exe\"\n",
       "must be relative to the new folder"},
      {"file path absolute", p + f + "[[files]]\npath = \"/etc/passwd\"\n", "must be relative"},
      {"file entry without path", p + f + "[[files]]\noptional = true\n", "missing key 'path' in [[files]]"},
      {"file entry twice", p + f + "[[files]]\npath = \"app.exe\"\n[[files]]\npath = \"app.exe\"\n",
       "11: [[files]] path 'app.exe' has a second entry"},
      {"remove for a file of the new folder", p + f + "[[files]]\npath = \"app.exe\"\nremove = false\n",
       "10: [[files]] remove is for files that only old versions hold"},
      {"update options for a file only old versions hold",
       p + f + "[[files]]\npath = \"v1-only.txt\"\nremove = false\noptional = true\n",
       "11: unknown key 'optional' in [[files]] of a file only old versions hold"},
      {"remove not a flag", p + f + "[options]\nremove = 1\n", "9: [options] remove must be true or false"},
      {"bad platform", p + f + "[[files]]\npath = \"app.exe\"\nplatform = \"xp\"\n",
       "10: [[files]] platform 'xp' is not"},
      {"files not a list of tables", "files = 3\n" + p + f, "1: 'files' must be written as [[files]]"},
      {"follow-up program absent", p + f + "[pack]\nrun = [\"readme.exe\"]\n",
       "9: [pack] run: 'readme.exe' is not a file"},
      {"switch not a flag", p + f + "[pack]\nsilent = 1\n", "9: [pack] silent must be true or false"},
      {"log not a text", p + f + "[options]\nlog = true\n", "9: [options] log must be a text"},
      {"log empty", p + f + "[options]\nlog = \"\"\n", "9: [options] log is empty"},
      {"log not a .log file", p + f + "[options]\nlog = \"%TEMP%\\\\run.bat\"\n",
       "9: [options] log '%TEMP%\\run.bat' is refused: a name that does not end in .log"},
      {"log above the installer", p + f + "[options]\nlog = '..\\..\\x.log'\n",
       "9: [options] log '..\\..\\x.log' is refused: a '.' or '..' component: a preset log is"},
      {"log on a network share", p + f + "[options]\nlog = '\\\\server\\share\\x.log'\n",
       "is refused: a network or device path"},
      {"log in a pipe", p + f + "[options]\nlog = '\\\\.\\pipe\\x.log'\n", "is refused: a network or device path"},
      {"log in a stream", p + f + "[options]\nlog = 'name.bat:s.log'\n", "is refused: ':' (a drive letter or a stream)"},
      {"log as a text", p + f + "[texts]\nrun_log = 'C:x.log'\n",
       "9: [texts] run_log 'C:x.log' is refused: a drive without"},
      {"log outside the code page", p + f + "[options]\nlog = \"\u65e5.log\"\n", "9: [options] log: "},
      {"update mode unknown", p + f + "[options]\nupdate = \"partly\"\n",
       "9: [options] update must be \"all-or-nothing\" or \"file-by-file\""},
      {"log given twice", p + f + "[options]\nlog = \"a.log\"\n[texts]\nrun_log = \"b.log\"\n",
       "11: [texts] 'run_log' sets key 39 a second time"},
  };
  ExpectRefusals(cases);
}

// Hostile or absurd input is refused with the limit it breaks, before the
// TOML parser (which recurses once per level) or the texts' conversion sees it.
TEST_F(ProjectFileTest, InputBeyondALimitIsRefusedNamingTheLimit) {
  const std::string p = kProduct;  // lines 1-4
  const std::string f = kFolders;  // lines 5-7 after p
  // In 'one part past the limit', 31 copies of "k." and a final k make 32 key parts under [texts],
  // and the refusal reports 33, one past the limit of 32.
  const std::string deep = " levels deep here: at most 32 (a project file needs 3)";
  // Each text case is one byte over the 4096 limit: 4097 characters, or for the log path 4093
  // characters plus ".log".
  const std::string text = ": a text of 4097 bytes: at most 4096 (the installer shows at most 1023 bytes of a text)";
  // The last case lists v1 1001 times and is refused for the count, not for naming v1 twice, so
  // the count is checked before duplicates are.
  const RefusalCase cases[] = {
      {"a key of 50,000 dotted parts", p + f + "[texts]\n" + Repeated("k.", 49999) + "k = \"x\"\n",
       "9: tables, arrays, inline tables and dotted keys nest 50001" + deep},
      {"one part past the limit", p + f + "[texts]\n" + Repeated("k.", 31) + "k = \"x\"\n", "9: tables, arrays, "
       "inline tables and dotted keys nest 33" + deep},
      {"a header of many parts", p + f + "[" + Repeated("t.", 20) + "t]\n", "8: tables, arrays, inline tables "
       "and dotted keys nest 41" + deep},
      {"nested arrays", p + f + "[pack]\nrun = " + Repeated("[", 300) + Repeated("]", 300) + "\n", "9: tables, "
       "arrays, inline tables and dotted keys nest 302" + deep},
      {"nested inline tables", p + f + "[texts]\nx = " + Repeated("{a = ", 40) + "1" + Repeated("}", 40) + "\n",
       "9: tables, arrays, inline tables and dotted keys nest 42" + deep},
      {"every kind together, none deep alone",
       p + f + "[a.b.c.d]\ne.f.g.h.i.j.k.l.m.n = [[[[{p.q.r.s.t.u.v.w = [[[[[1]]]]]}]]]]\n",
       "9: tables, arrays, inline tables and dotted keys nest 34" + deep},
      {"a caption too long", p + f + "[texts]\ncaption = \"" + std::string(4097, 'x') + "\"\n",
       "9: [texts] caption" + text},
      {"a text by key number too long", p + f + "[texts]\n\"41\" = \"" + std::string(4097, 'x') + "\"\n",
       "9: [texts] 41" + text},
      {"a product name too long", "[product]\nname = \"" + std::string(4097, 'n') + "\"\nfrom = \"1\"\nto = \"2\"\n" + f,
       "2: [product] name" + text},
      {"a version too long", "[product]\nname = \"x\"\nfrom = \"1\"\nto = \"" + std::string(4097, '2') + "\"\n" + f,
       "4: [product] to" + text},
      {"a log path too long", p + f + "[options]\nlog = \"" + std::string(4093, 'l') + ".log\"\n",
       "9: [options] log" + text},
      {"more old versions than a chain may step through",
       p + "[folders]\nnew = \"v3\"\nold = [" + Repeated("\"v1\", ", 1000) + "\"v1\"]\n",
       "7: [folders] old lists 1001 old versions: at most 1000 (the longest chain of versions one update steps a "
       "file through)"},
  };
  ExpectRefusals(cases);
}

TEST_F(ProjectFileTest, InputAtALimitPassesIt) {
  const std::string p = kProduct;
  const std::string f = kFolders;
  // A caption of exactly kTextBytesLimit characters is accepted and comes back unchanged.
  const std::string longest(kTextBytesLimit, 'x');
  const Project project = Parse(p + f + "[texts]\ncaption = \"" + longest + "\"\n");
  ASSERT_EQ(project.texts.size(), 1u);
  EXPECT_EQ(project.texts[0].second, longest);
  // At the nesting limit the parser reads the key, and the project refuses it
  // for what it is.
  EXPECT_NE(Refusal(p + f + "[texts]\n" + Repeated("k.", kProjectNestingLimit - 2) + "k = \"x\"\n")
                .find("9: [texts] 'k' is neither a text role nor a key"),
            std::string::npos);
  // kChainStepsLimit - 1 copies plus a last one list exactly kChainStepsLimit folders. That is
  // within the count limit, so the duplicate check is what refuses them.
  EXPECT_NE(Refusal(p + "[folders]\nnew = \"v3\"\nold = [" + Repeated("\"v1\", ", kChainStepsLimit - 1) +
                    "\"v1\"]\n")
                .find("names 'v1' twice"),
            std::string::npos);
}

// The file's size is read before the file: a byte beyond the limit is refused
// whatever the file holds, and the message gives the file's whole size.
TEST_F(ProjectFileTest, AProjectFileBeyondItsLimitIsRefusedBeforeItIsRead) {
  const std::string valid = std::string(kProduct) + kFolders;
  // padded(size) is the valid project, then a # comment line of c's, then a newline, which makes
  // exactly size bytes: valid.size() + 1 + (size - valid.size() - 2) + 1.
  const auto padded = [&](uint64_t size) { return valid + "#" + std::string(size - valid.size() - 2, 'c') + "\n"; };
  // A file of exactly kProjectFileBytesLimit bytes is still loaded and parsed.
  folders_.Write("at-limit.toml", padded(kProjectFileBytesLimit));
  EXPECT_EQ(LoadProject(folders_ / "at-limit.toml").productName, "Sample Editor");
  // 1000 bytes over the limit: the message gives 4195304 bytes, so the limit is 4194304 bytes,
  // shown as 4.0 MiB.
  folders_.Write("product.toml", padded(kProjectFileBytesLimit + 1000));
  try {
    LoadProject(folders_ / "product.toml");
    FAIL() << "accepted a project file beyond the limit";
  } catch (const ProjectError& error) {
    EXPECT_EQ(std::string(error.what()), (folders_ / "product.toml").string() +
                                             ": the project file has 4195304 bytes (4.0 MiB): at most 4194304 "
                                             "bytes (4.0 MiB) for a project file");
  }
  // ParseProject refuses a text one byte over the limit, 4194305 bytes, with the same wording.
  EXPECT_NE(Refusal(padded(kProjectFileBytesLimit + 1)).find(": the project file has 4194305 bytes"),
            std::string::npos);
}

TEST_F(ProjectFileTest, LoadNamesAMissingProjectFile) {
  try {
    // A file that does not exist is reported as unreadable and named by its path.
    LoadProject(folders_ / "absent.toml");
    FAIL() << "accepted a missing file";
  } catch (const ProjectError& error) {
    EXPECT_NE(std::string(error.what()).find("absent.toml: cannot read"), std::string::npos);
  }
}

}  // namespace
