// What `selfpatch make` and `selfpatch build` share: loading the project,
// making the patch, checking it against every old folder and the new one,
// progress, and the summary.
#pragma once

#include <CLI/CLI.hpp>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "builder/cli/progress.h"
#include "builder/project_patch.h"

struct RunOptions {
  unsigned threads = 0;  // for every step that runs side by side; 0: one per processor
  bool quiet = false;    // no progress
  bool verbose = false;  // each file's decision, the files only old versions hold
  bool json = false;     // the summary as JSON on stdout
};

// --threads, --quiet, --verbose and --json.
void AddRunOptions(CLI::App& app, RunOptions& options);

// MakeVerifiedPatch (builder/project_patch.h) on the command line: progress on
// `progress`, the warnings to stderr prefixed by `command`, with --verbose (not
// --json) each file's decision to stdout, and the verification's rows to
// stderr when the patch does not pass. Throws as MakeVerifiedPatch does, and
// FileError once the project is read when `output` names a file the command
// reads (the project's, or one of `alsoRead`), before the patch is made.
ProjectPatch MakeVerifiedPatchFor(const std::string& projectFile, const char* command,
                                  const RunOptions& options, ProgressLine& progress, const std::string& output,
                                  const std::vector<std::filesystem::path>& alsoRead = {},
                                  bool packedWithLzma = true);

// What the command reads: the project's files and folders, and `alsoRead`.
std::vector<std::filesystem::path> CommandInputs(const Project& project,
                                                 const std::vector<std::filesystem::path>& alsoRead = {});

// The pipeline's steps on `progress` and its warnings to stderr, prefixed by
// `command`.
PipelineProgress ProgressOnTheCommandLine(const char* command, ProgressLine& progress);

// The records, sizes, chains, what each old version uses, and warnings of
// `made` in a few lines; with `built`, what each old version's users download
// and what an installer for that version alone would weigh.
void PrintPatchSummary(const ProjectPatch& made, const BuiltInstaller* built = nullptr);

// The same as JSON, with each file's decision when `withFiles`.
nlohmann::json PatchSummaryJson(const ProjectPatch& made, bool withFiles,
                                const BuiltInstaller* built = nullptr);
