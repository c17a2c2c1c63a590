// The LZMA SDK's decoder (LzmaDec.h). The SDK's Types.h reads windows.h on
// Windows, for a type of its threads that the decoder never uses: the portable
// core hides _WIN32 while it reads the SDK's headers, after the C library's
// own headers that need it.
#pragma once

#include <stddef.h>
#include <string.h>

#pragma push_macro("_WIN32")
#undef _WIN32
#include "lzma-sdk/LzmaDec.h"
#pragma pop_macro("_WIN32")
