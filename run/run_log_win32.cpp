#include "run/run_log.h"

#include <windows.h>

namespace {

struct RunLogFile {
  HANDLE file;  // null while no log is open
  UINT codePage;
  WCHAR wide[kTextBufferSize];
  char utf8[3 * kTextBufferSize + 2];  // a UTF-16 unit takes at most 3 bytes
};

RunLogFile logFile;

// The log's own calls must not change what the run reads of its last error.
class KeepLastError {
 public:
  KeepLastError() : error_(GetLastError()) {}
  ~KeepLastError() { SetLastError(error_); }

 private:
  DWORD error_;
};

void WriteHead(LogSource source) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char program[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) program[0] = '\0';
  LogLine("==== selfpatch installer: log of the run of %04u-%02u-%02u", unsigned(now.wYear),
          unsigned(now.wMonth), unsigned(now.wDay));
  LogLine("program: %s", program);
  LogLine("command line: %s", GetCommandLineA());
  LogLine(source == LogSource::Switch ? "log asked for by the switch /l, texts in code page %u"
                                      : "log preset by the patch, texts in code page %u",
          unsigned(logFile.codePage));
}

}  // namespace

bool OpenRunLog(const char* path, unsigned codePage, LogSource source) {
  KeepLastError keep;
  if (logFile.file || !path || !*path) return false;
  HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  if (SetFilePointer(file, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER &&
      GetLastError() != NO_ERROR) {
    CloseHandle(file);
    return false;
  }
  logFile.file = file;
  logFile.codePage = codePage;
  WriteHead(source);
  return logFile.file != nullptr;
}

bool RunLogOpen() { return logFile.file != nullptr; }

void WriteLogLine(const char* text, int length) {
  if (!logFile.file) return;
  KeepLastError keep;
  const int units = length ? MultiByteToWideChar(logFile.codePage, 0, text, length,
                                                 logFile.wide, kTextBufferSize)
                           : 0;
  int bytes = units ? WideCharToMultiByte(CP_UTF8, 0, logFile.wide, units, logFile.utf8,
                                          sizeof logFile.utf8 - 2, nullptr, nullptr)
                    : 0;
  // A system without the conversion (UTF-8 is missing on the oldest): the
  // line in ASCII, with '?' for every other byte.
  if (bytes == 0) {
    for (; bytes < length; ++bytes)
      logFile.utf8[bytes] = text[bytes] & 0x80 ? '?' : text[bytes];
  }
  logFile.utf8[bytes++] = '\r';
  logFile.utf8[bytes++] = '\n';
  DWORD written = 0;
  // A log that cannot take a line (disk full, a lost network drive) ends.
  if (!WriteFile(logFile.file, logFile.utf8, DWORD(bytes), &written, nullptr) ||
      written != DWORD(bytes))
    CloseLogFile();
}

void CloseLogFile() {
  if (!logFile.file) return;
  KeepLastError keep;
  CloseHandle(logFile.file);
  logFile.file = nullptr;
}

void ReadLogClock(char* clock, uint32_t& milliseconds) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  wsprintfA(clock, "%02u:%02u:%02u.%03u", unsigned(now.wHour), unsigned(now.wMinute),
            unsigned(now.wSecond), unsigned(now.wMilliseconds));
  milliseconds = GetTickCount();
}
