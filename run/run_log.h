// The log of a run: what the installer was asked, where it looked, what it
// found and chose for each file, every message it showed or kept back, and
// its exit code. One line at a time is appended, in UTF-8, to the file that
// the switch "/l PATH" names or that the patch presets (key 39). Lines are
// made in fixed buffers; a log that cannot be opened or written stops logging
// and changes nothing else of the run (the last error is kept for the caller).
#pragma once

#include <stdint.h>

#include "patch/text_format.h"

struct FileOutcome;
struct FileRecord;

// Where the log's path came from, as its first lines say.
enum class LogSource { Switch, Preset };

// Opens the log at `path` (a full path), appending to what it holds, with
// texts read in `codePage` (the code page of the patch's texts and of the
// system's ANSI calls), and writes the head: time, program, command line.
// False (and no log) when the file cannot be opened.
bool OpenRunLog(const char* path, unsigned codePage, LogSource source);
bool RunLogOpen();

// Appends one line: `format` filled in as a box text is (patch/text_format.h),
// after the time of day. A line too long is cut at kTextBufferSize bytes.
void LogLineV(const char* format, const FormatArg* args, int argCount);

template <typename... Args>
void LogLine(const char* format, Args... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg()};
  LogLineV(format, list, int(sizeof...(Args)));
}

// A message box's text, as the user reads it or would have read it; `answer`
// is the button pressed when it was shown.
void LogBox(int style, const char* text, bool shown, int answer);
// A progress text; the same text twice in a row is logged once, an empty one never.
void LogProgress(const char* text, bool shown);

// The walk's start (the time of its first file counts from here) and its
// reports (patch/system.h): a record applied, a file done.
void LogWalkBegins(bool isNt, bool allOrNothing);
void LogRecordStep(const FileRecord& record, uint32_t producedCrc);
void LogFileOutcome(const FileOutcome& outcome);

// The last line, with the code and what it means, then the file is closed.
void CloseRunLog(int exitCode);

// What an exit code tells the caller, in a few words.
const char* ExitCodeMeaning(int exitCode);

// --- the parts that touch the system (run_log_win32.cpp)
// Appends `length` bytes of text in the log's code page as UTF-8, then CR LF.
void WriteLogLine(const char* text, int length);
void CloseLogFile();
// "hh:mm:ss.mmm" of now into `clock` (13 bytes), and the milliseconds since
// some fixed moment, for durations.
void ReadLogClock(char* clock, uint32_t& milliseconds);
