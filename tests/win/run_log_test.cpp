// The log of a run: UTF-8 lines from the run's code page, appended to what the
// file holds, the run's messages as the user reads them, and a log that cannot
// be written changing nothing the run sees.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "patch/plan.h"
#include "patch/system.h"
#include "run/run_log.h"
#include "run/session.h"
#include "ui/ui.h"

namespace {

std::string TempPath(const char* name) {
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  return std::string(folder) + name;
}

// Opens with read and write sharing, so the file can be read even while another handle still holds
// it. A file that cannot be opened gives "", so a missing file and an empty one look the same to
// callers.
std::string ReadWholeFile(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  // The buffer is sized by the low 32 bits of the file size that GetFileSize returns.
  std::string content(GetFileSize(file, nullptr), '\0');
  DWORD read = 0;
  if (!content.empty()) ReadFile(file, &content[0], DWORD(content.size()), &read, nullptr);
  CloseHandle(file);
  return content;
}

// The lines after the head (which begins with "===="), without their time.
std::vector<std::string> BodyLines(const std::string& content) {
  // Splits the file into lines at CR LF. A trailing piece without CR LF fails the test and is
  // dropped: for "a\r\nb", only "a" is kept.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < content.size()) {
    const size_t end = content.find("\r\n", start);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_NE(end, std::string::npos) << "every line ends with CR LF";
    if (end == std::string::npos) break;
    lines.push_back(content.substr(start, end - start));
    start = end + 2;
  }
  std::vector<std::string> body;
  // Every line, the "====" head included, must carry the 13-character time prefix. For
  // "12:34:56.789 next", the checks find ':' at 2, '.' at 8 and ' ' at 12, and "next" is kept.
  for (const std::string& line : lines) {
    // "hh:mm:ss.mmm " before each line.
    EXPECT_GE(line.size(), 13u);
    EXPECT_EQ(line[2], ':');
    EXPECT_EQ(line[8], '.');
    EXPECT_EQ(line[12], ' ');
    body.push_back(line.size() >= 13 ? line.substr(13) : line);
  }
  return body;
}

// Matches whole lines only. Callers test for a prefix with rfind(prefix, 0) == 0 instead.
bool HasLine(const std::vector<std::string>& lines, const std::string& wanted) {
  for (const std::string& line : lines)
    if (line == wanted) return true;
  return false;
}

class RunLogTest : public ::testing::Test {
 protected:
  // Each test starts with no file at path_ and with a fresh global session holding the default
  // texts, so a silent flag or texts set by one test do not reach the next.
  void SetUp() override {
    path_ = TempPath("sp_run_log_test.log");
    DeleteFileA(path_.c_str());
    session = UpdateSession{};
    SetDefaultStrings(session.strings);
  }
  // CloseLogFile runs first, so a test that never calls CloseRunLog, or stops at an ASSERT, still
  // has its log closed before the file is deleted.
  void TearDown() override {
    CloseLogFile();
    session = UpdateSession{};
    DeleteFileA(path_.c_str());
  }
  std::string path_;
};

}  // namespace

TEST_F(RunLogTest, TextsOfTheRunsCodePageBecomeUtf8) {
  const struct {
    unsigned codePage;
    const char* text;
    const char* utf8;
  } cases[] = {
      {932, "\x95\x5C\x8E\xA6.dll", "\xE8\xA1\xA8\xE7\xA4\xBA.dll"},  // 表示.dll, a 0x5C trail byte
      {1252, "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},              // café €
      {65001, "\xC3\xA9", "\xC3\xA9"},
  };
  // Each case deletes the file first, so HasLine sees only this case's line. The 65001 case checks
  // that UTF-8 text passes through unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codePage);
    DeleteFileA(path_.c_str());
    ASSERT_TRUE(OpenRunLog(path_.c_str(), c.codePage, LogSource::Switch));
    LogLine("file %s", c.text);
    // The file is read only after CloseRunLog, which also writes the exit-code line.
    CloseRunLog(0);
    const std::vector<std::string> lines = BodyLines(ReadWholeFile(path_));
    EXPECT_TRUE(HasLine(lines, std::string("file ") + c.utf8));
  }
}

// Head layout as checked here: lines[0] begins with "====", lines[1] is not checked, lines[2] is
// the command line and lines[3] names the log's source and code page. The last line pairs the exit
// code with ExitCodeMeaning's text. At least five lines means the head plus the exit line.
TEST_F(RunLogTest, HeadNamesTheCommandLineAndTheLastLineTheExitCode) {
  ASSERT_TRUE(OpenRunLog(path_.c_str(), 1252, LogSource::Preset));
  EXPECT_TRUE(RunLogOpen());
  CloseRunLog(107);
  EXPECT_FALSE(RunLogOpen());
  const std::vector<std::string> lines = BodyLines(ReadWholeFile(path_));
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0].rfind("==== selfpatch installer: log of the run of ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[2], std::string("command line: ") + GetCommandLineA());
  EXPECT_EQ(lines[3], "log preset by the patch, texts in code page 1252");
  EXPECT_EQ(lines.back(), std::string("exit code 107: ") + ExitCodeMeaning(107));
}

// Covers two runs into one file. A LogLine after CloseRunLog writes nothing. A second OpenRunLog
// while one log is open returns false, and the open log still receives "second run".
TEST_F(RunLogTest, AppendsToWhatTheFileHoldsAndWritesNothingOnceClosed) {
  ASSERT_TRUE(OpenRunLog(path_.c_str(), 1252, LogSource::Switch));
  LogLine("first run");
  CloseRunLog(0);
  LogLine("after the end");
  ASSERT_TRUE(OpenRunLog(path_.c_str(), 1252, LogSource::Switch));
  EXPECT_FALSE(OpenRunLog(path_.c_str(), 1252, LogSource::Switch)) << "one log at a time";
  LogLine("second run");
  CloseRunLog(200);
  const std::string content = ReadWholeFile(path_);
  EXPECT_LT(content.find("first run"), content.find("second run"));
  EXPECT_EQ(content.find("after the end"), std::string::npos);
  EXPECT_NE(content.find("exit code 0: "), std::string::npos);
  EXPECT_NE(content.find("exit code 200: "), std::string::npos);
}

// Tries three paths that cannot be opened: an existing folder, a file in a folder that does not
// exist, and an empty path. The last error is set to a known value just before each attempt, so
// any change by OpenRunLog shows. LogLine and CloseRunLog must then do nothing.
TEST_F(RunLogTest, ALogThatCannotBeOpenedLeavesTheLastErrorAlone) {
  const std::string folder = TempPath("sp_run_log_folder");
  CreateDirectoryA(folder.c_str(), nullptr);
  const std::string missingFolder = TempPath("sp_no_such_folder\\run.log");
  for (const std::string& path : {folder, missingFolder, std::string("")}) {
    SCOPED_TRACE(path);
    SetLastError(1234);
    EXPECT_FALSE(OpenRunLog(path.c_str(), 1252, LogSource::Switch));
    EXPECT_EQ(GetLastError(), 1234u);
    EXPECT_FALSE(RunLogOpen());
    LogLine("nothing");
    CloseRunLog(0);  // no log: nothing to write, nothing fails
  }
  RemoveDirectoryA(folder.c_str());
}

// Logging must not disturb GetLastError, so code can log between a failing call and reading its
// error. TearDown closes this log.
TEST_F(RunLogTest, WritingKeepsTheLastError) {
  ASSERT_TRUE(OpenRunLog(path_.c_str(), 1252, LogSource::Switch));
  SetLastError(ERROR_SHARING_VIOLATION);
  LogLine("a line");
  LogProgress("a progress text", false);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
}

// The formatted text is three times kTextBufferSize, so it has to be cut. The last three lines are
// then the cut line, "next" and the exit-code line, hence index size() - 3.
TEST_F(RunLogTest, ALineTooLongIsCutNotOverrun) {
  ASSERT_TRUE(OpenRunLog(path_.c_str(), 1252, LogSource::Switch));
  const std::string longName(3 * kTextBufferSize, 'x');
  LogLine("file %s: end", longName.c_str());
  LogLine("next");
  CloseRunLog(0);
  const std::vector<std::string> lines = BodyLines(ReadWholeFile(path_));
  ASSERT_GE(lines.size(), 3u);
  const std::string& cut = lines[lines.size() - 3];
  EXPECT_EQ(cut.rfind("file xxx", 0), 0u);
  EXPECT_LT(cut.size(), size_t(kTextBufferSize));
  EXPECT_EQ(lines[lines.size() - 2], "next");
}

// In silent mode, Box returns AnswerNone and only logs the message, with its newline written as a
// space. A Box with empty text logs nothing. Of the three progress calls, the repeated a.dll text
// is logged once, which gives two progress lines.
TEST_F(RunLogTest, MessagesAsTheUserReadsThemShownOrKeptBackInSilentMode) {
  session.silent = 1;
  ASSERT_TRUE(OpenRunLog(path_.c_str(), 1252, LogSource::Switch));
  EXPECT_EQ(Box(BoxError, "The installed file is of another version:\n%s", "C:\\app\\a.dll"),
            AnswerNone);
  Box(BoxInformation, "");  // an empty text is no message
  ShowProgress("Updating %s...", "a.dll");
  ShowProgress("Updating %s...", "a.dll");
  ShowProgress("Updating %s...", "b.dll");
  CloseRunLog(107);
  const std::vector<std::string> lines = BodyLines(ReadWholeFile(path_));
  EXPECT_TRUE(HasLine(lines,
                      "message (error), not shown (silent): The installed file is of another "
                      "version: C:\\app\\a.dll"));
  int progressLines = 0;
  for (const std::string& line : lines)
    if (line.rfind("progress", 0) == 0) ++progressLines;
  EXPECT_EQ(progressLines, 2) << "a text repeated is logged once";
  EXPECT_TRUE(HasLine(lines, "progress (not shown, silent): Updating b.dll..."));
  EXPECT_FALSE(HasLine(lines, "message (information), not shown (silent): "));
}

// A record step whose made CRC 22222222 equals its newCrc is logged "as it should". CRCs appear as
// eight uppercase hex digits. The OtherVersion line lists the group's crcList values. Each
// expected part ends at "(", so the rest of the line is left free.
TEST_F(RunLogTest, EachFileWithItsCopyRecordAndResult) {
  ASSERT_TRUE(OpenRunLog(path_.c_str(), 1252, LogSource::Switch));
  LogWalkBegins(true, false);
  RecordGroup group{};
  group.crcList[0] = 0x11111111;
  group.crcList[1] = 0x22222222;
  group.crcCount = 2;
  FileRecord delta{};
  delta.oldSize = 10;
  delta.oldCrc = 0x11111111;
  delta.newCrc = 0x22222222;
  LogRecordStep(delta, 0x22222222);
  FileOutcome replaced{&group, "bin\\a.dll", "C:\\app\\bin\\a.dll", FileAction::Replaced,
                       false, true, 0x11111111, 10, 0x22222222, 1};
  LogFileOutcome(replaced);
  FileOutcome other{&group, "b.dat", "C:\\app\\b.dat", FileAction::OtherVersion,
                    true, true, 0xABCDEF01, 7, 0xABCDEF01, 0};
  LogFileOutcome(other);
  FileOutcome missing{&group, "c.txt", nullptr, FileAction::NotFound, true, false, 0, 0, 0, 0};
  LogFileOutcome(missing);
  FileOutcome linked{&group, "d.dll", "C:\\app\\linked\\d.dll", FileAction::BehindLink,
                     true, false, 0, 0, 0, 0};
  LogFileOutcome(linked);
  CloseRunLog(107);
  const std::string content = ReadWholeFile(path_);
  for (const char* part : {
           "the files, with the records for the NT family, file by file:",
           "  record: delta from size 10, CRC 11111111 to CRC 22222222; made CRC 22222222, as it "
           "should",
           "file bin\\a.dll: copy C:\\app\\bin\\a.dll, size 10, CRC 11111111: updated through 1 "
           "record(s), now CRC 22222222 (",
           "file b.dat: copy C:\\app\\b.dat, size 7, CRC ABCDEF01: a version the patch does not "
           "know (its records take or make CRC 11111111 22222222), not updated, counted as a "
           "failure (",
           "file c.txt: not found, counted as a failure (",
           "file d.dll: C:\\app\\linked\\d.dll runs through a link below the product folder: not "
           "touched, counted as a failure (",
       })
    EXPECT_NE(content.find(part), std::string::npos) << part;
}

// The conversion fails for this code page. Each byte outside ASCII then becomes '?' and ASCII is
// kept, so "caf\xE9.dll" is logged as "caf?.dll".
TEST_F(RunLogTest, ACodePageWithoutConversionKeepsTheAsciiOfTheLine) {
  ASSERT_TRUE(OpenRunLog(path_.c_str(), 59999 /* no such code page */, LogSource::Switch));
  LogLine("file %s", "caf\xE9.dll");
  CloseRunLog(0);
  EXPECT_TRUE(HasLine(BodyLines(ReadWholeFile(path_)), "file caf?.dll"));
}

// An elevated run writes its log only into a plain file of its own: never into
// a device (Wine shows the Unix root as drive Z:, and Z:\dev\full is one that
// refuses every write as a full disk does), a pipe, or a file that
// another name shares (a hard link). Nothing is written, the last error stays.
TEST_F(RunLogTest, OnlyAPlainFileOfItsOwnBecomesTheLog) {
  // target is given known content and a second name through a hard link. A file with two names
  // must be refused, and its content is compared afterwards.
  const std::string target = TempPath("sp_run_log_target.bat");
  const std::string hardLink = TempPath("sp_run_log_hard.log");
  DeleteFileA(hardLink.c_str());
  const char kScript[] = "@echo off\r\n";
  HANDLE made = CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(made, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(made, kScript, sizeof kScript - 1, &written, nullptr);
  CloseHandle(made);
  ASSERT_TRUE(CreateHardLinkA(hardLink.c_str(), target.c_str(), nullptr));
  const char* pipeName = "\\\\.\\pipe\\sp_run_log.log";
  // This process holds the inbound server end of the pipe, so anything written into it by
  // OpenRunLog could be seen here with PeekNamedPipe.
  HANDLE pipe = CreateNamedPipeA(pipeName, PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 4096, 4096, 0,
                                 nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);

  for (const std::string& path :
       {std::string("Z:\\dev\\full"), std::string(pipeName), std::string("NUL"), hardLink}) {
    SCOPED_TRACE(path);
    SetLastError(4321);
    EXPECT_FALSE(OpenRunLog(path.c_str(), 1252, LogSource::Switch));
    EXPECT_FALSE(RunLogOpen());
    EXPECT_EQ(GetLastError(), 4321u);
    LogLine("nothing is written");
    CloseRunLog(0);
  }
  EXPECT_EQ(ReadWholeFile(target), kScript);
  EXPECT_EQ(ReadWholeFile(hardLink), kScript);
  DWORD waiting = 0;
  // waiting starts at 0, so a failed peek, as when no client ever connected, also passes.
  // connected only appears in the failure message.
  const BOOL connected = PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr);
  EXPECT_EQ(waiting, 0u) << "nothing sent into the pipe (connected: " << connected << ")";
  CloseHandle(pipe);

  // Once the other name is gone, the file is a log like any other.
  DeleteFileA(target.c_str());
  // With target deleted, the link is the file's only name, so it is accepted. The log goes after
  // the script the file already holds.
  ASSERT_TRUE(OpenRunLog(hardLink.c_str(), 1252, LogSource::Switch));
  CloseRunLog(0);
  EXPECT_EQ(ReadWholeFile(hardLink).rfind(kScript, 0), 0u) << "appended after what it held";
  EXPECT_NE(ReadWholeFile(hardLink).find("exit code 0: "), std::string::npos);
  DeleteFileA(hardLink.c_str());
}
