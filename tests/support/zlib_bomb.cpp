#include "tests/support/zlib_bomb.h"

#include <zlib.h>

#include <stdexcept>

namespace {

constexpr uint32_t kMib = 1 << 20;

// Deflates `size` zeros with `flush` into `out`.
void Deflate(z_stream& stream, const Bytes& zeros, int flush, Bytes& out) {
  Bytes piece(deflateBound(&stream, uLong(zeros.size())) + 64);
  stream.next_in = const_cast<Bytef*>(zeros.data());
  stream.avail_in = uInt(zeros.size());
  stream.next_out = piece.data();
  stream.avail_out = uInt(piece.size());
  if (deflate(&stream, flush) == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
  out.insert(out.end(), piece.begin(), piece.end() - stream.avail_out);
}

}  // namespace

Bytes ZerosStream(uint32_t mebibytes) {
  const Bytes zeros(kMib, 0);
  z_stream stream{};
  if (deflateInit(&stream, 9) != Z_OK) throw std::runtime_error("deflateInit failed");
  // After a sync flush the window holds only zeros, so each further mebibyte
  // of zeros compresses to the same bytes: the first is made once, the
  // second once, and repeated.
  Bytes first, repeated, end;
  Deflate(stream, zeros, Z_SYNC_FLUSH, first);
  Deflate(stream, zeros, Z_SYNC_FLUSH, repeated);
  Deflate(stream, Bytes(), Z_FINISH, end);
  deflateEnd(&stream);
  Bytes out = first;
  for (uint32_t i = 1; i < mebibytes; ++i) out.insert(out.end(), repeated.begin(), repeated.end());
  out.insert(out.end(), end.begin(), end.end() - 4);
  // Adler-32 of n zeros: the sum of the bytes stays 1, the sum of the sums is n.
  const uint32_t adler = uint32_t((uint64_t(mebibytes) * kMib) % 65521) << 16 | 1;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(adler >> shift));
  return out;
}
