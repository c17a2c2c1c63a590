// What the record walk (patch/walk.h) and the search for installed files
// (patch/search.h) ask of the system they run on. The installer answers with
// Win32 (engine/system_win32.cpp); the tool's dry run answers with a model of
// the product's folders in memory and a scripted user (builder/verify.cpp).
// The rules live in the walk and the search, once; a system only carries out
// the one operation it is asked for.
//
// Paths are byte strings in the code page of the patch, with '\' between
// folders; every path buffer handed over has kPathSize bytes.
#pragma once

#include <stdint.h>

#include "patch/box_style.h"
#include "patch/bytes.h"
#include "patch/plan.h"
#include "patch/records.h"
#include "patch/text_format.h"

// The installed copy that is open for the walk: its whole content, size and CRC.
struct CopyView {
  ByteView content;  // empty for a file of 0 bytes
  uint32_t size;
  uint32_t crc;
};

// The file one step of a replacement made beside its target.
struct ProducedFile {
  uint32_t size;
  uint32_t crc;
  bool intact;  // written and closed; false: it cannot be trusted whatever its CRC
};

// What the walk did with one file, reported when it is done with it.
enum class FileAction {
  Replaced,      // a copy brought through its chain of records
  Created,       // a missing file made from the full content
  AlreadyNew,    // the copy is a version that a record makes: left as it is
  OtherVersion,  // no record fits the copy: reported and counted
  BehindLink,    // the path runs through a link below the product folder:
                 // reported, counted and never touched
  NotFound,      // missing and not created; `counted` says whether it counts
  Removed,       // a copy of a content that a removal record names: recycled
  Kept,          // a copy of another content where a removal record stands: reported
  NotRemoved,    // a copy to remove that could not be read or removed: counted
  AlreadyGone,   // no copy in the candidate folders for a removal record
  PassedOver,    // missing and optional: nothing shown, nothing counted
  CutShort,      // the chain stopped at its bound before the new version: counted
  Failed,        // a step failed; the message has been shown and the run ends
};

struct RecordGroup;

struct FileOutcome {
  const RecordGroup* group;
  const char* name;   // as the records store it
  const char* path;   // the copy found or the file made; null when there is none
  FileAction action;
  bool counted;       // added to the run's failures
  bool haveCopy;      // a copy was found and opened
  uint32_t copyCrc;   // of the copy found
  uint32_t copySize;
  uint32_t resultCrc; // of the file when the walk left it (the copy's when untouched)
  int steps;          // records applied
};

class UpdateSystem {
 public:
  // --- finding copies
  // `folder`'s file `name` (which may hold folders), as the system's path
  // search in that one folder finds it; the full path goes to `foundPath`.
  virtual bool FindInFolder(const char* folder, const char* name, char* foundPath) = 0;
  // `name` on the system's own search path (the program's folder, the system
  // folders, PATH); none where the system has no such path.
  virtual bool FindOnDefaultPath(const char* name, char* foundPath) = 0;
  // The CRC of the whole file at `path`; false when it does not open.
  virtual bool ReadCrc(const char* path, uint32_t& crc) = 0;
  // Whether `path` names an existing file (not a folder).
  virtual bool IsFile(const char* path) = 0;
  // The next subfolder of the folder in `pathBuffer` (a search pattern stands
  // at `offset`), its name written at `offset`. `enumeration` starts null and
  // is handed to EndSubfolders once done.
  virtual bool NextSubfolder(void*& enumeration, char* pathBuffer, uint32_t offset) = 0;
  virtual void EndSubfolders(void* enumeration) = 0;
  virtual bool IsFixedDrive(char letter) = 0;
  // A folder the user picks, asked with `title`; false when none.
  virtual bool BrowseForFolder(const char* title, char* folder) = 0;
  // Whether a folder or the file of `path` after its first `productFolderLength`
  // bytes (the product folder it lies in) is a link: a symbolic link, a
  // junction or any other reparse point. Parts that do not exist are no links.
  virtual bool CrossesLink(const char* path, uint32_t productFolderLength) = 0;

  // --- the user
  virtual int Box(int style, const char* format, const FormatArg* args, int argCount) = 0;
  virtual void ShowProgress(const char* format, const FormatArg* args, int argCount) = 0;
  // The text of the file the walk works on: one of many in quick succession,
  // which the system may show less often than they come.
  virtual void ShowFileProgress(const char* format, const FormatArg* args, int argCount) {
    ShowProgress(format, args, argCount);
  }
  // The folder a scan is in, shown now and then.
  virtual void ShowScanProgress(const char* folder) = 0;

  // --- the files
  // Puts in place what an earlier run left verified beside a missing `name`
  // in the candidate folders; returns how many.
  virtual int RecoverWaitingReplacements(const char* name, const uint32_t* newCrcs,
                                         int newCrcCount) = 0;
  // Creates the folders of `path` after its first `productFolderLength` bytes
  // that do not exist yet, each one new (never one that appeared meanwhile);
  // false when one cannot be made.
  virtual bool CreateFolders(const char* path, uint32_t productFolderLength) = 0;
  // Removes what an earlier run left half-made beside `targetPath`.
  virtual void RemoveLeftStagingFile(const char* targetPath) = 0;
  // Opens the copy at `path` whole; false (the message shown) when it cannot
  // be read. One copy is open at a time.
  virtual bool OpenCopy(const char* path, CopyView& copy) = 0;
  virtual void ReleaseCopy() = 0;
  // One replacement of the file at `targetPath`, step by step: each step
  // makes the file a record produces beside the target (from the open copy
  // when the record is a delta, then releases the copy), then either discards
  // it or puts it in place; the next step reads what the last one made.
  // Failures show their message and return false. Before a file takes its
  // place, the path after `productFolderLength` is checked again for links
  // (see CrossesLink): one that appeared since fails the step.
  virtual void BeginReplacement(const char* targetPath, uint32_t productFolderLength) = 0;
  virtual bool ProduceFile(const FileRecord& record, ProducedFile& produced) = 0;
  virtual void DiscardProduced() = 0;
  // `firstStep`: the target is the installed copy, kept where the system can
  // give it back (the recycle bin); later steps' files are only deleted.
  virtual bool PlaceProduced(bool firstStep) = 0;
  virtual bool OpenProduced(uint32_t size, CopyView& copy) = 0;
  // The record that goes on from the file a step made: FindContinuation
  // (patch/plan.h) over the group [groupStart, groupEnd). A system that keeps
  // an index of the group's records may answer from it, with the same answer.
  // The installer searches the group at each step: its chains are an
  // author's few versions of a file, and it keeps no heap for an index.
  virtual bool FindNextStep(ByteView records, uint32_t groupStart, uint32_t groupEnd, uint32_t crc,
                            uint32_t size, FileRecord& next) {
    return FindContinuation(records, groupStart, groupEnd, crc, size, next);
  }
  // The file the replacement works on now: the target, or what waits in its
  // place for the next restart.
  virtual const char* ReplacementTarget() = 0;

  // --- all or nothing
  // Instead of PlaceProduced: the step's verified file stays beside the
  // target, which is left as it is; OpenProduced then reads it, and a later
  // step's file takes its place. The file is held until PlaceHeld or
  // DiscardHeld.
  virtual bool HoldProduced() = 0;
  // Puts every held file in place of its target, in the order they were
  // made, as PlaceProduced puts a first step's file. One that cannot be
  // placed shows its message and the others are placed all the same; false
  // when any could not be.
  virtual bool PlaceHeld() = 0;
  // Deletes every held file, and the folders made for the files to create
  // that this leaves empty; the product stays as the run found it.
  virtual void DiscardHeld() = 0;

  // --- removals
  // Moves the file at `path` where the system can give it back (the recycle
  // bin), as a replaced copy goes; false when it is still there.
  virtual bool RemoveFile(const char* path) = 0;
  // Removes the folder at `path` when it is empty; false when it stays.
  virtual bool RemoveEmptyFolder(const char* path) = 0;

  // --- what happened, for a report or a log
  virtual void ReportStep(const FileRecord& record, uint32_t producedCrc) {
    (void)record;
    (void)producedCrc;
  }
  virtual void ReportFile(const FileOutcome& outcome) { (void)outcome; }

 protected:
  ~UpdateSystem() = default;
};

// Shows a box through `system` with the arguments given.
template <typename... Args>
int AskUser(UpdateSystem& system, int style, const char* format, Args... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg()};
  return system.Box(style, format, list, int(sizeof...(Args)));
}

template <typename... Args>
void ShowProgressOf(UpdateSystem& system, const char* format, Args... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg()};
  system.ShowProgress(format, list, int(sizeof...(Args)));
}
