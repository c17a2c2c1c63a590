// The coding of payload entries: LZMA (builder/lzma_compression.h) where that
// is smaller, else zlib streams made on all processors. An entry is cut
// into chunks of kDeflateChunkSize bytes, each compressed on its own with the
// 32 KiB before it as its dictionary and ended by an empty stored block (as
// zlib's sync flush does), so that the chunks join into one stream that any
// inflate reads. The cut depends on the content's size only, so the stream is
// the same whatever the number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "patch/bytes.h"
#include "builder/bytes.h"

constexpr size_t kDeflateChunkSize = size_t(256) << 10;
// zopfli is tried only on entries up to this size: it takes about 4 s per MiB
// and core at 15 iterations for some 3 % less than zlib level 9, a trade worth
// making on the usual small patch but not on hundreds of megabytes.
constexpr size_t kZopfliLargestEntry = size_t(8) << 20;

enum class EntryCoding {
  kLzmaWhenSmaller,  // LZMA, unless zlib comes out smaller
  kZlib,             // zlib streams only, as every installer reads them
};

struct CompressionOptions {
  // Iterations of the zopfli encoder, tried besides zlib level 9 on each chunk
  // of an entry up to kZopfliLargestEntry (the smaller chunk wins); 0 uses
  // zlib alone.
  int zopfliIterations = 15;
  unsigned threads = 0;  // 0: one per processor
  // Called as the work goes on, in order, one call at a time: chunks of
  // kDeflateChunkSize bytes of the content done.
  std::function<void(size_t done, size_t total)> onChunkDone;
  EntryCoding coding = EntryCoding::kLzmaWhenSmaller;
};

// The entry's data for `content`: an LZMA entry, or a zlib stream that the
// installer's inflate reads, whichever is smaller (zlib alone with
// EntryCoding::kZlib). zopfli is tried only where the zlib stream at level 9
// comes within kZopfliWorthTrying of LZMA. Each zlib chunk is inflated back
// and compared before it is used; the LZMA entry is decoded back whole.
Bytes CompressEntry(const Bytes& content, const CompressionOptions& options);

// zlib level 9 must come this close to LZMA (as a fraction of LZMA's size)
// for zopfli's few percent to be worth their time.
constexpr double kZopfliWorthTrying = 1.0 / 16;
