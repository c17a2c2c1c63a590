#include "driver/update.h"

#include <windows.h>

#include "driver/command_line.h"
#include "driver/run_lock.h"
#include "patch/exit_codes.h"
#include "run/kill_point.h"
#include "run/run_log.h"
#include "run/session.h"
#include "engine/records.h"
#include "engine/replace.h"
#include "locate/folders_win32.h"
#include "locate/registry.h"
#include "run/file_io_win32.h"
#include "patch/header.h"
#include "patch/records.h"
#include "shutdown/close.h"
#include "ui/ui.h"

namespace {

// The patch file, mapped read-only while the run uses its texts and records.
struct PatchMapping {
  HANDLE file;
  HANDLE mapping;
  const uint8_t* view;
  uint32_t size;
};

// Releases the mapping and puts the texts back to their defaults, since they
// pointed into it. Every exit of the run releases it, so the launcher can
// delete the unpacked patch file afterwards.
void ReleasePatch(PatchMapping& patch) {
  if (patch.mapping) CloseHandle(patch.mapping);
  if (patch.file != INVALID_HANDLE_VALUE) CloseHandle(patch.file);
  if (patch.view) UnmapViewOfFile(patch.view);
  patch = PatchMapping{INVALID_HANDLE_VALUE, nullptr, nullptr, 0};
  SetDefaultStrings(session.strings);
}

int OpenPatch(const char* path, PatchMapping& patch) {
  patch.file = OpenForRead(path);
  if (patch.file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    ErrorBox(Key(TextKey::CannotOpen), path, unsigned(error));
    return ExitPatchNotOpened;
  }
  patch.size = GetFileSize(patch.file, nullptr);
  patch.mapping =
      READ_CALL("CreateFileMapping", path, nullptr,
                CreateFileMappingA(patch.file, nullptr, PAGE_READONLY, 0, patch.size, nullptr));
  if (patch.mapping)
    patch.view = static_cast<const uint8_t*>(READ_CALL(
        "MapViewOfFile", path, nullptr, MapViewOfFile(patch.mapping, FILE_MAP_READ, 0, 0, 0)));
  if (!patch.view) {
    const DWORD error = GetLastError();
    ErrorBox(Key(TextKey::CannotMap), path, unsigned(error));
    return ExitPatchNotMapped;
  }
  return ExitUpdated;
}

void FormatCaption() {
  const FormatArg args[] = {Key(TextKey::ProductName), Key(TextKey::ToVersion)};
  FormatText(session.caption, sizeof session.caption, Key(TextKey::Caption), args, 2);
}

void ShowFinalReport() {
  TextKey key = TextKey::Finished;
  if (session.failureCount) key = TextKey::Incomplete;
  else if (session.rebootNeeded) key = TextKey::RestartNeeded;
  Box(BoxInformation, Key(key), Key(TextKey::ProductName), Key(TextKey::ToVersion));
}

// The log the patch presets (key 39), unless the switch /l opened one:
// environment variables expanded, then only what PresetLogPathFault lets
// pass (a ".log" file below the installer's folder or on a drive), a relative
// path taken from the folder of the installer program (the folder the run
// started in is not known to the patch's author).
void OpenPresetLog() {
  const char* preset = Key(TextKey::RunLog);
  if (RunLogOpen() || !*preset) return;
  char expanded[MAX_PATH];
  const DWORD needed = ExpandEnvironmentStringsA(preset, expanded, MAX_PATH - 1);
  if (needed == 0 || needed > MAX_PATH - 1) return;
  if (PresetLogPathFault(expanded, pathSystem.isLeadByte)) return;
  char path[MAX_PATH];
  const DWORD folderLength = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (folderLength == 0 || folderLength >= MAX_PATH) return;
  *FindFileNamePart(pathSystem, path) = 0;
  const bool onADrive = expanded[1] == ':';
  if (onADrive) lstrcpyA(path, expanded);
  else if (lstrlenA(path) + lstrlenA(expanded) < MAX_PATH) lstrcatA(path, expanded);
  else return;
  char full[MAX_PATH];
  char* namePart = nullptr;
  const DWORD length = GetFullPathNameA(path, MAX_PATH, full, &namePart);
  if (length > 0 && length < MAX_PATH) OpenRunLog(full, GetACP(), LogSource::Preset);
}

void LogPatch(const char* patchPath) {
  LogLine("patch %s: %s %s to %s", patchPath, Key(TextKey::ProductName),
          Key(TextKey::FromVersion), Key(TextKey::ToVersion));
}

// Asks whether to go on once the other update has ended (key 19): Retry takes
// the lock if it is free now, else asks again; Cancel ends the run. A patch
// without the text (made before it existed) waits without asking.
bool AskUntilLockTaken() {
  for (;;) {
    const int answer = Box(BoxRetryCancelWarning, Key(TextKey::AnotherUpdateRunning),
                           Key(TextKey::ProductName));
    if (answer == AnswerCancel) return false;
    if (answer == AnswerNone) {
      WaitForRunLock();
      return true;
    }
    if (TryTakeRunLock()) return true;
    LogLine("the other update is still running");
  }
}

// One update at a time: the lock is taken before the question and before
// anything of the product is touched. A silent run that finds another update
// working ends with nothing done; a run with a window says so (key 38 in its
// window, where the patch has it, and the question of key 19), and once the
// other has ended goes on as if just started, or ends as a silent run would.
bool TakeRunLock() {
  if (TryTakeRunLock()) return true;
  if (session.silent) return false;
  LogLine("another update is running on this computer: this run waits for it");
  const char* waiting = Key(TextKey::WaitingForOtherRun);
  if (*waiting) ShowProgress(waiting, Key(TextKey::ProductName));
  if (!AskUntilLockTaken()) {
    LogLine("the wait for the other update was cancelled");
    return false;
  }
  LogLine("the other update has ended: this run goes on");
  if (*waiting) ShowProgress(session.caption);
  return true;
}

// Everything after the patch is mapped: header, questions, the steps, report.
int RunSteps(const char* patchPath, char* postCommands, const PatchMapping& patch) {
  const uint8_t* records = ParsePatchHeader(patch.view, patch.size, session.strings);
  // The whole records area is checked here, before the question and before any
  // file is touched: a damaged record found later would stop a half-done update.
  if (!records ||
      !ValidateRecordsArea(ByteView{records, uint32_t(patch.view + patch.size - records)},
                           pathSystem.isLeadByte)) {
    ErrorBox(Key(TextKey::FaultyData), patchPath);
    return ExitPatchInvalid;
  }
  OpenPresetLog();
  LogPatch(patchPath);
  FormatCaption();
  ShowProgress(session.caption);
  if (!TakeRunLock()) return ExitAnotherRun;
  if (!session.silent && Box(BoxYesNo, Key(TextKey::Confirm), Key(TextKey::ProductName), Key(TextKey::FromVersion), Key(TextKey::ToVersion), Key(TextKey::Note)) != AnswerYes)
    return ExitNotConfirmed;

  ShowProgress(Key(TextKey::CheckingInstalled), Key(TextKey::ProductName));
  ProbeRegistry();
  LogLine("candidate folders: %s", candidateFolders.text[0] ? candidateFolders.text : "(none)");
  ShowProgress(Key(TextKey::CheckingRunning), Key(TextKey::ProductName));
  if (!CloseRunningInstances()) return ExitNotClosed;
  ShowProgress(Key(TextKey::UpdateRunning));
  const WalkResult walked = WalkRecordsOfSession(records, uint32_t(patch.view + patch.size - records));
  // The files are done: a follow-up program that is itself an update of this
  // kind must not wait for its own parent.
  ReleaseRunLock();
  if (walked != WalkResult::Done) return ExitCodeOfWalk(walked, session.failureCount);

  if (*postCommands) RunPostCommands(postCommands);
  ShowProgress(Key(TextKey::UpdateEnded));
  ShowFinalReport();
  return ExitCodeOfWalk(walked, session.failureCount);
}

// A command that names a file in the current folder (where the payload was
// unpacked) is started by its full path, so a program of the same name beside
// the installer or on the search path is never run instead.
bool ResolveInCurrentFolder(const char* command, char* fullPath) {
  for (const char* p = command; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') return false;
  char* namePart = nullptr;
  const DWORD length = GetFullPathNameA(command, MAX_PATH, fullPath, &namePart);
  return length > 0 && length < MAX_PATH && IsExistingFile(fullPath);
}

void RunPostCommand(char* command) {
  char fullPath[MAX_PATH];
  char quoted[MAX_PATH + 3];
  const char* application = nullptr;
  char* commandLine = command;
  if (ResolveInCurrentFolder(command, fullPath)) {
    application = fullPath;
    wsprintfA(quoted, "\"%s\"", fullPath);
    commandLine = quoted;
  }
  STARTUPINFOA startup;
  GetStartupInfoA(&startup);
  PROCESS_INFORMATION process;
  if (!CreateProcessA(application, commandLine, nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS,
                      nullptr, nullptr, &startup, &process)) {
    LogLine("follow-up program %s did not start", commandLine);
    return;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  LogLine("follow-up program %s ended with code %u", commandLine, unsigned(code));
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

}  // namespace

void RunPostCommands(char* text) {
  char* cursor = text;
  while (char* command = NextPostCommand(cursor))
    if (*command) RunPostCommand(command);
}

int RunUpdate(void* instance, char* commandLine) {
  session.instance = instance;
  SetDefaultStrings(session.strings);
  GetModuleFileNameA(HMODULE(instance), session.caption, sizeof session.caption);
  session.caption[sizeof session.caption - 1] = 0;

  DriverCommandLine parsed;
  const bool complete = ParseDriverCommandLine(commandLine, parsed);
  if (parsed.silent) session.silent = 1;
  if (!complete) return ExitBadCommandLine;

  EnablePrivilege("SeSecurityPrivilege", true, nullptr);
  PatchMapping patch{INVALID_HANDLE_VALUE, nullptr, nullptr, 0};
  int code = OpenPatch(parsed.patchPath, patch);
  if (code == ExitUpdated) code = RunSteps(parsed.patchPath, parsed.postCommands, patch);
  ReleaseRunLock();
  ReleasePatch(patch);
  return code;
}
