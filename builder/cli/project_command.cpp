/*
 * Command-line glue for the commands that make a project's patch. It adds their shared options,
 * wraps MakeVerifiedPatch with progress, verbose per-file lines and a readable refusal, and
 * renders the resulting ProjectPatch as text or JSON. A single ProgressLine is shared by every
 * callback: each one clears it before printing, so output lines and the progress redraw do not
 * interleave. Callers run MakeVerifiedPatchFor first, then pass its result to PrintPatchSummary or
 * PatchSummaryJson, optionally with a BuiltInstaller for download figures.
 */
#include "builder/cli/project_command.h"

#include <cstdio>
#include <stdexcept>
#include <utility>

#include "builder/pack_files.h"

namespace {

// Formats with one decimal, for example 250 of 1000 gives "25.0%". A zero `whole` gives "0.0%"
// instead of dividing by zero, and snprintf truncates rather than overflowing the 16-byte buffer.
std::string Percent(uint64_t part, uint64_t whole) {
  char text[16];
  std::snprintf(text, sizeof text, "%.1f%%", whole ? 100.0 * double(part) / double(whole) : 0.0);
  return text;
}

// What each old version's users download, and what an installer for that
// version alone would weigh: the figures to decide on one installer per version.
void PrintDownloads(const ProjectPatch& made, const BuiltInstaller& built) {
  const std::vector<VersionUse>& versions = made.made.summary.versions;
  if (versions.empty()) return;
  // Both of each version's figures are shown as percentages of this combined installer's size, so
  // a value under 100% is what a per-version installer would save its users.
  const uint64_t download = built.installerBytes;
  std::printf("per old version: its users download this installer, %llu bytes; an installer for that "
              "version alone would weigh (compressed) with the full-content fallbacks, and without\n",
              (unsigned long long)download);
  // Bounded by both lists, so if their lengths differ only the versions present in both are
  // printed.
  for (size_t i = 0; i < versions.size() && i < built.alone.size(); ++i)
    std::printf("  %s: alone %llu bytes (%s), %llu without fallbacks (%s); %zu files use %llu bytes of the "
                "patch before compression\n",
                versions[i].folder.c_str(), (unsigned long long)built.alone[i].withFallbacks,
                Percent(built.alone[i].withFallbacks, download).c_str(),
                (unsigned long long)built.alone[i].withoutFallbacks,
                Percent(built.alone[i].withoutFallbacks, download).c_str(), versions[i].files,
                (unsigned long long)versions[i].recordBytes);
}

}  // namespace

void AddRunOptions(CLI::App& app, RunOptions& options) {
  // The range starts at 1, so the default 0 (one thread per processor) can only be had by omitting
  // the option.
  app.add_option("--threads", options.threads,
                 "Threads for encoding (files side by side, and within a large file), verifying and "
                 "compressing (default: one per processor)")
      ->check(CLI::Range(1, 256));
  app.add_flag("-q,--quiet", options.quiet, "No progress on standard error");
  app.add_flag("-v,--verbose", options.verbose, "List each file's records (or that it is unchanged), and the files only old versions hold");
  app.add_flag("--json", options.json, "The summary as JSON on standard output");
}

PipelineProgress ProgressOnTheCommandLine(const char* command, ProgressLine& progress) {
  PipelineProgress shown;
  // The lambdas hold `progress` by reference and `command` by pointer, so the returned callbacks
  // must not outlive either.
  shown.step = [&progress](const char* step) { progress.Show(step); };
  shown.warning = [command, &progress](const std::string& warning) {
    // The progress line is cleared first, so the warning starts on a line of its own instead of
    // after the partial progress text.
    progress.Clear();
    std::fprintf(stderr, "selfpatch %s: warning: %s\n", command, warning.c_str());
  };
  return shown;
}

std::vector<std::filesystem::path> CommandInputs(const Project& project,
                                                 const std::vector<std::filesystem::path>& alsoRead) {
  // The project's inputs come first, followed by the extra files the command reads.
  std::vector<std::filesystem::path> inputs = ProjectInputs(project);
  inputs.insert(inputs.end(), alsoRead.begin(), alsoRead.end());
  return inputs;
}

ProjectPatch MakeVerifiedPatchFor(const std::string& projectFile, const char* command,
                                  const RunOptions& options, ProgressLine& progress, const std::string& output,
                                  const std::vector<std::filesystem::path>& alsoRead, bool packedWithLzma) {
  // The project is loaded first because its files and folders are what the output must not
  // overwrite; the refusal comes before the long work of making the patch.
  Project project = LoadProject(std::filesystem::u8path(projectFile));
  RefuseOutputOverInput(output, CommandInputs(project, alsoRead));
  PipelineProgress shown = ProgressOnTheCommandLine(command, progress);
  shown.fileDone = [&](const FileDone& done) {
    // Per-file lines are skipped under --json, which owns stdout; the flush puts each line out
    // before the next progress redraw on stderr.
    if (options.verbose && !options.json) {
      progress.Clear();
      std::printf("  %s: %s\n", done.relative.c_str(), done.decision.c_str());
      std::fflush(stdout);
    }
    // Progress advances for every file whether or not the line above was printed.
    progress.Show("making the patch", done.filesDone, done.filesTotal, done.bytesDone, done.bytesTotal);
  };
  try {
    // `project` is moved from here; later code reads the project through `made.project`.
    ProjectPatch made = MakeVerifiedPatch(std::move(project), options.threads, shown, packedWithLzma);
    progress.Clear();
    if (options.verbose && !options.json && !made.made.summary.droppedFiles.empty()) {
      std::printf("only in old versions:\n");
      for (const std::string& dropped : made.made.summary.droppedFiles)
        std::printf("  %s\n", dropped.c_str());
    }
    return made;
  } catch (const PatchNotVerified& refused) {
    progress.Clear();
    std::fprintf(stderr, "selfpatch %s: the patch does not bring every folder to the new version:\n%s",
                 command, refused.report.c_str());
    throw std::runtime_error("verification failed; nothing written");
  }
}

void PrintPatchSummary(const ProjectPatch& made, const BuiltInstaller* built) {
  const MakeSummary& s = made.made.summary;
  std::printf("patch: %llu bytes for %zu files of %llu bytes (%zu with records, %zu unchanged)\n",
              (unsigned long long)s.patchBytes, s.files, (unsigned long long)s.newBytes, s.groups,
              s.unchangedFiles);
  std::printf("records: %zu delta, %zu chained, %zu full", s.deltaRecords, s.chainRecords,
              s.fullRecords);
  // The optional clauses appear only when their counts are non-zero, which keeps the usual summary
  // short.
  if (s.sharedCopies) std::printf("; %zu old copies share a record", s.sharedCopies);
  if (s.droppedDeltas) std::printf("; %zu deltas not smaller than the full content left out",
                                   s.droppedDeltas);
  if (s.removedFiles || s.keptFiles)
    std::printf("\nfiles only old versions hold: %zu removed (%zu removal records), %zu kept",
                s.removedFiles, s.removalRecords, s.keptFiles);
  std::printf("\nverified: %zu old folder(s) and the new folder come out as version %s\n",
              made.project.oldFolders.size(), made.project.toVersion.c_str());
  // With installer sizes, the download figures replace the section built from the patch's
  // uncompressed record bytes.
  if (built) {
    PrintDownloads(made, *built);
  } else if (!s.versions.empty()) {
    std::printf("per old version (bytes of the patch before compression; `selfpatch build` gives what "
                "its users download): the records its files use, and a patch for it alone with and "
                "without the full-content fallbacks\n");
    for (const VersionUse& version : s.versions)
      std::printf("  %s: %zu files, %llu bytes (%s of the patch); alone %llu bytes, %llu without fallbacks\n",
                  version.folder.c_str(), version.files, (unsigned long long)version.recordBytes,
                  Percent(version.recordBytes, s.patchBytes).c_str(), (unsigned long long)version.aloneBytes,
                  (unsigned long long)version.aloneWithoutFallbacksBytes);
  }
  if (!s.warnings.empty()) std::printf("warnings: %zu (see above)\n", s.warnings.size());
}

// Mirrors PrintPatchSummary's figures under snake_case keys, so scripts read the same numbers as
// the text summary.
nlohmann::json PatchSummaryJson(const ProjectPatch& made, bool withFiles, const BuiltInstaller* built) {
  const MakeSummary& s = made.made.summary;
  nlohmann::json versions = nlohmann::json::array();
  for (size_t i = 0; i < s.versions.size(); ++i) {
    const VersionUse& version = s.versions[i];
    nlohmann::json item = {{"folder", version.folder},
                           {"files", version.files},
                           {"record_bytes", version.recordBytes},
                           {"alone_bytes", version.aloneBytes},
                           {"alone_without_fallbacks_bytes", version.aloneWithoutFallbacksBytes}};
    // The installer fields are added only for versions that have a matching entry in
    // `built->alone`.
    if (built && i < built->alone.size()) {
      item["alone_installer_bytes"] = built->alone[i].withFallbacks;
      item["alone_installer_without_fallbacks_bytes"] = built->alone[i].withoutFallbacks;
    }
    versions.push_back(item);
  }
  nlohmann::json summary = {
      {"patch_bytes", s.patchBytes},
      {"files", s.files},
      {"new_bytes", s.newBytes},
      {"files_with_records", s.groups},
      {"unchanged_files", s.unchangedFiles},
      {"records", {{"delta", s.deltaRecords}, {"chained", s.chainRecords}, {"full", s.fullRecords}}},
      {"shared_copies", s.sharedCopies},
      {"dropped_deltas", s.droppedDeltas},
      {"files_only_in_old_versions", {{"removed", s.removedFiles}, {"removal_records", s.removalRecords}, {"kept", s.keptFiles}}},
      {"versions", versions},
      {"warnings", s.warnings},
      {"dropped_files", s.droppedFiles},
  };
  // make passes --verbose here, so the per-file list appears in the JSON only when the text mode
  // would print it too.
  if (withFiles) {
    nlohmann::json files = nlohmann::json::array();
    for (const FileDecision& file : made.decisions)
      files.push_back({{"path", file.relative}, {"decision", file.decision}});
    summary["files_decided"] = files;
  }
  return summary;
}
