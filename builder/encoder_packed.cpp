#include "builder/encoder_packed.h"

#include "builder/format/delta_output.h"
#include "builder/lzma_compression.h"
#include "patch/delta.h"

namespace {

uint32_t LiteralStreamBytes(const Bytes& body) {
  DeltaHeader header;
  if (!ReadDeltaHeader(ViewOf(body), header)) return 0;
  return header.addendsOffset - header.literalsOffset;
}

// The bytes `body` takes packed: LZMA, or the body as it is when LZMA does
// not fit its size (the payload then codes it with zlib).
size_t PackedBytes(const Bytes& body) {
  const Bytes packed = CompressLzma(body);
  return packed.empty() ? body.size() : packed.size();
}

}  // namespace

Bytes EncodePackedDeltaBody(ByteView oldData, ByteView newData, const EncoderOptions& options) {
  Bytes body = EncodeDeltaBody(oldData, newData, options);
  if (LiteralStreamBytes(body) < kLiteralShareWorthTrying * newData.size ||
      options.literalByteBits <= kPackedLiteralByteBits)
    return body;
  EncoderOptions cheaperLiterals = options;
  cheaperLiterals.literalByteBits = kPackedLiteralByteBits;
  Bytes literalHeavy = EncodeDeltaBody(oldData, newData, cheaperLiterals);
  return PackedBytes(literalHeavy) < PackedBytes(body) ? literalHeavy : body;
}
