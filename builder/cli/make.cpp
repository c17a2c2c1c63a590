// selfpatch make PROJECT.toml -o update.dif: the patch of a project, checked
// against every old folder before it is written.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <string>

#include "builder/cli/command.h"
#include "builder/cli/cli_app.h"
#include "builder/cli/project_command.h"
#include "builder/cli/tool_json.h"
#include "builder/host.h"
#include "builder/pack_files.h"

namespace {

const char kDescription[] =
    "Makes the patch of a project file (TOML; see docs/project-file.md): for each\n"
    "file of the new folder, a delta from each old version that differs (or a\n"
    "chain of deltas through the later old versions when that is smaller) and the\n"
    "full content as the fallback. Before writing, the patch is applied in memory\n"
    "to every old folder and to the new folder; any file that would not come out\n"
    "as the new version fails the command and nothing is written.";

const char kFooter[] =
    "Examples:\n"
    "  selfpatch make product.toml -o update.dif\n"
    "  selfpatch build product.toml -o update.exe   (make, then pack with [pack])";

// Parses the options, makes and verifies the patch, writes it, and prints a summary; returns 0 on
// success and 1 on any error after parsing.
int RunMake(int argc, char** argv) {
  CommandApp app(kDescription, "selfpatch make");
  app.footer(kFooter);
  std::string project, output;
  RunOptions run;
  app.add_option("project", project, "The project file (.toml)")->required()->check(ExistingFile());
  app.add_option("-o,--output", output, "The patch file to write (.dif)")->required();
  AddRunOptions(app, run);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11's exit prints the parse error or the requested help and returns the matching code (0
    // for --help).
    return app.exit(error);
  }
  try {
    // The progress line is shown only when not quiet and stderr is a terminal, so redirected
    // output gets no progress redraws.
    ProgressLine progress(!run.quiet && ErrorStreamIsTerminal());
    // Passing `output` lets the project load refuse an output that names one of the project's
    // inputs before the lengthy making starts.
    const ProjectPatch made = MakeVerifiedPatchFor(project, "make", run, progress, output);
    // The same project inputs go to the write, which receives the verified bytes.
    WriteFileReplacing(output, made.made.bytes, false, CommandInputs(made.project));
    CheckWrittenPatch(output, made.made.bytes);
    // With --json the text summary is not printed; `output` and the tool's build are added to the
    // summary the make step gives.
    if (run.json) {
      nlohmann::json summary = PatchSummaryJson(made, run.verbose);
      summary["output"] = output;
      summary["tool"] = ToolVersionJson(ThisToolVersion());
      std::printf("%s\n", summary.dump(2).c_str());
      return 0;
    }
    std::printf("%s: ", output.c_str());
    PrintPatchSummary(made);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "selfpatch make: %s\n", error.what());
    return 1;
  }
}

const CommandRegistration registration({"make", "make the patch of a project file (TOML)", RunMake});

}  // namespace
