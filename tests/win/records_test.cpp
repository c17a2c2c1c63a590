// Whole record walks on real files: the choice of record for each installed
// copy, chains of versions, created and missing files, the counters and the
// messages, and replacement of files in use.
#include "engine/records.h"

#include <gtest/gtest.h>

#include "engine/replace.h"
#include "engine_fixture.h"
#include "patch/crc32.h"
#include "tests/win/session_keys.h"
#include "tests/support/simple_delta.h"

using namespace testing_engine;

namespace {

// MakeVersionedFile is given this stamp in the first test, which then expects it as the last-write
// time of every file the walk replaces or creates, and the earlier time on a file left alone.
constexpr uint64_t kStamp = 0x01D2345678ABCDEFull;  // a FILETIME in 2016

// Runs ApplyRecords over the bytes of a serialized record area, passing the byte count as the
// 32-bit length that ApplyRecords takes.
bool ApplyArea(const Bytes& area) { return ApplyRecords(area.data(), uint32_t(area.size())); }

// A walk whose message boxes are answered in order (OK when not told).
struct Outcome {
  // What ApplyRecords returned for the whole walk.
  bool result;
  // The text of every message box shown during the walk, in the order they appeared.
  std::vector<std::string> texts;
};
// The BoxAnswerer has to live through the whole walk so that it catches every box, and its texts
// are copied out before it goes out of scope at the end of the function.
Outcome ApplyAnswering(const std::vector<PatchRecord>& records, std::vector<int> answers = {}) {
  BoxAnswerer boxes(std::move(answers));
  const bool result = ApplyArea(RecordsArea(records));
  return Outcome{result, boxes.Texts()};
}

// Joins the two 32-bit halves of the last-write FILETIME into one 64-bit count, high half shifted
// up 32 bits; a file whose attributes cannot be read, such as a missing one, gives 0.
uint64_t LastWriteTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
}

// Takes out of the recycle bin of the Wine prefix ($XDG_DATA_HOME/Trash on
// drive Z:) every file recycled under `name` and returns their contents.
std::vector<Bytes> TakeTrashed(const std::string& name) {
  std::vector<Bytes> contents;
  char home[MAX_PATH] = "";
  // Without XDG_DATA_HOME there is no bin to look in, so nothing is returned.
  if (!GetEnvironmentVariableA("XDG_DATA_HOME", home, sizeof home)) return contents;
  std::string trash = std::string("Z:") + home + "/Trash";
  for (char& c : trash) {
    if (c == '/') c = '\\';
  }
  WIN32_FIND_DATAA entry;
  // The wildcard matches every stored name that merely starts with `name`, so the loop below has
  // to filter out longer names that share the prefix.
  HANDLE find = FindFirstFileA((trash + "\\files\\" + name + "*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return contents;
  do {
    const std::string stored = entry.cFileName;  // the name, or the name and "-" and a tag
    // Keeps the exact name, or the name followed by '-' and a tag; for tool1.dll it keeps
    // tool1.dll-2 but skips tool1.dll2.
    if (stored != name && stored.rfind(name + "-", 0) != 0) continue;
    const std::string file = trash + "\\files\\" + stored;
    // Each match is read before both the stored file and its .trashinfo record are deleted, so
    // later runs in the same prefix find no stale entry under this name.
    contents.push_back(ReadAll(file));
    DeleteFileA(file.c_str());
    DeleteFileA((trash + "\\info\\" + stored + ".trashinfo").c_str());
  } while (FindNextFileA(find, &entry));
  FindClose(find);
  return contents;
}

// Holds a file open the way a running program does: others may read and
// write it, but neither delete nor rename it.
class FileHolder {
 public:
  // Sharing read and write but not FILE_SHARE_DELETE makes the system refuse any delete or rename
  // of the file while the handle is open. A failed open leaves INVALID_HANDLE_VALUE, which held()
  // reports.
  explicit FileHolder(const std::string& path)
      : handle_(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~FileHolder() { Release(); }
  bool held() const { return handle_ != INVALID_HANDLE_VALUE; }
  // The handle is reset after closing, so calling Release and then destroying the holder closes it
  // only once.
  void Release() {
    if (held()) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

// The renames waiting for the next start, as the system keeps them.
std::string PendingRenames() {
  HKEY key;
  // A key that cannot be opened reads as no pending renames at all.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Session Manager", 0,
                    KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS) {
    return "";
  }
  char data[8192] = "";
  // The buffer starts zeroed and two bytes are held back from the size given to the query, so the
  // multi-string always ends inside zeroed memory.
  DWORD size = sizeof data - 2;
  RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, nullptr,
                   reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  // The value is a run of NUL-terminated paths, each source followed by its destination. NULs
  // become '|' so that a test can search it as one string, e.g. "a.~up|a|".
  std::string text(data, size);
  for (char& c : text) {
    if (c == '\0') c = '|';
  }
  return text;
}

// Deletes the whole queued value, so that renames deferred by a test are not carried out the next
// time the prefix starts.
void ForgetPendingRenames() {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Session Manager", 0,
                    KEY_WRITE, &key) == ERROR_SUCCESS) {
    RegDeleteValueA(key, "PendingFileRenameOperations");
    RegCloseKey(key);
  }
}

// A folder more than 200 characters deep below `scratch`.
std::string DeepFolder(const ScratchFolder& scratch) {
  std::string deep = scratch.path();
  // Adds 40-character levels, creating each one, until the path reaches 200 characters. Depending
  // on the scratch path, the result is 200 to 240 characters long, so callers compute their file
  // names from its actual size.
  while (deep.size() < 200) {
    deep += "\\" + std::string(40, 'd');
    CreateDirectoryA(deep.c_str(), nullptr);
  }
  return deep;
}

// Each test starts from a reset session whose message texts are short format strings, so expected
// box texts can be written out in full: "missing %s" shown for a file becomes "missing " followed
// by its name.
class RecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSession();
    SetKey(TextKey::ProductName, "Product");
    SetKey(TextKey::ToVersion, "3.0");
    SetKey(TextKey::FileNotFound, "missing %s");
    SetKey(TextKey::OtherVersion, "other version %s");
    SetKey(TextKey::CannotOpen, "cannot open %s (%u)");
    SetKey(TextKey::CannotMap, "cannot map %s (%u)");
    SetKey(TextKey::CannotCreateTemp, "cannot create %s");
    SetKey(TextKey::UpdateFailed, "failed %s");
    SetKey(TextKey::RenameFailed, "rename %s to %s by hand");
    SetKey(TextKey::NotUpdated, "not updated %s %s");
    SetKey(TextKey::AllUpToDate, "all up to date");
  }
  void TearDown() override {
    // Empties the recycle bin of every name handed out by Unique, since replaced and dropped files
    // leave their old content there.
    for (const std::string& name : names_) TakeTrashed(name);
  }
  // A file name of this test alone; whatever it leaves in the recycle bin goes.
  std::string Unique(const char* stem, const std::string& tag = "") {
    // The process id keeps two runs sharing one prefix from sharing a file or a bin entry, and the
    // tag tells apart the cases of one test; Unique("tool", "2") in process 4321 gives
    // tool43212.dll.
    names_.push_back(std::string(stem) + std::to_string(GetCurrentProcessId()) + tag + ".dll");
    return names_.back();
  }
  // Shared by every step of one test; tests that loop over cases make a ScratchFolder per case
  // instead.
  ScratchFolder scratch;

 private:
  std::vector<std::string> names_;
};

TEST_F(RecordsTest, ThreeRecordGroupBringsEveryKnownStateToVersionThree) {
  // Indexes the installed[] table below, where Nothing and Unknown map to nullptr.
  enum Installed { Nothing, Version1, Version2, Version3, Unknown };
  struct Case {
    const char* what;
    Installed installed;
    // The expected updatedCount, and whether the old content should end up in the recycle bin.
    int updated;
    bool recycled;
  };
  const Case cases[] = {
      {"version 1 through 2 to 3 in one run", Version1, 1, true},
      {"version 2 in one step", Version2, 1, true},
      {"version 3 left alone", Version3, 0, false},
      {"unknown content replaced by the full record", Unknown, 1, true},
      {"nothing installed: created", Nothing, 1, false},
  };
  for (const Case& c : cases) {
    ScratchFolder folder;
    const std::string name = Unique("tool", std::to_string(c.installed));
    const VersionedFile file = MakeVersionedFile(name, kStamp);
    const std::string f1 = folder.MakeFolder("F1");
    const std::string f2 = folder.MakeFolder("F2");
    const std::string target = f1 + "\\" + name;
    // Nothing and Unknown have no entry here; Unknown gets its own content on the next lines, and
    // Nothing leaves the target absent.
    const Bytes* installed[] = {nullptr, &file.v1, &file.v2, &file.v3, nullptr};
    const Bytes unknown = Text("a build nobody knows");
    if (installed[c.installed]) WriteAll(target, *installed[c.installed]);
    if (c.installed == Unknown) WriteAll(target, unknown);
    // Taken before the walk so that the case left alone (version 3) can be checked to keep its
    // time.
    const uint64_t stampBefore = LastWriteTime(target);

    // Clears the counters of the previous case. Silent runs show no boxes, which is why no
    // BoxAnswerer is set up here.
    ResetSession();
    session.silent = 1;
    // Only F1 can hold a copy, so the check that F2 stays empty shows that a file is created in
    // the first candidate folder and nowhere else.
    SetCandidates({f1, f2});
    // The three records are applied in one run, so a copy at version 1 must pass through version 2
    // and still count as a single update.
    EXPECT_TRUE(ApplyArea(RecordsArea({file.r1, file.r2, file.r3}))) << c.what;
    EXPECT_EQ(session.updatedCount, c.updated) << c.what;
    EXPECT_EQ(session.failureCount, 0u) << c.what;
    EXPECT_EQ(ReadAll(target), file.v3) << c.what;
    EXPECT_FALSE(Exists(target + ".~up")) << c.what;
    EXPECT_FALSE(Exists(f2 + "\\" + name)) << c.what;
    EXPECT_EQ(LastWriteTime(target), c.updated ? kStamp : stampBefore) << c.what;

    // Only the installed file goes to the recycle bin, never an intermediate version.
    const std::vector<Bytes> trashed = TakeTrashed(name);
    if (c.recycled) {
      // An unknown copy has no entry in installed[], so its expected bin content is taken from
      // `unknown` instead.
      const Bytes& old = c.installed == Unknown ? unknown : *installed[c.installed];
      EXPECT_EQ(trashed, std::vector<Bytes>{old}) << c.what;
    } else {
      EXPECT_TRUE(trashed.empty()) << c.what;
    }
  }
}

TEST_F(RecordsTest, CopiesInTwoCandidateFoldersAreBothReplacedInFolderOrder) {
  const std::string name = Unique("twice");
  const VersionedFile file = MakeVersionedFile(name);
  const std::string f1 = scratch.MakeFolder("F1");
  const std::string f2 = scratch.MakeFolder("F2");
  // The two copies are at different versions, so each one takes a different record, yet both reach
  // version 3 and each counts once.
  WriteAll(f1 + "\\" + name, file.v1);
  WriteAll(f2 + "\\" + name, file.v2);
  session.silent = 1;
  SetCandidates({f1, f2});
  EXPECT_TRUE(ApplyArea(RecordsArea({file.r1, file.r2, file.r3})));
  EXPECT_EQ(session.updatedCount, 2);
  EXPECT_EQ(ReadAll(f1 + "\\" + name), file.v3);
  EXPECT_EQ(ReadAll(f2 + "\\" + name), file.v3);
}

TEST_F(RecordsTest, ReadOnlyHiddenOrSystemTargetIsReplacedWithPlainAttributes) {
  const DWORD attributes[] = {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN,
                              FILE_ATTRIBUTE_SYSTEM,
                              FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM};
  for (DWORD attribute : attributes) {
    ScratchFolder folder;
    const std::string name = Unique("attr", std::to_string(attribute));
    const VersionedFile file = MakeVersionedFile(name);
    const std::string target = folder.Write(name, file.v2);
    // Set only after writing, since the test itself could not write a read-only file.
    SetFileAttributesA(target.c_str(), attribute);
    ResetSession();
    session.silent = 1;
    SetCandidates({folder.path()});
    EXPECT_TRUE(ApplyArea(RecordsArea({file.r2})));
    EXPECT_EQ(ReadAll(target), file.v3) << attribute;
    // Bits 1, 2 and 4 are FILE_ATTRIBUTE_READONLY, HIDDEN and SYSTEM, and all three must be clear
    // on the replaced file.
    EXPECT_EQ(GetFileAttributesA(target.c_str()) & 7, 0u) << attribute;
  }
}

TEST_F(RecordsTest, WrongResultShowsKey29AndLeavesTheTargetAlone) {
  const std::string name = Unique("crc");
  VersionedFile file = MakeVersionedFile(name);
  // Flipping the lowest bit of the expected result CRC makes the delta's correct output fail
  // verification, so the walk must not put it in place.
  file.r1.newCrc ^= 1;
  const std::string target = scratch.Write(name, file.v1);
  SetCandidates({scratch.path()});
  const Outcome outcome = ApplyAnswering({file.r1});
  EXPECT_FALSE(outcome.result);
  // Only the UpdateFailed box, with the full target path, is shown; no NotUpdated summary follows
  // it here.
  EXPECT_EQ(outcome.texts, std::vector<std::string>{"failed " + target});
  EXPECT_EQ(ReadAll(target), file.v1);
  // The temporary file that held the rejected result is gone as well.
  EXPECT_FALSE(Exists(target + ".~up"));
  EXPECT_EQ(session.updatedCount, 0);
}

TEST_F(RecordsTest, CopyOfAnotherVersionIsReportedAndCounted) {
  const std::string name = Unique("otherver");
  const VersionedFile file = MakeVersionedFile(name);
  const std::string target = scratch.Write(name, Text("neither version"));
  SetCandidates({scratch.path()});
  // Only deltas: the path search finds the copy, and no record fits it.
  const Outcome outcome = ApplyAnswering({file.r1, file.r2});
  EXPECT_FALSE(outcome.result);
  EXPECT_EQ(session.failureCount, 1u);
  // The per-file box is followed by the closing NotUpdated box, filled with the product name and
  // version from SetUp.
  EXPECT_EQ(outcome.texts, 
            (std::vector<std::string>{"other version " + target, "not updated Product 3.0"}));
}

TEST_F(RecordsTest, MissingFileIsCountedUnlessThePatchLeavesItsMessageEmpty) {
  struct Case {
    bool silent;
    const char* missingText;  // key 23; empty: the patch lets the file pass
    bool registered;          // the registry named the folder: no drive scan
    bool result;
    uint32_t failures;
    std::vector<std::string> texts;
  };
  const std::string name = Unique("missing");
  const Case cases[] = {
      {true, "missing %s", false, false, 1, {}},
      {false, "missing %s", false, false, 1, {"scan drives?", "missing " + name, "not updated Product 3.0"}},
      {false, "", false, true, 0, {"scan drives?", "all up to date"}},
      {true, "", false, true, 0, {}},
      {false, "missing %s", true, false, 1, {"missing " + name, "not updated Product 3.0"}},
  };
  const VersionedFile file = MakeVersionedFile(name);
  for (const Case& c : cases) {
    ResetSession();
    // SetUp runs again after ResetSession to restore every text key, before the case overrides
    // FileNotFound and adds DriveScanSlow.
    SetUp();
    session.silent = c.silent;
    SetKey(TextKey::FileNotFound, c.missingText);
    SetKey(TextKey::DriveScanSlow, "scan drives?");
    SetCandidates({scratch.path()});
    session.productRegistered = c.registered;
    // Deltas only: not creatable, not optional. No to the drive scan, when
    // it is offered.
    const Outcome outcome =
        ApplyAnswering({file.r1, file.r2}, c.registered ? std::vector<int>{} : std::vector<int>{IDNO});
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(session.failureCount, c.failures);
    EXPECT_EQ(outcome.texts, c.texts);
  }
}

TEST_F(RecordsTest, NothingToDoEndsWithKey36) {
  const std::string name = Unique("uptodate");
  const VersionedFile file = MakeVersionedFile(name);
  scratch.Write(name, file.v3);
  SetCandidates({scratch.path()});
  // Holds no answers but still records texts. r3's result already matches the installed copy, so
  // the only box is AllUpToDate.
  BoxAnswerer boxes({});
  EXPECT_TRUE(ApplyArea(RecordsArea({file.r1, file.r2, file.r3})));
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"all up to date"});
}

TEST_F(RecordsTest, DroppedFileOfAKnownContentIsRecycledWithTheFoldersItLeavesEmpty) {
  const std::string name = Unique("dropped");
  const std::string changed = Unique("changed");
  const Bytes content = Text("a module the new version no longer has");
  // P\share\old holds only the dropped file, P\share also holds kept.txt, and P holds a file the
  // user has changed.
  const std::string product = scratch.MakeFolder("P");
  scratch.MakeFolder("P\\share");
  scratch.MakeFolder("P\\share\\old");
  WriteAll(product + "\\share\\old\\" + name, content);
  WriteAll(product + "\\share\\kept.txt", Text("still used"));
  WriteAll(product + "\\" + changed, Text("changed by the user"));
  SetKey(TextKey::FileKept, "kept %s");
  SetCandidates({product});
  const Bytes original = Text("as installed");
  // Each RemovalRecord carries the size and CRC32 of the content it may remove. The second one
  // describes "as installed", which no longer matches the changed file, so that file must be kept
  // and reported with FileKept.
  const Outcome outcome = ApplyAnswering(
      {RemovalRecord("share\\old\\" + name, uint32_t(content.size()), Crc32(content.data(), uint32_t(content.size()))),
       RemovalRecord(changed, uint32_t(original.size()), Crc32(original.data(), uint32_t(original.size())))});
  EXPECT_TRUE(outcome.result);
  EXPECT_EQ(outcome.texts, std::vector<std::string>{"kept " + product + "\\" + changed});
  EXPECT_FALSE(Exists(product + "\\share\\old")) << "emptied, so removed";
  EXPECT_TRUE(Exists(product + "\\share\\kept.txt"));
  EXPECT_EQ(ReadAll(product + "\\" + changed), Text("changed by the user"));
  // Only the removed file counts; a kept file is neither an update nor a failure.
  EXPECT_EQ(session.updatedCount, 1);
  EXPECT_EQ(session.failureCount, 0u);
  EXPECT_EQ(TakeTrashed(name), std::vector<Bytes>{content});
  EXPECT_TRUE(TakeTrashed(changed).empty());
}

TEST_F(RecordsTest, DroppedFileThatCannotGoIsReportedAndCounted) {
  const std::string name = Unique("held");
  const Bytes content = Text("held open by a program");
  const std::string path = scratch.Write(name, content);
  SetKey(TextKey::RemoveFailed, "cannot remove %s");
  SetCandidates({scratch.path()});
  // The open handle refuses deletion, so the removal must fail while the holder stays alive.
  FileHolder holder(path);
  ASSERT_TRUE(holder.held());
  const Outcome outcome =
      ApplyAnswering({RemovalRecord(name, uint32_t(content.size()), Crc32(content.data(), uint32_t(content.size())))});
  // Released as soon as the walk returns, before the file is read back and the bin is cleared.
  holder.Release();
  EXPECT_FALSE(outcome.result);
  EXPECT_EQ(outcome.texts, (std::vector<std::string>{"cannot remove " + path, "not updated Product 3.0"}));
  EXPECT_EQ(ReadAll(path), content);
  EXPECT_EQ(session.failureCount, 1u);
  TakeTrashed(name);
}

TEST_F(RecordsTest, EmptyInstalledCopyIsMatchedLikeAnyOtherFile) {
  const std::string name = Unique("empty");
  const VersionedFile file = MakeVersionedFile(name);
  // A zero-length copy has a size and CRC like any other file, so it fits no delta's source and
  // the full record r3 rewrites it.
  const std::string target = scratch.Write(name, Bytes{});
  session.silent = 1;
  SetCandidates({scratch.path()});
  EXPECT_TRUE(ApplyArea(RecordsArea({file.r1, file.r3})));
  EXPECT_EQ(session.updatedCount, 1);
  EXPECT_EQ(ReadAll(target), file.v3);
}

TEST_F(RecordsTest, ChainLeadingBackToAnEarlierVersionStopsAndCountsAsAFailure) {
  const std::string name = Unique("cycle");
  const VersionedFile file = MakeVersionedFile(name);
  // A delta whose source is version 2 and whose result is version 1, so that after r1 the chain
  // would lead back to a state it has already passed.
  const PatchRecord back = DeltaRecord(name, file.v2, SimpleDelta(file.v2, file.v1));
  const std::string target = scratch.Write(name, file.v1);
  SetCandidates({scratch.path()});
  const Outcome outcome = ApplyAnswering({file.r1, back});
  // Two steps, 1 to 2 and 2 back to 1, then the bound: the new version was
  // never reached, so the file is reported like one of an unknown version.
  EXPECT_FALSE(outcome.result);
  EXPECT_EQ(session.updatedCount, 0);
  EXPECT_EQ(session.failureCount, 1u);
  EXPECT_EQ(outcome.texts, (std::vector<std::string>{"other version " + target,
                                                     "not updated Product 3.0"}));
  EXPECT_EQ(ReadAll(target), file.v1);
  // The temporary file of the abandoned chain is removed.
  EXPECT_FALSE(Exists(target + ".~up"));
}

TEST_F(RecordsTest, TargetPathTooLongForItsTemporaryNameIsRefusedWithKey28) {
  const std::string deep = DeepFolder(scratch);
  // Sized so that the target is exactly 257 characters: the folder, a backslash, the stem and the
  // four characters of ".dll". Adding ".~up" would make 261, which the walk refuses for its
  // temporary name.
  const std::string name = std::string(257 - deep.size() - 1 - 4, 'n') + ".dll";
  const VersionedFile file = MakeVersionedFile(name);
  const std::string target = deep + "\\" + name;
  ASSERT_EQ(target.size(), 257u);
  // The target itself can still be written and read, so only its temporary name is out of reach.
  WriteAll(target, file.v1);
  ASSERT_TRUE(Exists(target));
  SetCandidates({deep});
  const Outcome outcome = ApplyAnswering({file.r1});
  EXPECT_FALSE(outcome.result);
  EXPECT_EQ(outcome.texts, std::vector<std::string>{"cannot create " + target + ".~up"});
  EXPECT_EQ(ReadAll(target), file.v1);
}

TEST_F(RecordsTest, HeldTargetIsDeferredAndTheChainContinuesOnTheWaitingFile) {
  const std::string name = Unique("held");
  const VersionedFile file = MakeVersionedFile(name);
  const std::string target = scratch.Write(name, file.v1);
  FileHolder holder(target);
  ASSERT_TRUE(holder.held());
  session.silent = 1;
  SetCandidates({scratch.path()});
  // With the target held, the first step waits in .~up, and the later steps write their results
  // back into that same waiting file instead of a second temporary one.
  EXPECT_TRUE(ApplyArea(RecordsArea({file.r1, file.r2, file.r3})));
  holder.Release();
  // Read first, then removed, so that the deferred rename does not act on the prefix when it next
  // starts.
  const std::string pending = PendingRenames();
  ForgetPendingRenames();

  EXPECT_EQ(session.rebootNeeded, 1u);
  // Three records ran, but the file counts as one update.
  EXPECT_EQ(session.updatedCount, 1);
  EXPECT_EQ(ReadAll(target), file.v1) << "the target waits for the restart";
  EXPECT_EQ(ReadAll(target + ".~up"), file.v3) << "the waiting file carries the last version";
  EXPECT_FALSE(Exists(target + ".~up.~up"));
  // The waiting path must be followed by the '|' that replaced its NUL, which means it stands as a
  // source paired with the target.
  EXPECT_NE(pending.find(name + ".~up|"), std::string::npos) << pending;
  EXPECT_NE(pending.find(target), std::string::npos) << pending;
}

TEST_F(RecordsTest, HeldTargetOnThe9xFamilyIsRenamedThroughWininit) {
  const std::string name = Unique("nine");
  const VersionedFile file = MakeVersionedFile(name);
  const std::string target = scratch.Write(name, file.v1);
  const Bytes area = RecordsArea({file.r1});
  SetCandidates({scratch.path()});
  bool result;
  {
    FileHolder holder(target);
    // Runs as on the 9x family, where the deferred rename goes into the [rename] section of
    // WININIT.INI instead of the registry.
    result = ApplyRecordsOnFamily(area.data(), uint32_t(area.size()), false);
  }
  char shortTarget[MAX_PATH];
  char shortTemp[MAX_PATH];
  // The section pairs short 8.3 names, with the target as the key and the waiting file as the
  // value, so both names are looked up through GetShortPathNameA.
  GetShortPathNameA(target.c_str(), shortTarget, MAX_PATH);
  GetShortPathNameA((target + ".~up").c_str(), shortTemp, MAX_PATH);
  char value[MAX_PATH] = "";
  GetPrivateProfileStringA("rename", shortTarget, "", value, sizeof value, "WININIT.INI");
  // Deleting the whole section keeps this entry from reaching other tests.
  WritePrivateProfileStringA("rename", nullptr, nullptr, "WININIT.INI");

  EXPECT_TRUE(result);
  EXPECT_EQ(session.rebootNeeded, 1u);
  // Compared without regard to case, since the two short names may differ only in case.
  EXPECT_STRCASEEQ(value, shortTemp);
  EXPECT_EQ(ReadAll(target + ".~up"), file.v2);
}

TEST_F(RecordsTest, ChainThatWouldOverflowWithTheSecondSuffixEndsWithKey28) {
  const std::string deep = DeepFolder(scratch);
  // 254 characters: ".~up" fits once (258), not twice (262).
  const std::string name = std::string(254 - deep.size() - 1 - 4, 'm') + ".dll";
  const VersionedFile file = MakeVersionedFile(name);
  const std::string target = deep + "\\" + name;
  ASSERT_EQ(target.size(), 254u);
  WriteAll(target, file.v1);
  SetCandidates({deep});
  // Holding the target makes the first step wait in .~up, so the second step would need .~up.~up,
  // which at 262 characters is refused.
  FileHolder holder(target);
  const Outcome outcome = ApplyAnswering({file.r1, file.r2});
  holder.Release();
  // The first step queued a deferred rename, and it is dropped so the prefix never carries it out.
  ForgetPendingRenames();
  EXPECT_FALSE(outcome.result);
  EXPECT_EQ(outcome.texts, std::vector<std::string>{"cannot create " + target + ".~up.~up"});
  EXPECT_EQ(ReadAll(target + ".~up"), file.v2) << "the verified first step stays";
}

}  // namespace

TEST_F(RecordsTest, VerifiedFileLeftWaitingBesideAnEmptyNameIsPutInPlace) {
  struct Case {
    const char* what;
    int waiting;       // content of "<name>.~up": 1, 2, 3 (versions) or 0 (other)
    bool installed;    // version 1 under the name itself
    bool recovered;    // the waiting file is what ends up under the name
    int finalVersion;  // 0: the name stays empty
  };
  const Case cases[] = {
      {"final version waiting", 3, false, true, 3},
      {"intermediate version waiting, chained on", 2, false, true, 3},
      {"old version waiting", 1, false, false, 0},
      {"other content waiting", 0, false, false, 0},
      {"name not empty", 3, true, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetSession();
    SetUp();
    session.silent = 1;
    // The name differs per case and per installed flag, so the leftovers of one case cannot
    // satisfy the next.
    const std::string name = Unique("waiting", std::to_string(c.waiting) + (c.installed ? "i" : ""));
    const VersionedFile file = MakeVersionedFile(name);
    const Bytes other = Text("not a version of this file");
    // Indexed by Case::waiting, where 0 means content that is no version at all.
    const Bytes* versions[] = {&other, &file.v1, &file.v2, &file.v3};
    const std::string target = scratch.Path(name);
    const std::string waiting = scratch.Write(name + ".~up", *versions[c.waiting]);
    if (c.installed) scratch.Write(name, file.v1);
    SetCandidates({scratch.path()});

    BoxAnswerer boxes({});
    // Deltas only: never created. A silent run counts a missing file.
    const bool missing = c.finalVersion == 0;
    // With nothing under the name and no waiting file that leads to version 3, neither delta
    // applies, so the walk fails with one counted missing file.
    EXPECT_EQ(ApplyArea(RecordsArea({file.r1, file.r2})), !missing);
    EXPECT_EQ(session.failureCount, missing ? 1u : 0u);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{});
    if (c.finalVersion) {
      EXPECT_EQ(ReadAll(target), file.v3);
    } else {
      EXPECT_FALSE(Exists(target));
    }
    // The waiting file is gone when it was put in place, and also when a copy was already
    // installed under the name; in every other case it stays unchanged.
    EXPECT_EQ(Exists(waiting), !c.recovered && !c.installed);
    if (Exists(waiting)) EXPECT_EQ(ReadAll(waiting), *versions[c.waiting]);
  }
}

// The current folder is on the search path, but whoever handed the user the
// installer may have put a waiting file there: it is not an earlier run's to
// put in place (one in a folder of PATH is, tests/e2e/test_engine.py).
TEST_F(RecordsTest, WaitingFileInTheCurrentFolderIsLeftAloneWhenNoFolderIsKnown) {
  const std::string name = Unique("pathwaiting");
  const VersionedFile file = MakeVersionedFile(name);
  const std::string waiting = scratch.Write(name + ".~up", file.v3);
  // The current folder is saved and restored around the walk, since it belongs to the whole
  // process and would affect later tests.
  char previous[MAX_PATH] = "";
  GetCurrentDirectoryA(MAX_PATH, previous);
  SetCurrentDirectoryA(scratch.path().c_str());  // the current folder is on the search path
  session.silent = 1;
  BoxAnswerer boxes({});
  // No candidate folders are set, so only the search path is looked at. Only the files are checked
  // afterwards, not the result.
  ApplyArea(RecordsArea({file.r1, file.r2}));
  SetCurrentDirectoryA(previous);
  EXPECT_FALSE(Exists(scratch.Path(name)));
  EXPECT_EQ(ReadAll(waiting), file.v3);
}

TEST_F(RecordsTest, CancelOnTheDriveScanEndsTheWalkAtOnceWithNothingMoreShown) {
  const std::string missing = Unique("cancelmissing");
  const std::string later = Unique("cancellater");
  const VersionedFile gone = MakeVersionedFile(missing);
  const VersionedFile kept = MakeVersionedFile(later);
  // The later file is present at version 1, so it would have been updated had the walk gone on.
  const std::string laterPath = scratch.Write(later, kept.v1);
  SetKey(TextKey::DriveScanSlow, "scan drives?");
  SetCandidates({scratch.path()});
  // Deltas only: the missing file is neither created nor optional, so the drive
  // scan is offered; Cancel.
  const Outcome outcome = ApplyAnswering({gone.r1, gone.r2, kept.r1, kept.r2}, {IDCANCEL});
  EXPECT_FALSE(outcome.result);
  EXPECT_EQ(session.cancelled, 1);
  EXPECT_EQ(outcome.texts, std::vector<std::string>{"scan drives?"});
  EXPECT_EQ(ReadAll(laterPath), kept.v1);  // the walk went no further
  // A Cancel on the drive scan is not counted as a failure.
  EXPECT_EQ(session.failureCount, 0u);
}
