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

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }
uint32_t CrcOf(const Bytes& bytes) { return Crc32(bytes.data(), uint32_t(bytes.size())); }

bool NoLeadBytes(unsigned char) { return false; }
bool NoDirectories(const char*) { return false; }
const PathSystem kPaths = {NoLeadBytes, NoDirectories, RecordNamesEqualFor(0)};

// Files by full path ("C:\App\x.dll"); every call that matters is logged.
class MapSystem final : public UpdateSystem {
 public:
  std::map<std::string, Bytes> files;
  std::vector<std::string> calls;  // "browse", "box <text>", "place first", "place", "discard"
  std::string pickedFolder;        // what the folder browser returns; empty: cancelled
  int answer = AnswerNo;           // to every question
  std::map<std::string, std::string> defaultPath;  // name -> where the system's search finds it
  std::vector<std::string> links;                  // paths of links (folders or files)

  bool FindInFolder(const char* folder, const char* name, char* foundPath) override {
    const std::string path = std::string(folder) + "\\" + name;
    if (!files.count(path)) return false;
    std::strcpy(foundPath, path.c_str());
    return true;
  }
  bool FindOnDefaultPath(const char* name, char* foundPath) override {
    const auto found = defaultPath.find(name);
    if (found == defaultPath.end()) return false;
    std::strcpy(foundPath, found->second.c_str());
    return true;
  }
  bool ReadCrc(const char* path, uint32_t& crc) override {
    if (!files.count(path)) return false;
    crc = CrcOf(files[path]);
    return true;
  }
  bool IsFile(const char* path) override { return files.count(path) != 0; }
  bool NextSubfolder(void*&, char*, uint32_t) override { return false; }
  void EndSubfolders(void*) override {}
  bool IsFixedDrive(char) override { return false; }
  bool BrowseForFolder(const char*, char* folder) override {
    calls.push_back("browse");
    std::strcpy(folder, pickedFolder.c_str());
    return !pickedFolder.empty();
  }
  int Box(int style, const char* format, const FormatArg* args, int argCount) override {
    if (!*format) return AnswerNone;
    char text[kTextBufferSize];
    FormatText(text, sizeof text, format, args, argCount);
    calls.push_back(std::string("box ") + text);
    return style == BoxYesNo || style == BoxYesNoCancel ? answer : AnswerOk;
  }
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
  bool CreateFolders(const char* path, uint32_t productFolderLength) override {
    calls.push_back("folders " + std::string(path).substr(productFolderLength));
    return true;
  }
  int RecoverWaitingReplacements(const char*, const uint32_t*, int) override { return 0; }
  void RemoveLeftStagingFile(const char*) override {}
  bool OpenCopy(const char* path, CopyView& copy) override {
    open_ = files.at(path);
    copy = View(open_);
    return true;
  }
  void ReleaseCopy() override { open_.clear(); }
  void BeginReplacement(const char* targetPath, uint32_t) override { target_ = targetPath; }
  bool ProduceFile(const FileRecord& record, ProducedFile& produced) override {
    const Bytes made = record.oldSize != 0
                           ? DecodeDelta(record.body, ViewOf(open_))
                           : Bytes(record.body.data, record.body.data + record.body.size);
    made_ = made;
    produced = ProducedFile{uint32_t(made.size()), CrcOf(made), true};
    return true;
  }
  void DiscardProduced() override { calls.push_back("discard"); }
  bool PlaceProduced(bool firstStep) override {
    calls.push_back(firstStep ? "place first" : "place");
    files[target_] = made_;
    return true;
  }
  bool OpenProduced(uint32_t, CopyView& copy) override {
    open_ = made_;
    copy = View(open_);
    return true;
  }
  const char* ReplacementTarget() override { return target_.c_str(); }

 private:
  static CopyView View(const Bytes& bytes) {
    return CopyView{ByteView{bytes.data(), uint32_t(bytes.size())}, uint32_t(bytes.size()), CrcOf(bytes)};
  }
  Bytes open_, made_;
  std::string target_;
};

// A run of the walk over `records` with the texts that name each box.
struct Walk {
  MapSystem system;
  StringTable strings{};
  char candidates[kCandidateFoldersSize] = "";
  bool silent = false;

  Walk() {
    SetDefaultStrings(strings);
    strings.text[int(TextKey::FileNotFound)] = "not found %s";
    strings.text[int(TextKey::UpdateFailed)] = "failed %s";
    strings.text[int(TextKey::DriveScanSlow)] = "scan for %s?";
    strings.text[int(TextKey::NotUpdated)] = "not updated";
    strings.text[int(TextKey::CannotOpen)] = "cannot open %s (%u)";
  }
  int Run(const std::vector<PatchRecord>& records) {
    PatchFile patch;
    patch.records = records;
    const Bytes file = WritePatch(patch);
    const ByteView area{file.data() + sizeof kPatchMagic, uint32_t(file.size() - sizeof kPatchMagic)};
    WalkRun run{};
    run.strings = &strings;
    run.candidates = FolderList{candidates, &kPaths};
    run.silent = silent;
    run.isNt = true;
    const WalkResult result = WalkRecords(system, run, area);
    return ExitCodeOfWalk(result, run.failureCount);
  }
};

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
  EXPECT_EQ(walk.system.calls, (std::vector<std::string>{"place first", "place"}));
}

TEST(Walk, AFileThatIsNotTheRecordsNewOneIsDiscardedAndEndsTheRun) {
  Walk walk;
  std::strcpy(walk.candidates, "C:\\App;");
  const Bytes old = Text("old"), fresh = Text("new");
  walk.system.files["C:\\App\\a.dat"] = old;
  PatchRecord wrong = FullRecord("a.dat", fresh);
  wrong.newCrc ^= 1;
  EXPECT_EQ(walk.Run({wrong, FullRecord("b.dat", fresh)}), ExitRecordsFailed);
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
  } cases[] = {
      // Any copy would do for the full content, but a stranger's file is not
      // the product's: the file is made in the product folder instead, and
      // the next new file beside it.
      {"a stranger's file", stranger, fresh, stranger, "C:\\App\\"},
      // A known old version on the search path is the product's: updated
      // where it is, its folder the product's.
      {"a known version", old, Bytes{}, fresh, "D:\\Downloads\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Walk walk;
    walk.silent = true;
    std::strcpy(walk.candidates, "C:\\App;");
    walk.system.files["D:\\Downloads\\helper.dll"] = c.onSearchPath;
    walk.system.defaultPath["helper.dll"] = "D:\\Downloads\\helper.dll";
    EXPECT_EQ(walk.Run({DeltaRecord("helper.dll", old, SimpleDelta(old, fresh)),
                        FullRecord("helper.dll", fresh), FullRecord("extra.dll", fresh)}),
              ExitUpdated);
    EXPECT_EQ(walk.system.files["D:\\Downloads\\helper.dll"], c.searchPathCopy);
    EXPECT_EQ(walk.system.files["C:\\App\\helper.dll"], c.productCopy);
    EXPECT_EQ(walk.system.files[std::string(c.newFiles) + "extra.dll"], fresh);
  }
}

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
  EXPECT_EQ(walk.system.calls, (std::vector<std::string>{"folders data\\readme.txt", "place first"}));
}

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
    EXPECT_EQ(walk.Run({FullRecord("main.exe", fresh), DeltaRecord(c.name, old, SimpleDelta(old, fresh)),
                        FullRecord(c.name, fresh)}),
              ExitIncomplete);
    EXPECT_EQ(walk.system.files["C:\\App\\main.exe"], fresh);
    EXPECT_EQ(walk.system.files.count(target) ? walk.system.files[target] : Bytes{},
              c.installed ? old : Bytes{});
    EXPECT_EQ(walk.system.calls,
              (std::vector<std::string>{"place first", "box cannot open " + target + " (1920)"}));
  }
}

}  // namespace
