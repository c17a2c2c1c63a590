#include "patch/search.h"

#include <string.h>

#include "patch/crc32.h"

namespace {

const char* Text(const WalkRun& run, TextKey key) { return KeyText(*run.strings, key); }

// The whole candidate list in its order: the first folder that holds `name`.
bool FindInCandidates(UpdateSystem& system, const WalkRun& run, const char* name, char* foundPath) {
  const char* cursor = run.candidates.text;
  char folder[kFolderEntrySize];
  while (NextFolder(cursor, folder))
    if (system.FindInFolder(folder, name, foundPath)) return true;
  return false;
}

// Asks whether the copy found in the folder that `pathBuffer` names (the name
// cut off at `folderLength`) is the one to update.
bool AskToAccept(UpdateSystem& system, const WalkRun& run, const char* name, char* pathBuffer,
                 size_t folderLength, bool known) {
  pathBuffer[folderLength] = '\0';
  bool accepted;
  if (known) {
    accepted = AskUser(system, BoxYesNo, Text(run, TextKey::FoundUpdateHere), name, pathBuffer) ==
               AnswerYes;
  } else {  // No: stop the search here, with this copy
    accepted = AskUser(system, BoxYesNo, Text(run, TextKey::FoundOtherVersion), name, pathBuffer) ==
               AnswerNo;
  }
  strcpy(pathBuffer + folderLength, name);
  return accepted;
}

// The file `name` directly in the folder of `pathBuffer`, if the user takes it.
// Outside the product's folders only a copy of a known version is taken.
bool AcceptFileInFolder(UpdateSystem& system, const WalkRun& run, const char* name,
                        char* pathBuffer, size_t folderLength, const uint32_t* crcList,
                        int32_t crcCount, ScanReach reach) {
  if (folderLength + strlen(name) >= kPathSize) return false;
  strcpy(pathBuffer + folderLength, name);
  if (!system.IsFile(pathBuffer)) return false;
  if (crcCount == 0) return reach == ScanReach::ProductFolder;
  uint32_t crc;
  if (!system.ReadCrc(pathBuffer, crc)) return false;
  const bool known = IsCrcListed(crcList, crcCount, crc);
  if (!known && reach == ScanReach::AnyFolder) return false;
  return AskToAccept(system, run, name, pathBuffer, folderLength, known);
}

// The folder browser, offered when no candidate folder is known. The picked
// folder becomes the only entry of the list.
bool BrowseForFolder(UpdateSystem& system, WalkRun& run) {
  char title[kPathSize];
  const FormatArg productName[] = {FormatArg(Text(run, TextKey::ProductName)), FormatArg()};
  FormatText(title, sizeof title, Text(run, TextKey::BrowsePrompt), productName, 1);
  char picked[kPathSize] = "";
  if (!system.BrowseForFolder(title, picked)) return false;
  strcpy(run.candidates.text, picked);
  return run.candidates.text[0] != '\0';
}

// The folder that the copy at `foundPath` of `name` (which may hold folders)
// lies in as the product's file, put first among the candidate folders.
void AddProductFolder(WalkRun& run, char* foundPath, const char* name) {
  const uint32_t folderLength = ProductFolderLength(foundPath, name);
  if (folderLength < 2) return;
  char* separator = foundPath + folderLength - 1;
  const char saved = *separator;
  *separator = '\0';
  AddFolderFront(run.candidates, foundPath);
  *separator = saved;
}

// What the system's default order finds lies outside the product's folders:
// it is taken only when it holds a version the group knows.
bool FindKnownOnDefaultPath(UpdateSystem& system, const char* name, char* foundPath,
                            const uint32_t* crcList, int32_t crcCount) {
  uint32_t crc;
  return system.FindOnDefaultPath(name, foundPath) && system.ReadCrc(foundPath, crc) &&
         IsCrcListed(crcList, crcCount, crc);
}

bool ScanBelowCandidates(UpdateSystem& system, WalkRun& run, const char* name, char* foundPath,
                         const uint32_t* crcList, int32_t crcCount) {
  const char* cursor = run.candidates.text;
  char folder[kPathSize];
  while (NextFolder(cursor, folder)) {
    if (SearchFolderOrDrives(system, run, name, folder, foundPath, kSearchDepthShallow, crcList,
                             crcCount, ScanReach::ProductFolder))
      return true;
  }
  return false;
}

bool SearchPickedFolder(UpdateSystem& system, WalkRun& run, const char* name, char* foundPath,
                        const uint32_t* crcList, int32_t crcCount) {
  if (!BrowseForFolder(system, run)) return false;
  // The list holds the picked folder alone, as the browser wrote it.
  if (system.FindInFolder(run.candidates.text, name, foundPath)) return true;
  return SearchFolderOrDrives(system, run, name, run.candidates.text, foundPath, kSearchDepthDeep,
                              crcList, crcCount, ScanReach::ProductFolder);
}

bool ScanDrivesIfWanted(UpdateSystem& system, WalkRun& run, const char* name, char* foundPath,
                        const uint32_t* crcList, int32_t crcCount) {
  const int answer = AskUser(system, BoxYesNoCancel, Text(run, TextKey::DriveScanSlow), name);
  if (answer == AnswerNo) return false;
  // Cancel ends the whole run; it unwinds so that what was unpacked is removed.
  if (answer == AnswerCancel) {
    run.cancelled = true;
    return false;
  }
  return SearchFolderOrDrives(system, run, name, nullptr, foundPath, kSearchDepthDeep, crcList,
                              crcCount, ScanReach::AnyFolder);
}

}  // namespace

bool ScanFolder(UpdateSystem& system, WalkRun& run, const char* name, char* pathBuffer, int depth,
                const uint32_t* crcList, int32_t crcCount, ScanReach reach) {
  system.ShowScanProgress(pathBuffer);
  const size_t folderLength = strlen(pathBuffer);
  if (AcceptFileInFolder(system, run, name, pathBuffer, folderLength, crcList, crcCount, reach))
    return true;
  if (depth <= 0 || folderLength + sizeof "*.*" > kPathSize) return false;

  strcpy(pathBuffer + folderLength, "*.*");
  void* enumeration = nullptr;
  bool found = false;
  while (!found && system.NextSubfolder(enumeration, pathBuffer, uint32_t(folderLength))) {
    strcat(pathBuffer + folderLength, "\\");
    found = ScanFolder(system, run, name, pathBuffer, depth - 1, crcList, crcCount, reach);
  }
  system.EndSubfolders(enumeration);
  return found;
}

bool SearchFolderOrDrives(UpdateSystem& system, WalkRun& run, const char* name, const char* folder,
                          char* pathBuffer, int depth, const uint32_t* crcList, int32_t crcCount,
                          ScanReach reach) {
  if (folder && folder[0] != '\0') {
    if (strlen(folder) >= kPathSize) return false;
    strcpy(pathBuffer, folder);
    if (!EnsureTrailingSeparator(*run.candidates.system, pathBuffer, kPathSize)) return false;
    return ScanFolder(system, run, name, pathBuffer, depth, crcList, crcCount, reach);
  }
  char root[] = "A:\\";
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (!system.IsFixedDrive(letter)) continue;
    root[0] = letter;
    strcpy(pathBuffer, root);
    if (ScanFolder(system, run, name, pathBuffer, depth, crcList, crcCount, reach)) return true;
  }
  return false;
}

bool SearchForFile(UpdateSystem& system, WalkRun& run, const char* name, const RecordGroup& group,
                   char* foundPath) {
  const uint32_t* crcList = group.crcList;
  const int32_t crcCount = group.crcCount;
  if (FindInCandidates(system, run, name, foundPath)) return true;
  // A known version there is the product's, unless the registry named the
  // product's folders: its folder is searched first for the files that follow.
  if (!run.productRegistered &&
      FindKnownOnDefaultPath(system, name, foundPath, crcList, crcCount)) {
    AddProductFolder(run, foundPath, name);
    return true;
  }

  bool found = ScanBelowCandidates(system, run, name, foundPath, crcList, crcCount);
  if (!found && (run.silent || group.optional || run.productRegistered)) return false;
  // With no folder known the user is asked for one, for any group that is not
  // optional: a picked folder is also where a new file is created.
  if (!found && run.candidates.text[0] == '\0')
    found = SearchPickedFolder(system, run, name, foundPath, crcList, crcCount);
  if (!found) {
    if (!group.allowDriveScan) return false;
    found = ScanDrivesIfWanted(system, run, name, foundPath, crcList, crcCount);
    if (!found) return false;
  }
  AddProductFolder(run, foundPath, name);
  return true;
}

bool LocateTargetFile(UpdateSystem& system, WalkRun& run, const char* name,
                      const RecordGroup& group, char* foundPath, int32_t& searchPosition) {
  const char* cursor = run.candidates.text;
  char folder[kFolderEntrySize];
  int32_t index = 0;
  while (NextFolder(cursor, folder)) {
    ++index;
    if (searchPosition >= index) continue;
    if (!system.FindInFolder(folder, name, foundPath)) continue;
    uint32_t crc;
    if (!system.ReadCrc(foundPath, crc)) continue;
    if (group.acceptsAnyCopy || IsCrcListed(group.crcList, group.crcCount, crc)) {
      searchPosition = index;
      return true;
    }
  }
  if (searchPosition != 0) {
    searchPosition = index;
    return false;
  }
  searchPosition = index + 1;
  return SearchForFile(system, run, name, group, foundPath);
}
