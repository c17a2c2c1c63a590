// The steps of the registry probing, open to tests.
#pragma once

#include <windows.h>

constexpr size_t kRegistryTextSize = 256;  // a value text: 255 characters and a NUL

// The registry view a 32-bit program sees by default, where 32-bit products
// keep their keys and uninstall entries. The 64-bit test twin has to ask for
// it; the 32-bit program gets it by default and asks nothing.
#ifdef _WIN64
constexpr REGSAM kInstallerRegistryView = KEY_WOW64_32KEY;  // bitness: 64-bit twin only
#else
constexpr REGSAM kInstallerRegistryView = 0;
#endif

// The registry views read on a system that has two (64-bit Windows): the
// 64-bit view first, then the 32-bit one, so that the 32-bit view's folders
// end up in front (each folder found goes to the front of the list). Elsewhere
// one view, kInstallerRegistryView: no view flag at all in the shipped
// program, which the 9x family does not know.
constexpr int kMaxRegistryViews = 2;
struct RegistryViews {
  REGSAM views[kMaxRegistryViews];
  int count;
};

// Whether the system keeps a 64-bit and a 32-bit registry view.
bool SystemHasTwoRegistryViews();
RegistryViews ViewsToRead(bool twoViews);

// Reads a text value (null valueName: the key's default value) of root\subkey
// in `view` into buffer. REG_SZ and REG_MULTI_SZ (its first string) are taken
// as they are, REG_EXPAND_SZ expanded; every other type, and a text that does
// not fit in `size` bytes with its NUL, counts as absent.
bool ReadRegistryText(HKEY root, const char* subkey, const char* valueName, char* buffer,
                      DWORD size, REGSAM view = kInstallerRegistryView);

// Replaces `text` by its expansion of at most 255 characters. A text read in
// one of two views (`view` not 0) first gets that view's program folders for
// %ProgramFiles% and %CommonProgramFiles%, and the 64-bit view's for
// %ProgramW6432% and %CommonProgramW6432%, as the registry's
// ProgramFilesDir and CommonFilesDir values of each view name them. False,
// with the text unchanged, when the expansion fails or does not fit (in 255
// characters, or in the `capacity` bytes of the buffer).
bool ExpandValueText(char* text, size_t capacity = kRegistryTextSize,
                     REGSAM view = kInstallerRegistryView);

// Reads one value in `view` and adds the folders named in it to the candidate
// folders. True if the value was read, whether or not it named a folder.
bool ProbeValue(HKEY root, const char* subkey, const char* valueName,
                REGSAM view = kInstallerRegistryView);

// ProbeRegistry over the given views: key 9, then key 3, each read one way in
// every view (in order) before it is read the next way.
void ProbeRegistryViews(const RegistryViews& views);
