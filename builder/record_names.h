// Record names compared as the installer's system compares them: without
// regard to case, in the code page of the patch. The installer asks the system
// (lstrcmpiA); the tool folds the letters of the code pages it writes, each
// letter to its upper case as Unicode pairs them within the code page
// (Windows-1250 to 1258 but 1255 and 1256, whose letters have no case; 932
// full-width Latin, Greek and Cyrillic letters, never a byte that trails a
// lead byte; A-Z alone in any other code page, and outside double-byte
// characters in 936, 949 and 950).
#pragma once

#include <string>
#include <string_view>

#include "patch/plan.h"

NamesEqual RecordNamesEqualFor(int codepage);

// `name` folded so that two names are equal for the code page exactly when
// their foldings are the same bytes: a key for finding names.
std::string FoldRecordName(int codepage, std::string_view name);
