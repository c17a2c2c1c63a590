// Deltas made for an LZMA-coded payload.
#pragma once

#include "builder/bytes.h"
#include "builder/encoder.h"
#include "patch/bytes.h"

// Versions far apart leave much of the new file to literal runs, and LZMA
// finds the repeats of the new file's own code in the literal stream: there a
// delta made with literals this cheap may pack smaller than one made with the
// stand-alone costs (on the bench's distant 32-bit pair, 7 % smaller; on the
// others, 10 to 40 % larger).
constexpr double kPackedLiteralByteBits = 1.0;
// The literal stream of the delta made with the given costs must carry at
// least this share of the new file for the other delta to be tried.
constexpr double kLiteralShareWorthTrying = 0.25;

// EncodeDeltaBody for a delta that is packed with LZMA on its own: where the
// literal runs carry at least kLiteralShareWorthTrying of the new file, a
// second delta is made with literal bytes at kPackedLiteralByteBits, both are
// packed, and the one that packs smaller is kept. The same inputs give the
// same bytes.
Bytes EncodePackedDeltaBody(ByteView oldData, ByteView newData,
                            const EncoderOptions& options = EncoderOptions());
