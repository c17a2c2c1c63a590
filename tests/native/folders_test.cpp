/*
 * Tests the candidate folder list and the path helpers around it. The list is ';'-separated text
 * in a fixed buffer of kCandidateFoldersSize bytes. Folders are added at the front, with the first
 * equal entry (compared without case) removed, and are read back one entry at a time. The first
 * entry serves as the base for new file paths. Path parsing counts Shift-JIS lead bytes so that
 * 0x5C as a second byte is no separator, and PresetLogPathFault decides which log paths are taken.
 * The directory test and the case-insensitive compare come from a PathSystem of fakes, so no file
 * system is touched. Both the list and the fake directories are globals, so FoldersTest clears
 * them before each test.
 */
#include "patch/folders.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <memory>
#include <set>
#include <string>

#include "patch/record_name.h"

namespace {

// Orders strings without regard to case, so a lookup of "c:\app" finds "C:\App" in the fake
// directory set.
struct NoCaseLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};
std::set<std::string, NoCaseLess> fakeDirectories;

// A path counts as a directory only when it is in fakeDirectories, matched without case.
bool FakeIsDirectory(const char* path) { return fakeDirectories.count(path) != 0; }
bool AsciiEqualNoCase(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// The list text that kList points at; tests read and write it directly.
char folderText[kCandidateFoldersSize];

std::string List() { return folderText; }

// Zeroing the whole buffer first leaves the text NUL-terminated whenever it is shorter than the
// buffer, and leaves no old bytes behind it.
void SetList(const std::string& text) {
  memset(folderText, 0, sizeof folderText);
  memcpy(folderText, text.data(), text.size());
}

class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetList("");
    fakeDirectories.clear();
  }
};

}  // namespace

namespace {

// Pairs the Shift-JIS lead-byte test with the fake directory check and the ASCII case-insensitive
// compare.
const PathSystem kSystem = {IsShiftJisLeadByte, FakeIsDirectory, AsciiEqualNoCase};
const FolderList kList = {folderText, &kSystem};

}  // namespace

TEST_F(FoldersTest, AddFolderFrontOrdersMostRecentFirst) {
  struct Step {
    const char* folder;
    const char* list;
  };
  // Each step shows the whole list after the add. Every entry ends in ';', and an equal entry is
  // removed before the new spelling goes in front.
  const Step steps[] = {
      {"C:\\A", "C:\\A;"},
      {"C:\\B", "C:\\B;C:\\A;"},
      {"c:\\a", "c:\\a;C:\\B;"},  // moved entry takes the new letter case
      {"c:\\A", "c:\\a;C:\\B;"},  // equal first entry: unchanged, case included
      {"C:\\C", "C:\\C;c:\\a;C:\\B;"},
      {"c:\\b", "c:\\b;C:\\C;c:\\a;"},  // last entry moved
      {"", "c:\\b;C:\\C;c:\\a;"},       // an empty folder is no folder
  };
  for (const Step& step : steps) {
    AddFolderFront(kList, step.folder);
    EXPECT_EQ(List(), step.list) << "after adding " << step.folder;
  }
}

TEST_F(FoldersTest, AddFolderFrontRemovesOnlyTheFirstEqualEntry) {
  // Empty entries are kept, and only the first "A" is removed: ";;X;A;B;A;" becomes ";;X;B;A;",
  // and "a;" goes in front, giving "a;;;X;B;A;".
  SetList(";;X;A;B;A;");
  AddFolderFront(kList, "a");
  EXPECT_EQ(List(), "a;;;X;B;A;");
}

// The list holds at most 8191 characters before its NUL. The new entry with its ';' takes 21 of
// them, so only 8170 characters of the old 8180-character entry survive, cut mid-entry.
TEST_F(FoldersTest, AddFolderFrontKeepsAFullListTerminated) {
  const std::string old(8180, 'x');
  SetList(old);
  const std::string folder = "C:\\" + std::string(17, 'f');
  AddFolderFront(kList, folder.c_str());
  EXPECT_EQ(List().size(), 8191u);
  EXPECT_EQ(List(), folder + ";" + old.substr(0, 8170));
  EXPECT_EQ(folderText[8191], '\0');
}

// A folder of kPathSize characters leaves the list unchanged, while one of kPathSize - 1 is added.
TEST_F(FoldersTest, AddFolderFrontRefusesPathsLongerThanAPathBuffer) {
  const std::string longFolder(kPathSize, 'p');
  AddFolderFront(kList, longFolder.c_str());
  EXPECT_EQ(List(), "");
  const std::string longest(kPathSize - 1, 'p');
  AddFolderFront(kList, longest.c_str());
  EXPECT_EQ(List(), longest + ";");
}

TEST_F(FoldersTest, NextFolderReadsEntries) {
  struct Case {
    std::string text;
    std::vector<std::string> entries;
  };
  // An entry longer than an output buffer comes back in pieces. The 300 characters are read as 255
  // and 45, and reading continues at the next ';'.
  const std::string long300 = std::string(255, 'a') + std::string(45, 'b');
  const Case cases[] = {
      {";;;", {}},
      {"", {}},
      {"A;;B;", {"A", "B"}},
      {"C:\\App", {"C:\\App"}},  // the browser's entry has no ';'
      {long300 + ";C:\\X;", {std::string(255, 'a'), std::string(45, 'b'), "C:\\X"}},
  };
  for (const Case& c : cases) {
    const char* cursor = c.text.c_str();
    char out[kFolderEntrySize];
    std::vector<std::string> read;
    while (NextFolder(cursor, out)) read.push_back(out);
    EXPECT_EQ(read, c.entries) << c.text;
    // After the last entry the cursor rests on the terminating NUL, whether or not a ';' came
    // before it.
    EXPECT_EQ(*cursor, '\0');
  }
}

// When no entry is left, NextFolder returns false and does not write to out.
TEST_F(FoldersTest, NextFolderLeavesOutUntouchedAtTheEnd) {
  const char* cursor = ";;";
  char out[kFolderEntrySize] = "kept";
  EXPECT_FALSE(NextFolder(cursor, out));
  EXPECT_STREQ(out, "kept");
}

// Whether a byte is a second byte depends on the run of lead bytes just before it. An odd run
// makes it a second byte, and an even run pairs among itself. For example, in 0x83 0x83 0x5C the
// two 0x83 bytes form one character, so 0x5C stands alone.
TEST_F(FoldersTest, IsTrailByteCountsTheRunOfLeadBytes) {
  struct Case {
    const char* text;
    size_t at;
    bool trail;
  };
  const Case cases[] = {
      {"\x95\x5C", 1, true},          // 0x95 0x5C is one character
      {"\x83\x83\x5C", 2, false},     // two lead bytes are one character
      {"\x83\x83\x83\x5C", 3, true},  // odd run
      {"a\x5C", 1, false},
      {"\x5C", 0, false},             // nothing before the start counts
      {"\x41\x95\x5C", 2, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsTrailByte(kSystem, c.text, c.text + c.at), c.trail) << "case at " << c.at;
  }
}

// The name part starts after the last '\\', '/' or ':' that is a character of its own. The result
// is empty when the path ends in a separator or is empty.
TEST_F(FoldersTest, FindFileNamePartFindsTheLastSeparator) {
  struct Case {
    const char* path;
    const char* name;
  };
  const Case cases[] = {
      {"C:\\dir\\file.exe", "file.exe"},
      {"file.exe", "file.exe"},
      {"C:file.exe", "file.exe"},
      {"a/b/c.txt", "c.txt"},
      {"C:\\dir\\", ""},
      {"", ""},
      {"C:\\\x95\x5C.dll", "\x95\x5C.dll"},   // 0x5C as a second byte is no separator
      {"C:\\d\\\x83\x83\\x", "x"},           // after an even run it is one
      {"sub\\\x95\x5C", "\x95\x5C"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(FindFileNamePart(kSystem, c.path), c.name) << c.path;
  }
}

// An empty path and a bare drive such as "C:" are left as they are, and an existing '\\' or '/' is
// kept. In "C:\\\x95\x5C" the final 0x5C belongs to 0x95, so a separator is appended.
TEST_F(FoldersTest, EnsureTrailingSeparator) {
  struct Case {
    const char* path;
    const char* result;
  };
  const Case cases[] = {
      {"", ""},
      {"C:", "C:"},
      {"C:\\dir\\", "C:\\dir\\"},
      {"C:/dir/", "C:/dir/"},
      {"C:\\dir", "C:\\dir\\"},
      {"C:\\\x95\x5C", "C:\\\x95\x5C\\"},
  };
  for (const Case& c : cases) {
    char path[kPathSize];
    strcpy(path, c.path);
    EXPECT_TRUE(EnsureTrailingSeparator(kSystem, path, sizeof path));
    EXPECT_STREQ(path, c.result) << c.path;
  }
}

TEST_F(FoldersTest, EnsureTrailingSeparatorRefusesAFullBuffer) {
  // Appending would need a ninth byte for the NUL, so the call fails and leaves the path as it
  // was. A ninth byte of room is enough.
  char path[8] = "C:\\abcd";  // 7 characters and the NUL: no room
  EXPECT_FALSE(EnsureTrailingSeparator(kSystem, path, sizeof path));
  EXPECT_STREQ(path, "C:\\abcd");
  char roomy[9] = "C:\\abcd";
  EXPECT_TRUE(EnsureTrailingSeparator(kSystem, roomy, sizeof roomy));
  EXPECT_STREQ(roomy, "C:\\abcd\\");
}

// Only a text that names a directory as a whole is added. The path of a file inside that directory
// is not.
TEST_F(FoldersTest, AddIfDirectory) {
  fakeDirectories = {"C:\\App"};
  EXPECT_FALSE(AddIfDirectory(kList, "C:\\App\\x.exe"));
  EXPECT_EQ(List(), "");
  EXPECT_TRUE(AddIfDirectory(kList, "C:\\App"));
  EXPECT_EQ(List(), "C:\\App;");
}

TEST_F(FoldersTest, AddLongestExistingPrefix) {
  struct Case {
    std::set<std::string, NoCaseLess> directories;
    std::string text;
    size_t length;
    size_t result;
    const char* list;
  };
  // deep is 303 characters long, longer than the 259-character cap on a tried prefix.
  const std::string deep = "C:\\" + std::string(300, 'd');
  // Candidates are the text up to a '\\' or '/' within the first `length` characters, plus the
  // whole of those characters. The longest one that is a directory is added, and its length is
  // returned, or 0 if none is. "C:" before the first backslash is too short to try, while "C:\\"
  // as the whole text is tried.
  const Case cases[] = {
      {{"C:\\App"}, "C:\\App\\data.bin", 15, 6, "C:\\App;"},
      {{"C:\\"}, "C:\\App\\data.bin", 15, 0, ""},  // no prefix shorter than 3 is tried
      {{"C:\\"}, "C:\\", 3, 3, "C:\\;"},          // a root as the whole text
      {{"C:\\App\\"}, "C:\\App\\", 7, 7, "C:\\App\\;"},
      {{"C:\\A", "C:\\A\\B"}, "C:\\A\\B\\C", 8, 6, "C:\\A\\B;"},  // longest wins
      {{"C:\\A"}, "C:\\A\\B/x", 8, 4, "C:\\A;"},                  // '/' cuts too
      {{"C:\\A\\B"}, "C:\\A\\B C", 6, 6, "C:\\A\\B;"},          // only `length` counts
      {{deep.substr(0, 259)}, deep, deep.size(), 259, nullptr},   // capped at 259
  };
  for (const Case& c : cases) {
    SetList("");
    fakeDirectories = c.directories;
    EXPECT_EQ(AddLongestExistingPrefix(kList, c.text.c_str(), c.length), c.result) << c.text;
    // A null expected list skips the list check; the deep case checks only the returned length.
    if (c.list) {
      EXPECT_EQ(List(), c.list) << c.text;
    }
  }
}

TEST_F(FoldersTest, AddFoldersFromText) {
  struct Case {
    std::set<std::string, NoCaseLess> directories;
    const char* text;
    bool added;
    const char* list;
  };
  // Paths are found inside free text: after spaces, inside double or single quotes, before ",0" or
  // arguments, and as UNC paths. Each path's existing folder is added, so a later path lands in
  // front, as in "D:\B;C:\A;". The call returns whether anything was added.
  const Case cases[] = {
      {{"C:\\App"}, "C:\\App", true, "C:\\App;"},
      {{"C:\\Program Files\\App"}, "C:\\Program Files\\App\\uninst.exe /S", true,
       "C:\\Program Files\\App;"},
      {{"C:\\Program Files\\App"}, "C:\\Program Files\\App\\app.exe,0", true,
       "C:\\Program Files\\App;"},
      {{"C:\\Program Files\\App"}, "\"C:\\Program Files\\App\\app.exe\" /x", true,
       "C:\\Program Files\\App;"},
      {{"C:\\My App"}, "run 'C:\\My App\\a.exe' now", true, "C:\\My App;"},
      {{"C:\\A", "D:\\B"}, "x C:\\A\\a.exe D:\\B\\b.exe", true, "D:\\B;C:\\A;"},
      {{"\\\\server\\share"}, "open \\\\server\\share\\x.exe", true, "\\\\server\\share;"},
      {{}, "C:\\Nothing\\here.exe", false, ""},
      {{}, "", false, ""},
  };
  for (const Case& c : cases) {
    SetList("");
    fakeDirectories = c.directories;
    EXPECT_EQ(AddFoldersFromText(kList, c.text), c.added) << c.text;
    EXPECT_EQ(List(), c.list) << c.text;
  }
}

TEST_F(FoldersTest, AddFoldersFromTextStopsAtAFolderThatEndsTheText) {
  // The found folder runs to the very end: the scan must not step past the NUL.
  const std::string text = "x C:\\A";
  // A copy of exactly the text's size puts the NUL in the allocation's last byte, so any read past
  // it leaves the allocation.
  std::unique_ptr<char[]> exact(new char[text.size() + 1]);
  memcpy(exact.get(), text.c_str(), text.size() + 1);
  fakeDirectories = {"C:\\A"};
  EXPECT_TRUE(AddFoldersFromText(kList, exact.get()));
  EXPECT_EQ(List(), "C:\\A;");
}

TEST_F(FoldersTest, MakeNewFilePath) {
  struct Case {
    const char* list;
    const char* name;
    bool fits;
    const char* path;
  };
  // The new path joins the list's first entry and the name, adding a separator only when the entry
  // lacks one. An empty list gives the bare name, and an entry without a ';' still counts.
  const Case cases[] = {
      {"C:\\App;", "x.dat", true, "C:\\App\\x.dat"},
      {"", "x.dat", true, "x.dat"},
      {"C:\\App\\;D:\\;", "sub\\x.dat", true, "C:\\App\\sub\\x.dat"},
      {"C:\\App", "x.dat", true, "C:\\App\\x.dat"},
  };
  for (const Case& c : cases) {
    SetList(c.list);
    char out[kPathSize];
    EXPECT_EQ(MakeNewFilePath(kList, c.name, out), c.fits) << c.list;
    EXPECT_STREQ(out, c.path) << c.list;
  }
}

TEST_F(FoldersTest, MakeNewFilePathRefusesAPathThatDoesNotFit) {
  const std::string folder(250, 'f');
  SetList(folder + ";");
  char out[kPathSize];
  // 250 + 1 + 8 = 259 characters fit with the NUL, while 9 name characters give 260 and are
  // refused.
  EXPECT_TRUE(MakeNewFilePath(kList, std::string(8, 'n').c_str(), out));  // 250 + 1 + 8 = 259
  EXPECT_EQ(strlen(out), 259u);
  EXPECT_FALSE(MakeNewFilePath(kList, std::string(9, 'n').c_str(), out));
  // 255 + 1 + 4 = 260 characters do not fit either.
  SetList(std::string(255, 'f') + ";");
  EXPECT_FALSE(MakeNewFilePath(kList, std::string(4, 'n').c_str(), out));
}

// Only a name whose last four characters are ".log", in any case, passes. ".log" itself counts,
// and a trailing space or separator does not.
TEST(IsLogFileName, OnlyANameEndingInDotLog) {
  for (const char* yes : {"run.log", "C:\\logs\\Update.LOG", ".log", "a.b.Log"})
    EXPECT_TRUE(IsLogFileName(yes)) << yes;
  for (const char* no : {"", "log", "run.log.bat", "run.txt", "C:\\x\\runlog", "run.lo",
                         "run.log ", "startup.bat", "C:\\logs\\"})
    EXPECT_FALSE(IsLogFileName(no)) << no;
}

// PresetLogPathFault returns null for a path it takes, or else a text giving the reason, and each
// case names a part of that text. The optional second argument tells lead bytes apart, so a
// component ending in 0x95 0x5C keeps its 0x5C.
TEST(PresetLogPathFault, OnlyAPlainLogFileBelowTheInstallerOrOnADrive) {
  struct Case {
    std::string path;
    const char* fault;  // a part of the reason, or null when the path is taken
  };
  const std::string kHyo = "\x95\x5C";  // 表 in Shift-JIS: 0x5C as its second byte
  const Case cases[] = {
      // Taken: beside or below the installer, on a drive, variables unexpanded.
      {"update.log", nullptr},
      {"logs\\Update.LOG", nullptr},
      {"logs/update.log", nullptr},
      {"C:\\update.log", nullptr},
      {"d:/logs/update.log", nullptr},
      {"%TEMP%\\sample-update.log", nullptr},
      {"C:\\Users\\me\\AppData\\Local\\Temp\\update.log", nullptr},
      {kHyo + "\\update.log", nullptr},  // a component that ends in 0x5C, read as the system does
      {"a..b.log", nullptr},
      // Leaving the folder.
      {"..\\..\\..\\x.log", "'..'"},
      {"logs\\..\\x.log", "'..'"},
      {"C:\\logs\\..\\..\\x.log", "'..'"},
      {".\\x.log", "'.'"},
      // Network and device paths, the current drive's root, a drive without its root.
      {"\\\\server\\share\\x.log", "network or device"},
      {"//server/share/x.log", "network or device"},
      {"\\\\.\\pipe\\x.log", "network or device"},
      {"\\\\?\\C:\\x.log", "network or device"},
      {"\\x.log", "root of the current drive"},
      {"/x.log", "root of the current drive"},
      {"C:x.log", "drive without"},
      {"C:..\\x.log", "drive without"},
      {"C:\\\\x.log", "absolute or network"},
      // Streams, devices, trailing dots and spaces, empty components.
      {"name.bat:s.log", "':'"},
      {"C:\\logs\\name.bat:s.log", "':'"},
      {"update.log::$DATA", "':'"},
      {"nul.log", "device"},
      {"C:\\logs\\COM1.log", "device"},
      {"logs\\con\\x.log", "device"},
      {"update.log.", "dot or a space"},
      {"update.log ", "dot or a space"},
      {"logs \\update.log", "dot or a space"},
      {"logs\\\\update.log", "empty path component"},
      {"x|y.log", "wildcard"},
      {"x\x01.log", "control byte"},
      // Not a log file.
      {"", "empty"},
      {"startup.bat", "does not end in .log"},
      {"update.log\\", "empty path component"},
      {"C:\\", "empty"},
      {std::string("x\x83.log"), "does not end in .log"},  // the dot is a second byte
      {std::string(300, 'a') + ".log", "too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const char* fault = PresetLogPathFault(c.path.c_str(), IsShiftJisLeadByte);
    if (!c.fault) {
      EXPECT_EQ(fault, nullptr) << fault;
    } else {
      ASSERT_NE(fault, nullptr);
      // Only a substring is matched, so a reason text may say more than the part the case names.
      EXPECT_NE(std::string(fault).find(c.fault), std::string::npos) << fault;
    }
  }
  // Without the code page's lead bytes every 0x5C separates: never looser.
  EXPECT_EQ(PresetLogPathFault("logs\\update.log"), nullptr);
  // Without the lead-byte test, 0x95 0x5C 0x5C reads as two separators in a row, an empty
  // component, and is refused.
  EXPECT_NE(PresetLogPathFault((kHyo + "\\update.log").c_str()), nullptr);
  // A null path is refused rather than taken.
  EXPECT_NE(PresetLogPathFault(nullptr), nullptr);
}
