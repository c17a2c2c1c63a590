// The record walk and the search over a system that only keeps files in a
// map and writes down what it is asked: the rules that the installer and the
// dry run share, seen from the calls they make.
#include "patch/walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "builder/format/delta_output.h"
#include "builder/format/patch_writer.h"
#include "builder/record_names.h"
#include "patch/crc32.h"
#include "patch/exit_codes.h"
#include "patch/format.h"
#include "tests/support/simple_delta.h"

namespace {

// Drives WalkRecords through MapSystem, an UpdateSystem whose files live in a map keyed by full
// path and whose side effects are appended as short strings to `calls`. Each test builds a Walk
// and sets its candidate folders, installed files, links, answers and modes. Run then writes the
// records into a patch with WritePatch, passes the walk the area after the magic, and turns the
// result into an exit code. Assertions compare the map, the logged calls and the reported
// FileActions with what each rule requires, in both file-by-file and all-or-nothing modes. Text
// and CrcOf build contents and their CRCs for records and expectations.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }
uint32_t CrcOf(const Bytes& bytes) { return Crc32(bytes.data(), uint32_t(bytes.size())); }

bool NoLeadBytes(unsigned char) { return false; }
bool NoDirectories(const char*) { return false; }
// NoLeadBytes and NoDirectories answer false for every input; kPaths pairs them with the
// comparison from RecordNamesEqualFor(0) for the candidate list that Walk::Run builds.
const PathSystem kPaths = {NoLeadBytes, NoDirectories, RecordNamesEqualFor(0)};

// Files by full path ("C:\App\x.dll"); every call that matters is logged.
class MapSystem final : public UpdateSystem {
 public:
  // Keys are full paths such as C:\App\share\old\gone.dll. Folders exist only as prefixes of these
  // keys, so creating or removing a folder changes no entry here.
  std::map<std::string, Bytes> files;
  // Tests compare this whole vector, so any newly logged call changes their expectations.
  std::vector<std::string> calls;  // "browse", "box <text>", "place first", "place", "discard"
  std::string pickedFolder;        // what the folder browser returns; empty: cancelled
  int answer = AnswerNo;           // to every question
  std::map<std::string, std::string> defaultPath;  // name -> where the system's search finds it
  // CrossesLink checks these as path prefixes that end at a backslash or at the path's end.
  std::vector<std::string> links;                  // paths of links (folders or files)
  bool removalFails = false;       // RemoveFile leaves every file where it is
  std::vector<FileAction> actions;  // what the walk reports, file by file

  bool FindInFolder(const char* folder, const char* name, char* foundPath) override {
    const std::string path = std::string(folder) + "\\" + name;
    if (!files.count(path)) return false;
    std::strcpy(foundPath, path.c_str());
    return true;
  }
  // Answers from defaultPath alone. The path it gives may lie outside every candidate folder, as
  // in the tests with a stranger's file and with C:\Windows.
  bool FindOnDefaultPath(const char* name, char* foundPath) override {
    const auto found = defaultPath.find(name);
    if (found == defaultPath.end()) return false;
    std::strcpy(foundPath, found->second.c_str());
    return true;
  }
  // Reports the CRC of the stored bytes. An absent path yields false and leaves crc untouched.
  bool ReadCrc(const char* path, uint32_t& crc) override {
    if (!files.count(path)) return false;
    crc = CrcOf(files[path]);
    return true;
  }
  bool IsFile(const char* path) override { return files.count(path) != 0; }
  // No folder has subfolders and no drive is fixed, so any search that descends into subfolders or
  // scans drives finds nothing here.
  bool NextSubfolder(void*&, char*, uint32_t) override { return false; }
  void EndSubfolders(void*) override {}
  bool IsFixedDrive(char) override { return false; }
  // Logs every call, copies pickedFolder, and reports a cancel when pickedFolder is empty, which
  // is the default.
  bool BrowseForFolder(const char*, char* folder) override {
    calls.push_back("browse");
    std::strcpy(folder, pickedFolder.c_str());
    return !pickedFolder.empty();
  }
  // An empty format returns AnswerNone without logging; a test that blanks FileNotFound relies on
  // this to let missing files pass unseen. Otherwise the formatted text is logged after 'box '.
  // Only the yes/no styles get the configured answer; every other style gets AnswerOk.
  int Box(int style, const char* format, const FormatArg* args, int argCount) override {
    if (!*format) return AnswerNone;
    char text[kTextBufferSize];
    FormatText(text, sizeof text, format, args, argCount);
    calls.push_back(std::string("box ") + text);
    return style == BoxYesNo || style == BoxYesNoCancel ? answer : AnswerOk;
  }
  // A path crosses a link when a link longer than the product folder is a prefix of it that ends
  // at a backslash or at the path's end. Example: link C:\App\lib matches C:\App\lib and
  // C:\App\lib\a.dll but not C:\App\library.dll. A link no longer than productFolderLength is
  // never counted.
  bool CrossesLink(const char* path, uint32_t productFolderLength) override {
    const std::string whole = path;
    for (const std::string& link : links)
      if (link.size() > productFolderLength && whole.compare(0, link.size(), link) == 0 &&
          (whole.size() == link.size() || whole[link.size()] == '\\'))
        return true;
    return false;
  }
  void ShowProgress(const char*, const FormatArg*, int) override {}
  void ShowScanProgress(const char*) override {}
  // Logs only the part below the product folder, for example 'folders data\readme.txt' for
  // C:\App\data\readme.txt, and always succeeds.
  bool CreateFolders(const char* path, uint32_t productFolderLength) override {
    calls.push_back("folders " + std::string(path).substr(productFolderLength));
    return true;
  }
  int RecoverWaitingReplacements(const char*, const uint32_t*, int) override { return 0; }
  void RemoveLeftStagingFile(const char*) override {}
  // Keeps its own copy in open_, which ProduceFile decodes against. files.at throws for a path
  // that is not in the map.
  bool OpenCopy(const char* path, CopyView& copy) override {
    open_ = files.at(path);
    copy = View(open_);
    return true;
  }
  void ReleaseCopy() override { open_.clear(); }
  // Resets holding_ so that the first HoldProduced for this target adds a new held entry.
  void BeginReplacement(const char* targetPath, uint32_t) override {
    target_ = targetPath;
    holding_ = false;
  }
  // A record with oldSize 0 carries its content whole; any other record's body is a delta over the
  // open copy. The size and CRC of what is made go back to the walk.
  bool ProduceFile(const FileRecord& record, ProducedFile& produced) override {
    const Bytes made = record.oldSize != 0
                           ? DecodeDelta(record.body, ViewOf(open_))
                           : Bytes(record.body.data, record.body.data + record.body.size);
    made_ = made;
    produced = ProducedFile{uint32_t(made.size()), CrcOf(made), true};
    return true;
  }
  // Logs only; made_ stays until the next ProduceFile overwrites it.
  void DiscardProduced() override { calls.push_back("discard"); }
  // Writes made_ over the target, creating it if absent. firstStep only chooses the word that is
  // logged.
  bool PlaceProduced(bool firstStep) override {
    calls.push_back(firstStep ? "place first" : "place");
    files[target_] = made_;
    return true;
  }
  // Makes the last made file the open copy, so the next step of a chain decodes against the
  // previous step's output instead of the installed file.
  bool OpenProduced(uint32_t, CopyView& copy) override {
    open_ = made_;
    copy = View(open_);
    return true;
  }
  const char* ReplacementTarget() override { return target_.c_str(); }
  // While a target is being held, a later step replaces its entry instead of adding one. A chain
  // of two steps therefore leaves one held entry with the final content.
  bool HoldProduced() override {
    calls.push_back("hold " + target_);
    if (holding_) held.back().second = made_;
    else held.push_back({target_, made_});
    holding_ = true;
    return true;
  }
  // Writes every held entry, in the order held, and empties the list.
  bool PlaceHeld() override {
    calls.push_back("place held");
    for (const auto& [target, content] : held) files[target] = content;
    held.clear();
    return true;
  }
  void DiscardHeld() override {
    calls.push_back("discard held");
    held.clear();
  }
  // A failed or absent removal returns false without logging, so 'recycle' appears only for files
  // that are really erased.
  bool RemoveFile(const char* path) override {
    if (removalFails || !files.count(path)) return false;
    calls.push_back(std::string("recycle ") + path);
    files.erase(path);
    return true;
  }
  // A folder is there while a file lies below it.
  bool RemoveEmptyFolder(const char* path) override {
    // The trailing backslash keeps C:\App\share from matching C:\App\shared.dll. Nothing is
    // erased, so an emptied folder shows only in the log.
    const std::string prefix = std::string(path) + "\\";
    for (const auto& file : files)
      if (file.first.compare(0, prefix.size(), prefix) == 0) return false;
    calls.push_back(std::string("rmdir ") + path);
    return true;
  }
  // Only the action is kept, one entry per report, so tests can compare whole vectors.
  void ReportFile(const FileOutcome& outcome) override { actions.push_back(outcome.action); }

 private:
  // The view points into the given bytes, so they must outlive it. For that reason callers pass
  // the member open_.
  static CopyView View(const Bytes& bytes) {
    return CopyView{ByteView{bytes.data(), uint32_t(bytes.size())}, uint32_t(bytes.size()), CrcOf(bytes)};
  }
  Bytes open_, made_;
  std::string target_;
  bool holding_ = false;

 public:
  // Public so that tests can check that a failed all-or-nothing run leaves nothing held.
  std::vector<std::pair<std::string, Bytes>> held;  // made ready, not yet in place
};

// A run of the walk over `records` with the texts that name each box.
struct Walk {
  MapSystem system;
  StringTable strings{};
  // A list of folders, each followed by ';', for example C:\App;D:\App;. The empty string gives no
  // candidate folder.
  char candidates[kCandidateFoldersSize] = "";
  bool silent = false;
  bool isNt = true;
  bool allOrNothing = false;
  bool productRegistered = false;

  // Sets short texts for the boxes the tests look for, so calls hold entries such as 'box failed
  // C:\App\a.dat' instead of the default wording.
  Walk() {
    SetDefaultStrings(strings);
    strings.text[int(TextKey::FileNotFound)] = "not found %s";
    strings.text[int(TextKey::UpdateFailed)] = "failed %s";
    strings.text[int(TextKey::DriveScanSlow)] = "scan for %s?";
    strings.text[int(TextKey::NotUpdated)] = "not updated";
    strings.text[int(TextKey::CannotOpen)] = "cannot open %s (%u)";
    strings.text[int(TextKey::FileKept)] = "kept %s";
    strings.text[int(TextKey::RemoveFailed)] = "cannot remove %s";
    strings.text[int(TextKey::OtherVersion)] = "other version %s";
  }
  // Each call starts a fresh WalkRun but keeps the same MapSystem, so a second run sees the files
  // the first one left.
  int Run(const std::vector<PatchRecord>& records) {
    PatchFile patch;
    patch.records = records;
    const Bytes file = WritePatch(patch);
    // The walk reads only the records area, which starts right after the magic.
    const ByteView area{file.data() + sizeof kPatchMagic, uint32_t(file.size() - sizeof kPatchMagic)};
    WalkRun run{};
    run.strings = &strings;
    run.candidates = FolderList{candidates, &kPaths};
    run.silent = silent;
    run.isNt = isNt;
    run.allOrNothing = allOrNothing;
    run.productRegistered = productRegistered;
    const WalkResult result = WalkRecords(system, run, area);
    return ExitCodeOfWalk(result, run.failureCount);
  }
};

// Each case runs one record for a file that exists nowhere. An optional file never opens the
// browser; a required one opens it once, unless the run is silent.
TEST(Walk, AskForAFolderOnlyForAFileThatIsNotOptional) {
  const Bytes content = Text("content");
  const struct {
    const char* what;
    uint32_t flags;
    bool silent;
    bool browses;
  } cases[] = {
      {"optional", FlagOptional | FlagNoCreate, false, false},
      {"required", FlagNoCreate, false, true},
      {"required, silent", FlagNoCreate, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Walk walk;
    walk.silent = c.silent;
    walk.Run({FullRecord("absent.txt", content, c.flags)});
    const auto& calls = walk.system.calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "browse"), c.browses ? 1 : 0);
  }
}

TEST(Walk, AFolderPickedInTheBrowserIsWhereANewFileGoes) {
  Walk walk;
  walk.system.pickedFolder = "D:\\Picked";
  const Bytes content = Text("made here");
  // Two files to create: the first brings up the browser, the second goes
  // beside it without asking again.
  EXPECT_EQ(walk.Run({FullRecord("a.txt", content), FullRecord("b.txt", content)}), ExitUpdated);
  EXPECT_EQ(walk.system.files["D:\\Picked\\a.txt"], content);
  EXPECT_EQ(walk.system.files["D:\\Picked\\b.txt"], content);
  EXPECT_EQ(std::count(walk.system.calls.begin(), walk.system.calls.end(), "browse"), 1);
}

// The first delta decodes from the installed v1 and the second from the first's output, v2. Only
// the first is placed as a first step.
TEST(Walk, OnlyTheFirstStepOfAChainGivesBackTheInstalledCopy) {
  Walk walk;
  std::strcpy(walk.candidates, "C:\\App;");
  const Bytes v1 = Text("version one of the program"), v2 = Text("version two of the program"),
              v3 = Text("version three of the program");
  walk.system.files["C:\\App\\p.exe"] = v1;
  EXPECT_EQ(walk.Run({DeltaRecord("p.exe", v1, SimpleDelta(v1, v2)),
                      DeltaRecord("p.exe", v2, SimpleDelta(v2, v3))}),
            ExitUpdated);
  EXPECT_EQ(walk.system.files["C:\\App\\p.exe"], v3);
  // No box and no browse: the whole chain goes through without asking.
  EXPECT_EQ(walk.system.calls, (std::vector<std::string>{"place first", "place"}));
}

TEST(Walk, AFileThatIsNotTheRecordsNewOneIsDiscardedAndEndsTheRun) {
  Walk walk;
  std::strcpy(walk.candidates, "C:\\App;");
  const Bytes old = Text("old"), fresh = Text("new");
  walk.system.files["C:\\App\\a.dat"] = old;
  PatchRecord wrong = FullRecord("a.dat", fresh);
  // Flipping bit 0 of newCrc makes it differ from the CRC of what ProduceFile makes from fresh.
  wrong.newCrc ^= 1;
  EXPECT_EQ(walk.Run({wrong, FullRecord("b.dat", fresh)}), ExitRecordsFailed);
  // The failure is reported and the made file discarded, with no place call, so the old content
  // stays.
  EXPECT_EQ(walk.system.calls, (std::vector<std::string>{"box failed C:\\App\\a.dat", "discard"}));
  EXPECT_EQ(walk.system.files["C:\\App\\a.dat"], old);
  EXPECT_FALSE(walk.system.files.count("C:\\App\\b.dat")) << "the walk ends at the failed file";
}

TEST(Walk, AFileFoundOutsideTheProductIsTakenOnlyAtAKnownVersion) {
  const Bytes stranger = Text("the user's own file"), old = Text("old shared library"),
              fresh = Text("new shared library");
  const struct {
    const char* what;
    Bytes onSearchPath;    // what the system's search path finds
    Bytes productCopy;     // the file in the product folder afterwards
    Bytes searchPathCopy;  // the file on the search path afterwards
    const char* newFiles;  // where the next new file goes
    bool registered;       // the registry named the product's folder
  } cases[] = {
      // Any copy would do for the full content, but a stranger's file is not
      // the product's: the file is made in the product folder instead, and
      // the next new file beside it.
      {"a stranger's file", stranger, fresh, stranger, "C:\\App\\", false},
      // A known old version on the search path is the product's: updated
      // where it is, its folder the product's.
      {"a known version", old, Bytes{}, fresh, "D:\\Downloads\\", false},
      // Unless the registry named the product's folder: then it is another
      // installation's, and the product's own file is made.
      {"a known version, the product registered", old, fresh, old, "C:\\App\\", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Walk walk;
    walk.silent = true;
    walk.productRegistered = c.registered;
    std::strcpy(walk.candidates, "C:\\App;");
    walk.system.files["D:\\Downloads\\helper.dll"] = c.onSearchPath;
    walk.system.defaultPath["helper.dll"] = "D:\\Downloads\\helper.dll";
    // Three records: a delta from the known old version, the full new content under the same name,
    // and a new file whose folder shows which folder the walk took as the product's.
    EXPECT_EQ(walk.Run({DeltaRecord("helper.dll", old, SimpleDelta(old, fresh)),
                        FullRecord("helper.dll", fresh), FullRecord("extra.dll", fresh)}),
              ExitUpdated);
    EXPECT_EQ(walk.system.files["D:\\Downloads\\helper.dll"], c.searchPathCopy);
    EXPECT_EQ(walk.system.files["C:\\App\\helper.dll"], c.productCopy);
    EXPECT_EQ(walk.system.files[std::string(c.newFiles) + "extra.dll"], fresh);
  }
}

// defaultPath points readme.txt at the product root, a copy that shares the record's last name
// part. The record names data\readme.txt and must not take it.
TEST(Walk, ANameWithFoldersIsNeverMatchedByItsLastPart) {
  Walk walk;
  walk.silent = true;
  std::strcpy(walk.candidates, "C:\\App;");
  const Bytes rootReadme = Text("the product's own readme"), fresh = Text("the data readme");
  walk.system.files["C:\\App\\readme.txt"] = rootReadme;
  walk.system.defaultPath["readme.txt"] = "C:\\App\\readme.txt";
  EXPECT_EQ(walk.Run({FullRecord("data\\readme.txt", fresh)}), ExitUpdated);
  EXPECT_EQ(walk.system.files["C:\\App\\readme.txt"], rootReadme);
  EXPECT_EQ(walk.system.files["C:\\App\\data\\readme.txt"], fresh);
  // The data folder is created below C:\App before the new file is placed as a first step.
  EXPECT_EQ(walk.system.calls, (std::vector<std::string>{"folders data\\readme.txt", "place first"}));
}

// Each case puts a link over the record's file or its folder. main.exe lies outside the link and
// is still updated.
TEST(Walk, APathThroughALinkIsReportedAndNeverTouched) {
  const Bytes old = Text("old library"), fresh = Text("new library");
  const struct {
    const char* what;
    const char* link;
    const char* name;
    bool installed;
  } cases[] = {
      {"a linked folder", "C:\\App\\lib", "lib\\a.dll", true},
      {"a linked file", "C:\\App\\a.dll", "a.dll", true},
      {"a new file in a linked folder", "C:\\App\\plug", "plug\\a.dll", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Walk walk;
    std::strcpy(walk.candidates, "C:\\App;");
    const std::string target = std::string("C:\\App\\") + c.name;
    if (c.installed) walk.system.files[target] = old;
    walk.system.files["C:\\App\\main.exe"] = old;
    walk.system.links = {c.link};
    // Both records for the linked name yield a single box between them, neither one writes, and
    // the run ends incomplete rather than failed.
    EXPECT_EQ(walk.Run({FullRecord("main.exe", fresh), DeltaRecord(c.name, old, SimpleDelta(old, fresh)),
                        FullRecord(c.name, fresh)}),
              ExitIncomplete);
    EXPECT_EQ(walk.system.files["C:\\App\\main.exe"], fresh);
    // count is checked first because operator[] would insert an empty entry for an absent key.
    EXPECT_EQ(walk.system.files.count(target) ? walk.system.files[target] : Bytes{},
              c.installed ? old : Bytes{});
    EXPECT_EQ(walk.system.calls,
              (std::vector<std::string>{"place first", "box cannot open " + target + " (1920)"}));
  }
}

// A file that the new version drops, in a folder of its own below the product.
const char kDropped[] = "share\\old\\gone.dll";
const Bytes kDroppedContent = Text("a plugin the new version no longer has");

// A removal names a file together with the size and CRC of the only content it may remove. The
// default name lies two folders below the product.
PatchRecord Removal(const Bytes& content, const char* name = kDropped) {
  return RemovalRecord(name, uint32_t(content.size()), CrcOf(content));
}

TEST(Walk, RemovesAFileOfAKnownContentOnlyFromTheCandidateFolders) {
  using Files = std::map<std::string, Bytes>;
  using Calls = std::vector<std::string>;
  const Bytes changed = Text("a plugin the user patched by hand");
  const Bytes kept = Text("still used");
  struct Case {
    const char* what;
    Files files;
    const char* candidates;
    bool removalFails;
    int exitCode;
    Calls calls;
    FileAction action;
  } cases[] = {
      {"the named content goes, and the folders it leaves empty below the product folder",
       {{"C:\\App\\share\\old\\gone.dll", kDroppedContent}, {"C:\\App\\app.exe", kept}},
       "C:\\App;", false, ExitUpdated,
       {"recycle C:\\App\\share\\old\\gone.dll", "rmdir C:\\App\\share\\old", "rmdir C:\\App\\share"},
       FileAction::Removed},
      {"a folder that still holds a file stays, and so do those above it",
       {{"C:\\App\\share\\old\\gone.dll", kDroppedContent}, {"C:\\App\\share\\new.dat", kept}},
       "C:\\App;", false, ExitUpdated,
       {"recycle C:\\App\\share\\old\\gone.dll", "rmdir C:\\App\\share\\old"}, FileAction::Removed},
      {"a copy the user changed stays and is reported, which is no failure",
       {{"C:\\App\\share\\old\\gone.dll", changed}}, "C:\\App;", false, ExitUpdated,
       {"box kept C:\\App\\share\\old\\gone.dll"}, FileAction::Kept},
      {"a copy already gone is fine", {{"C:\\App\\app.exe", kept}}, "C:\\App;", false, ExitUpdated, {},
       FileAction::AlreadyGone},
      {"no candidate folder: nothing is searched for", {{"C:\\App\\share\\old\\gone.dll", kDroppedContent}},
       "", false, ExitUpdated, {}, FileAction::AlreadyGone},
      {"a copy that will not go is reported and counted",
       {{"C:\\App\\share\\old\\gone.dll", kDroppedContent}}, "C:\\App;", true, ExitRecordsFailed,
       {"box cannot remove C:\\App\\share\\old\\gone.dll", "box not updated"}, FileAction::NotRemoved},
  };
  // Each case starts from fresh files and candidates and runs the single removal record.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Walk walk;
    std::strcpy(walk.candidates, c.candidates);
    walk.system.files = c.files;
    walk.system.removalFails = c.removalFails;
    EXPECT_EQ(walk.Run({Removal(kDroppedContent)}), c.exitCode);
    EXPECT_EQ(walk.system.calls, c.calls);
    EXPECT_EQ(walk.system.actions, std::vector<FileAction>{c.action});
    // The dropped file is gone exactly when the action is Removed; in every other case its
    // presence is unchanged.
    EXPECT_EQ(walk.system.files.count("C:\\App\\share\\old\\gone.dll"),
              c.action == FileAction::Removed ? 0u : c.files.count("C:\\App\\share\\old\\gone.dll"));
  }
}

// The only copy is reachable through the system's search path, outside C:\App. Even with every
// question answered yes, no call is made and the copy stays.
TEST(Walk, ARemovalNeverReachesBeyondTheCandidateFolders) {
  Walk walk;
  std::strcpy(walk.candidates, "C:\\App;");
  walk.system.defaultPath["gone.dll"] = "C:\\Windows\\gone.dll";
  walk.system.files["C:\\Windows\\gone.dll"] = kDroppedContent;  // another product's copy
  walk.system.answer = AnswerYes;
  EXPECT_EQ(walk.Run({Removal(kDroppedContent, "gone.dll")}), ExitUpdated);
  EXPECT_EQ(walk.system.calls, std::vector<std::string>{});
  EXPECT_EQ(walk.system.files.count("C:\\Windows\\gone.dll"), 1u);
}

// The link covers a folder above the file, so the removal is refused with a box, counted as failed
// and reported as BehindLink.
TEST(Walk, ARemovalNeverGoesThroughALink) {
  Walk walk;
  std::strcpy(walk.candidates, "C:\\App;");
  walk.system.files["C:\\App\\share\\old\\gone.dll"] = kDroppedContent;
  walk.system.links = {"C:\\App\\share"};
  EXPECT_EQ(walk.Run({Removal(kDroppedContent)}), ExitRecordsFailed);
  EXPECT_EQ(walk.system.calls, (std::vector<std::string>{"box cannot open C:\\App\\share\\old\\gone.dll (1920)",
                                                         "box not updated"}));
  EXPECT_EQ(walk.system.actions, std::vector<FileAction>{FileAction::BehindLink});
  EXPECT_EQ(walk.system.files.count("C:\\App\\share\\old\\gone.dll"), 1u);
}

// Two removal records share a name but differ in content, over two candidate folders; each copy
// goes from the folder where its own content is found.
TEST(Walk, RemovesEachKnownContentFromEachCandidateFolderAndASecondRunChangesNothing) {
  const Bytes older = Text("the same plugin, one version older");
  Walk walk;
  std::strcpy(walk.candidates, "C:\\App;D:\\App;");
  walk.system.files["C:\\App\\gone.dll"] = kDroppedContent;
  walk.system.files["D:\\App\\gone.dll"] = older;
  walk.system.files["C:\\App\\app.exe"] = Text("1");
  const std::vector<PatchRecord> records = {FullRecord("app.exe", Text("2")),
                                            Removal(kDroppedContent, "gone.dll"),
                                            Removal(older, "gone.dll")};
  EXPECT_EQ(walk.Run(records), ExitUpdated);
  EXPECT_EQ(walk.system.calls, (std::vector<std::string>{"place first", "recycle C:\\App\\gone.dll",
                                                         "recycle D:\\App\\gone.dll"}));
  EXPECT_EQ(walk.system.files, (std::map<std::string, Bytes>{{"C:\\App\\app.exe", Text("2")}}));

  // Clearing the logs while keeping the files makes the second run start from the first run's
  // result.
  walk.system.calls.clear();
  walk.system.actions.clear();
  EXPECT_EQ(walk.Run(records), ExitUpdated);
  EXPECT_EQ(walk.system.calls, std::vector<std::string>{});
  // app.exe already has its new content and gone.dll is already gone, so nothing is logged.
  EXPECT_EQ(walk.system.actions, (std::vector<FileAction>{FileAction::AlreadyNew, FileAction::AlreadyGone}));
}

// A reader without removals is this walk with FlagRemove unseen: every rule
// that removals add asks for that bit. It never changes, creates or removes
// a file for such a record; on the NT family it passes over it, on the 9x
// family it takes a copy of the content for new and one of another content
// for another version.
TEST(Walk, AReaderWithoutRemovalsNeverTouchesAFileForARemovalRecord) {
  // With FlagRemove cleared, the record is seen as a reader without removals would see it.
  PatchRecord unseen = Removal(kDroppedContent, "gone.dll");
  unseen.flags &= ~FlagRemove;
  const Bytes changed = Text("changed by the user");
  struct Case {
    const char* what;
    bool isNt;
    const Bytes* installed;  // null: no copy
    int exitCode;
    std::vector<std::string> calls;
  } cases[] = {
      {"NT, the content", true, &kDroppedContent, ExitUpdated, {}},
      {"NT, another content", true, &changed, ExitUpdated, {}},
      {"NT, no copy", true, nullptr, ExitUpdated, {}},
      {"9x, the content", false, &kDroppedContent, ExitUpdated, {}},
      {"9x, no copy", false, nullptr, ExitUpdated, {}},
  };
  // Every case leaves the files as they were and logs nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Walk walk;
    walk.isNt = c.isNt;
    std::strcpy(walk.candidates, "C:\\App;");
    if (c.installed) walk.system.files["C:\\App\\gone.dll"] = *c.installed;
    const auto before = walk.system.files;
    EXPECT_EQ(walk.Run({unseen}), c.exitCode);
    EXPECT_EQ(walk.system.calls, c.calls);
    EXPECT_EQ(walk.system.files, before);
  }
  // 9x, another content: reported as another version and counted, unchanged.
  Walk walk;
  walk.isNt = false;
  std::strcpy(walk.candidates, "C:\\App;");
  walk.system.files["C:\\App\\gone.dll"] = changed;
  // Under 9x another content counts as a failure, while the NT cases above pass it by.
  EXPECT_EQ(walk.Run({unseen}), ExitRecordsFailed);
  EXPECT_EQ(walk.system.calls,
            (std::vector<std::string>{"box other version C:\\App\\gone.dll", "box not updated"}));
  EXPECT_EQ(walk.system.files["C:\\App\\gone.dll"], changed);
}

}  // namespace

// A product of three files for all or nothing: a program updated by a chain of
// two deltas, a library by its full content, and a file the new version adds;
// plus a file it drops.
struct ThreeFiles {
  Bytes v1 = Text("version one of the program"), v2 = Text("version two of the program"),
        v3 = Text("version three of the program");
  Bytes oldLibrary = Text("old library"), newLibrary = Text("new library");
  Bytes added = Text("a new file");

  // Records in the order the walk meets them: the chain for p.exe, the library delta, the removal,
  // then the new file under data.
  std::vector<PatchRecord> Records() const {
    return {DeltaRecord("p.exe", v1, SimpleDelta(v1, v2)),
            DeltaRecord("p.exe", v2, SimpleDelta(v2, v3)),
            DeltaRecord("lib.dll", oldLibrary, SimpleDelta(oldLibrary, newLibrary)),
            Removal(kDroppedContent),
            FullRecord("data\\added.txt", added)};
  }
  // The installed state the records expect: v1, the old library and the dropped file.
  std::map<std::string, Bytes> Installed() const {
    return {{"C:\\App\\p.exe", v1},
            {"C:\\App\\lib.dll", oldLibrary},
            {"C:\\App\\share\\old\\gone.dll", kDroppedContent}};
  }
};

TEST(Walk, AllOrNothingPlacesEveryFileOnlyOnceAllAreReadyAndRemovesAfterwards) {
  const ThreeFiles product;
  Walk walk;
  walk.allOrNothing = true;
  std::strcpy(walk.candidates, "C:\\App;");
  walk.system.files = product.Installed();
  // Every file is held first, with the data folder created before its file is held. A single
  // PlaceHeld then writes them all. Only after that is the dropped file recycled and its empty
  // folders removed, innermost first.
  EXPECT_EQ(walk.Run(product.Records()), ExitUpdated);
  EXPECT_EQ(walk.system.files, (std::map<std::string, Bytes>{
                                   {"C:\\App\\p.exe", product.v3},
                                   {"C:\\App\\lib.dll", product.newLibrary},
                                   {"C:\\App\\data\\added.txt", product.added}}));
  // The chain's second step takes the place of its first beside the target.
  EXPECT_EQ(walk.system.calls,
            (std::vector<std::string>{"hold C:\\App\\p.exe", "hold C:\\App\\p.exe",
                                      "hold C:\\App\\lib.dll", "folders data\\added.txt",
                                      "hold C:\\App\\data\\added.txt", "place held",
                                      "recycle C:\\App\\share\\old\\gone.dll",
                                      "rmdir C:\\App\\share\\old", "rmdir C:\\App\\share"}));
}

TEST(Walk, AllOrNothingChangesNoFileWhenOneCannotBeUpdated) {
  const ThreeFiles product;
  const Bytes stranger = Text("a library of a version the patch does not know");
  struct Case {
    const char* what;
    std::string absent;  // installed file taken away
    std::string changed; // installed file given another content
    bool silent;
    bool corruptLast;    // the last record's file is not its new one
    int exitCode;
    std::string box;     // the message that names the file
  } cases[] = {
      {"a file of another version", "", "C:\\App\\lib.dll", false, false, ExitRecordsFailed,
       "box other version C:\\App\\lib.dll"},
      {"a missing file, silent", "C:\\App\\lib.dll", "", true, false, ExitRecordsFailed, ""},
      {"a missing file", "C:\\App\\lib.dll", "", false, false, ExitRecordsFailed,
       "box not found lib.dll"},
      {"a file made wrong", "", "", false, true, ExitRecordsFailed,
       "box failed C:\\App\\data\\added.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Walk walk;
    walk.allOrNothing = true;
    walk.silent = c.silent;
    std::strcpy(walk.candidates, "C:\\App;");
    walk.system.files = product.Installed();
    if (!c.absent.empty()) walk.system.files.erase(c.absent);
    if (!c.changed.empty()) walk.system.files[c.changed] = stranger;
    const std::map<std::string, Bytes> before = walk.system.files;
    std::vector<PatchRecord> records = product.Records();
    // Flipping the last record's newCrc makes the failure come only after every other file is
    // already held.
    if (c.corruptLast) records.back().newCrc ^= 1;
    EXPECT_EQ(walk.Run(records), c.exitCode);
    EXPECT_EQ(walk.system.files, before) << "nothing is replaced, created or removed";
    const auto& calls = walk.system.calls;
    // Exactly one discard of the held files and no placing, whatever the cause.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "discard held"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "place held"), 0);
    if (!c.box.empty()) {
      EXPECT_NE(std::find(calls.begin(), calls.end(), c.box), calls.end());
    }
    EXPECT_TRUE(walk.system.held.empty());
  }
}

TEST(Walk, AllOrNothingLetsAFileThePatchLetsPassBeMissing) {
  const ThreeFiles product;
  for (const bool allOrNothing : {false, true}) {
    SCOPED_TRACE(allOrNothing ? "all or nothing" : "file by file");
    Walk walk;
    walk.allOrNothing = allOrNothing;
    walk.strings.text[int(TextKey::FileNotFound)] = "";  // missing files pass
    std::strcpy(walk.candidates, "C:\\App;");
    walk.system.files = product.Installed();
    walk.system.files.erase("C:\\App\\lib.dll");
    // With FileNotFound blank, Box returns AnswerNone without logging. The missing library passes
    // in both modes, and the chain still reaches v3.
    EXPECT_EQ(walk.Run(product.Records()), ExitUpdated);
    EXPECT_EQ(walk.system.files["C:\\App\\p.exe"], product.v3);
  }
}

// File by file, the unknown library stops neither p.exe nor the new file, and the run ends
// incomplete.
TEST(Walk, FileByFileReplacesWhatItCanBeforeAFileOfAnotherVersion) {
  const ThreeFiles product;
  Walk walk;
  std::strcpy(walk.candidates, "C:\\App;");
  walk.system.files = product.Installed();
  walk.system.files["C:\\App\\lib.dll"] = Text("a library of a version the patch does not know");
  EXPECT_EQ(walk.Run(product.Records()), ExitIncomplete);
  EXPECT_EQ(walk.system.files["C:\\App\\p.exe"], product.v3);
  EXPECT_EQ(walk.system.files["C:\\App\\data\\added.txt"], product.added);
}

// Only the exact text all-or-nothing turns the mode on. An absent text, another word or different
// letter case does not.
TEST(Walk, TheUpdateModeTextChoosesAllOrNothing) {
  const struct {
    const char* text;
    bool allOrNothing;
  } cases[] = {{nullptr, false}, {"all-or-nothing", true}, {"file-by-file", false}, {"ALL", false}};
  for (const auto& c : cases) {
    StringTable strings;
    SetDefaultStrings(strings);
    strings.text[int(TextKey::UpdateMode)] = c.text;
    EXPECT_EQ(WantsAllOrNothing(strings), c.allOrNothing) << (c.text ? c.text : "absent");
  }
}
