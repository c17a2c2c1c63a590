/*
 * Builds each line of the run log in a fixed buffer and hands it to WriteLogLine, after the clock
 * text from ReadLogClock. Message boxes, progress texts, record steps and per-file outcomes become
 * readable sentences here. The per-file duration comes from one tick kept in `lines`:
 * LogWalkBegins resets it, and each LogFileOutcome reads it and moves it forward. Most entry
 * points return at once when no log is open. CloseRunLog writes the exit code and its meaning as
 * the last line, then closes the file.
 */
#include "run/run_log.h"

#include <string.h>

#include "patch/exit_codes.h"
#include "patch/folders.h"
#include "patch/plan.h"
#include "patch/system.h"

namespace {

struct RunLogLines {
  // Never written past its second-to-last byte, so the last byte keeps the zero of static storage
  // and strcmp always finds an end.
  char lastProgress[kTextBufferSize];  // the progress text logged last
  uint32_t fileStart;                  // when the file now reported was begun
};

RunLogLines lines;

// Line breaks inside a message would split it over lines of the log.
void FlattenLineBreaks(char* text, int length) {
  for (int i = 0; i < length; ++i)
    if (text[i] == '\r' || text[i] == '\n') text[i] = ' ';
}

const char* BoxKind(int style) {
  // The icon bits of the style.
  switch (style & 0xF0) {
    case BoxError & 0xF0:
      return "error";
    case BoxYesNo & 0xF0:
      return "question";
    case BoxRetryCancelWarning & 0xF0:
      return "warning";
    // Styles whose icon bits are none of the three named boxes', or that have no icon bits, are
    // logged as information.
    default:
      return "information";
  }
}

const char* AnswerName(int answer) {
  switch (answer) {
    case AnswerYes:
      return "yes";
    case AnswerNo:
      return "no";
    case AnswerCancel:
      return "cancel";
    case AnswerRetry:
      return "retry";
    case AnswerNone:
      return "none";
    default:
      // Every answer value not named above is logged as OK.
      return "OK";
  }
}

// The CRCs the file's records start from or make, e.g. "0A1B2C3D 4E5F6071".
void ListKnownCrcs(const RecordGroup& group, char* text, int size) {
  int length = 0;
  text[0] = '\0';
  // At most kCrcListMax entries are written even when crcCount is larger, so the caller's buffer
  // of kCrcListMax * 9 + 1 bytes is enough: the first CRC takes 8 bytes and each later one 9. For
  // example, three CRCs take 8 + 9 + 9 = 26 bytes plus the terminator.
  for (int32_t i = 0; i < group.crcCount && i < kCrcListMax; ++i) {
    const FormatArg args[] = {FormatArg(unsigned(group.crcList[i]))};
    length += FormatText(text + length, size - length, i ? " %08X" : "%08X", args, 1);
  }
}

uint32_t SinceFileStart() {
  char clock[13];
  uint32_t now;
  // Only the tick is used; the clock text is dropped.
  ReadLogClock(clock, now);
  // Unsigned subtraction, so a tick count that wraps between two files still gives the right
  // difference.
  const uint32_t elapsed = now - lines.fileStart;
  // The next file is timed from the end of this one.
  lines.fileStart = now;
  return elapsed;
}

}  // namespace

void LogLineV(const char* format, const FormatArg* args, int argCount) {
  if (!RunLogOpen()) return;
  char line[kTextBufferSize];
  uint32_t now;
  ReadLogClock(line, now);
  // wsprintfA ended the 12-character clock with a terminator at index 12; a space there joins it
  // to the message, which starts at index 13.
  line[12] = ' ';
  const int length = 13 + FormatText(line + 13, sizeof line - 13, format, args, argCount);
  // Runs after formatting, so line breaks inside substituted arguments, such as a box text, become
  // spaces too.
  FlattenLineBreaks(line, length);
  WriteLogLine(line, length);
}

void LogBox(int style, const char* text, bool shown, int answer) {
  if (shown)
    LogLine("message (%s), shown, answered %s: %s", BoxKind(style), AnswerName(answer), text);
  else
    LogLine("message (%s), not shown (silent): %s", BoxKind(style), text);
}

void LogProgress(const char* text, bool shown) {
  // An empty text, or the text logged just before, adds no line.
  if (!RunLogOpen() || !*text || strcmp(text, lines.lastProgress) == 0) return;
  strncpy(lines.lastProgress, text, sizeof lines.lastProgress - 1);
  LogLine(shown ? "progress: %s" : "progress (not shown, silent): %s", text);
}

void LogWalkBegins(bool isNt, bool allOrNothing) {
  if (!RunLogOpen()) return;
  // Called only to reset the start tick, so the first file's time counts from the walk's start.
  SinceFileStart();
  LogLine(allOrNothing ? "the files, with the records for the %s family, all or nothing (each "
                         "made ready beside its target before any takes its place):"
                       : "the files, with the records for the %s family, file by file:",
          isNt ? "NT" : "9x");
}

void LogRecordStep(const FileRecord& record, uint32_t producedCrc) {
  const char* verdict = producedCrc == record.newCrc ? "as it should" : "NOT the record's CRC";
  // An oldSize of zero marks a record that carries the whole content; any other record is a delta
  // from that size and oldCrc.
  if (record.oldSize == 0)
    LogLine("  record: full content, CRC %08X; made CRC %08X, %s", record.newCrc, producedCrc,
            verdict);
  else
    LogLine("  record: delta from size %u, CRC %08X to CRC %08X; made CRC %08X, %s",
            record.oldSize, record.oldCrc, record.newCrc, producedCrc, verdict);
}

void LogFileOutcome(const FileOutcome& outcome) {
  if (!RunLogOpen()) return;
  // Time since the previous outcome, or since the walk began for the first file.
  const uint32_t elapsed = SinceFileStart();
  // A null path becomes a fixed text, so the formats never receive null.
  const char* path = outcome.path ? outcome.path : "(no file)";
  // Holds "copy PATH, size N, CRC X": the path plus 48 bytes for the fixed words and the two
  // numbers. It stays empty when no copy was described.
  char copy[kPathSize + 48] = "";
  if (outcome.haveCopy) {
    const FormatArg args[] = {path, outcome.copySize, outcome.copyCrc};
    FormatText(copy, sizeof copy, "copy %s, size %u, CRC %08X", args, 3);
  }
  switch (outcome.action) {
    case FileAction::Replaced:
      LogLine("file %s: %s: updated through %d record(s), now CRC %08X (%u ms)", outcome.name,
              copy, outcome.steps, outcome.resultCrc, elapsed);
      break;
    case FileAction::Created:
      LogLine("file %s: missing, created as %s, CRC %08X (%u ms)", outcome.name, path,
              outcome.resultCrc, elapsed);
      break;
    case FileAction::AlreadyNew:
      LogLine("file %s: %s: already a version the patch makes, left as it is (%u ms)",
              outcome.name, copy, elapsed);
      break;
    // Braces scope the local array to this case.
    case FileAction::OtherVersion: {
      char known[kCrcListMax * 9 + 1];
      ListKnownCrcs(*outcome.group, known, sizeof known);
      LogLine("file %s: %s: a version the patch does not know (its records take or make CRC "
              "%s), not updated, counted as a failure (%u ms)",
              outcome.name, copy, known, elapsed);
      break;
    }
    case FileAction::BehindLink:
      LogLine("file %s: %s runs through a link below the product folder: not touched, counted "
              "as a failure (%u ms)",
              outcome.name, path, elapsed);
      break;
    case FileAction::NotFound:
      // `counted` chooses between a failure and a miss let pass because its message text is empty.
      LogLine(outcome.counted ? "file %s: not found, counted as a failure (%u ms)"
                              : "file %s: not found, let pass: its message is empty (%u ms)",
              outcome.name, elapsed);
      break;
    case FileAction::PassedOver:
      LogLine("file %s: optional and not found, passed over (%u ms)", outcome.name, elapsed);
      break;
    case FileAction::Removed:
      LogLine("file %s: %s: a content the new version drops, removed to the recycle bin (%u ms)",
              outcome.name, copy, elapsed);
      break;
    case FileAction::Kept:
      LogLine("file %s: %s: dropped by the new version but changed since, kept (%u ms)",
              outcome.name, copy, elapsed);
      break;
    case FileAction::NotRemoved:
      LogLine("file %s: %s: dropped by the new version but could not be removed, counted as a "
              "failure (%u ms)",
              outcome.name, outcome.haveCopy ? copy : path, elapsed);
      break;
    case FileAction::AlreadyGone:
      LogLine("file %s: dropped by the new version and already gone (%u ms)", outcome.name,
              elapsed);
      break;
    case FileAction::CutShort:
      LogLine("file %s: %s: its chain of records stopped before the new version, now CRC "
              "%08X, counted as a failure (%u ms)",
              outcome.name, copy, outcome.resultCrc, elapsed);
      break;
    case FileAction::Failed:
      // `steps` non-zero means the failure came while a record was being applied.
      LogLine("file %s: %s%s: FAILED, the run ends (%u ms)", outcome.name,
              outcome.haveCopy ? copy : path, outcome.steps ? " while applying a record" : "",
              elapsed);
      break;
  }
}

const char* ExitCodeMeaning(int exitCode) {
  switch (exitCode) {
    case ExitUpdated:
      return "updated, or everything was already up to date";
    case ExitDataError:
      return "damaged payload or installer file, or the drive scan was cancelled";
    case ExitResourceError:
      return "payload missing, no temporary folder, or unpacking could not write a file";
    case ExitBadCommandLine:
      return "the payload names no patch";
    case ExitPatchNotOpened:
      return "the patch file could not be opened";
    case ExitPatchNotMapped:
      return "the patch file could not be mapped";
    case ExitPatchInvalid:
      return "the patch is damaged or unsafe";
    case ExitNotConfirmed:
      return "the user did not confirm the update";
    case ExitNotClosed:
      return "running applications of the product were not closed";
    case ExitRecordsFailed:
      return "updating a file failed, or no file was updated and some were missing or of "
             "another version";
    case ExitAnotherRun:
      return "another update was running";
    case ExitIncomplete:
      return "finished, but some files were not updated";
    // Codes outside this list are reported as unknown rather than left blank.
    default:
      return "unknown code";
  }
}

void CloseRunLog(int exitCode) {
  // Without an open log there is nothing to write or close.
  if (!RunLogOpen()) return;
  // Written before CloseLogFile, because once the handle is closed every later line is dropped.
  LogLine("exit code %d: %s", exitCode, ExitCodeMeaning(exitCode));
  CloseLogFile();
}
