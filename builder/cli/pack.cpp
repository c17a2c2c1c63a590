// selfpatch pack: writes the payload (a patch and the programs to run after it)
// into the installer program and presets its switches.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "builder/cli/command.h"
#include "builder/cli/cli_app.h"
#include "builder/installer_limits.h"
#include "builder/pack.h"
#include "builder/pack_files.h"
#include "builder/pack_stub.h"

namespace {

const char kDescription[] =
    "Packs a patch and the programs to run after it into an installer program.\n"
    "The payload holds an empty first entry \"arg00\", the patch and each --run\n"
    "program, named by their base names, each compressed with LZMA or as a zlib\n"
    "stream (zlib level 9 or zopfli), whichever is smaller, or as a zlib stream\n"
    "only with --compression zlib. It becomes the program's\n"
    "language-neutral RT_RCDATA resource 100. Switches preset in the program's\n"
    "header (--silent, --kill-parent, --switches) act as if given on its command\n"
    "line. A signature of the installer program is dropped: sign after packing.";

const char kFooter[] =
    "Examples:\n"
    "  selfpatch pack update.dif --run readme.exe -o update.exe\n"
    "  selfpatch pack update.dif --silent --kill-parent -o update-silent.exe\n"
    "  selfpatch pack --raw-payload damaged.bin --switches ' /s' -o test.exe";

// Filled by the options in RunPack and read by Pack. The zopfli default is taken from
// CompressionOptions, so the help's shown default matches what the payload builder would use.
struct PackArguments {
  std::string patch;
  std::string rawPayload;
  std::vector<std::string> programs;
  bool silent = false;
  bool killParent = false;
  std::string switches;
  std::string stub;
  std::string output;
  int zopfliIterations = CompressionOptions().zopfliIterations;
  std::string compression = "lzma";
};

// Every file the command reads.
std::vector<std::filesystem::path> InputsOf(const PackArguments& arguments) {
  // The patch, raw payload and stub are optional, so empty paths are skipped; the list serves both
  // the refusal before packing and the final write.
  std::vector<std::filesystem::path> inputs;
  for (const std::string& path : {arguments.patch, arguments.rawPayload, arguments.stub})
    if (!path.empty()) inputs.push_back(std::filesystem::u8path(path));
  for (const std::string& path : arguments.programs) inputs.push_back(std::filesystem::u8path(path));
  return inputs;
}

Bytes BuildPayloadFromFiles(const PackArguments& arguments) {
  // A raw payload is used as it stands, with no container and no compression; RunPack forbids
  // combining it with a patch or --run.
  if (!arguments.rawPayload.empty()) return ReadFileBytes(arguments.rawPayload);
  std::vector<PackFile> files;
  // Here a patch is always given, because RunPack requires either a patch or --raw-payload.
  // Entries are named by base name: the patch first, then the programs in --run order.
  for (const std::string& path : {arguments.patch}) files.push_back({BaseName(path), ReadFileBytes(path)});
  for (const std::string& path : arguments.programs) files.push_back({BaseName(path), ReadFileBytes(path)});
  CompressionOptions options;
  options.zopfliIterations = arguments.zopfliIterations;
  // Any value other than "zlib" selects LZMA-when-smaller; the parser admits only "lzma" and
  // "zlib".
  options.coding = arguments.compression == "zlib" ? EntryCoding::kZlib : EntryCoding::kLzmaWhenSmaller;
  return BuildPayload(files, options);
}

void PrintSummary(const std::string& output, const Bytes& installer, const Bytes& payload,
                  const std::string& switches) {
  std::printf("%s: %zu bytes, payload %zu bytes", output.c_str(), installer.size(), payload.size());
  if (!switches.empty()) std::printf(", switches \"%s\"", switches.c_str());
  std::printf("\n");
  // The payload is parsed back to list its entries. A raw payload may not parse, and its PackError
  // becomes a note rather than a failure, since the installer has already been written.
  try {
    for (const ContainerEntry& entry : ParsePayload(ByteView{payload.data(), uint32_t(payload.size())}))
      std::printf("  %-24s %10u bytes\n", entry.name.c_str(), entry.data.size);
  } catch (const PackError&) {
    std::printf("  (raw payload, not a valid container)\n");
  }
}

// Returns 0 or throws; RunPack turns exceptions into exit code 1.
int Pack(const PackArguments& arguments) {
  // The output is refused before any input is read or compressed.
  RefuseOutputOverInput(arguments.output, InputsOf(arguments));
  // Explicit --switches win; otherwise the text comes from the two flags. The parser forbids
  // giving both.
  const std::string switches = arguments.switches.empty()
                                   ? SwitchText(arguments.silent, arguments.killParent)
                                   : arguments.switches;
  // The switch text is checked before the costly compression, so an unfit text fails early.
  CheckSwitchText(switches);
  const Bytes payload = BuildPayloadFromFiles(arguments);
  // An empty stub path selects the built-in installer program, which is why `stubName` names it
  // that way for messages.
  Bytes stub = LoadStub(arguments.stub);
  const std::string stubName = arguments.stub.empty() ? "built-in installer program" : arguments.stub;
  std::vector<std::string> warnings;
  Bytes installer;
  try {
    installer = PackInstaller(std::move(stub), payload, switches, warnings);
  } catch (const PeError& error) {
    // A PE failure is rewrapped with the stub's name, so the message says which program could not
    // be packed into.
    throw PackError(stubName + ": " + error.what());
  }
  // Warnings from packing are printed but do not stop the command.
  for (const std::string& warning : warnings)
    std::fprintf(stderr, "selfpatch pack: %s: warning: %s\n", stubName.c_str(), warning.c_str());
  // Packed anyway, so that tests and benchmarks can try what lies beyond the limit.
  if (!arguments.patch.empty()) {
    const std::string tooLarge = InstallerLimitFault(
        {std::filesystem::file_size(std::filesystem::u8path(arguments.patch)), payload.size(), 0});
    if (!tooLarge.empty()) std::fprintf(stderr, "selfpatch pack: warning: %s\n", tooLarge.c_str());
  }
  WriteFileReplacing(arguments.output, installer, true, InputsOf(arguments));
  PrintSummary(arguments.output, installer, payload, switches);
  return 0;
}

int RunPack(int argc, char** argv) {
  CommandApp app(kDescription, "selfpatch pack");
  app.footer(kFooter);
  PackArguments arguments;
  auto* patch = app.add_option("patch", arguments.patch, "The patch file (.dif)")
                    ->check(ExistingFile());
  auto* raw = app.add_option("--raw-payload", arguments.rawPayload,
                             "Use FILE's bytes as the whole payload, as they are (for tests "
                             "of damaged containers)")
                  ->check(ExistingFile());
  auto* run = app.add_option("--run", arguments.programs,
                             "A program to run after the update (repeatable, in order)")
                  ->allow_extra_args(false)
                  ->check(ExistingFile());
  auto* silent = app.add_flag("--silent", arguments.silent, "Preset the switch /s (no questions)");
  auto* kill = app.add_flag("--kill-parent", arguments.killParent,
                            "Preset the switch /k (end the program that starts the installer)");
  auto* switches = app.add_option("--switches", arguments.switches,
                                  "Preset this switch text verbatim; it must begin with a space "
                                  "and fit in 63 characters");
  app.add_option("--stub", arguments.stub,
                 "Installer program to pack into (default: the one built into this tool)")
      ->check(ExistingFile());
  app.add_option("-o,--output", arguments.output, "The installer to write")->required();
  app.add_option("--zopfli-iterations", arguments.zopfliIterations,
                 "Iterations of the zopfli encoder tried besides zlib -9; 0 for zlib alone")
      ->capture_default_str()
      ->check(CLI::Range(0, 1000));
  app.add_option("--compression", arguments.compression,
                 "lzma: each entry coded with LZMA, or zlib where that is smaller; zlib: zlib "
                 "streams only")
      ->capture_default_str()
      ->check(CLI::IsMember({"lzma", "zlib"}));
  // --raw-payload still allows --switches, so a damaged payload can be tested with verbatim
  // switches, as in the footer example.
  raw->excludes(patch)->excludes(run)->excludes(silent)->excludes(kill);
  switches->excludes(silent)->excludes(kill);
  try {
    app.parse(argc, argv);
    // CLI11 cannot express "one of these two", so this check is thrown inside the same try block
    // and is reported through app.exit like any other parse error.
    if (arguments.patch.empty() && arguments.rawPayload.empty())
      throw CLI::RequiredError("a patch file or --raw-payload");
  } catch (const CLI::ParseError& error) {
    return app.exit(error);
  }
  try {
    return Pack(arguments);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "selfpatch pack: %s\n", error.what());
    return 1;
  }
}

const CommandRegistration registration({"pack", "pack a patch and programs into an installer", RunPack});

}  // namespace
