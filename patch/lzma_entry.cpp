/*
 * Reads the 13-byte header of an LZMA payload entry and decodes its stream in pieces with the LZMA
 * SDK. Output goes into a window the caller owns, and the probability tables are held inside the
 * decoder. ReadLzmaEntry must accept the entry before StartLzmaEntry sets the decoder up.
 * NextLzmaPiece is then called until it stops returning LzmaPiece; it keeps a running Adler-32 and
 * compares it with the header's value at the end.
 */
#include "patch/lzma_entry.h"

namespace {

// The largest prime below 65536, Adler-32's modulus.
constexpr uint32_t kAdlerModulus = 65521;
// The most bytes whose sums fit 32 bits before they are reduced.
constexpr uint32_t kAdlerRun = 5552;

// The decoder asks for its probability tables through the SDK's allocator
// interface; this one hands out the decoder's own table.
struct TableAllocator {
  // First member: the pointer the decoder hands back to AllocateTable is taken as the whole
  // TableAllocator.
  ISzAlloc base;
  void* table;
  size_t size;
};

void* AllocateTable(void* self, size_t size) {
  TableAllocator* allocator = static_cast<TableAllocator*>(self);
  // A request larger than the table fails as an allocation failure; nothing is ever allocated.
  return size <= allocator->size ? allocator->table : nullptr;
}

void FreeNothing(void*, void*) {}

}  // namespace

bool IsZlibStream(ByteView data) {
  if (data.size < 2) return false;
  const uint32_t method = data.data[0];
  // A low nibble of 8 means deflate, and a high nibble of at most 7 means a window of at most 32
  // KiB. The two bytes read big-endian must be a multiple of 31: 0x78 0x9C gives 30876 = 31 × 996.
  return (method & 0x0F) == 8 && (method >> 4) <= 7 && (method << 8 | data.data[1]) % 31 == 0;
}

bool ReadLzmaEntry(ByteView data, LzmaEntry& entry) {
  ByteCursor cursor(data);
  ByteView properties;
  if (!cursor.ReadBytes(LZMA_PROPS_SIZE, properties) || !cursor.ReadU32(entry.contentSize) ||
      !cursor.ReadU32(entry.adler32))
    return false;
  for (uint32_t i = 0; i < LZMA_PROPS_SIZE; ++i) entry.properties[i] = properties.data[i];
  CLzmaProps decoded;
  if (LzmaProps_Decode(&decoded, entry.properties, LZMA_PROPS_SIZE) != SZ_OK) return false;
  // The decoder takes a smaller dictionary as its minimum of 4 KiB.
  if (decoded.lc + decoded.lp > 4 || decoded.dicSize > kLzmaLargestDictionary || entry.contentSize == 0)
    return false;
  entry.dictionarySize = decoded.dicSize;
  entry.stream = data.From(cursor.position);
  return true;
}

uint32_t LzmaWindowSize(const LzmaEntry& entry) {
  return entry.contentSize < entry.dictionarySize ? entry.contentSize : entry.dictionarySize;
}

void StartLzmaEntry(LzmaEntryDecoder& decoder, const LzmaEntry& entry, uint8_t* window,
                    uint32_t windowSize) {
  LzmaDec_Construct(&decoder.state);
  TableAllocator allocator = {{AllocateTable, FreeNothing}, decoder.probabilities,
                              sizeof decoder.probabilities};
  // Cannot fail: ReadLzmaEntry accepted the properties, and lc + lp <= 4 fit the table.
  LzmaDec_AllocateProbs(&decoder.state, entry.properties, LZMA_PROPS_SIZE, &allocator.base);
  decoder.state.dic = window;
  decoder.state.dicBufSize = windowSize;
  LzmaDec_Init(&decoder.state);
  decoder.input = entry.stream;
  decoder.contentSize = entry.contentSize;
  decoder.produced = 0;
  decoder.expectedAdler32 = entry.adler32;
  decoder.adler32 = 1;
  decoder.streamEnded = false;
}

LzmaStep NextLzmaPiece(LzmaEntryDecoder& decoder, uint32_t most, ByteView& piece) {
  CLzmaDec& state = decoder.state;
  const uint32_t left = decoder.contentSize - decoder.produced;
  if (left == 0) {
    const bool whole = decoder.streamEnded && decoder.input.size == 0 &&
                       decoder.adler32 == decoder.expectedAdler32;
    return whole ? LzmaDone : LzmaDamaged;
  }
  // The window is full, so writing restarts at its beginning; the SDK decoder takes matches from
  // the window as a ring.
  if (state.dicPos == state.dicBufSize) state.dicPos = 0;
  const size_t start = state.dicPos;
  // Each piece is bounded by the window's end, by `most` and by the content left. Example: window
  // 4096, content 10000, most 65536 give pieces of 4096, 4096 and a last one of 1808.
  size_t limit = state.dicBufSize - start;
  if (limit > most) limit = most;
  // The last piece asks for LZMA_FINISH_END, so the decoder must stop exactly at the content's
  // end.
  const bool last = limit >= left;
  if (last) limit = left;
  // In: the input left. Out: how much of it the decoder read.
  SizeT consumed = decoder.input.size;
  ELzmaStatus status;
  const SRes result = LzmaDec_DecodeToDic(&state, start + limit, decoder.input.data, &consumed,
                                          last ? LZMA_FINISH_END : LZMA_FINISH_ANY, &status);
  decoder.input = decoder.input.From(uint32_t(consumed));
  const uint32_t count = uint32_t(state.dicPos - start);
  // No output from all the input left: the stream is cut short.
  if (result != SZ_OK || count == 0) return LzmaDamaged;
  piece = ByteView{state.dic + start, count};
  decoder.produced += count;
  // The decoder's status when the content is complete decides whether LzmaDone is possible; both
  // finished states are accepted.
  if (decoder.produced == decoder.contentSize)
    decoder.streamEnded = status == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK ||
                          status == LZMA_STATUS_FINISHED_WITH_MARK;
  decoder.adler32 = Adler32(decoder.adler32, piece.data, count);
  return LzmaPiece;
}

uint32_t Adler32(uint32_t adler, const uint8_t* data, uint32_t length) {
  uint32_t low = adler & 0xFFFF, high = adler >> 16;
  while (length > 0) {
    // Runs of at most kAdlerRun bytes keep `high` from overflowing before each reduction.
    uint32_t run = length < kAdlerRun ? length : kAdlerRun;
    length -= run;
    while (run--) {
      low += *data++;
      high += low;
    }
    low %= kAdlerModulus;
    high %= kAdlerModulus;
  }
  return high << 16 | low;
}
