// Replays every file of the fuzz corpora (seeds and kept findings) through the
// fuzz targets' entry points, so the normal test run guards old findings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_entries.h"

namespace {

namespace fs = std::filesystem;

// SP_SOURCE_DIR comes from the build and points at the source tree; each fuzz target's corpus is a
// folder under fuzz/corpus.
const fs::path kCorpusRoot = fs::path(SP_SOURCE_DIR) / "fuzz" / "corpus";

using Entry = int (*)(const uint8_t*, size_t);

// Feeds every file in the target's folder to its entry point and ignores the return value. A crash
// or sanitizer report fails the test, and any failure is traced to the file being read.
void Replay(const std::string& target, Entry entry) {
  const fs::path folder = kCorpusRoot / target;
  // A missing corpus folder stops this test at once.
  ASSERT_TRUE(fs::is_directory(folder)) << folder;
  int files = 0;
  for (const auto& item : fs::directory_iterator(folder)) {
    std::ifstream in(item.path(), std::ios::binary);
    // The extra parentheses make this a vector built from the stream, not a function declaration.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(item.path().string());
    entry(bytes.data(), bytes.size());
    ++files;
  }
  // An empty folder fails, so a corpus that has gone missing cannot pass unnoticed.
  EXPECT_GT(files, 0) << "empty corpus " << folder;
}

}  // namespace

// Each test pairs a corpus folder name with the entry point that reads it.
TEST(FuzzCorpusReplay, DeltaDecoder) { Replay("delta", FuzzDeltaDecoder); }
TEST(FuzzCorpusReplay, RecordsArea) { Replay("records", FuzzRecordsArea); }
TEST(FuzzCorpusReplay, UpdatePlan) { Replay("plan", FuzzUpdatePlan); }
TEST(FuzzCorpusReplay, DeltaRoundTrip) { Replay("delta_roundtrip", FuzzDeltaRoundTrip); }
TEST(FuzzCorpusReplay, PatchHeader) { Replay("header", FuzzPatchHeader); }
TEST(FuzzCorpusReplay, PayloadContainer) { Replay("payload", FuzzPayloadContainer); }
TEST(FuzzCorpusReplay, LzmaEntry) { Replay("lzma_entry", FuzzLzmaEntry); }
TEST(FuzzCorpusReplay, FormatText) { Replay("format", FuzzFormatText); }
TEST(FuzzCorpusReplay, Switches) { Replay("switches", FuzzSwitches); }
TEST(FuzzCorpusReplay, ProjectTexts) { Replay("project_texts", FuzzProjectTexts); }
TEST(FuzzCorpusReplay, ProjectNesting) { Replay("project_nesting", FuzzProjectNesting); }
TEST(FuzzCorpusReplay, DeltaAgainstReference) { Replay("delta_diff", FuzzDeltaDifferential); }
TEST(FuzzCorpusReplay, InstallerImage) { Replay("installer_image", FuzzInstallerImage); }
TEST(FuzzCorpusReplay, InflatedSize) { Replay("inflated_size", FuzzInflatedSize); }
