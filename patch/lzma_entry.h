// Payload entries coded with LZMA, and how an entry's coding is told from its
// first bytes. An LZMA entry is a header of 13 bytes and a raw LZMA stream:
//
//   offset 0   properties: (pb * 5 + lp) * 9 + lc, with lc + lp at most 4
//   offset 1   dictionary size, 32-bit little-endian
//   offset 5   content size, 32-bit little-endian, at least 1
//   offset 9   Adler-32 of the content, 32-bit little-endian
//   offset 13  the LZMA stream of exactly the content, without an end mark;
//              it ends where the entry's data end
//
// An entry whose first two bytes are a zlib header (deflate, a window of at
// most 32 KiB, the check bits right) is a zlib stream, every other one is read
// as LZMA. The tool writes dictionary sizes that are multiples of 256: the
// header's second byte is then 0, and with it no properties byte passes as a
// zlib header.
#pragma once

#include <stdint.h>

#include "patch/bytes.h"
#include "patch/lzma_sdk.h"

constexpr uint32_t kLzmaEntryHeaderSize = 13;
// The largest dictionary an entry may ask for. The decoder holds the
// dictionary (or the whole content, when smaller) in one block of memory: in
// the 32-bit installer it is taken beside the image and its payload, and
// freed before the patch is mapped.
constexpr uint32_t kLzmaLargestDictionary = uint32_t(64) << 20;
// lc + lp at most 4: probability tables of at most this many entries, which
// the decoder holds itself (28 KiB).
constexpr uint32_t kLzmaLargestProbabilities = 1846 + (0x300u << 4);

// Whether `data` begins as a zlib stream that inflate with its default window
// accepts.
bool IsZlibStream(ByteView data);

struct LzmaEntry {
  uint8_t properties[LZMA_PROPS_SIZE];  // the properties byte and the dictionary size
  uint32_t dictionarySize;              // as the decoder takes it (4 KiB at least)
  uint32_t contentSize;
  uint32_t adler32;
  ByteView stream;
};

// Reads an LZMA entry's header. False when the data are shorter than the
// header, the properties are not ones the tool writes, the dictionary is
// larger than kLzmaLargestDictionary or the content is empty: nothing needs to
// be allocated to know that.
bool ReadLzmaEntry(ByteView data, LzmaEntry& entry);

// The window the decoder needs: the dictionary, or the whole content when that
// is smaller (matches never reach back past the first byte).
uint32_t LzmaWindowSize(const LzmaEntry& entry);

enum LzmaStep { LzmaPiece, LzmaDone, LzmaDamaged };

// Decodes one entry in pieces into a window that the caller provides. The
// window is written round and round; each piece stays valid until the next
// call.
struct LzmaEntryDecoder {
  CLzmaDec state;
  CLzmaProb probabilities[kLzmaLargestProbabilities];
  ByteView input;          // the stream not yet read
  uint32_t contentSize;
  uint32_t produced;
  uint32_t expectedAdler32;
  uint32_t adler32;        // of the pieces so far
  bool streamEnded;        // the decoder saw the stream end with the content
};

// Sets the decoder to the start of `entry` (read by ReadLzmaEntry) with a
// window of `windowSize` bytes, at least LzmaWindowSize(entry).
void StartLzmaEntry(LzmaEntryDecoder& decoder, const LzmaEntry& entry, uint8_t* window,
                    uint32_t windowSize);

// Decodes up to `most` bytes (at least 1). LzmaPiece: `piece` holds them.
// LzmaDone, after the last piece: the whole content came out, the stream ended
// exactly with the entry's data and the content's Adler-32 agrees. LzmaDamaged
// otherwise; the pieces before it may be wrong too.
LzmaStep NextLzmaPiece(LzmaEntryDecoder& decoder, uint32_t most, ByteView& piece);

// Adler-32 (as zlib's) continued over `length` bytes; 1 starts it.
uint32_t Adler32(uint32_t adler, const uint8_t* data, uint32_t length);
