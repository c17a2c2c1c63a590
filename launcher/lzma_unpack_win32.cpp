#include "launcher/lzma_unpack_win32.h"

#include <windows.h>

#include "patch/exit_codes.h"
#include "run/kill_point.h"
#include "patch/lzma_entry.h"

namespace {

// The file is written in pieces of this size, as inflated entries are.
constexpr uint32_t kWritePieceSize = 65536;

// The decoder's state and probability tables (28 KiB): one entry is decoded
// at a time, and only the window comes from the heap.
LzmaEntryDecoder decoder;

int DecodeIntoFile(HANDLE file, [[maybe_unused]] const char* name) {
  ByteView piece;
  LzmaStep step;
  while ((step = NextLzmaPiece(decoder, kWritePieceSize, piece)) == LzmaPiece) {
    DWORD written = 0;
    if (!CHANGE_CALL("WriteFile", name, FALSE, WriteFile(file, piece.data, piece.size, &written, nullptr)) ||
        written != piece.size)
      return ExitResourceError;
  }
  return step == LzmaDone ? ExitUpdated : ExitDataError;
}

}  // namespace

int UnpackLzmaEntry(const PayloadEntry& entry) {
  LzmaEntry lzma;
  if (!ReadLzmaEntry(entry.data, lzma)) return ExitDataError;
  // Every byte of the window is written before it is read: no zero-filling.
  const uint32_t windowSize = LzmaWindowSize(lzma);
  uint8_t* window = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, windowSize));
  if (!window) return ExitResourceError;
  StartLzmaEntry(decoder, lzma, window, windowSize);
  HANDLE file = CHANGE_CALL("CreateFile", entry.name, INVALID_HANDLE_VALUE,
                            CreateFileA(entry.name, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  const int code = file == INVALID_HANDLE_VALUE ? int(ExitResourceError) : DecodeIntoFile(file, entry.name);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  HeapFree(GetProcessHeap(), 0, window);
  return code;
}
