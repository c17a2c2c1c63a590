/*
 * Builds LZMA payload entries with the LZMA SDK encoder and reads them back with the installer's
 * decoder. CompressLzma sets the encoder up like xz -9 and codes into one malloc'd buffer. It then
 * fills the entry header: the SDK properties, followed by the content size and Adler-32,
 * little-endian. Each reader parses that header with ReadLzmaEntry, starts a LzmaEntryDecoder and
 * pulls pieces until the step is no longer LzmaPiece. All encoder calls share the malloc/free
 * allocator `heap`.
 */
#include "builder/lzma_compression.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

// After patch/lzma_entry.h (through lzma_compression.h), whose SDK types it shares (read without windows.h).
#include "lzma-sdk/LzmaEnc.h"

namespace {

void* Allocate(void*, size_t size) { return std::malloc(size); }
void Free(void*, void* address) { std::free(address); }
ISzAlloc heap = {Allocate, Free};

// The settings of `xz -9` in the SDK's terms: the optimal parser, binary
// trees over 4-byte hashes, 64 bytes a good enough match, 48 steps down each
// tree; lc = 3, lp = 0, pb = 2. On the bench's executables and deltas, longer
// matches and deeper searches (xz -9e) gain nothing, nor do other lc, lp, pb
// overall.
CLzmaEncProps EncoderProperties(size_t size, uint32_t dictionaryLimit) {
  CLzmaEncProps properties;
  LzmaEncProps_Init(&properties);
  properties.level = 9;
  // The size-fitted dictionary, capped by the caller's limit.
  properties.dictSize = std::min(LzmaDictionaryFor(size), dictionaryLimit);
  properties.lc = 3;
  properties.lp = 0;
  properties.pb = 2;
  properties.algo = 1;
  properties.fb = 64;
  properties.btMode = 1;
  properties.numHashBytes = 4;
  properties.mc = 48;
  properties.writeEndMark = 0;
  properties.numThreads = 1;
  return properties;
}

struct ProgressHook {
  ICompressProgress base;
  const std::function<void(uint64_t)>* progress;
};

// The SDK calls this during encoding. An inSize of UInt64(-1) marks an unknown count and is not
// passed on.
SRes ReportProgress(void* self, UInt64 inSize, UInt64) {
  const ProgressHook* hook = static_cast<const ProgressHook*>(self);
  if (inSize != UInt64(-1)) (*hook->progress)(inSize);
  return SZ_OK;
}

std::unique_ptr<LzmaEntryDecoder> NewDecoder() { return std::make_unique<LzmaEntryDecoder>(); }

}  // namespace

uint32_t LzmaDictionaryFor(size_t size) {
  // Sizes step through 2·2^bits and 3·2^bits from 4096. For example, 5000 bytes exceeds 4096 but
  // fits 6144, so 6144 is returned, and 1 byte gets 4096.
  for (uint32_t bits = 11; (uint32_t(2) << bits) < kLzmaLargestDictionary; ++bits) {
    if (size <= (size_t(2) << bits)) return uint32_t(2) << bits;
    if (size <= (size_t(3) << bits)) return uint32_t(3) << bits;
  }
  return kLzmaLargestDictionary;
}

Bytes CompressLzma(const Bytes& content, const std::function<void(uint64_t done)>& progress,
                   uint32_t dictionaryLimit) {
  // The header stores the content size in 32 bits, so empty or larger content gives no entry.
  if (content.empty() || content.size() > 0xFFFFFFFFu) return {};
  const CLzmaEncProps properties = EncoderProperties(content.size(), dictionaryLimit);
  // Memory that is never zero-filled: pages past the stream's end stay untouched.
  const size_t capacity = kLzmaEntryHeaderSize + content.size() + content.size() / 64 + 64;
  const std::unique_ptr<uint8_t, decltype(&std::free)> stream(static_cast<uint8_t*>(std::malloc(capacity)),
                                                              &std::free);
  // No encoder is created when the buffer failed, so either failure throws bad_alloc.
  CLzmaEncHandle encoder = stream ? LzmaEnc_Create(&heap) : nullptr;
  if (!encoder) throw std::bad_alloc();
  uint8_t* header = stream.get();
  SizeT propertiesSize = LZMA_PROPS_SIZE;
  SizeT streamSize = capacity - kLzmaEntryHeaderSize;
  ProgressHook hook = {{ReportProgress}, &progress};
  SRes result = LzmaEnc_SetProps(encoder, &properties);
  // Properties go at the start of the header. The stream begins after the full header.
  if (result == SZ_OK) result = LzmaEnc_WriteProperties(encoder, header, &propertiesSize);
  if (result == SZ_OK)
    result = LzmaEnc_MemEncode(encoder, header + kLzmaEntryHeaderSize, &streamSize, content.data(),
                               content.size(), 0, progress ? &hook.base : nullptr, &heap, &heap);
  // The encoder is released before any result is checked, so the throws below leak nothing.
  LzmaEnc_Destroy(encoder, &heap, &heap);
  // The stream would not fit its buffer: no entry.
  if (result == SZ_ERROR_OUTPUT_EOF) return {};
  if (result == SZ_ERROR_MEM) throw std::bad_alloc();
  if (result != SZ_OK) throw std::runtime_error("LZMA encoder failed (" + std::to_string(result) + ")");
  // Only written after a successful encode, into the bytes between the properties and the stream.
  StoreLe32(header + LZMA_PROPS_SIZE, uint32_t(content.size()));
  StoreLe32(header + LZMA_PROPS_SIZE + 4, uint32_t(adler32(1, content.data(), uInt(content.size()))));
  return Bytes(header, header + kLzmaEntryHeaderSize + streamSize);
}

std::string DecodeLzmaEntry(ByteView data, uint8_t* out, uint32_t contentSize) {
  LzmaEntry entry;
  if (!ReadLzmaEntry(data, entry))
    return "LZMA header refused (shorter than 13 bytes, lc + lp above 4, a dictionary above " +
           std::to_string(kLzmaLargestDictionary >> 20) + " MiB, or no content)";
  // Both the header's size and the caller's buffer must agree, since `out` is the whole window.
  if (entry.contentSize != contentSize) return "LZMA entry's content size is not the one expected";
  const std::unique_ptr<LzmaEntryDecoder> decoder = NewDecoder();
  // The whole content is the window: it is decoded in one piece.
  StartLzmaEntry(*decoder, entry, out, contentSize);
  ByteView piece;
  LzmaStep step;
  // Each step may produce up to contentSize bytes, so one step can yield the whole content.
  while ((step = NextLzmaPiece(*decoder, contentSize, piece)) == LzmaPiece) {
  }
  if (step == LzmaDone) return {};
  // A step that stopped short of the content means damaged data. Otherwise the stream failed its
  // end or checksum test.
  if (decoder->produced < contentSize)
    return "LZMA stream damaged after " + std::to_string(decoder->produced) + " of " +
           std::to_string(contentSize) + " bytes";
  return "LZMA stream does not end with its content, or its Adler-32 does not agree";
}

std::string CheckLzmaEntry(ByteView data) {
  LzmaEntry entry;
  if (!ReadLzmaEntry(data, entry)) return "LZMA header refused";
  // The window size comes from the entry header, and output is dropped piece by piece, so memory
  // stays at the window.
  std::vector<uint8_t> window(LzmaWindowSize(entry));
  const std::unique_ptr<LzmaEntryDecoder> decoder = NewDecoder();
  StartLzmaEntry(*decoder, entry, window.data(), uint32_t(window.size()));
  ByteView piece;
  LzmaStep step;
  while ((step = NextLzmaPiece(*decoder, 1 << 20, piece)) == LzmaPiece) {
  }
  if (step == LzmaDone) return {};
  return "LZMA stream damaged after " + std::to_string(decoder->produced) + " of " +
         std::to_string(entry.contentSize) + " bytes";
}

bool LzmaEntryDecodesTo(ByteView data, ByteView expected) {
  LzmaEntry entry;
  // A size mismatch is rejected before any decoding.
  if (!ReadLzmaEntry(data, entry) || entry.contentSize != expected.size) return false;
  std::vector<uint8_t> window(LzmaWindowSize(entry));
  const std::unique_ptr<LzmaEntryDecoder> decoder = NewDecoder();
  StartLzmaEntry(*decoder, entry, window.data(), uint32_t(window.size()));
  ByteView piece;
  LzmaStep step;
  uint32_t matched = 0;
  while ((step = NextLzmaPiece(*decoder, 1 << 20, piece)) == LzmaPiece) {
    // Each piece must match `expected` at the running offset `matched`.
    if (!std::equal(piece.data, piece.data + piece.size, expected.data + matched)) return false;
    matched += piece.size;
  }
  return step == LzmaDone;
}
