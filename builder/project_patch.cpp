/*
 * Runs the pipeline behind the tool's make and build steps. MakeVerifiedPatch makes the patch with
 * MakePatch and records each file's decision as it is reported. It then refuses a patch beyond the
 * installer limits, adds the product-locator warning and verifies the patch against the old
 * folders and the new one. BuildInstaller reads the [pack] programs, compresses them with the
 * patch into a payload and packs that into the stub, then packs one installer per old version only
 * to measure its size. CheckWrittenPatch and CheckWrittenInstaller read the written output back
 * and compare it with the verified patch bytes.
 */
#include "builder/project_patch.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "builder/installer_limits.h"
#include "builder/pack.h"
#include "builder/pack_files.h"
#include "builder/parallel.h"
#include "builder/verify.h"

namespace {

// The old folders in project order, then the new folder, so verification covers the new folder as
// well as every old one.
std::vector<std::filesystem::path> FoldersToVerify(const Project& project) {
  std::vector<std::filesystem::path> folders = project.oldFolders;
  folders.push_back(project.newFolder);
  return folders;
}

// A patch with files for the 9x family only is checked for that family's run too.
void CheckAgainstFolders(const Project& project, const Bytes& patch, unsigned threads) {
  const ByteView view{patch.data(), uint32_t(patch.size())};
  for (const VerifyReport& report :
       VerifyEachFamily(view, FoldersToVerify(project), project.CodePage(), threads)) {
    // Stops at the first report that fails: the PatchNotVerified it throws carries that report's
    // printed rows, and later reports are not looked at.
    if (report.ok) continue;
    std::ostringstream rows;
    PrintVerifyReport(rows, report);
    throw PatchNotVerified(rows.str());
  }
}

// Progress callbacks are optional; an empty std::function is skipped rather than called.
void Report(const std::function<void(const char*)>& step, const char* text) {
  if (step) step(text);
}

// Whether the file at `path` holds exactly `expected`, read in steps.
bool FileHolds(const std::string& path, const Bytes& expected) {
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  // Reads of 1 MiB keep memory use fixed however large the file is.
  std::vector<char> buffer(1 << 20);
  size_t at = 0;
  // A file that cannot be opened starts out unequal, so the result is false.
  bool same = bool(in);
  while (same && in) {
    in.read(buffer.data(), std::streamsize(buffer.size()));
    const size_t got = size_t(in.gcount());
    // The size test comes first, so memcmp never reads past the end of expected, and a longer file
    // fails here: with expected of 3 bytes and a 5-byte file, got is 5, and 5 <= 3 is false.
    same = got <= expected.size() - at && std::memcmp(buffer.data(), expected.data() + at, got) == 0;
    at += got;
  }
  // A shorter file matches every chunk but leaves at below the expected size, and this comparison
  // catches it.
  return same && at == expected.size();
}

// The bytes of the installer that carries `patch` in place of the whole one.
uint64_t PackedInstallerBytes(const Bytes& patch, const Bytes& stub,
                              const std::vector<PackFile>& programs, const std::string& switches,
                              const CompressionOptions& compression) {
  // The entries point into patch and into each program's content, which must stay alive until
  // BuildPayloadFrom returns.
  std::vector<PackEntry> entries{{kPatchEntryName, &patch}};
  for (const PackFile& program : programs) entries.push_back({program.name, &program.content});
  std::vector<std::string> ignored;  // the real installer's packing reported them
  return PackInstaller(stub, BuildPayloadFrom(entries, compression), switches, ignored).size();
}

// LZMA takes about ten times its dictionary (the entry's size, at most
// 64 MiB) while it runs: the installers are packed side by side, each on one
// thread, only as far as about 2 GiB hold them.
unsigned AlonePackThreads(uint64_t patchBytes, unsigned threads) {
  // Example: a 100 MiB patch needs 10 × 64 MiB + 2 × 100 MiB = 840 MiB per pack, so 2 GiB holds
  // two packs; a 10 MiB patch needs 120 MiB, so 17 fit, and ThreadCount(threads) may cap that
  // further.
  const uint64_t perPack = 10 * std::min<uint64_t>(patchBytes, uint64_t(64) << 20) + 2 * patchBytes;
  // The max with 1 keeps an empty patch from dividing by zero.
  const uint64_t fit = (uint64_t(2) << 30) / std::max<uint64_t>(perPack, 1);
  // At least one thread, even when a single pack exceeds the 2 GiB estimate.
  return unsigned(std::max<uint64_t>(1, std::min<uint64_t>(ThreadCount(threads), fit)));
}

std::vector<AloneInstaller> PackAloneInstallers(const ProjectPatch& made, const Bytes& stub,
                                                const std::vector<PackFile>& programs,
                                                const std::string& switches,
                                                CompressionOptions compression,
                                                const PipelineProgress& progress) {
  const size_t versions = made.made.alone.size();
  // With no alone patches, nothing is packed and no step is reported.
  if (versions == 0) return {};
  Report(progress.step, "packing an installer per old version, for the figures");
  const unsigned threads = AlonePackThreads(made.made.bytes.size(), compression.threads);
  // Packing for the figures reports no chunk progress, so the real installer's chunk counts stay
  // as they were.
  compression.onChunkDone = nullptr;
  // When several packs run side by side, each compresses on one thread; a single pack keeps the
  // caller's thread count.
  if (threads > 1) compression.threads = 1;
  // Item 2i: version i with its fallbacks, 2i + 1: without.
  std::vector<uint64_t> sizes(2 * versions);
  // Each item writes only its own slot of sizes, so the workers share no other state.
  ParallelFor(sizes.size(), threads, [&](size_t item) {
    sizes[item] = PackedInstallerBytes(AlonePatch(made.made, item / 2, item % 2 == 0), stub,
                                       programs, switches, compression);
  });
  std::vector<AloneInstaller> alone(versions);
  // Joins the even and odd items into one AloneInstaller per version, in the order of
  // made.made.alone.
  for (size_t i = 0; i < versions; ++i) alone[i] = {sizes[2 * i], sizes[2 * i + 1]};
  return alone;
}

}  // namespace

PatchNotVerified::PatchNotVerified(std::string verificationReport)
    : std::runtime_error("the patch does not bring every folder to the new version; nothing written"),
      report(std::move(verificationReport)) {}

ProjectPatch MakeVerifiedPatch(const std::filesystem::path& projectFile, unsigned threads,
                               const PipelineProgress& progress, bool packedWithLzma) {
  return MakeVerifiedPatch(LoadProject(projectFile), threads, progress, packedWithLzma);
}

ProjectPatch MakeVerifiedPatch(Project project, unsigned threads, const PipelineProgress& progress,
                               bool packedWithLzma) {
  // The onFileDone lambda captures result by reference, so decisions are appended in the order
  // MakePatch reports the files, before the caller's own fileDone is called.
  ProjectPatch result{std::move(project), {}, {}};
  MakeOptions make;
  make.packedWithLzma = packedWithLzma;
  make.threads = threads;
  make.encoder.threads = threads;
  make.onFileDone = [&](const FileDone& done) {
    result.decisions.push_back({done.relative, done.decision});
    if (progress.fileDone) progress.fileDone(done);
  };
  result.made = MakePatch(result.project, make);
  // Refused before the costly verification: no installer could carry it.
  const std::string tooLarge =
      InstallerLimitFault({result.made.bytes.size(), 0, result.made.summary.largestFileBytes});
  if (!tooLarge.empty()) throw std::runtime_error(tooLarge);
  // The warning is added to the summary before the warnings are reported, so it also stays in the
  // returned result.
  if (ProductLocatorTexts(result.made.patch.entries).empty())
    result.made.summary.warnings.push_back(kNoProductLocatorWarning);
  if (progress.warning)
    for (const std::string& warning : result.made.summary.warnings) progress.warning(warning);
  Report(progress.step, "verifying the patch against every folder");
  // Verification comes last: when it fails it throws, and no ProjectPatch is returned.
  CheckAgainstFolders(result.project, result.made.bytes, threads);
  return result;
}

BuiltInstaller BuildInstaller(const ProjectPatch& made, const InstallerOptions& options,
                              const PipelineProgress& progress) {
  BuiltInstaller built;
  const PackSettings& settings = made.project.pack;
  std::vector<PackFile> programs;
  // Each program is read whole and stored under its file name alone; runs keeps those names in
  // [pack] order.
  for (const auto& program : settings.run) {
    programs.push_back({program.filename().u8string(), ReadFileBytes(program.u8string())});
    built.runs.push_back(programs.back().name);
  }
  built.switches = SwitchText(settings.silent, settings.killParent);
  // The switch text is checked before any compression work begins.
  CheckSwitchText(built.switches);

  CompressionOptions compression = options.compression;
  // Only the real installer's payload reports chunk progress.
  if (progress.chunkDone) compression.onChunkDone = progress.chunkDone;
  std::vector<PackEntry> entries{{kPatchEntryName, &made.made.bytes}};
  // The entries point into the contents held by programs, which is not resized after this point.
  for (const PackFile& program : programs) entries.push_back({program.name, &program.content});
  Bytes payload = BuildPayloadFrom(entries, compression);
  built.payloadBytes = payload.size();
  // Repeats MakeVerifiedPatch's check, now with the compressed payload size known.
  const std::string tooLarge = InstallerLimitFault(
      {made.made.bytes.size(), built.payloadBytes, made.made.summary.largestFileBytes});
  if (!tooLarge.empty()) throw std::runtime_error(tooLarge);

  std::vector<std::string> warnings;
  built.program = PackInstaller(options.stub, std::move(payload), built.switches, warnings);
  built.installerBytes = built.program.size();
  // Packing warnings are reported only after PackInstaller has returned.
  if (progress.warning)
    for (const std::string& warning : warnings) progress.warning(warning);
  // Passes options.compression, not the copy that carries chunkDone.
  built.alone = PackAloneInstallers(made, options.stub, programs, built.switches, options.compression,
                                    progress);
  return built;
}

void CheckWrittenPatch(const std::string& path, const Bytes& patch) {
  if (!FileHolds(path, patch))
    throw std::runtime_error(path + ": the patch read back is not the one verified");
}

void CheckWrittenInstaller(const std::string& path, const Bytes& patch) {
  // Reads the whole installer and splits its payload into entries; any entry named kPatchEntryName
  // that inflates to the verified bytes is accepted.
  const InstallerContents contents = ReadInstaller(ReadFileBytes(path));
  const ByteView payload{contents.payload.data(), uint32_t(contents.payload.size())};
  for (const ContainerEntry& entry : ParsePayload(payload))
    if (entry.name == kPatchEntryName && InflatesTo(entry.data, ByteView{patch.data(), uint32_t(patch.size())}))
      return;
  // Reached when no entry of that name decodes to patch, including when the payload has no such
  // entry.
  throw std::runtime_error(path + ": the patch read back is not the one verified");
}
