// A zlib stream of many mebibytes of zeros, made without compressing them: a
// fixture for the bounds on inflating (a stream about a thousand times smaller
// than what it makes).
#pragma once

#include <cstdint>

#include "builder/format/payload_writer.h"

// A valid zlib stream (Adler-32 included) that inflates to `mebibytes` MiB of
// zeros.
Bytes ZerosStream(uint32_t mebibytes);
