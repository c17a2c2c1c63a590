// selfpatch build PROJECT.toml -o update.exe: the patch of a project packed into
// the installer with the project's [pack] settings, checked before and after.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "builder/cli/command.h"
#include "builder/cli/cli_app.h"
#include "builder/cli/project_command.h"
#include "builder/cli/tool_json.h"
#include "builder/host.h"
#include "builder/pack.h"
#include "builder/pack_files.h"
#include "builder/pack_stub.h"

namespace {

// The description shown in the command's help, above the options.
const char kDescription[] =
    "Makes the patch of a project file as `selfpatch make` does, then packs it\n"
    "into the installer program with the follow-up programs and switches of the\n"
    "project's [pack] section, as `selfpatch pack` does. The patch is verified\n"
    "against every old folder and the new folder before packing, and read back\n"
    "from the written installer and compared with the one verified.";

const char kFooter[] =
    "Example:\n"
    "  selfpatch build product.toml -o update.exe";

// The fields are filled by the options of RunBuild. The initial values are the defaults that
// capture_default_str shows in the help.
struct BuildArguments {
  std::string project, output, stub;
  // Taken from a default CompressionOptions, so the option's default follows the library's.
  int zopfliIterations = CompressionOptions().zopfliIterations;
  std::string compression = "lzma";
  RunOptions run;
};

// The order matters. The patch is made and verified first, then packed into the installer. The
// installer is written, its buffer is freed, and the file is read back and checked. Only then are
// the results reported.
int Build(const BuildArguments& arguments) {
  ProgressLine progress(!arguments.run.quiet && ErrorStreamIsTerminal());
  // Any value other than "zlib" means LZMA where smaller. The IsMember check in RunBuild lets only
  // "lzma" and "zlib" reach here.
  const EntryCoding coding =
      arguments.compression == "zlib" ? EntryCoding::kZlib : EntryCoding::kLzmaWhenSmaller;
  // Stays empty when the built-in stub is used. Otherwise the stub file joins the command's
  // inputs, both for making the patch and for writing the installer.
  std::vector<std::filesystem::path> stub;
  if (!arguments.stub.empty()) stub.push_back(std::filesystem::u8path(arguments.stub));
  // The last argument is true unless zlib alone was chosen, so the patch is made knowing whether
  // LZMA coding will pack it.
  const ProjectPatch made = MakeVerifiedPatchFor(arguments.project, "build", arguments.run, progress,
                                                 arguments.output, stub, coding != EntryCoding::kZlib);
  InstallerOptions options;
  options.stub = LoadStub(arguments.stub);
  options.compression.zopfliIterations = arguments.zopfliIterations;
  options.compression.coding = coding;
  options.compression.threads = arguments.run.threads;
  PipelineProgress shown = ProgressOnTheCommandLine("build", progress);
  // Progress in bytes is the chunk count times kDeflateChunkSize: 3 of 10 chunks shows
  // 3*kDeflateChunkSize of 10*kDeflateChunkSize bytes. These figures are scaled counts, not
  // measured sizes.
  shown.chunkDone = [&](size_t done, size_t total) {
    progress.Show("compressing (chunks)", done, total, uint64_t(done) * kDeflateChunkSize,
                  uint64_t(total) * kDeflateChunkSize);
  };
  BuiltInstaller built = BuildInstaller(made, options, shown);
  progress.Clear();
  WriteFileReplacing(arguments.output, built.program, true, CommandInputs(made.project, stub));
  // The size must be read before the swap below empties the program.
  const size_t installerBytes = built.program.size();
  const size_t payloadBytes = built.payloadBytes;
  // A reference into built stays valid, because only built.program is released.
  const std::string& switches = built.switches;
  // Swapping with an empty Bytes frees the installer's memory before CheckWrittenInstaller reads
  // the written file back.
  Bytes().swap(built.program);
  CheckWrittenInstaller(arguments.output, made.made.bytes);
  // With --json the summary is printed as JSON and the text report below is skipped.
  if (arguments.run.json) {
    nlohmann::json summary = PatchSummaryJson(made, arguments.run.verbose, &built);
    summary["installer"] = {{"path", arguments.output}, {"bytes", installerBytes}, {"payload_bytes", payloadBytes},
                            {"switches", switches}};
    summary["tool"] = ToolVersionJson(ThisToolVersion());
    std::printf("%s\n", summary.dump(2).c_str());
    return 0;
  }
  std::printf("%s: %zu bytes, payload %zu bytes", arguments.output.c_str(), installerBytes, payloadBytes);
  if (!switches.empty()) std::printf(", switches \"%s\"", switches.c_str());
  for (const std::string& program : built.runs) std::printf(", runs %s", program.c_str());
  std::printf("\n");
  // The text report ends with the same patch summary, given the built installer for its details.
  PrintPatchSummary(made, &built);
  return 0;
}

// Parse errors and --help go through app.exit, which prints and picks the exit code. Failures in
// Build print one line and give exit code 1.
int RunBuild(int argc, char** argv) {
  CommandApp app(kDescription, "selfpatch build");
  app.footer(kFooter);
  BuildArguments arguments;
  app.add_option("project", arguments.project, "The project file (.toml)")
      ->required()
      ->check(ExistingFile());
  app.add_option("-o,--output", arguments.output, "The installer to write (.exe)")->required();
  app.add_option("--stub", arguments.stub,
                 "Installer program to pack into (default: the one built into this tool)")
      ->check(ExistingFile());
  app.add_option("--zopfli-iterations", arguments.zopfliIterations,
                 "Iterations of the zopfli encoder tried besides zlib -9; 0 for zlib alone")
      ->capture_default_str()
      ->check(CLI::Range(0, 1000));
  app.add_option("--compression", arguments.compression,
                 "lzma: each entry coded with LZMA, or zlib where that is smaller; zlib: zlib "
                 "streams only")
      ->capture_default_str()
      ->check(CLI::IsMember({"lzma", "zlib"}));
  AddRunOptions(app, arguments.run);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error);
  }
  try {
    return Build(arguments);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "selfpatch build: %s\n", error.what());
    return 1;
  }
}

// Registers "build" during static initialization of this file.
const CommandRegistration registration(
    {"build", "make a project's patch and pack it into an installer", RunBuild});

}  // namespace
