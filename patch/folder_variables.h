// Folder variables in texts read from the registry. %ProgramFiles% and its kin
// name different folders for 32-bit and 64-bit programs: a text read from one
// registry view gets that view's folders for them before the system expands
// what is left.
#pragma once

#include <stddef.h>

struct FolderVariable {
  const char* name;   // without the '%' signs; compared without regard to ASCII case
  const char* value;  // null: the variable is left for the system to expand
};

// Writes `text` to `out` (`capacity` bytes) with each %name% of `variables`
// replaced by its value; any other %...% is copied as it is. False when the
// result does not fit.
bool ReplaceFolderVariables(const char* text, char* out, size_t capacity,
                            const FolderVariable* variables, size_t count);
