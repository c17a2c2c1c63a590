/*
 * Tests the Win32 file helpers of the updater on real files in the temporary folder: a file's
 * checksum taken through a mapping, opening for read beside writers, the existence check, writing
 * a delta's result into an open file, and creating folders below a product folder. Each test makes
 * its files under fixed names and deletes them at its end. The two helpers write and read whole
 * files, the reader through the tested opener.
 */
#include <gtest/gtest.h>

#include <string>

#include "builder/format/delta_writer.h"
#include "patch/crc32.h"
#include "engine/delta_win32.h"
#include "run/file_io_win32.h"

namespace {

// GetTempPathA ends its result with a backslash, so the name is appended directly.
std::string TempPath(const char* name) {
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  return std::string(folder) + name;
}

// On a failed create the ASSERT returns from this helper, and the test goes on without the file.
void WriteWholeFile(const std::string& path, const Bytes& content) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  if (!content.empty()) WriteFile(file, content.data(), DWORD(content.size()), &written, nullptr);
  CloseHandle(file);
}

Bytes ReadWholeFile(const std::string& path) {
  HANDLE file = OpenForRead(path.c_str());
  Bytes content(GetFileSize(file, nullptr));
  DWORD read = 0;
  if (!content.empty()) ReadFile(file, content.data(), DWORD(content.size()), &read, nullptr);
  CloseHandle(file);
  return content;
}

}  // namespace

// Both tests expect the same value for the nine bytes "123456789". Here it holds although the
// pointer was moved to 3, showing the whole file is read, and the pointer is still at 3
// afterwards.
TEST(FileCrc32, WholeFileThroughAMappingWithoutMovingThePointer) {
  const std::string path = TempPath("sp_crc_check.txt");
  WriteWholeFile(path, Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'});
  HANDLE file = OpenForRead(path.c_str());
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  SetFilePointer(file, 3, nullptr, FILE_BEGIN);
  EXPECT_EQ(FileCrc32(file), 0xFC891918u);
  EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 3u);
  CloseHandle(file);
  DeleteFileA(path.c_str());
}

TEST(FileCrc32, EmptyFileAndAFileStillOpenForWriting) {
  const std::string path = TempPath("sp_crc_written.tmp");
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(FileCrc32(file), 0u);  // an empty file cannot be mapped
  DWORD written = 0;
  WriteFile(file, "123456789", 9, &written, nullptr);
  // Bytes written through the same open handle are counted at once, giving the same value as the
  // first test.
  EXPECT_EQ(FileCrc32(file), 0xFC891918u);
  CloseHandle(file);
  DeleteFileA(path.c_str());
}

// The writer allows only reading, so OpenForRead must ask for read access and share writing for
// this open to succeed.
TEST(OpenForRead, SharesWithWritersAndFailsForMissingFiles) {
  const std::string path = TempPath("sp_shared.txt");
  HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  HANDLE reader = OpenForRead(path.c_str());
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  CloseHandle(reader);
  CloseHandle(writer);
  DeleteFileA(path.c_str());
  EXPECT_EQ(OpenForRead(TempPath("sp_no_such_file.txt").c_str()), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST(IsExistingFile, TrueOnlyForAFileThatIsThere) {
  const std::string file = TempPath("sp_is_file.txt");
  const std::string folder = TempPath("sp_is_folder");
  WriteWholeFile(file, Bytes{'x'});
  CreateDirectoryA(folder.c_str(), nullptr);
  EXPECT_TRUE(IsExistingFile(file.c_str()));
  EXPECT_FALSE(IsExistingFile(folder.c_str()));
  EXPECT_FALSE(IsExistingFile(TempPath("sp_no_such_file.txt").c_str()));
  DeleteFileA(file.c_str());
  RemoveDirectoryA(folder.c_str());
}

// The delta writes "xy", then a block based on old bytes 0 to 3, then one based on old bytes 6 and
// 7.
TEST(ApplyDeltaToFile, WritesTheNewFileAndStopsShortOnAFault) {
  const Bytes old = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
  DeltaWriter writer(old);
  writer.Literal(Bytes{'x', 'y'});
  writer.Copy(0, Bytes{'A', 'B', 'C', 'E'});
  writer.Copy(6, Bytes{'H', 'I'});
  Bytes delta = writer.Finish();

  const std::string path = TempPath("sp_delta.~up");
  struct Case {
    const char* what;
    uint32_t oldSize;
    Bytes expected;
  } cases[] = {
      {"whole old file", 8, {'x', 'y', 'A', 'B', 'C', 'E', 'H', 'I'}},
      {"old file too short for the second block", 7, {'x', 'y', 'A', 'B', 'C', 'E'}},
  };
  for (const Case& c : cases) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // With oldSize 7, the second block needs old byte 7, which lies past the end. ApplyDelta
    // returns false and the file keeps only "xyABCE".
    EXPECT_EQ(ApplyDelta(file, ByteView{delta.data(), uint32_t(delta.size())},
                         ByteView{old.data(), c.oldSize}),
              c.oldSize == 8)
        << c.what;
    CloseHandle(file);
    EXPECT_EQ(ReadWholeFile(path), c.expected) << c.what;
  }
  DeleteFileA(path.c_str());
}

// Links themselves are made by the end-to-end tests, from the Unix side:
// Wine makes none from a Windows program (its CreateSymbolicLink does nothing).
TEST(CreatePathFolders, MakesTheMissingFoldersBelowTheProductFolder) {
  const std::string product = TempPath("sp_folders_product");
  CreateDirectoryA(product.c_str(), nullptr);
  CreateDirectoryA((product + "\\real").c_str(), nullptr);
  WriteWholeFile(product + "\\real\\file", Bytes{'a'});
  // The product folder's length plus one counts the backslash after it; a 20-character product
  // path gives 21.
  const uint32_t productLength = uint32_t(product.size() + 1);

  // Every folder of the path is created, but never its last part, c.dll.
  EXPECT_TRUE(CreatePathFolders((product + "\\real\\new\\deeper\\c.dll").c_str(), productLength));
  EXPECT_EQ(GetFileAttributesA((product + "\\real\\new\\deeper").c_str()) & FILE_ATTRIBUTE_DIRECTORY,
            DWORD(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(GetFileAttributesA((product + "\\real\\new\\deeper\\c.dll").c_str()),
            INVALID_FILE_ATTRIBUTES);
  // A file where a folder must be stops it.
  EXPECT_FALSE(CreatePathFolders((product + "\\real\\file\\c.dll").c_str(), productLength));
  // Plain folders and files, existing or not, are no links.
  for (const char* below : {"\\real\\file", "\\real\\new\\deeper", "\\missing\\c.dll"})
    EXPECT_FALSE(PathCrossesLink((product + below).c_str(), productLength)) << below;

  // Deepest first, since RemoveDirectoryA removes only empty folders.
  for (const char* path : {"\\real\\new\\deeper", "\\real\\new"})
    RemoveDirectoryA((product + path).c_str());
  DeleteFileA((product + "\\real\\file").c_str());
  RemoveDirectoryA((product + "\\real").c_str());
  RemoveDirectoryA(product.c_str());
}
