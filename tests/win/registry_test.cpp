// Registry probing against real keys of the test prefix (a 64-bit one, with two
// views), written through the 32-bit view (kInstallerRegistryView) unless a
// test names another.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/session.h"
#include "locate/registry.h"
#include "locate/registry_win32.h"
#include "tests/win/session_keys.h"

namespace {

// Every key the tests write lies under kTestKey or is an uninstall entry named SelfpatchTest.*,
// and Cleanup removes these in every view.
constexpr char kTestKey[] = "SOFTWARE\\SelfpatchTest";
constexpr char kProductKey[] = "SOFTWARE\\SelfpatchTest\\Product";
constexpr char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// GetTempPathA gives the folder with a trailing backslash, so the name is appended directly.
std::string TempFolder(const char* name) {
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  return std::string(folder) + name;
}

// Deletes a key with everything below it.
void DeleteTree(HKEY root, const std::string& path, REGSAM view = kInstallerRegistryView) {
  // A key that cannot be opened is treated as absent. Child names are collected and the key closed
  // before recursing, so deleting children cannot shift the enumeration indexes. Each key is then
  // deleted through its parent once it has no subkeys left.
  HKEY key;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return;
  std::vector<std::string> children;
  char name[256];
  for (DWORD i = 0;; ++i) {
    DWORD length = sizeof name;
    if (RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    children.push_back(name);
  }
  RegCloseKey(key);
  for (const std::string& child : children) DeleteTree(root, path + "\\" + child, view);
  HKEY parent;
  const size_t cut = path.rfind('\\');
  if (RegOpenKeyExA(root, path.substr(0, cut).c_str(), 0, KEY_WRITE | view, &parent) ==
      ERROR_SUCCESS) {
    RegDeleteKeyA(parent, path.substr(cut + 1).c_str());
    RegCloseKey(parent);
  }
}

// Creates the key path where needed, in the given view. A failing ASSERT inside this void helper
// ends only the helper; the calling test goes on.
void SetValue(HKEY root, const std::string& path, const char* name, DWORD type,
              const std::string& data, REGSAM view = kInstallerRegistryView) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS)
      << path;
  ASSERT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                           DWORD(data.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// A text value as the registry stores it: with its terminating NUL.
void SetText(HKEY root, const std::string& path, const char* name, const std::string& text,
             DWORD type = REG_SZ, REGSAM view = kInstallerRegistryView) {
  // Stores the text with its NUL, so the stored size counts the terminator: "C:\A" is stored as 5
  // bytes.
  SetValue(root, path, name, type, std::string(text.c_str(), text.size() + 1), view);
}

void CreateKey(HKEY root, const std::string& path) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_WRITE | kInstallerRegistryView,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

std::string UninstallEntry(const char* name) { return std::string(kUninstallKey) + "\\" + name; }

class RegistryProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts from a default UpdateSession, and the folders a, b and c exist under the
    // temp folder, so values that name them point at real folders.
    session = UpdateSession();
    a = TempFolder("sp_reg_a");
    b = TempFolder("sp_reg_b");
    c = TempFolder("sp_reg_c");
    for (const std::string* folder : {&a, &b, &c}) CreateDirectoryA(folder->c_str(), nullptr);
    // Cleanup also runs before each test, removing keys that an earlier run in the prefix may have
    // left.
    Cleanup();
  }
  void TearDown() override {
    Cleanup();
    for (const std::string* folder : {&a, &b, &c}) RemoveDirectoryA(folder->c_str());
    session = UpdateSession();
  }

  static void Cleanup() {
    DeleteTree(HKEY_LOCAL_MACHINE, kTestKey);
    DeleteTree(HKEY_CURRENT_USER, kTestKey);
    // Beyond the default view, every key is also deleted through both explicit views, since a test
    // may write to either one.
    for (REGSAM view : {REGSAM(KEY_WOW64_64KEY), REGSAM(KEY_WOW64_32KEY)}) {
      DeleteTree(HKEY_LOCAL_MACHINE, kTestKey, view);
      for (const char* name : {"SelfpatchTest.App", "SelfpatchTest.One", "SelfpatchTest.Two",
                               "SelfpatchTest.One;SelfpatchTest.Two"})
        DeleteTree(HKEY_LOCAL_MACHINE, UninstallEntry(name), view);
    }
  }

  // Sets keys 9 and 3 (nullptr leaves a key absent), empties the candidate list, and returns what
  // ProbeRegistry added: each folder followed by ';'.
  static std::string Probe(const char* key9, const char* key3) {
    SetKey(TextKey::InstallFolderKey, key9);
    SetKey(TextKey::UninstallKeys, key3);
    session.candidateFolders[0] = '\0';
    EXPECT_TRUE(ProbeRegistry());
    return session.candidateFolders;
  }

  std::string a, b, c;
};

TEST_F(RegistryProbe, UninstallEntryGivesTheFolderOfTheProgramFirst) {
  const std::string entry = UninstallEntry("SelfpatchTest.App");
  SetText(HKEY_LOCAL_MACHINE, entry, "DisplayIcon", a + "\\app.exe");
  SetText(HKEY_LOCAL_MACHINE, entry, "InstallLocation", a + "\\");
  SetText(HKEY_LOCAL_MACHINE, entry, "UninstallString", "\"" + a + "\\unins000.exe\"");
  // All three values name a. A path to a file gives its folder, while a folder written with a
  // trailing backslash is kept with it as a separate entry, and the second plain a is not listed
  // again.
  EXPECT_EQ(Probe(nullptr, "SelfpatchTest.App"), a + ";" + a + "\\;");
}

TEST_F(RegistryProbe, UninstallEntriesOfTwoNamesAreReadNameByName) {
  // Taken whole, "One;Two" names no key; then each name in turn, its values in
  // the order UninstallString, InstallLocation, DisplayIcon.
  SetText(HKEY_LOCAL_MACHINE, UninstallEntry("SelfpatchTest.One"), "DisplayIcon", a + "\\a.exe");
  SetText(HKEY_LOCAL_MACHINE, UninstallEntry("SelfpatchTest.Two"), "InstallLocation", b + "\\");
  SetText(HKEY_LOCAL_MACHINE, UninstallEntry("SelfpatchTest.Two"), "UninstallString",
          c + "\\unins000.exe /x");
  // The program path in UninstallString gives c; the " /x" after it is not part of the folder.
  EXPECT_EQ(Probe(nullptr, "SelfpatchTest.One;SelfpatchTest.Two"), b + "\\;" + c + ";" + a + ";");
  // Empty names between separators are skipped.
  EXPECT_EQ(Probe(nullptr, ";SelfpatchTest.Two;;"), b + "\\;" + c + ";");
  // Names that have no entry add nothing.
  EXPECT_EQ(Probe(nullptr, "SelfpatchTest.Missing;SelfpatchTest.Other"), "");
}

TEST_F(RegistryProbe, AbsentNamesKeyLeavesTheUninstallListAlone) {
  // An empty key 3 names the uninstall key itself; an absent one reads nothing.
  HKEY uninstall;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUninstallKey, 0,
                          KEY_WRITE | kInstallerRegistryView, &uninstall),
            ERROR_SUCCESS);
  const std::string location = a + "\\";
  RegSetValueExA(uninstall, "InstallLocation", 0, REG_SZ,
                 reinterpret_cast<const BYTE*>(location.c_str()), DWORD(location.size() + 1));
  EXPECT_EQ(Probe(nullptr, ""), location + ";");
  EXPECT_EQ(Probe(nullptr, nullptr), "");
  // Removed at once, since the Uninstall key is shared with the rest of the prefix and lies
  // outside kTestKey.
  RegDeleteValueA(uninstall, "InstallLocation");
  RegCloseKey(uninstall);
}

TEST_F(RegistryProbe, InstallPathKeyIsReadUnderBothRootsTheUsersFirst) {
  SetText(HKEY_LOCAL_MACHINE, kProductKey, nullptr, a);
  EXPECT_EQ(Probe(kProductKey, nullptr), a + ";");
  SetText(HKEY_CURRENT_USER, kProductKey, nullptr, b);
  EXPECT_EQ(Probe(kProductKey, nullptr), b + ";" + a + ";");
  // An empty key 9 reads nothing, even though the default values set above are still there.
  EXPECT_EQ(Probe("", nullptr), "");
}

TEST_F(RegistryProbe, InstallPathKeyAlsoReadsAsKeyAndValueName) {
  // No key ends in "\path" yet, so key 9 is read as key kProductKey with value name path, and
  // "a\app.exe" gives its folder a.
  const std::string key9 = std::string(kProductKey) + "\\path";
  SetText(HKEY_LOCAL_MACHINE, kProductKey, "path", a + "\\app.exe");
  EXPECT_EQ(Probe(key9.c_str(), nullptr), a + ";");
  SetText(HKEY_CURRENT_USER, kProductKey, "path", b);
  EXPECT_EQ(Probe(key9.c_str(), nullptr), b + ";" + a + ";");

  // The key exists without a default value: still read as key and value name.
  CreateKey(HKEY_LOCAL_MACHINE, key9);
  EXPECT_EQ(Probe(key9.c_str(), nullptr), b + ";" + a + ";");

  // An empty default value counts as read: nothing is added for key 9.
  SetText(HKEY_LOCAL_MACHINE, key9, nullptr, "");
  EXPECT_EQ(Probe(key9.c_str(), nullptr), "");
}

TEST_F(RegistryProbe, SplitReadingNeedsABackslashAfterTheFirstCharacterAndAShortKey) {
  // Split at its first character, "\\SelfpatchTestValue" would name a value
  // right under the root.
  SetText(HKEY_CURRENT_USER, "", "SelfpatchTestValue", a);
  EXPECT_EQ(Probe("\\SelfpatchTestValue", nullptr), "");
  RegDeleteValueA(HKEY_CURRENT_USER, "SelfpatchTestValue");

  // A key 9 of more than 255 characters is not split.
  const std::string longName(200, 'y');
  const std::string longKey = std::string(kTestKey) + "\\" + longName;
  SetText(HKEY_LOCAL_MACHINE, longKey, "path", b);
  const std::string fits = longKey + "\\path";
  ASSERT_LT(fits.size(), 256u);
  // kTestKey, 200 'y' and "\path" stay under 256 characters, so the key is still split and b is
  // found.
  EXPECT_EQ(Probe(fits.c_str(), nullptr), b + ";");
  const std::string longValueName(40, 'v');
  SetText(HKEY_LOCAL_MACHINE, longKey, longValueName.c_str(), b);
  const std::string tooLong = longKey + "\\" + longValueName;
  ASSERT_GT(tooLong.size(), 255u);
  // With the 40-character value name the text exceeds 255 characters, so it is not split, even
  // though the value exists.
  EXPECT_EQ(Probe(tooLong.c_str(), nullptr), "");
}

// The program folder of `view` as the registry names it (ProgramFilesDir).
// The view's "ProgramFilesDir"; where the 32-bit view lacks it, the folder
// the environment gives 32-bit programs, as the probe takes it.
std::string ProgramFolderOf(REGSAM view) {
  // A key or query that fails leaves the text empty.
  char folder[kRegistryTextSize] = "";
  DWORD size = sizeof folder;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                    KEY_READ | view, &key) == ERROR_SUCCESS) {
    if (RegQueryValueExA(key, "ProgramFilesDir", nullptr, nullptr, reinterpret_cast<BYTE*>(folder),
                         &size) != ERROR_SUCCESS)
      folder[0] = '\0';
    RegCloseKey(key);
  }
  // ExpandEnvironmentStringsA returns 0 on failure. An unset variable is left as
  // "%ProgramFiles(x86)%", which the '%' check turns into an empty result.
  if (folder[0] == '\0' && view == KEY_WOW64_32KEY &&
      ExpandEnvironmentStringsA("%ProgramFiles(x86)%", folder, sizeof folder) == 0)
    folder[0] = '\0';
  return std::string(folder).find('%') == std::string::npos ? folder : "";
}

TEST_F(RegistryProbe, ExpandableValuesNameTheProgramFolderOfTheirView) {
  // A 64-bit installer writes %ProgramFiles% meaning "Program Files", a 32-bit
  // one meaning "Program Files (x86)"; %ProgramW6432% is the 64-bit folder in
  // either view.
  const std::string folder64 = ProgramFolderOf(KEY_WOW64_64KEY) + "\\SelfpatchTest";
  const std::string folder32 = ProgramFolderOf(KEY_WOW64_32KEY) + "\\SelfpatchTest";
  // On a one-view prefix both folders would be the same, and the cases could not tell the views
  // apart.
  ASSERT_NE(folder64, folder32) << "the test prefix must be a 64-bit one";
  for (const std::string* folder : {&folder64, &folder32}) CreateDirectoryA(folder->c_str(), nullptr);
  const std::string entry = UninstallEntry("SelfpatchTest.App");
  struct Case {
    REGSAM view;
    const char* value;
    // A reference to folder64 or folder32, which outlive the loop.
    const std::string& expected;
  } cases[] = {
      {KEY_WOW64_64KEY, "%ProgramFiles%\\SelfpatchTest\\app.exe,0", folder64},
      {KEY_WOW64_32KEY, "%ProgramFiles%\\SelfpatchTest\\app.exe,0", folder32},
      {KEY_WOW64_32KEY, "%PROGRAMW6432%\\SelfpatchTest\\app.exe,0", folder64},
  };
  for (const Case& c : cases) {
    // Removes the entry that the previous case wrote in the other view.
    Cleanup();
    SetText(HKEY_LOCAL_MACHINE, entry, "DisplayIcon", c.value, REG_EXPAND_SZ, c.view);
    EXPECT_EQ(Probe(nullptr, "SelfpatchTest.App"), c.expected + ";") << c.value;
  }
  for (const std::string* folder : {&folder64, &folder32}) RemoveDirectoryA(folder->c_str());
}

TEST_F(RegistryProbe, ValuesOfOtherTypesAreIgnored) {
  const std::string entry = UninstallEntry("SelfpatchTest.App");
  const DWORD number = 7;
  // The DWORD and the REG_BINARY copy of a path are skipped, so only the REG_SZ DisplayIcon gives
  // a folder.
  SetValue(HKEY_LOCAL_MACHINE, entry, "InstallLocation", REG_DWORD,
           std::string(reinterpret_cast<const char*>(&number), sizeof number));
  SetText(HKEY_LOCAL_MACHINE, entry, "UninstallString", b + "\\u.exe", REG_BINARY);
  SetText(HKEY_LOCAL_MACHINE, entry, "DisplayIcon", a + "\\app.exe");
  EXPECT_EQ(Probe(nullptr, "SelfpatchTest.App"), a + ";");

  // A default value of another type is no value: the split reading follows.
  const std::string key9 = std::string(kProductKey) + "\\path";
  SetValue(HKEY_LOCAL_MACHINE, key9, nullptr, REG_DWORD,
           std::string(reinterpret_cast<const char*>(&number), sizeof number));
  SetText(HKEY_LOCAL_MACHINE, kProductKey, "path", c);
  EXPECT_EQ(Probe(key9.c_str(), nullptr), c + ";");
}

TEST_F(RegistryProbe, BothViewsAreReadTheThirtyTwoBitViewsFoldersFirst) {
  ASSERT_TRUE(SystemHasTwoRegistryViews());
  SetText(HKEY_LOCAL_MACHINE, kProductKey, nullptr, a, REG_SZ, KEY_WOW64_64KEY);
  EXPECT_EQ(Probe(kProductKey, nullptr), a + ";");
  SetText(HKEY_LOCAL_MACHINE, kProductKey, nullptr, b, REG_SZ, KEY_WOW64_32KEY);
  EXPECT_EQ(Probe(kProductKey, nullptr), b + ";" + a + ";");

  // The uninstall entry of a product that a 64-bit installer set up.
  SetText(HKEY_LOCAL_MACHINE, UninstallEntry("SelfpatchTest.App"), "InstallLocation", c,
          REG_SZ, KEY_WOW64_64KEY);
  // An entry that exists only in the 64-bit view is still found.
  EXPECT_EQ(Probe(nullptr, "SelfpatchTest.App"), c + ";");
}

TEST_F(RegistryProbe, EachTextIsReadOneWayInBothViewsBeforeTheNext) {
  // Key 3 names one entry whose name holds a ';', in the 64-bit view: the
  // 32-bit view's entry of the first name alone is not read.
  SetText(HKEY_LOCAL_MACHINE, UninstallEntry("SelfpatchTest.One;SelfpatchTest.Two"),
          "InstallLocation", a, REG_SZ, KEY_WOW64_64KEY);
  SetText(HKEY_LOCAL_MACHINE, UninstallEntry("SelfpatchTest.One"), "InstallLocation", b, REG_SZ,
          KEY_WOW64_32KEY);
  EXPECT_EQ(Probe(nullptr, "SelfpatchTest.One;SelfpatchTest.Two"), a + ";");
  // Key 9 names a key with a default value in the 32-bit view: in the 64-bit
  // view it is not read as a key path and a value name.
  const std::string key9 = std::string(kProductKey) + "\\path";
  SetText(HKEY_LOCAL_MACHINE, key9, nullptr, a, REG_SZ, KEY_WOW64_32KEY);
  SetText(HKEY_LOCAL_MACHINE, kProductKey, "path", c, REG_SZ, KEY_WOW64_64KEY);
  EXPECT_EQ(Probe(key9.c_str(), nullptr), a + ";");
}

TEST_F(RegistryProbe, ASystemOfOneViewIsReadWithoutViewFlags) {
  // 32-bit Windows and the 9x family: one reading, in the 32-bit program's own
  // view, without a view flag in the shipped program (the twin asks for it).
  const RegistryViews one = ViewsToRead(false);
  ASSERT_EQ(one.count, 1);
  EXPECT_EQ(one.views[0], kInstallerRegistryView);
  // A 64-bit build of the tests still asks for the 32-bit view explicitly, while a 32-bit build
  // passes no flag.
  EXPECT_EQ(one.views[0], sizeof(void*) == 8 ? REGSAM(KEY_WOW64_32KEY) : REGSAM(0));
  SetKey(TextKey::InstallFolderKey, kProductKey);
  SetText(HKEY_LOCAL_MACHINE, kProductKey, nullptr, a, REG_SZ, KEY_WOW64_64KEY);
  session.candidateFolders[0] = '\0';
  ProbeRegistryViews(one);
  // A value that exists only in the 64-bit view is not seen.
  EXPECT_STREQ(session.candidateFolders, "");
  SetText(HKEY_LOCAL_MACHINE, kProductKey, nullptr, b, REG_SZ, KEY_WOW64_32KEY);
  ProbeRegistryViews(one);
  EXPECT_EQ(std::string(session.candidateFolders), b + ";");
}

TEST_F(RegistryProbe, TwoViewsAreFoundWhereTheSystemHasAWow64Folder) {
  char folder[MAX_PATH];
  // GetSystemWow64DirectoryA returns 0 on a system without WOW64, which gives the expected answer
  // for a system of one view.
  EXPECT_EQ(SystemHasTwoRegistryViews(), GetSystemWow64DirectoryA(folder, MAX_PATH) != 0);
  const RegistryViews two = ViewsToRead(true);
  ASSERT_EQ(two.count, 2);
  EXPECT_EQ(two.views[0], REGSAM(KEY_WOW64_64KEY));
  EXPECT_EQ(two.views[1], REGSAM(KEY_WOW64_32KEY));
}

// ReadRegistryText on its own: accepted types and the limits of the buffer.
class RegistryText : public RegistryProbe {
 protected:
  bool Read(const char* name, char (&buffer)[kRegistryTextSize]) {
    // The buffer is filled with '#' first, so that a missing terminator or stale text shows up in
    // the comparison.
    memset(buffer, '#', sizeof buffer);
    return ReadRegistryText(HKEY_LOCAL_MACHINE, kProductKey, name, buffer, sizeof buffer);
  }
};

TEST_F(RegistryText, AcceptsTextTypesOnly) {
  const DWORD number = 1;
  const std::string dword(reinterpret_cast<const char*>(&number), sizeof number);
  struct Case {
    const char* name;
    DWORD type;
    std::string data;
    bool read;
    const char* text;
  } cases[] = {
      {"sz", REG_SZ, std::string("C:\\App\0", 7), true, "C:\\App"},
      {"multi", REG_MULTI_SZ, std::string("C:\\First\0C:\\Second\0\0", 20), true, "C:\\First"},
      {"expand", REG_EXPAND_SZ, std::string("C:\\App\0", 7), true, "C:\\App"},
      {"no terminator", REG_SZ, std::string("C:\\App"), true, "C:\\App"},
      {"empty", REG_SZ, std::string(), true, ""},
      {"dword", REG_DWORD, dword, false, nullptr},
      {"binary", REG_BINARY, std::string("C:\\App\0", 7), false, nullptr},
      {"none", REG_NONE, std::string("C:\\App\0", 7), false, nullptr},
  };
  for (const Case& entry : cases) SetValue(HKEY_LOCAL_MACHINE, kProductKey, entry.name, entry.type, entry.data);
  for (const Case& entry : cases) {
    char buffer[kRegistryTextSize];
    EXPECT_EQ(Read(entry.name, buffer), entry.read) << entry.name;
    if (entry.read) EXPECT_STREQ(buffer, entry.text) << entry.name;
  }
  char buffer[kRegistryTextSize];
  // A missing value and a missing key both read as false.
  EXPECT_FALSE(Read("missing", buffer));
  EXPECT_FALSE(ReadRegistryText(HKEY_LOCAL_MACHINE, "SOFTWARE\\SelfpatchTest\\Missing", nullptr,
                                buffer, sizeof buffer));
}

TEST_F(RegistryText, TextsBeyond255CharactersAreAbsent) {
  // 255 characters is the longest text that reads. One more character reads as absent, whether or
  // not a terminator is stored.
  const std::string longest(255, 'x');
  SetText(HKEY_LOCAL_MACHINE, kProductKey, "255", longest);
  SetText(HKEY_LOCAL_MACHINE, kProductKey, "256", longest + "x");
  SetValue(HKEY_LOCAL_MACHINE, kProductKey, "256 unterminated", REG_SZ, longest + "x");
  char buffer[kRegistryTextSize];
  ASSERT_TRUE(Read("255", buffer));
  EXPECT_EQ(std::string(buffer), longest);
  EXPECT_FALSE(Read("256", buffer));
  EXPECT_FALSE(Read("256 unterminated", buffer));
}

TEST_F(RegistryText, ExpansionsThatDoNotFitAreAbsent) {
  const std::string value(200, 'v');
  SetEnvironmentVariableA("SP_TEST_PART", value.c_str());
  // After expansion this is 200 + 11 = 211 characters and fits, while the doubled variable gives
  // 400 and does not.
  SetText(HKEY_LOCAL_MACHINE, kProductKey, "fits", "%SP_TEST_PART%\\1234567890", REG_EXPAND_SZ);
  SetText(HKEY_LOCAL_MACHINE, kProductKey, "too long", "%SP_TEST_PART%%SP_TEST_PART%",
          REG_EXPAND_SZ);
  char buffer[kRegistryTextSize];
  ASSERT_TRUE(Read("fits", buffer));
  EXPECT_EQ(std::string(buffer), value + "\\1234567890");
  EXPECT_FALSE(Read("too long", buffer));

  char text[kRegistryTextSize] = "%SP_TEST_PART%%SP_TEST_PART%";
  // A failed expansion leaves the text as it was.
  EXPECT_FALSE(ExpandValueText(text));
  EXPECT_STREQ(text, "%SP_TEST_PART%%SP_TEST_PART%");
  char small[16] = "%SP_TEST_PART%";
  // With an explicit size of 16, the 200-character expansion does not fit either, and the text is
  // kept.
  EXPECT_FALSE(ExpandValueText(small, sizeof small));
  EXPECT_STREQ(small, "%SP_TEST_PART%");
  // Unset so that the variable does not reach later tests.
  SetEnvironmentVariableA("SP_TEST_PART", nullptr);
}

}  // namespace
