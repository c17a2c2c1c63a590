#include "builder/make_patch.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>

#include "builder/ascii_case.h"
#include "builder/code_page.h"
#include "builder/encoder_packed.h"
#include "builder/format/delta_output.h"
#include "builder/host.h"
#include "builder/installer_limits.h"
#include "builder/pack_files.h"
#include "builder/parallel.h"
#include "patch/crc32.h"
#include "patch/format.h"
#include "patch/lzma_entry.h"
#include "patch/record_name.h"
#include "patch/records.h"

namespace fs = std::filesystem;

namespace {

// A file's deltas come just ahead of its full content in the patch. Packed
// with LZMA, a literal run of a delta to the new file is a run of that
// content, which LZMA codes as a match into it: some 80 bits to start (a new
// distance), next to nothing a byte after that. Made for these costs, a delta
// takes literal runs where blocks would need many corrections. On the bench's
// product of four old versions, the installer weighs 1.46 times the new
// version as tar.xz -9 with the stand-alone costs and 1.16 with these; cheaper
// bytes or runs, or dearer ones, came out larger.
EncoderOptions BesideFullContent(EncoderOptions options) {
  options.literalByteBits = 0.3;
  options.literalRunBits = 80;
  return options;
}

// Whether the LZMA window reaches a file's full content from a delta about to
// be made, with `bodiesBetween` bytes of its later deltas between them. The
// delta itself (smaller than the new file, else it is not kept) and the
// content lie between too. The window is the whole patch or
// kLzmaLargestDictionary, whichever is smaller.
bool FullContentInReach(uint64_t bodiesBetween, uint64_t newSize) {
  return bodiesBetween + 2 * newSize <= kLzmaLargestDictionary;
}

// One folder's files by their name without regard to case, as the installer
// finds them on Windows.
struct FolderIndex {
  fs::path folder;
  std::map<std::string, std::string> byLowerName;  // lower-case name -> name on disk
};

// The files of `folder`, relative to it with '/' separators.
FolderIndex IndexFolder(const fs::path& folder) {
  FolderIndex index{folder, {}};
  std::vector<std::string> files;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = it->path().lexically_relative(folder).generic_u8string();
    if (it->is_regular_file()) files.push_back(relative);
  }
  std::sort(files.begin(), files.end());  // so that a clash names the same pair every time
  for (const std::string& name : files) {
    const auto [at, added] = index.byLowerName.emplace(AsciiLower(name), name);
    if (!added)
      throw std::runtime_error(folder.u8string() + ": '" + at->second + "' and '" + name +
                               "' differ only in case, which Windows cannot hold in one folder");
  }
  return index;
}

Bytes ReadSourceFile(const fs::path& path) {
  std::error_code error;
  const uint64_t size = fs::file_size(path, error);
  if (const std::string fault = FileSizeFault(path.u8string(), error ? 0 : size); !fault.empty())
    throw std::runtime_error(fault);
  return ReadFileBytes(path.u8string());
}

uint32_t CrcOf(const Bytes& bytes) { return Crc32(bytes.data(), uint32_t(bytes.size())); }

// One distinct content of a file among the old versions.
struct OldContent {
  Bytes bytes;
  uint32_t crc = 0;
  std::vector<size_t> folders;  // indexes into the old folders
};

bool SharesCrc(const std::vector<OldContent>& contents, size_t index) {
  for (size_t k = 0; k < contents.size(); ++k)
    if (k != index && contents[k].crc == contents[index].crc) return true;
  return false;
}

uint32_t FlagsFor(const FileOptions& options) {
  uint32_t flags = options.platform == Platform::k9x   ? Platform9x
                   : options.platform == Platform::kNt ? PlatformNt
                                                       : PlatformAny;
  if (!options.create) flags |= FlagNoCreate;
  if (options.optional) flags |= FlagOptional;
  return flags;
}

// The record name of a path relative to the install folder, in the patch's
// code page.
std::string RecordNameOf(const std::string& relative, int codepage) {
  std::string name = relative;
  std::replace(name.begin(), name.end(), '/', '\\');
  try {
    name = ConvertToCodePage(name, codepage);
  } catch (const std::exception& error) {
    throw std::runtime_error(relative + ": the name cannot be written in code page " +
                             std::to_string(codepage) + ": " + error.what());
  }
  if (const char* fault = RecordNameFault(name.c_str(), LeadByteTestFor(codepage)))
    throw std::runtime_error(relative + ": not a name the installer accepts for a file (" +
                             std::string(fault) + ")");
  return name;
}

// The CRCs that the installer offers its search for a group, in its order.
size_t CrcListLength(const std::vector<PatchRecord>& group) {
  std::vector<uint32_t> list;
  for (const PatchRecord& record : group) {
    list.push_back(record.oldCrc);
    if (std::find(list.begin(), list.end(), record.newCrc) == list.end()) list.push_back(record.newCrc);
  }
  return list.size();
}

struct FileJob {
  std::string relative;  // in the new folder, '/' separators
  std::string name;      // the record name
  FileOptions options;
  int order = 0;          // groups are written by order, then by name
  uint64_t readBytes = 0;  // the new file and its old copies
};

// The records of one file, written out, and what they serve.
struct GroupMade {
  std::vector<PatchRecord> records;  // without bodies
  std::vector<Bytes> written;        // each record as the patch holds it
  MakeSummary counts;                // counters only
  std::vector<std::string> warnings;
  std::vector<uint64_t> usedBytes;   // per old folder: the bytes of the records its copy uses
  std::vector<std::vector<AlonePiece>> alone;  // per old folder: its records in a patch for it alone
  std::string decision;
  bool unchanged = false;  // the same in every old folder
};

std::string BytesText(uint64_t bytes) { return std::to_string(bytes) + " bytes"; }

class PatchMaker {
 public:
  PatchMaker(const Project& project, const MakeOptions& options)
      : project_(project), options_(options) {}

  MadePatch Make() {
    MadePatch made;
    made.patch.entries = BuildHeaderEntries(TextRequestFor(project_));
    made.patch.leadBytes = LeadByteTestFor(project_.CodePage());
    for (const fs::path& folder : project_.oldFolders) {
      oldIndexes_.push_back(IndexFolder(folder));
      summary_.versions.push_back({folder.u8string(), 0, 0, 0, 0});
    }
    made.alone.resize(oldIndexes_.size());
    const FolderIndex newIndex = IndexFolder(project_.newFolder);
    const std::vector<DroppedFile> dropped = DroppedFiles(newIndex);
    const std::vector<FileJob> jobs = Jobs(newIndex);
    summary_.files = jobs.size();

    made.bytes = WritePatch(made.patch);
    made.headerBytes = made.bytes.size();
    for (VersionUse& version : summary_.versions)
      version.aloneBytes = version.aloneWithoutFallbacksBytes = made.headerBytes;
    FileDone progress{"", "", 0, jobs.size(), 0, 0};
    for (const FileJob& job : jobs) progress.bytesTotal += job.readBytes;

    std::vector<GroupMade> groups(jobs.size());
    ParallelInOrder(
        jobs.size(), options_.threads,
        [&](size_t i) {
          groups[i] = MakeGroup(jobs[i]);
          if (!groups[i].unchanged) ReleaseFreeMemory();
        },
        [&](size_t i) {
          GroupMade group = std::move(groups[i]);
          progress.relative = jobs[i].relative;
          progress.decision = group.decision;
          Add(made, std::move(group), jobs[i]);
          progress.filesDone = i + 1;
          progress.bytesDone += jobs[i].readBytes;
          if (options_.onFileDone) options_.onFileDone(progress);
        });
    AddRemovals(made, dropped);
    Join(made.bytes);
    ReleaseFreeMemory();
    summary_.patchBytes = made.bytes.size();
    made.summary = summary_;
    return made;
  }

 private:
  std::vector<FileJob> Jobs(const FolderIndex& newIndex) const {
    std::vector<FileJob> jobs;
    for (const auto& [lower, relative] : newIndex.byLowerName) {
      FileJob job{relative, RecordNameOf(relative, project_.CodePage()), project_.OptionsFor(relative), 0,
                  FileSize(project_.newFolder / fs::u8path(relative))};
      for (size_t i = 0; i < oldIndexes_.size(); ++i)
        if (const std::string* name = OldCopy(i, relative))
          job.readBytes += FileSize(project_.oldFolders[i] / fs::u8path(*name));
      job.order = GroupOrder(job);
      jobs.push_back(job);
    }
    // Groups of files that old versions hold come first: the installer creates
    // a new file beside the last file it found, so the install folder must be
    // known before the first file is created.
    std::stable_sort(jobs.begin(), jobs.end(), [](const FileJob& a, const FileJob& b) {
      return std::tie(a.order, a.name) < std::tie(b.order, b.name);
    });
    return jobs;
  }

  static uint64_t FileSize(const fs::path& path) {
    std::error_code error;
    const uint64_t size = fs::file_size(path, error);
    return error ? 0 : size;
  }

  // Appends a finished group to the patch, in the order of the jobs.
  void Add(MadePatch& made, GroupMade group, const FileJob& job) {
    for (std::string& warning : group.warnings) summary_.warnings.push_back(std::move(warning));
    summary_.newBytes += group.counts.newBytes;
    summary_.unchangedFiles += group.unchanged;
    if (group.records.empty()) return;
    ++summary_.groups;
    const MakeSummary& c = group.counts;
    summary_.largestFileBytes = std::max(summary_.largestFileBytes, c.largestFileBytes);
    summary_.deltaRecords += c.deltaRecords;
    summary_.chainRecords += c.chainRecords;
    summary_.fullRecords += c.fullRecords;
    summary_.sharedCopies += c.sharedCopies;
    summary_.droppedDeltas += c.droppedDeltas;
    if (CrcListLength(group.records) > kCrcListMax)
      summary_.warnings.push_back(job.relative + ": more than " + std::to_string(kCrcListMax) +
                                  " versions; the installer's search looks only for the first ones");
    const size_t firstRecord = made.patch.records.size();
    for (size_t i = 0; i < summary_.versions.size(); ++i) {
      VersionUse& version = summary_.versions[i];
      version.files += group.usedBytes[i] > 0;
      version.recordBytes += group.usedBytes[i];
      for (AlonePiece& piece : group.alone[i]) {
        const uint64_t size = piece.own.empty() ? group.written[piece.record].size() : piece.own.size();
        if (!piece.withoutFallbacksOnly) version.aloneBytes += size;
        if (!piece.fallback) version.aloneWithoutFallbacksBytes += size;
        piece.record += firstRecord;
        made.alone[i].push_back(std::move(piece));
      }
    }
    for (size_t k = 0; k < group.records.size(); ++k) {
      made.recordSizes.push_back(group.written[k].size());
      pieces_.push_back(std::move(group.written[k]));
      made.patch.records.push_back(std::move(group.records[k]));
    }
  }

  // Appends the written records to `bytes` in one allocation, releasing each
  // as it is copied: a growing patch would need twice its size when it moves.
  void Join(Bytes& bytes) {
    uint64_t size = bytes.size();
    for (const Bytes& piece : pieces_) size += piece.size();
    bytes.reserve(size);
    for (Bytes& piece : pieces_) {
      bytes.insert(bytes.end(), piece.begin(), piece.end());
      Bytes().swap(piece);
    }
    pieces_.clear();
  }

  std::string OldFolderName(size_t index) const { return project_.oldFolders[index].u8string(); }
  std::string OldFolderLabel(size_t index) const {
    return project_.oldFolders[index].filename().u8string();
  }

  // The old folders at `indexes`, for messages.
  std::string Listed(const std::vector<size_t>& indexes) const {
    std::string list;
    for (size_t i : indexes) list += (list.empty() ? "" : ", ") + OldFolderName(i);
    return list;
  }

  // A file that only old versions hold, as the newest of them writes it.
  struct DroppedFile {
    std::string relative;
    std::vector<size_t> folders;  // the old folders that hold it
  };

  std::vector<DroppedFile> DroppedFiles(const FolderIndex& newIndex) const {
    std::map<std::string, DroppedFile> byLowerName;
    for (size_t i = 0; i < oldIndexes_.size(); ++i)
      for (const auto& [lower, relative] : oldIndexes_[i].byLowerName) {
        if (newIndex.byLowerName.count(lower)) continue;
        DroppedFile& file = byLowerName[lower];
        file.relative = relative;
        file.folders.push_back(i);
      }
    std::vector<DroppedFile> files;
    for (auto& [lower, file] : byLowerName) files.push_back(std::move(file));
    return files;
  }

  // The removal groups, after every group of the new version's files: an
  // update that ends early has removed nothing.
  void AddRemovals(MadePatch& made, const std::vector<DroppedFile>& dropped) {
    const LeadByteTest leadBytes = LeadByteTestFor(project_.CodePage());
    for (const DroppedFile& file : dropped) {
      const bool remove = project_.OptionsFor(file.relative).remove;
      summary_.droppedFiles.push_back(file.relative + " (" + Listed(file.folders) + "): " +
                                      (remove ? "removed" : "kept (remove = false)"));
      if (!remove) {
        ++summary_.keptFiles;
        continue;
      }
      const std::string name = RecordNameOf(file.relative, project_.CodePage());
      std::map<std::pair<uint32_t, uint32_t>, uint64_t> written;  // size and CRC -> record bytes
      for (size_t i : file.folders) {
        const Bytes bytes = ReadSourceFile(project_.oldFolders[i] / fs::u8path(*OldCopy(i, file.relative)));
        const std::pair<uint32_t, uint32_t> content{uint32_t(bytes.size()), CrcOf(bytes)};
        // The installer maps a copy whole to check its content before it removes it.
        summary_.largestFileBytes = std::max<uint64_t>(summary_.largestFileBytes, bytes.size());
        auto at = written.find(content);
        if (at == written.end()) {
          PatchRecord record = RemovalRecord(name, content.first, content.second);
          pieces_.push_back(WriteRecord(record, leadBytes));
          at = written.emplace(content, pieces_.back().size()).first;
          made.patch.records.push_back(std::move(record));
          ++summary_.removalRecords;
        }
        VersionUse& version = summary_.versions[i];
        ++version.files;
        version.recordBytes += at->second;
        version.aloneBytes += at->second;
      }
      ++summary_.removedFiles;
    }
    if (summary_.keptFiles)
      summary_.warnings.push_back(std::to_string(summary_.keptFiles) +
                                  " file(s) only in old versions kept (remove = false): they stay where "
                                  "they are installed (--verbose lists them)");
  }

  const std::string* OldCopy(size_t folder, const std::string& relative) const {
    const auto& index = oldIndexes_[folder].byLowerName;
    const auto at = index.find(AsciiLower(relative));
    return at == index.end() ? nullptr : &at->second;
  }

  int GroupOrder(const FileJob& job) const {
    bool inOld = false;
    for (size_t i = 0; i < oldIndexes_.size(); ++i) inOld |= OldCopy(i, job.relative) != nullptr;
    if (!inOld) return 2;
    return job.options.optional ? 1 : 0;
  }

  // The distinct old contents of a file that differ from the new one, in the
  // order of the old folders (oldest first). `missing` gets the old folders
  // without the file.
  std::vector<OldContent> OldContents(const std::string& relative, const Bytes& newBytes, uint32_t newCrc,
                                      std::vector<size_t>& missing, MakeSummary& counts) const {
    std::vector<OldContent> contents;
    for (size_t i = 0; i < oldIndexes_.size(); ++i) {
      const std::string* name = OldCopy(i, relative);
      if (!name) {
        missing.push_back(i);
        continue;
      }
      Bytes bytes = ReadSourceFile(project_.oldFolders[i] / fs::u8path(*name));
      const uint32_t crc = CrcOf(bytes);
      if (bytes == newBytes) continue;
      if (crc == newCrc && bytes.size() == newBytes.size())
        throw std::runtime_error(OldFolderName(i) + "/" + *name +
                                 " differs from the new file but has the same size and CRC");
      auto same = std::find_if(contents.begin(), contents.end(), [&](const OldContent& content) {
        return content.crc == crc && content.bytes.size() == bytes.size();
      });
      if (same == contents.end()) {
        contents.push_back({std::move(bytes), crc, {i}});
        continue;
      }
      if (same->bytes != bytes)
        throw std::runtime_error(OldFolderName(i) + "/" + *name + " and the copy in " +
                                 OldFolderName(same->folders[0]) + " differ but have the same size and CRC");
      same->folders.push_back(i);
      ++counts.sharedCopies;
    }
    return contents;
  }

  // The records of one file: per old content a delta (to the new file, or to
  // the next old content when that continues from there for fewer bytes), then
  // the full content as the fallback for any other copy and for a missing file.
  GroupMade MakeGroup(const FileJob& job) const {
    GroupMade made;
    const fs::path newPath = project_.newFolder / fs::u8path(job.relative);
    const Bytes newBytes = ReadSourceFile(newPath);
    const uint32_t newCrc = CrcOf(newBytes);
    std::vector<size_t> missing;
    std::vector<OldContent> contents = OldContents(job.relative, newBytes, newCrc, missing, made.counts);
    made.usedBytes.assign(oldIndexes_.size(), 0);
    made.alone.assign(oldIndexes_.size(), {});
    made.counts.newBytes = newBytes.size();
    if (contents.empty() && missing.empty() && !oldIndexes_.empty()) {
      made.decision = "unchanged";
      made.unchanged = true;
      return made;
    }
    made.counts.largestFileBytes = newBytes.size();
    for (const OldContent& old : contents)
      made.counts.largestFileBytes = std::max<uint64_t>(made.counts.largestFileBytes, old.bytes.size());
    const bool full = job.options.full;
    const uint32_t flags = FlagsFor(job.options);
    const uint64_t stamp = LastWriteFileTime(newPath);

    // Newest first, so that each old content knows whether the next one keeps
    // a record to continue from.
    std::vector<std::optional<PatchRecord>> records(contents.size());
    std::vector<bool> chained(contents.size(), false);
    std::vector<uint64_t> directBodyBytes(contents.size(), 0);
    std::vector<Bytes> replacedDirectBodies(contents.size());  // kept for the patches of one version
    std::vector<bool> leans(contents.size(), false);  // on the full content (BesideFullContent)
    uint64_t keptBodyBytes = 0;  // of the records after this one, ahead of the full content
    for (size_t k = contents.size(); k-- > 0;) {
      const OldContent& old = contents[k];
      if (old.bytes.empty()) {
        // oldSize 0 marks a full record: an empty copy is served by the full
        // record, which matches it exactly.
        if (!full)
          throw std::runtime_error(job.relative + ": the copy in " + OldFolderName(old.folders[0]) +
                                   " is empty, which only a full record can update, but full = false");
        continue;
      }
      Bytes body = EncodeDelta(old.bytes, newBytes);
      directBodyBytes[k] = body.size();
      const bool canChain = project_.chain && k + 1 < contents.size() && records[k + 1];
      if (canChain) {
        Bytes chainBody = EncodeDelta(old.bytes, contents[k + 1].bytes);
        if (chainBody.size() < body.size()) {
          replacedDirectBodies[k] = std::move(body);
          body = std::move(chainBody);
          chained[k] = true;
        }
      }
      // A copy whose CRC is also another version's must keep its own record:
      // without an exact match, the installer takes any copy whose CRC a record
      // produces for up to date.
      const bool needsOwnRecord = old.crc == newCrc || SharesCrc(contents, k);
      if (full && body.size() >= newBytes.size() && !needsOwnRecord) {
        ++made.counts.droppedDeltas;
        chained[k] = false;
        continue;
      }
      if (full && !chained[k] && options_.packedWithLzma &&
          FullContentInReach(keptBodyBytes, newBytes.size())) {
        Bytes leaning =
            EncodeDeltaBody(ViewOf(old.bytes), ViewOf(newBytes), BesideFullContent(options_.encoder));
        if (leaning.size() < newBytes.size()) {
          replacedDirectBodies[k] = std::move(body);
          body = std::move(leaning);
          leans[k] = true;
        }
      }
      keptBodyBytes += body.size();
      PatchRecord record = DeltaRecord(job.name, old.bytes, body, flags);
      record.lastWriteTime = stamp;
      records[k] = std::move(record);
    }

    std::vector<std::optional<size_t>> placeOf(contents.size());  // index in made.records
    std::vector<std::string> parts;
    for (size_t k = 0; k < contents.size(); ++k) {
      if (!records[k]) continue;
      ++(chained[k] ? made.counts.chainRecords : made.counts.deltaRecords);
      placeOf[k] = made.records.size();
      parts.push_back(OldFolderLabel(contents[k].folders[0]) + (chained[k] ? ": chain (" : ": delta (") +
                      BytesText(records[k]->body.size()) + ")");
      Keep(made, std::move(*records[k]));
    }
    std::optional<size_t> fullPlace;
    if (full) {
      PatchRecord record = FullRecord(job.name, newBytes, flags);
      record.lastWriteTime = stamp;
      fullPlace = made.records.size();
      parts.push_back("full (" + BytesText(newBytes.size()) + ")");
      Keep(made, std::move(record));
      ++made.counts.fullRecords;
    } else if (!missing.empty()) {
      const std::string what = job.relative + ": missing from " + Listed(missing) +
                               " and full = false: the patch cannot create it there";
      if (!job.options.optional)
        throw std::runtime_error(what + " (give it its full content, or mark it optional)");
      made.warnings.push_back(what);
    }
    for (const std::string& part : parts) made.decision += (made.decision.empty() ? "" : "; ") + part;

    // What each old folder's copy uses, and would use in a patch of its own.
    const uint64_t fullBytes = fullPlace ? made.written[*fullPlace].size() : 0;
    for (size_t i : missing) {
      made.usedBytes[i] = fullBytes;
      if (fullPlace) made.alone[i].push_back({*fullPlace, {}, false});
    }
    for (size_t k = 0; k < contents.size(); ++k) {
      uint64_t used = 0;
      size_t at = k;
      while (placeOf[at]) {
        used += made.written[*placeOf[at]].size();
        if (!chained[at]) break;
        ++at;
      }
      if (!placeOf[k]) used = fullBytes;
      const bool directKept = directBodyBytes[k] > 0 && !(full && directBodyBytes[k] >= newBytes.size());
      std::vector<AlonePiece> alone;
      const auto standAlone = [&] {
        PatchRecord direct = DeltaRecord(job.name, contents[k].bytes, replacedDirectBodies[k], flags);
        direct.lastWriteTime = stamp;
        return WriteRecord(direct, LeadByteTestFor(project_.CodePage()));
      };
      if (directKept && chained[k]) {
        alone.push_back({0, standAlone(), false});
      } else if (directKept && leans[k]) {
        alone.push_back({*placeOf[k], {}, true});
        alone.push_back({0, standAlone(), false, true});
      } else if (directKept) {
        alone.push_back({*placeOf[k], {}, false});
      }
      if (fullPlace) alone.push_back({*fullPlace, {}, directKept});
      for (size_t i : contents[k].folders) {
        made.usedBytes[i] = used;
        made.alone[i] = alone;
      }
    }
    return made;
  }

  // A delta made for the payload's coding.
  Bytes EncodeDelta(const Bytes& oldBytes, const Bytes& newBytes) const {
    const ByteView from = ViewOf(oldBytes), to = ViewOf(newBytes);
    if (options_.packedWithLzma) return EncodePackedDeltaBody(from, to, options_.encoder);
    return EncodeDeltaBody(from, to, options_.encoder);
  }

  // Writes a record out and keeps it without its body.
  void Keep(GroupMade& made, PatchRecord record) const {
    made.written.push_back(WriteRecord(record, LeadByteTestFor(project_.CodePage())));
    Bytes().swap(record.body);
    made.records.push_back(std::move(record));
  }

  const Project& project_;
  const MakeOptions& options_;
  std::vector<FolderIndex> oldIndexes_;
  MakeSummary summary_;
  std::vector<Bytes> pieces_;  // the records written so far, in order
};

}  // namespace

TextRequest TextRequestFor(const Project& project) {
  TextRequest request;
  request.language = project.language;
  request.codepage = project.codepage;
  request.productName = project.productName;
  request.fromVersion = project.fromVersion;
  request.toVersion = project.toVersion;
  request.texts = project.texts;
  return request;
}

MadePatch MakePatch(const Project& project, const MakeOptions& options) {
  return PatchMaker(project, options).Make();
}

Bytes AlonePatch(const MadePatch& made, size_t version, bool withFallbacks) {
  std::vector<uint64_t> offsets;
  uint64_t offset = made.headerBytes;
  for (uint64_t size : made.recordSizes) {
    offsets.push_back(offset);
    offset += size;
  }
  Bytes out(made.bytes.begin(), made.bytes.begin() + ptrdiff_t(made.headerBytes));
  for (const AlonePiece& piece : made.alone.at(version)) {
    if (withFallbacks ? piece.withoutFallbacksOnly : piece.fallback) continue;
    if (!piece.own.empty()) {
      out.insert(out.end(), piece.own.begin(), piece.own.end());
      continue;
    }
    const auto begin = made.bytes.begin() + ptrdiff_t(offsets.at(piece.record));
    out.insert(out.end(), begin, begin + ptrdiff_t(made.recordSizes[piece.record]));
  }
  return out;
}
