// File replacement and the token privilege it relies on.
#pragma once

#include <stdint.h>

#include "patch/bytes.h"
#include "patch/records.h"

// A path buffer of the engine: MAX_PATH characters and room for the second NUL
// that the shell wants after a path it deletes.
constexpr uint32_t kEnginePathSize = 261;

// An installed file opened for reading and mapped whole. `file` null: no file.
// A file of 0 bytes is open but not mapped (`view` null), since a mapping of
// size 0 cannot exist.
struct MappedFile {
  void* file;
  void* mapping;
  const uint8_t* view;
  uint32_t size;
};

// Opens `path` for reading and maps its first `size` bytes (the whole file when
// `wholeFile`). On failure shows key 26 or 27 with the path and the system's
// error code, leaves nothing open and returns false.
bool OpenMappedFile(const char* path, bool wholeFile, uint32_t size, MappedFile& mapped);

// Unmaps and closes whatever `mapped` holds; it is then empty.
void ReleaseMappedFile(MappedFile& mapped);

// "<target>.~up.~up" holds a version made while "<target>.~up" waits for the
// restart's rename: a chain's later step, or the content that replaces a
// waiting file left by an earlier run ("<target>.~up.~up.~up" a later step's
// beside it, when all or nothing). A run cut short there leaves them behind,
// and nothing renames them later. They never hold the only copy of a version
// (the target or the waiting file keeps one that the patch upgrades), so each
// run removes them from the file it works on.
void RemoveLeftStagingFile(const char* targetPath);

// One replacement in progress, step by step (see UpdateSystem): each step
// builds the file a record produces beside the target under the target's name
// plus ".~up" and, once the walk has checked it, gives it the old file's
// security, recycles the old file (first step only) and moves the new one into
// place, deferring the rename to the next restart when the target is in use.
// Then the temporary file, which holds the new content and waits for the
// restart, is the target of any further step. A "<target>.~up" left by an
// earlier run, which may wait for the restart's rename, is only ever replaced
// by a file already verified: the new content is made beside it first.
struct Replacement {
  char buffers[2][kEnginePathSize];
  char* targetPath;
  char* tempPath;
  char stagingPath[kEnginePathSize];  // "<temp>.~up", beside a waiting file
  bool staged;                        // the step's file is at stagingPath
  bool waiting;                       // the target waits for the restart
  bool isNt;
  // All or nothing: the steps' files reach the disk together before the first
  // takes its place (PlaceHeldFiles), not one by one as they are made.
  bool holding;
  uint32_t productFolderLength;       // no link may lie past it on the target's path
  // All or nothing: the steps' files are held beside the target, which stays
  // as it is. The first step's file (at tempPath, or at stagingPath beside a
  // waiting file) is the held file; a later step's is made at "<held>.~up"
  // and then takes its place.
  int heldSteps;
  char heldPath[kEnginePathSize];
  char nextPath[kEnginePathSize];     // "<held>.~up"; empty when it does not fit
};

void BeginReplacement(Replacement& replacement, const char* targetPath,
                      uint32_t productFolderLength, bool isNt, bool holding = false);

// Builds the step's file from `record` (over `oldFile` when a delta) and
// releases `oldFile`. False: key 28 shown (the temporary name does not fit or
// the file cannot be created).
bool ProduceReplacementFile(Replacement& replacement, const FileRecord& record,
                            MappedFile& oldFile, uint32_t& crc, uint32_t& size, bool& intact);

// Deletes the step's file.
void DiscardReplacementFile(Replacement& replacement);

// Puts the step's file in place of the target. False: the message shown; a
// link on the target's path past the product folder is one (key 26).
bool PlaceReplacementFile(Replacement& replacement, bool firstStep);

// All or nothing: keeps the step's verified file beside the target instead of
// placing it (see Replacement::heldSteps); the target is not touched. False:
// key 28 shown, when a later step's file cannot take the held file's place.
bool HoldReplacementFile(Replacement& replacement);

// The file the replacement's steps hold, that the next step reads.
inline const char* HeldFilePath(const Replacement& replacement) { return replacement.heldPath; }

// A file made ready beside its target (HoldReplacementFile), as the run
// remembers it until every file is ready.
struct HeldFile {
  char target[kEnginePathSize];
  uint32_t productFolderLength;
  uint32_t firstMadeFolderLength;  // the folders made for a file to create (0: none)
  bool staged;                     // at "<target>.~up.~up" beside a waiting file, else "<target>.~up"
};

// Puts each held file in place of its target, as PlaceReplacementFile does
// for a first step: first every held file is flushed to the disk and every
// target hands its attributes and security over
// to its new file, then the targets go to the recycle bin together, in as few
// calls of the shell as their paths fit in, then each new file takes its
// target's place (or waits for the restart). One that cannot be placed shows
// its message and the others are placed all the same; false when any could
// not be.
bool PlaceHeldFiles(const HeldFile* files, uint32_t count, bool isNt);

// Deletes every held file, then the folders the run made for them
// (RemoveMadeFolders), the last file's first: only once every held file is
// gone is a folder that received several of them empty.
void DiscardHeldFiles(const HeldFile* files, uint32_t count);

// Removes the folders of `target`'s path, from the innermost out, down to the
// one of `firstMadeFolderLength` bytes (0: none), as long as each is an empty
// folder and no link.
void RemoveMadeFolders(const char* target, uint32_t firstMadeFolderLength);

// A replacement cut short after the old file was removed and before the rename
// leaves the name empty and the verified new content in "<name>.~up". In each
// candidate folder where `name` is missing and "<name>.~up" holds content whose
// CRC is one of `newCrcs` (it was verified before it was left there), that file
// is renamed into place, unless a link lies on its way below the folder. With
// no candidate folder, the first "<name>.~up" on the system's search path is
// taken the same way, unless it lies in the installer's own folder or the
// current one, where anyone may have put it. Returns how many were put in
// place.
int RecoverWaitingReplacements(const char* name, const uint32_t* newCrcs, int newCrcCount);

// Copies the security descriptor of `sourcePath` onto `destinationPath` unless
// they are already equal; takes the parts of it that the process may read.
bool CopyFileSecurity(const char* sourcePath, const char* destinationPath);

// Deletes the file with the shell so that it can be restored from the recycle
// bin. `path` must end with two NULs.
bool MoveToRecycleBin(const char* path);

// Enables or disables a privilege of `token` (a HANDLE; null: the process
// token, opened once and kept). Returns 0, or the failing call's error in
// HRESULT form.
int32_t EnablePrivilege(const char* privilegeName, bool enable, void* token);

// True on the NT family (GetVersionExA reports platform 2).
bool IsNtFamily();
