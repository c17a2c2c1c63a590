#include "run/run_log.h"

#include <windows.h>

#include "run/file_io_win32.h"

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

// Opens the log at `path` without following a link at its name: a new file
// where there is none (so that nothing planted meanwhile is written through),
// else the one there. The 9x family and NT before Windows 2000 know no
// reparse points, nor the flag; the 9x family no access but read and write.
HANDLE OpenLogFile(const char* path) {
  const DWORD version = GetVersion();
  const bool isNt = !(version & 0x80000000);
  const bool knowsReparsePoints = isNt && LOBYTE(LOWORD(version)) >= 5;
  const DWORD flags =
      FILE_ATTRIBUTE_NORMAL | (knowsReparsePoints ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  // Writing, and reading the attributes that the checks look at.
  const DWORD access = GENERIC_WRITE | (isNt ? FILE_READ_ATTRIBUTES : 0);
  HANDLE file = CreateFileA(path, access, FILE_SHARE_READ, nullptr, CREATE_NEW, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE &&
      (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS))
    file = CreateFileA(path, access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
  return file;
}

// An elevated run writes its log only into a plain file of its own, checked
// through the handle it writes with: on a disk (no device or pipe), not a
// folder, no reparse point, one name only (a hard link's other name would
// change too), and where its folder resolves, under its name.
bool IsPlainLogFile(HANDLE file, const char* path) {
  BY_HANDLE_FILE_INFORMATION information;
  return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &information) &&
         !(information.dwFileAttributes &
           (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
         information.nNumberOfLinks == 1 && HandleIsAtPath(file, path);
}

}  // namespace

bool OpenRunLog(const char* path, unsigned codePage, LogSource source) {
  KeepLastError keep;
  if (logFile.file || !path || !*path) return false;
  HANDLE file = OpenLogFile(path);
  if (file == INVALID_HANDLE_VALUE) return false;
  // Appended to only once checked.
  if (!IsPlainLogFile(file, path) ||
      (SetFilePointer(file, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER &&
       GetLastError() != NO_ERROR)) {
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
