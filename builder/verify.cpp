#include "builder/verify.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "builder/code_page.h"
#include "builder/host.h"
#include "builder/format/delta_output.h"
#include "builder/hex.h"
#include "builder/pack_files.h"
#include "builder/pack_inspect.h"
#include "builder/parallel.h"
#include "builder/printable.h"
#include "builder/record_names.h"
#include "builder/texts.h"
#include "patch/crc32.h"
#include "patch/exit_codes.h"
#include "patch/header.h"
#include "patch/plan.h"
#include "patch/records.h"
#include "patch/walk.h"

namespace {

namespace fs = std::filesystem;

uint32_t CrcOf(const Bytes& bytes) { return Crc32(bytes.data(), uint32_t(bytes.size())); }

// A delta's starting point: the size and CRC of the file it applies to.
uint64_t StartKey(uint32_t size, uint32_t crc) { return uint64_t(size) << 32 | crc; }

// The version a group brings a file to: the new CRC of its last full record,
// else the last new CRC from which no delta leads on.
uint32_t TargetCrc(const std::vector<FileRecord>& members) {
  for (auto record = members.rbegin(); record != members.rend(); ++record)
    if (record->oldSize == 0) return record->newCrc;
  std::unordered_set<uint32_t> leadOn;  // the old CRCs of the deltas
  for (const FileRecord& record : members)
    if (record.oldSize != 0) leadOn.insert(record.oldCrc);
  for (auto record = members.rbegin(); record != members.rend(); ++record)
    if (!leadOn.count(record->newCrc)) return record->newCrc;
  return members.back().newCrc;
}

// The groups of the records area as the walk forms them, for the versions
// their records lead to, the steps of their chains and the rows of groups a
// run never reached.
struct GroupInfo {
  RecordGroup plan;
  std::vector<FileRecord> members;
  uint32_t targetCrc = 0;
  // For each starting point (StartKey) the first delta that starts there, by
  // its index in `members`: a chain's next step at once, where searching the
  // group at every step takes time in the square of a long chain.
  std::unordered_map<uint64_t, size_t> firstDeltaFrom;
};

std::vector<GroupInfo> FormGroups(ByteView records, WindowsFamily family, int codepage) {
  std::vector<GroupInfo> groups;
  FileRecord first;
  uint32_t offset = 0;
  while (ReadRecord(records, offset, first)) {
    if (!PlatformFits(first.flags, family == WindowsFamily::Nt)) {
      offset = NextRecord(first);
      continue;
    }
    GroupInfo group;
    FormGroup(records, first, RecordNamesEqualFor(codepage), group.plan);
    FileRecord record;
    for (offset = group.plan.start; offset < group.plan.end && ReadRecord(records, offset, record);
         offset = NextRecord(record)) {
      if (record.oldSize != 0)
        group.firstDeltaFrom.emplace(StartKey(record.oldSize, record.oldCrc), group.members.size());
      group.members.push_back(record);
    }
    group.targetCrc = TargetCrc(group.members);
    offset = group.plan.end;
    groups.push_back(std::move(group));
  }
  return groups;
}

// The group that begins at `start`; null when none does.
const GroupInfo* GroupStartingAt(const std::vector<GroupInfo>& groups, uint32_t start) {
  const auto found = std::lower_bound(groups.begin(), groups.end(), start,
                                      [](const GroupInfo& group, uint32_t at) { return group.plan.start < at; });
  return found != groups.end() && found->plan.start == start ? &*found : nullptr;
}

// The names (folded) that more than one group updates. Only for these does a
// run keep what it wrote: holding every file written would hold a copy of the
// whole new version.
std::set<std::string> NamesUpdatedAgain(const std::vector<GroupInfo>& groups, int codepage) {
  std::set<std::string> seen, again;
  for (const GroupInfo& group : groups) {
    std::string key = FoldRecordName(codepage, group.members.front().name);
    if (!seen.insert(key).second) again.insert(std::move(key));
  }
  return again;
}

// How the installer's system names the folders of an installation: the model
// stands them where a product is installed, so that paths are as long as
// there. Plain ASCII, so no byte of them reads as part of a character.
std::string VirtualFolder(size_t index) {
  std::string folder = "C:\\Program Files\\Product";
  if (index > 0) folder += " (" + std::to_string(index + 1) + ")";
  return folder;
}

bool NoDirectories(const char*) { return false; }
bool NoLeadBytes(unsigned char) { return false; }

class RowMaker;

// A model of an installation's folders: what the installer's walk looks at,
// answers and changes, in memory. Names are bytes of the patch's code page and
// compare as the code page folds them; files are read from disk when the run
// first reads them, and what the run writes stays in the model.
class FolderModel final : public UpdateSystem {
 public:
  FolderModel(const Installation& folders, const VerifyOptions& options,
              const std::vector<GroupInfo>& groups, const std::set<std::string>& namesUpdatedAgain)
      : options_(options), groups_(groups), namesUpdatedAgain_(namesUpdatedAgain) {
    const LeadByteTest isLeadByte = LeadByteTestFor(options.codepage);
    pathSystem_ = PathSystem{isLeadByte ? isLeadByte : NoLeadBytes, NoDirectories,
                             RecordNamesEqualFor(options.codepage)};
    std::memset(candidates_, 0, sizeof candidates_);
    for (size_t i = folders.size(); i-- > 0;) {
      roots_.push_back(Root{VirtualFolder(i), folders[i], LoadFolder(folders[i])});
      AddFolderFront(List(), roots_.back().virtualPath.c_str());
    }
  }

  FolderList List() { return FolderList{candidates_, &pathSystem_}; }
  const std::vector<ShownBox>& messages() const { return messages_; }
  // Why the last step that failed could not be done, in the tool's words.
  const std::string& failure() const { return failure_; }

  std::vector<EndFile> EndStateOf(const fs::path& folder) const {
    std::vector<EndFile> files;
    for (const Root& root : roots_)
      if (root.realPath == folder) ListFiles(root.tree, "", files);
    std::sort(files.begin(), files.end(),
              [](const EndFile& a, const EndFile& b) { return a.path < b.path; });
    return files;
  }

  // --- finding copies
  bool FindInFolder(const char* folder, const char* name, char* foundPath) override {
    std::string path = folder;
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
    path += name;
    const Node* node = Find(path);
    if (!node || node->isFolder || path.size() >= kPathSize) return false;
    std::strcpy(foundPath, path.c_str());
    return true;
  }
  bool FindOnDefaultPath(const char*, char*) override { return false; }
  bool ReadCrc(const char* path, uint32_t& crc) override {
    Node* node = Find(path);
    if (!node || node->isFolder || !Load(*node)) return false;
    crc = node->crc;
    return true;
  }
  bool IsFile(const char* path) override {
    const Node* node = Find(path);
    return node && !node->isFolder;
  }
  bool NextSubfolder(void*& enumeration, char* pathBuffer, uint32_t offset) override {
    auto* names = static_cast<std::vector<std::string>*>(enumeration);
    if (!names) {
      const Node* folder = Find(std::string(pathBuffer, offset));
      names = new std::vector<std::string>;
      if (folder)
        for (const auto& [key, child] : folder->children)
          if (child->isFolder && !child->isLink) names->push_back(child->name);
      std::reverse(names->begin(), names->end());
      enumeration = names;
    }
    while (!names->empty()) {
      const std::string name = names->back();
      names->pop_back();
      if (offset + name.size() < 256) {
        std::memcpy(pathBuffer + offset, name.c_str(), name.size() + 1);
        return true;
      }
    }
    return false;
  }
  void EndSubfolders(void* enumeration) override {
    delete static_cast<std::vector<std::string>*>(enumeration);
  }
  bool IsFixedDrive(char) override { return false; }
  bool BrowseForFolder(const char*, char*) override { return false; }
  bool CrossesLink(const char* path, uint32_t productFolderLength) override {
    std::string below;
    Node* node = ProductFolderOf(path, productFolderLength, below);
    if (!node) return false;
    for (const std::string& part : Components(below)) {
      if (!node->isFolder) return false;
      const auto child = node->children.find(FoldRecordName(options_.codepage, part));
      if (child == node->children.end()) return false;
      node = child->second.get();
      if (node->isLink) return true;
    }
    return false;
  }

  // --- the user
  int Box(int style, const char* format, const FormatArg* args, int argCount) override {
    if (!options_.window || !format || !*format) return AnswerNone;
    char text[kTextBufferSize];
    FormatText(text, sizeof text, format, args, argCount);
    const int answer = Answer(style);
    messages_.push_back(ShownBox{ToUtf8(text), answer == AnswerOk    ? "OK"
                                               : answer == AnswerYes ? "Yes"
                                               : answer == AnswerNo  ? "No"
                                                                     : "Cancel"});
    return answer;
  }
  void ShowProgress(const char*, const FormatArg*, int) override {}
  void ShowScanProgress(const char*) override {}

  // --- the files
  int RecoverWaitingReplacements(const char*, const uint32_t*, int) override { return 0; }
  bool CreateFolders(const char* path, uint32_t productFolderLength) override {
    std::string below;
    Node* node = ProductFolderOf(path, productFolderLength, below);
    if (!node || !node->isFolder) return false;
    std::vector<std::string> parts = Components(below);
    if (!parts.empty()) parts.pop_back();  // the file's own name
    for (const std::string& part : parts) {
      auto& child = node->children[FoldRecordName(options_.codepage, part)];
      if (!child) {
        child = std::make_unique<Node>();
        child->name = part;
        child->isFolder = true;
      }
      if (!child->isFolder || child->isLink) return false;
      node = child.get();
    }
    return true;
  }
  void RemoveLeftStagingFile(const char*) override {}
  bool OpenCopy(const char* path, CopyView& copy) override {
    Node* node = Find(path);
    if (!node || node->isFolder || !Load(*node) || !node->content) {
      failure_ = std::string(path) + " cannot be read";
      return false;
    }
    open_ = node->content;
    copy = CopyView{ViewOf(*open_), uint32_t(open_->size()), node->crc};
    return true;
  }
  void ReleaseCopy() override { open_.reset(); }

  void BeginReplacement(const char* targetPath, uint32_t) override {
    target_ = targetPath;
    holding_ = false;
  }
  bool ProduceFile(const FileRecord& record, ProducedFile& produced) override {
    const std::shared_ptr<const Bytes> old = std::move(open_);
    if (target_.size() + 4 >= kPathSize) {  // the temporary name ".~up" must fit
      failure_ = target_ + ".~up is too long a path: the installer ends the update (" +
                 RoleOf(TextKey::CannotCreateTemp) + ")";
      AskUser(*this, BoxError, Text(TextKey::CannotCreateTemp).c_str(), (target_ + ".~up").c_str());
      return false;
    }
    const Node* folder = Find(ParentOf(target_));
    if (!folder || !folder->isFolder) {
      failure_ = "its folder " + ToUtf8(ParentOf(target_)) +
                 " does not exist: the installer cannot create the file there and ends the update (" +
                 RoleOf(TextKey::CannotCreateTemp) + ")";
      AskUser(*this, BoxError, Text(TextKey::CannotCreateTemp).c_str(), (target_ + ".~up").c_str());
      return false;
    }
    auto made = std::make_shared<Bytes>();
    if (old && record.oldSize != 0) *made = DecodeDelta(record.body, ViewOf(*old));
    else made->assign(record.body.data, record.body.data + record.body.size);
    produced = ProducedFile{uint32_t(made->size()), CrcOf(*made), true};
    produced_ = std::move(made);
    return true;
  }
  void DiscardProduced() override { produced_.reset(); }
  bool PlaceProduced(bool) override {
    Node& node = Place(target_);
    node.crc = CrcOf(*produced_);
    node.size = produced_->size();
    node.loaded = true;
    node.written = true;
    // What a later group reads again is kept; of the rest, the CRC.
    node.content = namesUpdatedAgain_.count(FoldRecordName(options_.codepage, NameBelowRoot(target_)))
                       ? produced_
                       : nullptr;
    return true;
  }
  bool OpenProduced(uint32_t, CopyView& copy) override {
    open_ = std::move(produced_);
    copy = CopyView{ViewOf(*open_), uint32_t(open_->size()), CrcOf(*open_)};
    return true;
  }
  const char* ReplacementTarget() override { return target_.c_str(); }
  bool FindNextStep(ByteView records, uint32_t groupStart, uint32_t groupEnd, uint32_t crc, uint32_t size,
                    FileRecord& next) override {
    const GroupInfo* group = GroupStartingAt(groups_, groupStart);
    if (!group || group->plan.end != groupEnd)
      return UpdateSystem::FindNextStep(records, groupStart, groupEnd, crc, size, next);
    const auto found = group->firstDeltaFrom.find(StartKey(size, crc));
    if (found == group->firstDeltaFrom.end()) return false;
    next = group->members[found->second];
    return true;
  }

  bool HoldProduced() override {
    if (held_.empty() || !holding_) held_.push_back({target_, produced_});
    else held_.back().content = produced_;
    holding_ = true;
    return true;
  }
  bool PlaceHeld() override {
    for (HeldFile& file : held_) {
      target_ = file.target;
      produced_ = std::move(file.content);
      PlaceProduced(true);
    }
    held_.clear();
    heldRows_.clear();
    return true;
  }
  void DiscardHeld() override {
    held_.clear();
    for (const auto& [index, copyCrc] : heldRows_) {
      VerifyRow& row = (*out_)[index];
      row.action = "not placed";
      row.ok = false;
      row.resultCrc = copyCrc;
      row.detail = "made ready, then deleted: another file cannot be updated, and all or nothing "
                   "the installer then changes none";
    }
    heldRows_.clear();
  }

  bool RemoveFile(const char* path) override {
    const Node* node = Find(path);
    return node && !node->isFolder && Erase(path);
  }
  bool RemoveEmptyFolder(const char* path) override {
    const Node* node = Find(path);
    std::string below;
    const bool isRoot = RootOf(path, below) && below.empty();
    return node && node->isFolder && node->children.empty() && !isRoot && Erase(path);
  }

  void SetStrings(const StringTable* strings) { strings_ = strings; }
  // Where the rows of what the walk reports go.
  void SetReport(RowMaker* rows, std::vector<VerifyRow>* out) {
    rows_ = rows;
    out_ = out;
  }
  void ReportStep(const FileRecord& record, uint32_t producedCrc) override;
  void ReportFile(const FileOutcome& outcome) override;

  // The folder on disk that a path of the model lies in; the first folder
  // for none.
  std::string RealFolderOf(const char* path) {
    std::string below;
    const Root* root = path ? RootOf(path, below) : nullptr;
    return (root ? root->realPath : roots_.back().realPath).u8string();
  }

 private:
  struct Node {
    std::string name;  // as the folder holds it, in the code page
    bool isFolder = false;
    bool isLink = false;  // a symbolic link on disk: the installer sees a reparse point
    fs::path source;   // on disk, while the run has not written the file
    std::map<std::string, std::unique_ptr<Node>> children;  // by folded name
    bool loaded = false;  // crc and size known
    bool written = false;
    uint32_t crc = 0;
    uint64_t size = 0;
    std::shared_ptr<const Bytes> content;  // when read or kept
  };
  struct Root {
    std::string virtualPath;
    fs::path realPath;
    std::unique_ptr<Node> tree;
  };

  std::string Text(TextKey key) const { return strings_ ? KeyText(*strings_, key) : ""; }

  // The scripted user: OK to what only informs, the next answer to a question.
  int Answer(int style) {
    if (style != BoxYesNo && style != BoxYesNoCancel) return AnswerOk;
    const std::string answer =
        nextAnswer_ < options_.answers.size() ? options_.answers[nextAnswer_++] : "no";
    if (answer == "yes") return AnswerYes;
    if (answer == "cancel" && style == BoxYesNoCancel) return AnswerCancel;
    return AnswerNo;
  }

  std::string ToUtf8(const std::string& text) const {
    return options_.codepage ? DecodeText(text, options_.codepage) : text;
  }

  std::unique_ptr<Node> LoadFolder(const fs::path& folder, bool throughLink = false) {
    auto node = std::make_unique<Node>();
    node->isFolder = true;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      std::string name;
      try {
        name = options_.codepage ? ConvertToCodePage(entry.path().filename().u8string(), options_.codepage)
                                 : entry.path().filename().u8string();
      } catch (const std::exception&) {
        continue;  // no record can name it
      }
      std::unique_ptr<Node> child;
      const bool isLink = IsLinkOnDisk(entry.path());
      if (isLink && throughLink) {
        // Links behind links are not followed: a link may lead back up.
        child = std::make_unique<Node>();
        child->isFolder = entry.is_directory(error);
      } else if (entry.is_directory(error)) {
        child = LoadFolder(entry.path(), isLink);
      } else if (entry.is_regular_file(error)) {
        child = std::make_unique<Node>();
        child->source = entry.path();
      } else {
        continue;
      }
      child->isLink = isLink;
      child->name = name;
      node->children.emplace(FoldRecordName(options_.codepage, name), std::move(child));
    }
    return node;
  }

  // Reads a file's content from disk once, for its CRC and size.
  bool Load(Node& node) {
    if (node.loaded) return node.content || node.written;
    if (node.content) return true;
    try {
      auto bytes = std::make_shared<Bytes>(ReadFileBytes(node.source.u8string()));
      node.crc = CrcOf(*bytes);
      node.size = bytes->size();
      node.loaded = true;
      node.content = std::move(bytes);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  // Splits a path of the model into its root and the components below it.
  Root* RootOf(const std::string& path, std::string& below) {
    for (Root& root : roots_) {
      const std::string& prefix = root.virtualPath;
      if (path.size() >= prefix.size() && pathSystem_.equalNoCase(path.substr(0, prefix.size()).c_str(), prefix.c_str()) &&
          (path.size() == prefix.size() || path[prefix.size()] == '\\' || path[prefix.size()] == '/')) {
        below = path.substr(std::min(path.size(), prefix.size() + 1));
        return &root;
      }
    }
    return nullptr;
  }

  // The folders and the name of `path`; the second byte of a double-byte
  // character separates nothing, whatever its value.
  std::vector<std::string> Components(const std::string& path) const {
    std::vector<std::string> parts;
    std::string part;
    for (size_t i = 0; i < path.size(); ++i) {
      const char c = path[i];
      const bool separator =
          (c == '\\' || c == '/') && !IsTrailByte(pathSystem_, path.c_str(), path.c_str() + i);
      if (separator) {
        if (!part.empty()) parts.push_back(part);
        part.clear();
      } else {
        part += c;
      }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
  }

  Node* Find(const std::string& path) {
    std::string below;
    Root* root = RootOf(path, below);
    if (!root) return nullptr;
    Node* node = root->tree.get();
    for (const std::string& part : Components(below)) {
      if (!node->isFolder) return nullptr;
      const auto child = node->children.find(FoldRecordName(options_.codepage, part));
      if (child == node->children.end()) return nullptr;
      node = child->second.get();
    }
    return node;
  }

  // The node of the product folder that the first `length` bytes of `path`
  // name; `below` gets the rest of the path.
  Node* ProductFolderOf(const std::string& path, uint32_t length, std::string& below) {
    const size_t folderLength = std::min<size_t>(length, path.size());
    below = path.substr(folderLength);
    return Find(path.substr(0, folderLength));
  }

  // The node of a file the run writes, made when the file is new. The file
  // that takes the place of the old one has the name as the path writes it.
  Node& Place(const std::string& path) {
    const std::vector<std::string> parts = Components(path);
    if (Node* node = Find(path)) {
      node->name = parts.back();
      return *node;
    }
    Node* folder = Find(ParentOf(path));
    auto node = std::make_unique<Node>();
    node->name = parts.back();
    return *folder->children.emplace(FoldRecordName(options_.codepage, node->name), std::move(node))
                .first->second;
  }

  // Takes the file or folder at `path` out of its folder.
  bool Erase(const std::string& path) {
    Node* folder = Find(ParentOf(path));
    const std::vector<std::string> parts = Components(path);
    return folder && !parts.empty() &&
           folder->children.erase(FoldRecordName(options_.codepage, parts.back())) == 1;
  }

  // `path` without its last component and the separator before it (a byte
  // 0x5C before that belongs to a double-byte character).
  std::string ParentOf(const std::string& path) const {
    const char* namePart = FindFileNamePart(pathSystem_, path.c_str());
    const size_t length = size_t(namePart - path.c_str());
    return path.substr(0, length > 0 ? length - 1 : 0);
  }

  std::string NameBelowRoot(const std::string& path) {
    std::string below;
    RootOf(path, below);
    return below;
  }

  void ListFiles(const std::unique_ptr<Node>& folder, const std::string& prefix,
                 std::vector<EndFile>& files) const {
    for (const auto& [key, child] : folder->children) {
      const std::string path = prefix + ToUtf8(child->name);
      if (child->isFolder) {
        ListFiles(child, path + "/", files);
        continue;
      }
      EndFile file{path, child->crc, child->size};
      if (!child->loaded) {
        const Bytes bytes = ReadFileBytes(child->source.u8string());
        file.crc = CrcOf(bytes);
        file.size = bytes.size();
      }
      files.push_back(file);
    }
  }

  std::string RoleOf(TextKey key) const { return TextRoleName(key); }

  const VerifyOptions& options_;
  const std::vector<GroupInfo>& groups_;
  const std::set<std::string>& namesUpdatedAgain_;
  const StringTable* strings_ = nullptr;
  PathSystem pathSystem_;
  char candidates_[kCandidateFoldersSize];
  std::vector<Root> roots_;
  std::vector<ShownBox> messages_;
  size_t nextAnswer_ = 0;
  std::shared_ptr<const Bytes> open_;      // the copy the walk reads
  std::shared_ptr<const Bytes> produced_;  // the file the current step made
  std::string target_;
  // All or nothing: the files made ready, each beside its target, in order.
  struct HeldFile {
    std::string target;
    std::shared_ptr<const Bytes> content;
  };
  std::vector<HeldFile> held_;
  bool holding_ = false;  // the current replacement's file is the last held
  // The rows of the files held, with the CRC of the copy each would replace.
  std::vector<std::pair<size_t, uint32_t>> heldRows_;
  std::string failure_;
  RowMaker* rows_ = nullptr;
  std::vector<VerifyRow>* out_ = nullptr;
};

std::string StepText(const FileRecord& record, uint32_t producedCrc) {
  return std::string(record.oldSize ? "delta " : "full ") + Hex8(record.oldCrc) + " -> " +
         Hex8(producedCrc);
}

// The rows of one installation's run, one for each file the walk is done with.
class RowMaker {
 public:
  RowMaker(const std::vector<GroupInfo>& groups, const FolderModel& model, int codepage)
      : groups_(groups), model_(model), codepage_(codepage) {}

  void Step(const FileRecord& record, uint32_t producedCrc) {
    if (stepCount_ < kStepsListed) steps_ += (steps_.empty() ? "" : ", ") + StepText(record, producedCrc);
    else lastStep_ = StepText(record, producedCrc);
    lastStepWrong_ = producedCrc != record.newCrc;
    if (stepCount_++ == 0) firstWasDelta_ = record.oldSize != 0;
    lastRecordNewCrc_ = record.newCrc;
  }

  VerifyRow File(const FileOutcome& outcome, const std::string& folder) {
    VerifyRow row;
    row.oldFolder = folder;
    row.name = codepage_ ? DecodeText(outcome.name, codepage_) : std::string(outcome.name);
    const GroupInfo* group = GroupStartingAt(groups_, outcome.group->start);
    row.expectedCrc = (group ? *group : groups_.front()).targetCrc;
    row.resultCrc = outcome.resultCrc;
    reachedEnd_ = outcome.group->end;
    Describe(outcome, row);
    steps_.clear();
    stepCount_ = 0;
    lastStepWrong_ = false;
    return row;
  }

  // Rows for the groups after the last one reported: a run that ended there
  // never reached them.
  void NotReached(const std::string& folder, std::vector<VerifyRow>& rows) const {
    for (const GroupInfo& group : groups_) {
      if (group.plan.start < reachedEnd_) continue;
      VerifyRow row;
      row.oldFolder = folder;
      row.name = codepage_ ? DecodeText(group.members.front().name, codepage_)
                           : std::string(group.members.front().name);
      row.expectedCrc = group.targetCrc;
      row.action = "not reached";
      row.detail = "the installer ended the update at an earlier file";
      rows.push_back(row);
    }
  }

 private:
  // The steps of the file's chain: every one of a short chain; of a long one
  // the first kStepsListed and the last.
  std::string Steps() const {
    if (stepCount_ <= kStepsListed) return steps_;
    const int between = stepCount_ - kStepsListed - 1;
    return steps_ + (between ? ", ... " + std::to_string(between) + " more steps ..., " : ", ") + lastStep_;
  }

  std::string AppliedAction() const {
    return stepCount_ > 1 ? "chain" : firstWasDelta_ ? "delta" : "full";
  }

  void Describe(const FileOutcome& outcome, VerifyRow& row) {
    const bool reachesTarget = !outcome.counted && row.resultCrc == row.expectedCrc;
    switch (outcome.action) {
      case FileAction::Replaced:
        row.action = AppliedAction();
        row.ok = reachesTarget;
        row.detail = Steps();
        if (!row.ok) row.detail += ": the chain ends before the new version";
        return;
      case FileAction::Created:
        row.action = "created";
        row.ok = reachesTarget;
        row.detail = Steps();
        return;
      case FileAction::AlreadyNew:
        if (!outcome.haveCopy) {
          row.action = "not created";
          row.detail = "the installer takes the missing file for an empty new one and creates nothing";
          return;
        }
        row.action = "already new";
        row.ok = reachesTarget;
        if (!row.ok) row.detail = "it is the version another record makes: the installer leaves it as it is";
        return;
      case FileAction::OtherVersion:
        row.action = "unknown version";
        row.detail = "no record fits its size " + std::to_string(outcome.copySize) + " and CRC " +
                     Hex8(outcome.copyCrc) + ": the installer reports another version (" +
                     TextRoleName(TextKey::OtherVersion) + ")";
        return;
      case FileAction::NotFound:
        row.action = outcome.group->hasFullContent ? "missing (no-create)" : "missing";
        row.ok = !outcome.counted;
        row.detail = outcome.counted
                         ? std::string("the installer reports it not found (") + TextRoleName(TextKey::FileNotFound) +
                               ") and counts it as not updated"
                         : "the patch leaves the message that it is not found empty: the installer passes it over";
        return;
      case FileAction::PassedOver:
        row.action = "missing (optional)";
        row.ok = true;
        return;
      case FileAction::BehindLink:
        row.action = "behind a link";
        row.detail = std::string("its path runs through a link below the product folder: the installer "
                                 "leaves it, reports it (") +
                     TextRoleName(TextKey::CannotOpen) + ") and counts it as not updated";
        return;
      case FileAction::CutShort:
        row.action = AppliedAction();
        row.detail = Steps() + ": its records lead back to a version already made; the installer reports another version (" +
                     TextRoleName(TextKey::OtherVersion) + ")";
        return;
      case FileAction::Failed:
        DescribeFailure(outcome, row);
        return;
      case FileAction::Removed:
      case FileAction::Kept:
      case FileAction::NotRemoved:
      case FileAction::AlreadyGone:
        DescribeRemoval(outcome, row);
        return;
    }
  }

  // A file the new version drops: none of these rows names a new version.
  static void DescribeRemoval(const FileOutcome& outcome, VerifyRow& row) {
    row.expectedCrc = 0;
    row.resultCrc = outcome.action == FileAction::Removed ? 0 : outcome.copyCrc;
    row.ok = !outcome.counted;
    const std::string content =
        "size " + std::to_string(outcome.copySize) + " and CRC " + Hex8(outcome.copyCrc);
    switch (outcome.action) {
      case FileAction::Removed:
        row.action = "removed";
        row.detail = content + ": to the recycle bin, with the folders this leaves empty";
        return;
      case FileAction::Kept:
        row.action = "kept";
        row.detail = "no removal record fits its " + content +
                     ": the installer keeps it and reports it (" + TextRoleName(TextKey::FileKept) + ")";
        return;
      case FileAction::AlreadyGone:
        row.action = "already gone";
        return;
      default:
        row.action = "not removed";
        row.detail = std::string("the installer reports it (") + TextRoleName(TextKey::RemoveFailed) +
                     ") and counts it as not updated";
        return;
    }
  }

  void DescribeFailure(const FileOutcome& outcome, VerifyRow& row) {
    if (stepCount_ > 0 && lastStepWrong_) {
      row.action = AppliedAction();
      row.detail = Steps() + ": the record says " + Hex8(lastRecordNewCrc_) +
                   ", the installer ends the update (" + TextRoleName(TextKey::UpdateFailed) + ")";
      return;
    }
    row.action = outcome.haveCopy ? AppliedAction() : "not created";
    row.detail = (stepCount_ == 0 ? "" : Steps() + ": ") + model_.failure();
  }

  const std::vector<GroupInfo>& groups_;
  const FolderModel& model_;
  int codepage_;
  static constexpr int kStepsListed = 8;
  std::string steps_;  // the first kStepsListed
  std::string lastStep_;
  int stepCount_ = 0;
  bool firstWasDelta_ = false;
  bool lastStepWrong_ = false;
  uint32_t lastRecordNewCrc_ = 0;
  uint32_t reachedEnd_ = 0;
};

void FolderModel::ReportStep(const FileRecord& record, uint32_t producedCrc) {
  if (rows_) rows_->Step(record, producedCrc);
}

void FolderModel::ReportFile(const FileOutcome& outcome) {
  if (!rows_) return;
  out_->push_back(rows_->File(outcome, RealFolderOf(outcome.path)));
  const bool made = outcome.action == FileAction::Replaced || outcome.action == FileAction::Created;
  if (made && holding_) heldRows_.push_back({out_->size() - 1, outcome.haveCopy ? outcome.copyCrc : 0});
  // A file the run is done with is read no more, unless a later group names it.
  if (Node* node = outcome.path ? Find(outcome.path) : nullptr)
    if (!namesUpdatedAgain_.count(FoldRecordName(options_.codepage, NameBelowRoot(outcome.path))))
      node->content.reset();
}

ByteView RecordsOf(ByteView patch, int codepage, StringTable& strings) {
  const PatchInspection inspection = InspectPatch(patch, LeadByteTestFor(codepage));
  if (inspection.fault) throw VerifyError("damaged patch: " + inspection.fault->Describe());
  SetDefaultStrings(strings);
  ParsePatchHeader(patch.data, patch.size, strings);
  return patch.From(inspection.recordsOffset);
}

struct InstallationRun {
  std::vector<VerifyRow> rows;
  InstallationVerdict verdict;
};

bool NamesRegistryPlaces(const StringTable& strings) {
  return KeyText(strings, TextKey::InstallFolderKey)[0] != '\0' ||
         KeyText(strings, TextKey::UninstallKeys)[0] != '\0';
}

// The installer's walk over one installation, in a model of its folders.
InstallationRun RunInstallation(ByteView records, const StringTable& strings,
                                const Installation& folders, const VerifyOptions& options,
                                const std::vector<GroupInfo>& groups,
                                const std::set<std::string>& namesUpdatedAgain) {
  InstallationRun result;
  FolderModel model(folders, options, groups, namesUpdatedAgain);
  RowMaker rows(groups, model, options.codepage);
  model.SetStrings(&strings);
  model.SetReport(&rows, &result.rows);
  WalkRun run{};
  run.strings = &strings;
  run.candidates = model.List();
  // The installation's folders are the registry's when the patch names where
  // the registry keeps them; otherwise they stand for folders found or picked.
  run.productRegistered = run.candidates.text[0] != '\0' && NamesRegistryPlaces(strings);
  run.silent = !options.window;
  run.isNt = options.family == WindowsFamily::Nt;
  run.allOrNothing = WantsAllOrNothing(strings);
  const WalkResult walked = WalkRecords(model, run, records);
  if (walked != WalkResult::Done) rows.NotReached(folders.front().u8string(), result.rows);

  result.verdict.folders = folders;
  result.verdict.exitCode = ExitCodeOfWalk(walked, run.failureCount);
  result.verdict.messages = model.messages();
  if (options.endState)
    for (const fs::path& folder : folders) result.verdict.endState.push_back(model.EndStateOf(folder));
  return result;
}

VerifyReport VerifyRecords(ByteView records, const StringTable& strings,
                           const std::vector<Installation>& installations,
                           const VerifyOptions& options) {
  const std::vector<GroupInfo> groups = FormGroups(records, options.family, options.codepage);
  const std::set<std::string> namesUpdatedAgain = NamesUpdatedAgain(groups, options.codepage);
  for (const Installation& folders : installations) {
    if (folders.empty()) throw VerifyError("an installation without a folder");
    for (const fs::path& folder : folders) {
      std::error_code error;
      if (!fs::is_directory(folder, error)) throw VerifyError(folder.u8string() + ": not a folder");
    }
  }
  VerifyReport report;
  report.family = options.family;
  // Installations side by side; each one's groups in order, as one installer run.
  std::vector<InstallationRun> runs(installations.size());
  ParallelInOrder(
      installations.size(), options.threads,
      [&](size_t i) {
        runs[i] = RunInstallation(records, strings, installations[i], options, groups,
                                  namesUpdatedAgain);
      },
      [&](size_t i) {
        for (VerifyRow& row : runs[i].rows) {
          report.ok = report.ok && row.ok;
          report.rows.push_back(std::move(row));
        }
        report.ok = report.ok && runs[i].verdict.exitCode == ExitUpdated;
        report.installations.push_back(std::move(runs[i].verdict));
      });
  return report;
}

bool HasRecordFor9xOnly(ByteView records) {
  FileRecord record;
  for (uint32_t offset = 0; ReadRecord(records, offset, record); offset = NextRecord(record))
    if (!IsRemovalRecord(record) && (record.flags & FlagPlatformMask) == Platform9x) return true;
  return false;
}

std::vector<Installation> EachAlone(const std::vector<fs::path>& folders) {
  std::vector<Installation> installations;
  for (const fs::path& folder : folders) installations.push_back({folder});
  return installations;
}

}  // namespace

const char* FamilyName(WindowsFamily family) { return family == WindowsFamily::Nt ? "nt" : "9x"; }

VerifyReport VerifyPatch(ByteView patch, const std::vector<Installation>& installations,
                         const VerifyOptions& options) {
  StringTable strings;
  const ByteView records = RecordsOf(patch, options.codepage, strings);
  return VerifyRecords(records, strings, installations, options);
}

VerifyReport VerifyPatch(ByteView patch, const std::vector<fs::path>& oldFolders, int codepage,
                         WindowsFamily family) {
  VerifyOptions options;
  options.codepage = codepage;
  options.family = family;
  return VerifyPatch(patch, EachAlone(oldFolders), options);
}

std::vector<VerifyReport> VerifyEachFamily(ByteView patch, const std::vector<fs::path>& oldFolders,
                                           int codepage, unsigned threads) {
  StringTable strings;
  const ByteView records = RecordsOf(patch, codepage, strings);
  VerifyOptions options;
  options.codepage = codepage;
  options.threads = threads;
  std::vector<VerifyReport> reports{VerifyRecords(records, strings, EachAlone(oldFolders), options)};
  if (HasRecordFor9xOnly(records)) {
    options.family = WindowsFamily::Win9x;
    reports.push_back(VerifyRecords(records, strings, EachAlone(oldFolders), options));
  }
  return reports;
}

Bytes PatchOfFile(Bytes file, int codepage) {
  if (!LooksLikeProgram(ByteView{file.data(), uint32_t(file.size())})) return file;
  InstallerInspection inspection = InspectInstaller(std::move(file), LeadByteTestFor(codepage));
  if (inspection.fault) throw VerifyError("damaged installer: " + inspection.fault->Describe());
  return std::move(inspection.patchContent);
}

void PrintVerifyReport(std::ostream& out, const VerifyReport& report) {
  // Names come from the patch: a terminal is shown their control characters
  // escaped, never sent them.
  std::vector<VerifyRow> rows = report.rows;
  size_t folderWidth = 6, nameWidth = 4, actionWidth = 6;
  for (VerifyRow& row : rows) {
    row.oldFolder = Printable(row.oldFolder);
    row.name = Printable(row.name);
    row.detail = Printable(row.detail);
    folderWidth = std::max(folderWidth, row.oldFolder.size());
    nameWidth = std::max(nameWidth, row.name.size());
    actionWidth = std::max(actionWidth, row.action.size());
  }
  out << (report.family == WindowsFamily::Nt
              ? "platform: NT family (records for the 9x family only are passed over)\n"
              : "platform: 9x family (records for the NT family only are passed over)\n");
  out << std::left << std::setw(int(folderWidth)) << "folder" << "  " << std::setw(int(nameWidth)) << "file"
      << "  " << std::setw(int(actionWidth)) << "action" << "  " << std::setw(10) << "expected" << "  "
      << std::setw(10) << "result" << "  verdict\n";
  for (const VerifyRow& row : rows) {
    out << std::setw(int(folderWidth)) << row.oldFolder << "  " << std::setw(int(nameWidth)) << row.name << "  "
        << std::setw(int(actionWidth)) << row.action << "  " << Hex8(row.expectedCrc) << "  " << Hex8(row.resultCrc)
        << "  " << (row.ok ? "OK" : "FAIL");
    if (!row.detail.empty()) out << "  " << row.detail;
    out << "\n";
  }
  for (const InstallationVerdict& installation : report.installations) {
    out << "installer's exit code " << installation.exitCode << " for";
    for (const fs::path& folder : installation.folders) out << " " << folder.u8string();
    out << "\n";
  }
  out << (report.ok ? "every file ends new\n" : "FAILED: not every file ends new\n");
}
