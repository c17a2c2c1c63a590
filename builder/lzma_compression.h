// Payload entries coded with LZMA (patch/lzma_entry.h) on the tool's side: the
// encoder, and reading entries back with the installer's own decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "builder/format/payload_writer.h"
#include "patch/bytes.h"
#include "patch/lzma_entry.h"

// The dictionary chosen for `size` bytes of content: the content rounded up to
// 2^n or 3 * 2^(n-1) bytes (4 KiB at least, always a multiple of 256), at most
// kLzmaLargestDictionary.
uint32_t LzmaDictionaryFor(size_t size);

// An LZMA entry of `content` (1 byte up to 4 GiB less one), or nothing when
// the stream would not fit in the content's size and a little more (such
// content goes as zlib). `progress(done)` is called now and then with the
// bytes of content coded so far, in the calling thread. The encoder is the
// LZMA SDK's, on one thread: the same content always gives the same bytes.
// The dictionary is LzmaDictionaryFor(content), at most `dictionaryLimit`
// (tests make it small to see the installer's window written round).
Bytes CompressLzma(const Bytes& content, const std::function<void(uint64_t done)>& progress = nullptr,
                   uint32_t dictionaryLimit = kLzmaLargestDictionary);

// Decodes an LZMA entry whole into `out`, which must hold `contentSize` bytes
// (ReadLzmaEntry gives it). Returns an empty text, or what is wrong.
std::string DecodeLzmaEntry(ByteView data, uint8_t* out, uint32_t contentSize);

// Decodes an LZMA entry piece by piece through its window, keeping nothing.
// Returns an empty text, or what is wrong.
std::string CheckLzmaEntry(ByteView data);

// Whether an LZMA entry decodes to exactly `expected`, as the installer
// decodes it: piece by piece through its window.
bool LzmaEntryDecodesTo(ByteView data, ByteView expected);
