// The tool's pipeline from a project file to what an author ships: the patch,
// made and then verified against every old folder and the new one (with the
// installer's own walk), and the installer that carries it with the project's
// follow-up programs and switches, each read back once written. The commands
// `make` and `build` are its adapters to the command line; tests drive it
// directly. Faults throw std::runtime_error (PatchNotVerified for a patch that
// does not bring every folder to the new version); nothing is written then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "builder/bytes.h"
#include "builder/entry_compression.h"
#include "builder/make_patch.h"
#include "builder/project.h"

struct FileDecision {
  std::string relative, decision;
};

struct ProjectPatch {
  Project project;
  MadePatch made;
  std::vector<FileDecision> decisions;  // in the order of the patch's groups
};

// What the pipeline reports while it works, each call on the calling thread.
struct PipelineProgress {
  std::function<void(const FileDone& done)> fileDone;  // a file of the patch made
  std::function<void(const char* step)> step;          // a step without counts begins
  std::function<void(size_t done, size_t total)> chunkDone;  // a chunk of the payload compressed
  std::function<void(const std::string& warning)> warning;
};

// A patch that would not bring every folder to the new version: the rows of
// the verification, as `selfpatch verify` prints them.
class PatchNotVerified : public std::runtime_error {
 public:
  explicit PatchNotVerified(std::string verificationReport);
  const std::string report;
};

// Loads the project and makes its patch on up to `threads` threads (0: one
// per processor), refuses a patch that no installer could carry, then
// verifies it: each old folder and the new folder must come out as the new
// version, for each family of Windows whose run differs. `packedWithLzma`:
// see MakeOptions.
ProjectPatch MakeVerifiedPatch(const std::filesystem::path& projectFile, unsigned threads,
                               const PipelineProgress& progress = {}, bool packedWithLzma = true);
// The same for a project already loaded.
ProjectPatch MakeVerifiedPatch(Project project, unsigned threads, const PipelineProgress& progress = {},
                               bool packedWithLzma = true);

// The payload's name for the patch.
constexpr const char* kPatchEntryName = "update.dif";

struct InstallerOptions {
  Bytes stub;  // the installer program to pack into
  CompressionOptions compression;
};

// The bytes of an installer for one old version alone, packed as the real one.
struct AloneInstaller {
  uint64_t withFallbacks = 0;     // its records and the full contents as fallbacks
  uint64_t withoutFallbacks = 0;  // full contents only where its copies need them
};

struct BuiltInstaller {
  Bytes program;                   // the installer, ready to write
  size_t installerBytes = 0;       // the program's size, what each user downloads
  size_t payloadBytes = 0;
  std::string switches;            // preset in the header switch area
  std::vector<std::string> runs;   // the follow-up programs, by their names
  std::vector<AloneInstaller> alone;  // per old folder, oldest first
};

// Packs the verified patch with the project's [pack] programs and switches;
// refuses an installer beyond the limits of a 32-bit program. Then packs, for
// the figures only, an installer per old version alone (AlonePatch), with and
// without the full-content fallbacks.
BuiltInstaller BuildInstaller(const ProjectPatch& made, const InstallerOptions& options,
                              const PipelineProgress& progress = {});

// The file written at `path` must hold the patch that was verified: the patch
// itself, or an installer whose patch entry decodes to it. Read in steps.
void CheckWrittenPatch(const std::string& path, const Bytes& patch);
void CheckWrittenInstaller(const std::string& path, const Bytes& patch);
