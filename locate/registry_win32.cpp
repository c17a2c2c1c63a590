// Registry probing: the product's installer leaves its folder in the registry,
// under the key that text 9 of the patch names and in the product's entries of
// the installed-programs list (text 3). Every text found there is handed to the
// folder extraction; nothing here can fail the run. The keys are opened with
// KEY_READ in each view the system has (ViewsToRead): a product installed by a
// 64-bit installer keeps its entries in the 64-bit view.
#include "locate/registry_win32.h"

#include <string.h>

#include "patch/folder_variables.h"
#include "run/kill_point.h"
#include "run/run_log.h"
#include "run/session.h"
#include "locate/folders_win32.h"
#include "locate/registry.h"

namespace {

constexpr char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr char kWindowsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

// A text read from the registry need not end in a NUL. True when the `length`
// bytes read into a buffer of `size` bytes hold a NUL-terminated text.
bool TerminateReadText(char* buffer, DWORD size, DWORD length) {
  if (length < size) {
    buffer[length] = '\0';
    return true;
  }
  return size != 0 && memchr(buffer, '\0', size) != nullptr;
}

bool IsTextType(DWORD type) {
  return type == REG_SZ || type == REG_MULTI_SZ || type == REG_EXPAND_SZ;
}

// A text value as stored, unexpanded, with its type.
bool ReadStoredText(HKEY root, const char* subkey, const char* valueName, char* buffer,
                    DWORD size, REGSAM view, DWORD& type) {
  HKEY key = nullptr;
  if (READ_CALL("RegOpenKeyEx", subkey, FailPointError(),
                RegOpenKeyExA(root, subkey, 0, KEY_READ | view, &key)) != ERROR_SUCCESS)
    return false;
  type = REG_NONE;
  DWORD length = size;
  const LONG status = READ_CALL(
      "RegQueryValueEx", valueName ? valueName : subkey, FailPointError(),
      RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &length));
  RegCloseKey(key);
  return status == ERROR_SUCCESS && TerminateReadText(buffer, size, length) && IsTextType(type);
}

// One of the system's folder values (ProgramFilesDir, CommonFilesDir) as
// `view` holds it; empty when it cannot be read.
void ReadFolderValue(const char* valueName, REGSAM view, char (&folder)[kRegistryTextSize]) {
  DWORD type;
  if (!ReadStoredText(HKEY_LOCAL_MACHINE, kWindowsKey, valueName, folder, sizeof folder, view,
                      type) ||
      type == REG_EXPAND_SZ)
    folder[0] = '\0';
}

// A folder value of `view`; where the 32-bit view lacks it (a system set up
// without its 32-bit half), the folder that `variable32` names in the
// environment, which a 64-bit system gives every process.
void ReadViewFolder(const char* valueName, const char* variable32, REGSAM view,
                    char (&folder)[kRegistryTextSize]) {
  ReadFolderValue(valueName, view, folder);
  if (folder[0] != '\0' || view != KEY_WOW64_32KEY) return;
  const DWORD length = ExpandEnvironmentStringsA(variable32, folder, sizeof folder);
  if (length == 0 || length > sizeof folder || strchr(folder, '%')) folder[0] = '\0';
}

const char* NonEmptyOrNull(const char* text) { return text[0] != '\0' ? text : nullptr; }

// The program folders of `view` in place of %ProgramFiles% and its kin, where
// the system has two views. A folder the registry does not give is left to the
// system's expansion.
bool ReplaceViewFolders(const char* text, char* out, size_t capacity, REGSAM view) {
  char programs[kRegistryTextSize], common[kRegistryTextSize];
  char programs64[kRegistryTextSize], common64[kRegistryTextSize];
  ReadViewFolder("ProgramFilesDir", "%ProgramFiles(x86)%", view, programs);
  ReadViewFolder("CommonFilesDir", "%CommonProgramFiles(x86)%", view, common);
  ReadFolderValue("ProgramFilesDir", KEY_WOW64_64KEY, programs64);
  ReadFolderValue("CommonFilesDir", KEY_WOW64_64KEY, common64);
  const FolderVariable variables[] = {
      {"ProgramFiles", NonEmptyOrNull(programs)},
      {"CommonProgramFiles", NonEmptyOrNull(common)},
      {"ProgramW6432", NonEmptyOrNull(programs64)},
      {"CommonProgramW6432", NonEmptyOrNull(common64)},
  };
  return ReplaceFolderVariables(text, out, capacity, variables,
                                sizeof variables / sizeof variables[0]);
}

// The key path before the last '\' of `text` (at index 1 or later) and the
// value name after it. False when there is no such '\' or the text is too long.
bool SplitKeyAndValueName(const char* text, char* keyPath, const char*& valueName) {
  const size_t length = strlen(text);
  if (length >= kRegistryTextSize) return false;
  memcpy(keyPath, text, length + 1);
  for (size_t i = length; i-- > 1;) {
    if (keyPath[i] == '\\' && !IsTrailByte(pathSystem, keyPath, keyPath + i)) {
      keyPath[i] = '\0';
      valueName = keyPath + i + 1;
      return true;
    }
  }
  return false;
}

// Text 9 first names a key whose default value holds the install path; when
// neither root has that value in any view, it names a key path and a value
// name. (One reading for every view: a product's key found in one view is
// never read the other way in the other.)
void ProbeInstallPathKey(const char* text, const RegistryViews& views) {
  if (!text || !*text) return;
  bool read = false;
  for (int i = 0; i < views.count; ++i) {
    read |= ProbeValue(HKEY_LOCAL_MACHINE, text, nullptr, views.views[i]);
    read |= ProbeValue(HKEY_CURRENT_USER, text, nullptr, views.views[i]);
  }
  if (read) return;

  char keyPath[kRegistryTextSize];
  const char* valueName = nullptr;
  if (!SplitKeyAndValueName(text, keyPath, valueName)) return;
  for (int i = 0; i < views.count; ++i) {
    ProbeValue(HKEY_LOCAL_MACHINE, keyPath, valueName, views.views[i]);
    ProbeValue(HKEY_CURRENT_USER, keyPath, valueName, views.views[i]);
  }
}

// Text 3 names the product's uninstall entry, or several separated by ';'.
// Taken whole first; only when that reads nothing, name by name. The orders of
// the values differ on purpose: every folder found goes to the front of the list.
void ProbeUninstallEntries(const char* names, const RegistryViews& views) {
  if (!names) return;
  HKEY uninstall[kMaxRegistryViews] = {};  // null where the view has no uninstall key
  for (int i = 0; i < views.count; ++i) {
    if (READ_CALL("RegOpenKeyEx", kUninstallKey, FailPointError(),
                  RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_READ | views.views[i],
                                &uninstall[i])) != ERROR_SUCCESS)
      uninstall[i] = nullptr;
  }

  bool read = false;
  for (int i = 0; i < views.count; ++i) {
    if (!uninstall[i]) continue;
    read |= ProbeValue(uninstall[i], names, "DisplayIcon", views.views[i]);
    read |= ProbeValue(uninstall[i], names, "InstallLocation", views.views[i]);
    read |= ProbeValue(uninstall[i], names, "UninstallString", views.views[i]);
  }
  for (int i = 0; i < views.count && !read; ++i) {
    if (!uninstall[i]) continue;
    char name[kFolderEntrySize];
    for (const char* cursor = names; NextFolder(cursor, name);) {
      ProbeValue(uninstall[i], name, "UninstallString", views.views[i]);
      ProbeValue(uninstall[i], name, "InstallLocation", views.views[i]);
      ProbeValue(uninstall[i], name, "DisplayIcon", views.views[i]);
    }
  }
  for (int i = 0; i < views.count; ++i)
    if (uninstall[i]) RegCloseKey(uninstall[i]);
}

}  // namespace

bool SystemHasTwoRegistryViews() {
  // The 9x family (the high bit of its version) has one view and no view flags.
  if (GetVersion() & 0x80000000u) return false;
#ifdef _WIN64
  return true;  // bitness: the twin stands for the 32-bit program on 64-bit Windows
#else
  // Looked up by name: the 9x family and early NT versions lack the call.
  using IsWow64ProcessCall = BOOL(WINAPI*)(HANDLE, PBOOL);
  const auto isWow64Process = reinterpret_cast<IsWow64ProcessCall>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "IsWow64Process")));
  BOOL wow64 = FALSE;
  return isWow64Process && isWow64Process(GetCurrentProcess(), &wow64) && wow64;
#endif
}

RegistryViews ViewsToRead(bool twoViews) {
  if (twoViews) return {{KEY_WOW64_64KEY, KEY_WOW64_32KEY}, 2};
  return {{kInstallerRegistryView, 0}, 1};
}

bool ReadRegistryText(HKEY root, const char* subkey, const char* valueName, char* buffer,
                      DWORD size, REGSAM view) {
  DWORD type;
  if (!ReadStoredText(root, subkey, valueName, buffer, size, view, type)) return false;
  return type != REG_EXPAND_SZ || ExpandValueText(buffer, size, view);
}

bool ExpandValueText(char* text, size_t capacity, REGSAM view) {
  char named[kRegistryTextSize];
  const char* source = text;
  if (view != 0) {
    if (!ReplaceViewFolders(text, named, sizeof named, view)) return false;
    source = named;
  }
  // One byte of the work buffer stays spare: the ANSI call may need it.
  char work[kRegistryTextSize];
  work[kRegistryTextSize - 1] = '\0';
  const DWORD needed = ExpandEnvironmentStringsA(source, work, kRegistryTextSize - 1);
  if (needed == 0 || needed > kRegistryTextSize - 1) return false;
  const size_t length = strlen(work);
  if (length >= capacity) return false;
  memcpy(text, work, length + 1);
  return true;
}

namespace {

// Where a probed value lives, for the log: the roots, or the uninstall list,
// and the registry view it was read in.
const char* RootName(HKEY root) {
  if (root == HKEY_LOCAL_MACHINE) return "HKLM";
  if (root == HKEY_CURRENT_USER) return "HKCU";
  return "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
}

const char* ViewName(REGSAM view) {
  if (view == KEY_WOW64_64KEY) return " (64-bit view)";
  if (view == KEY_WOW64_32KEY) return " (32-bit view)";
  return "";
}

}  // namespace

bool ProbeValue(HKEY root, const char* subkey, const char* valueName, REGSAM view) {
  char text[kRegistryTextSize];
  const bool read = ReadRegistryText(root, subkey, valueName, text, sizeof text, view);
  LogLine(read ? "registry %s\\%s%s, value %s: %s" : "registry %s\\%s%s, value %s: not there",
          RootName(root), subkey, ViewName(view), valueName ? valueName : "(default)", text);
  if (!read) return false;
  AddFoldersFromText(candidateFolders, text);
  return true;
}

void ProbeRegistryViews(const RegistryViews& views) {
  ProbeInstallPathKey(KeySlot(session.strings, TextKey::InstallFolderKey), views);
  ProbeUninstallEntries(KeySlot(session.strings, TextKey::UninstallKeys), views);
  session.productRegistered = session.candidateFolders[0] != '\0';
}

bool ProbeRegistry() {
  ProbeRegistryViews(ViewsToRead(SystemHasTwoRegistryViews()));
  return true;
}
