#include "patch/walk.h"

#include <string.h>

#include "patch/exit_codes.h"
#include "patch/plan.h"

namespace {

const char* Text(const WalkRun& run, TextKey key) { return KeyText(*run.strings, key); }

// The path of a file the group creates: beside the last file located or
// created, else in the first candidate folder. False when it does not fit.
bool MakeCreatedPath(const WalkRun& run, const char* name, const char* lastBaseFolder,
                     char* targetPath) {
  if (lastBaseFolder[0] == '\0') return MakeNewFilePath(run.candidates, name, targetPath);
  if (strlen(lastBaseFolder) + strlen(name) >= kPathSize) return false;
  strcpy(targetPath, lastBaseFolder);
  strcat(targetPath, name);
  return true;
}

// One file's outcome, filled in as the walk learns it and reported at the end.
struct FileReport {
  UpdateSystem& system;
  FileOutcome outcome;

  FileReport(UpdateSystem& s, const RecordGroup& group, const char* name) : system(s), outcome{} {
    outcome.group = &group;
    outcome.name = name;
  }
  void Send(FileAction action) {
    outcome.action = action;
    system.ReportFile(outcome);
  }
};

void SetLastBaseFolder(char* lastBaseFolder, const char* path, uint32_t baseLength) {
  memcpy(lastBaseFolder, path, baseLength);
  lastBaseFolder[baseLength] = '\0';
}

// What the system answers when a path runs through a link: "The file cannot
// be accessed by the system" (ERROR_CANT_ACCESS_FILE), shown with key 26.
constexpr uint32_t kErrorLinkRefused = 1920;

// A copy or a file to make whose path runs through a link below the product
// folder is never touched: a write there could land outside the product.
bool RefuseLinkedPath(UpdateSystem& system, WalkRun& run, const char* targetPath,
                      uint32_t productFolderLength, FileReport& report) {
  if (!system.CrossesLink(targetPath, productFolderLength)) return false;
  AskUser(system, BoxError, Text(run, TextKey::CannotOpen), targetPath, kErrorLinkRefused);
  ++run.failureCount;
  report.outcome.path = targetPath;
  report.outcome.counted = true;
  report.Send(FileAction::BehindLink);
  return true;
}

void ShowUpdatingFile(UpdateSystem& system, const WalkRun& run, const char* name) {
  const FormatArg args[] = {FormatArg(FindFileNamePart(*run.candidates.system, name)), FormatArg()};
  system.ShowFileProgress(Text(run, TextKey::UpdatingFile), args, 1);
}

enum class ChainOutcome {
  Failed,    // a step failed; its message has been shown and the run ends
  Finished,  // no record of the group continues from the version made last
  CutShort,  // stopped at its bound with a record still to follow: records
             // that lead back to a version already made
};

// Applies `chosen` to the file at `targetPath` (the open copy, or a file to
// create), then each record of the group that starts from the version just
// made, for at most as many steps as the group has records. Every step's file
// must have its record's new CRC before it takes the target's place.
ChainOutcome ApplyRecordChain(UpdateSystem& system, const WalkRun& run, ByteView records,
                              const RecordGroup& group, const FileRecord& chosen,
                              const char* targetPath, uint32_t productFolderLength,
                              FileReport& report) {
  const int32_t maxSteps = CountRecords(records, group.start, group.end);
  FileRecord record = chosen;
  system.BeginReplacement(targetPath, productFolderLength);
  for (int32_t step = 0;; ++step) {
    ProducedFile produced{};
    if (!system.ProduceFile(record, produced)) return ChainOutcome::Failed;
    system.ReportStep(record, produced.crc);
    report.outcome.steps = step + 1;
    if (!produced.intact || produced.crc != record.newCrc) {
      AskUser(system, BoxError, Text(run, TextKey::UpdateFailed), system.ReplacementTarget());
      system.DiscardProduced();
      return ChainOutcome::Failed;
    }
    const bool kept = run.allOrNothing ? system.HoldProduced() : system.PlaceProduced(step == 0);
    if (!kept) return ChainOutcome::Failed;
    report.outcome.resultCrc = produced.crc;

    if (!system.FindNextStep(records, group.start, group.end, produced.crc, produced.size, record))
      return ChainOutcome::Finished;
    if (step + 1 >= maxSteps) return ChainOutcome::CutShort;
    CopyView next;
    if (!system.OpenProduced(produced.size, next)) return ChainOutcome::Failed;
  }
}

// A file that is not found: created when the group may and a product folder
// is known, else reported. True when `targetPath` now names a file to create.
bool HandleMissingFile(UpdateSystem& system, WalkRun& run, const RecordGroup& group,
                       const FileRecord& first, int32_t savedPosition, const char* lastBaseFolder,
                       char* targetPath, FileReport& report, bool& failed) {
  failed = false;
  // A new file goes into the product's folder; while none is known (no
  // candidate folder and no file found before), it is missing instead.
  const bool productFolderKnown = lastBaseFolder[0] != '\0' || run.candidates.text[0] != '\0';
  if (!group.creatable || savedPosition != 0 || !productFolderKnown) {
    // A later pass ends the search for further copies: nothing to say.
    if (savedPosition != 0) return false;
    if (group.optional) {
      report.Send(FileAction::PassedOver);
      return false;
    }
    // A patch lets a missing file pass by leaving its message empty. A silent
    // run shows no message but counts the file all the same, so that its
    // caller never reads a file that was not there as updated.
    const bool reported = Text(run, TextKey::FileNotFound)[0] != '\0';
    const bool shown =
        AskUser(system, BoxInformation, Text(run, TextKey::FileNotFound), first.name) != AnswerNone;
    report.outcome.counted = shown || (run.silent && reported);
    if (report.outcome.counted) ++run.failureCount;
    report.Send(FileAction::NotFound);
    return false;
  }
  if (!MakeCreatedPath(run, first.name, lastBaseFolder, targetPath)) {
    AskUser(system, BoxError, Text(run, TextKey::CannotCreateTemp), first.name);
    report.Send(FileAction::Failed);
    failed = true;
    return false;
  }
  return true;
}

// Chooses the record for the copy (or the file to create) and carries it out.
// False when the run ends.
bool UpdateFile(UpdateSystem& system, WalkRun& run, ByteView records, const RecordGroup& group,
                const char* targetPath, uint32_t productFolderLength, const CopyView& copy,
                FileReport& report) {
  FileRecord chosen;
  bool upToDate;
  report.outcome.resultCrc = copy.crc;
  if (!ChooseRecord(records, group, copy.crc, copy.size, report.outcome.haveCopy, chosen, upToDate)) {
    system.ReleaseCopy();
    if (upToDate) {
      report.Send(FileAction::AlreadyNew);
      return true;
    }
    AskUser(system, BoxError, Text(run, TextKey::OtherVersion), targetPath);
    ++run.failureCount;
    report.outcome.counted = true;
    report.Send(FileAction::OtherVersion);
    return true;
  }
  if (!report.outcome.haveCopy && !system.CreateFolders(targetPath, productFolderLength)) {
    AskUser(system, BoxError, Text(run, TextKey::CannotCreateTemp), targetPath);
    report.Send(FileAction::Failed);
    return false;
  }
  switch (ApplyRecordChain(system, run, records, group, chosen, targetPath, productFolderLength,
                           report)) {
    case ChainOutcome::Failed:
      report.Send(FileAction::Failed);
      return false;
    case ChainOutcome::CutShort:
      // The new version was never reached: a failure, as for a version the
      // patch does not know, and never an update.
      AskUser(system, BoxError, Text(run, TextKey::OtherVersion), targetPath);
      ++run.failureCount;
      report.outcome.counted = true;
      report.Send(FileAction::CutShort);
      return true;
    case ChainOutcome::Finished:
      break;
  }
  ++run.updatedCount;
  report.Send(report.outcome.haveCopy ? FileAction::Replaced : FileAction::Created);
  return true;
}

// Cuts the last component, and the separator before it, off `path`. False
// when `path` has a single component.
bool CutLastComponent(const PathSystem& pathSystem, char* path) {
  char* namePart = FindFileNamePart(pathSystem, path);
  if (namePart == path) return false;
  namePart[-1] = '\0';
  return true;
}

// Removes the folders that `name` holds (at most), from the innermost out, as
// long as each is empty: never the candidate folder that `path` was found in.
void RemoveEmptiedFolders(UpdateSystem& system, const PathSystem& pathSystem, const char* name,
                          const char* path) {
  char folders[kPathSize];
  char folder[kPathSize];
  if (strlen(name) >= kPathSize) return;
  strcpy(folders, name);
  strcpy(folder, path);
  while (CutLastComponent(pathSystem, folders) && CutLastComponent(pathSystem, folder))
    if (!system.RemoveEmptyFolder(folder)) return;
}

void CountNotRemoved(WalkRun& run, FileReport& report) {
  ++run.failureCount;
  report.outcome.counted = true;
  report.Send(FileAction::NotRemoved);
}

// One copy found where a removal record stands: it goes when a removal
// record names its content, else it stays and is reported. Neither a kept
// copy nor one that is already gone is a failure: the new version does not
// use the file. A copy that cannot be read or removed, or whose path runs
// through a link below the candidate folder, is counted.
void RemoveCopy(UpdateSystem& system, WalkRun& run, ByteView records, const char* name,
                const char* path, FileReport& report) {
  report.outcome.path = path;
  if (RefuseLinkedPath(system, run, path, ProductFolderLength(path, name), report)) return;
  CopyView copy;
  if (!system.OpenCopy(path, copy)) return CountNotRemoved(run, report);
  report.outcome.haveCopy = true;
  report.outcome.copyCrc = report.outcome.resultCrc = copy.crc;
  report.outcome.copySize = copy.size;
  system.ReleaseCopy();
  if (!IsRemovableContent(records, *report.outcome.group, copy.crc, copy.size)) {
    AskUser(system, BoxInformation, Text(run, TextKey::FileKept), path);
    report.Send(FileAction::Kept);
    return;
  }
  if (!system.RemoveFile(path)) {
    AskUser(system, BoxError, Text(run, TextKey::RemoveFailed), path);
    return CountNotRemoved(run, report);
  }
  ++run.updatedCount;
  RemoveEmptiedFolders(system, *run.candidates.system, name, path);
  report.Send(FileAction::Removed);
}

// A group of removal records: each candidate folder's copy, and only those.
// Nothing is searched for (the search path, the folders below, the drives):
// what a search finds may belong to another program.
void RemoveDroppedFile(UpdateSystem& system, WalkRun& run, ByteView records,
                       const RecordGroup& group, const char* name) {
  const char* cursor = run.candidates.text;
  char folder[kFolderEntrySize];
  char path[kPathSize];
  bool found = false;
  while (NextFolder(cursor, folder)) {
    if (!system.FindInFolder(folder, name, path) || !system.IsFile(path)) continue;
    found = true;
    FileReport report(system, group, name);
    RemoveCopy(system, run, records, name, path, report);
  }
  if (!found) FileReport(system, group, name).Send(FileAction::AlreadyGone);
}

// Which groups a walk over the records takes.
enum class GroupPass {
  Everything,
  Files,     // all but the removals
  Removals,  // the removals only
};

// The group of records for this system that begins at `offset` or after it,
// with its first record; false at the end of the records. `offset` is left
// at that first record.
bool NextGroup(ByteView records, const WalkRun& run, uint32_t& offset, FileRecord& first,
               RecordGroup& group) {
  while (ReadRecord(records, offset, first)) {
    if (PlatformFits(first.flags, run.isNt)) {
      // Names compare as the system compares them, in its code page.
      FormGroup(records, first, run.candidates.system->equalNoCase, group);
      return true;
    }
    offset = NextRecord(first);
  }
  return false;
}

WalkResult WalkGroups(UpdateSystem& system, WalkRun& run, ByteView records, GroupPass pass) {
  int32_t searchPosition = 0;
  char lastBaseFolder[kPathSize] = "";
  char targetPath[kPathSize];

  FileRecord first;
  RecordGroup group;
  uint32_t offset = 0;
  while (NextGroup(records, run, offset, first, group)) {
    if (group.removal ? pass == GroupPass::Files : pass == GroupPass::Removals) {
      offset = group.end;
      continue;
    }
    ShowUpdatingFile(system, run, first.name);
    if (group.removal) {
      RemoveDroppedFile(system, run, records, group, first.name);
      offset = group.end;
      continue;
    }
    FileReport report(system, group, first.name);

    const int32_t savedPosition = searchPosition;
    // Before the first search: a replacement that was cut short just before
    // its rename is finished, so the file is found instead of missing (all
    // or nothing: before the first file is made, see RecoverEarlierRuns).
    if (savedPosition == 0 && pass == GroupPass::Everything)
      system.RecoverWaitingReplacements(first.name, group.newCrcs, group.newCrcCount);
    const bool found = LocateTargetFile(system, run, first.name, group, targetPath, searchPosition);
    if (run.cancelled) return WalkResult::Cancelled;
    if (found) {
      offset = group.start;  // look for the next copy of the same file
    } else {
      searchPosition = 0;
      offset = group.end;
      bool failed;
      const bool create = HandleMissingFile(system, run, group, first, savedPosition,
                                            lastBaseFolder, targetPath, report, failed);
      if (failed) return WalkResult::Failed;
      if (!create) continue;
    }

    const uint32_t productFolderLength = ProductFolderLength(targetPath, first.name);
    if (RefuseLinkedPath(system, run, targetPath, productFolderLength, report)) continue;
    SetLastBaseFolder(lastBaseFolder, targetPath, productFolderLength);
    ShowUpdatingFile(system, run, first.name);
    system.RemoveLeftStagingFile(targetPath);
    report.outcome.path = targetPath;
    CopyView copy{};
    if (found) {
      if (!system.OpenCopy(targetPath, copy)) {
        report.Send(FileAction::Failed);
        return WalkResult::Failed;
      }
      report.outcome.haveCopy = true;
      report.outcome.copyCrc = copy.crc;
      report.outcome.copySize = copy.size;
    }
    if (!UpdateFile(system, run, records, group, targetPath, productFolderLength, copy, report))
      return WalkResult::Failed;
  }
  return WalkResult::Done;
}

// Finishes the replacements that earlier runs cut short just before their
// rename, for every file at once: once this run holds files, the file it made
// beside a missing target is not an earlier run's to put in place.
void RecoverEarlierRuns(UpdateSystem& system, const WalkRun& run, ByteView records) {
  FileRecord first;
  RecordGroup group;
  uint32_t offset = 0;
  while (NextGroup(records, run, offset, first, group)) {
    if (!group.removal)
      system.RecoverWaitingReplacements(first.name, group.newCrcs, group.newCrcCount);
    offset = group.end;
  }
}

// Every file is made and verified beside its target first; only when all of
// them are ready, and no file the run needs is missing or of a version the
// patch does not know, do they take their targets' places. Otherwise they
// are deleted and the product stays as it was. The files the new version
// drops go last, once the new files are in place.
WalkResult WalkAllOrNothing(UpdateSystem& system, WalkRun& run, ByteView records) {
  const uint32_t failuresBefore = run.failureCount;
  const int32_t updatedBefore = run.updatedCount;
  RecoverEarlierRuns(system, run, records);
  const WalkResult prepared = WalkGroups(system, run, records, GroupPass::Files);
  if (prepared != WalkResult::Done || run.failureCount != failuresBefore) {
    system.DiscardHeld();
    run.updatedCount = updatedBefore;
    return prepared;
  }
  if (run.updatedCount != updatedBefore && !system.PlaceHeld()) return WalkResult::Failed;
  return WalkGroups(system, run, records, GroupPass::Removals);
}

}  // namespace

bool WantsAllOrNothing(const StringTable& strings) {
  return strcmp(KeyText(strings, TextKey::UpdateMode), kUpdateModeAllOrNothing) == 0;
}

WalkResult WalkRecords(UpdateSystem& system, WalkRun& run, ByteView records) {
  const WalkResult walked = run.allOrNothing ? WalkAllOrNothing(system, run, records)
                                             : WalkGroups(system, run, records, GroupPass::Everything);
  if (walked != WalkResult::Done) return walked;
  if (run.updatedCount != 0) return WalkResult::Done;
  if (run.failureCount != 0) {
    AskUser(system, BoxError, Text(run, TextKey::NotUpdated), Text(run, TextKey::ProductName),
            Text(run, TextKey::ToVersion));
    return WalkResult::Failed;
  }
  AskUser(system, BoxInformation, Text(run, TextKey::AllUpToDate));
  return WalkResult::Done;
}

int ExitCodeOfWalk(WalkResult result, uint32_t failureCount) {
  switch (result) {
    case WalkResult::Cancelled:
      return ExitDataError;
    case WalkResult::Failed:
      return ExitRecordsFailed;
    case WalkResult::Done:
      break;
  }
  return failureCount ? ExitIncomplete : ExitUpdated;
}
