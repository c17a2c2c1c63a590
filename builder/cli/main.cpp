// selfpatch: builds, packs, inspects and verifies update installers.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "builder/cli/command.h"
#include "builder/host.h"
#include "builder/tool_version.h"

namespace {

// A function-local static is built on first use, so a command that registers from another file's
// static initialiser finds the vector already constructed, whatever order the linker runs those
// initialisers in.
std::vector<Command>& Commands() {
  static std::vector<Command> commands;
  return commands;
}

// By name: the order in which the commands registered follows the linker's
// order of static initialisation, which differs between systems.
std::vector<Command> CommandsByName() {
  // Sorts a copy, so the registry keeps registration order; main dispatches by walking that
  // unsorted registry.
  std::vector<Command> commands = Commands();
  std::sort(commands.begin(), commands.end(),
            [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
  return commands;
}

void PrintUsage(FILE* out) {
  std::fprintf(out, "usage: selfpatch COMMAND [OPTIONS]\n       selfpatch --version\n\ncommands:\n");
  for (const Command& command : CommandsByName())
    std::fprintf(out, "  %-10s %s\n", command.name, command.summary);
  std::fprintf(out, "\nRun 'selfpatch COMMAND --help' for a command's options.\n");
}

}  // namespace

// Duplicate names are not checked; main runs the first registered command whose name matches.
void RegisterCommand(const Command& command) { Commands().push_back(command); }

int main(int systemArgc, char** systemArgv) {
  PrepareConsole();
  // The arguments are rebuilt as UTF-8 strings, and argv points into `arguments`, which lives
  // until main returns; the trailing null keeps the usual argv convention.
  std::vector<std::string> arguments = Utf8Arguments(systemArgc, systemArgv);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  const int argc = int(arguments.size());
  char** argv = pointers.data();
  // With no command name, usage goes to stderr with exit code 2, as for an unknown command.
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") ||
      !std::strcmp(argv[1], "help")) {
    PrintUsage(stdout);
    return 0;
  }
  if (!std::strcmp(argv[1], "--version")) {
    std::printf("%s\n", DescribeToolVersion(ThisToolVersion()).c_str());
    return 0;
  }
  // Shifting by one makes the command's name its argv[0], as its own parser expects, and argc
  // shrinks to match.
  for (const Command& command : Commands())
    if (!std::strcmp(argv[1], command.name)) return command.run(argc - 1, argv + 1);
  std::fprintf(stderr, "selfpatch: unknown command '%s'\n", argv[1]);
  PrintUsage(stderr);
  return 2;
}
