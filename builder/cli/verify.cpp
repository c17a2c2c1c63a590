// selfpatch verify: a dry run of a patch over old installations.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "builder/cli/command.h"
#include "builder/cli/cli_app.h"
#include "builder/installer_limits.h"
#include "builder/cli/tool_json.h"
#include "builder/pack_files.h"
#include "builder/pack_inspect.h"
#include "builder/printable.h"
#include "builder/verify.h"

namespace {

using nlohmann::json;

const char kDescription[] =
    "Checks that a patch brings every old installation to the new version,\n"
    "without touching them. It runs the installer's own walk of the records over\n"
    "a copy in memory of each installation (each --from): for each file it\n"
    "decides as the installer does which record applies to the copy (chains\n"
    "included), or that the file is already new, is created, is missing, or of\n"
    "a version the patch does not know; it applies the records with the\n"
    "installer's own decoder and checks every CRC, for the family of Windows\n"
    "that --platform names, and says which exit code the installer ends with.\n"
    "The run is silent unless --window asks for a run with its window, whose\n"
    "questions get --answers in order (then no).\n"
    "PATCH may be a patch file or a packed installer (its patch entry is used).\n"
    "Exit code 0 only when every file ends new (or is passed over as the patch\n"
    "allows) and the installer would end with 0; 1 when not; 2 for a damaged\n"
    "patch or unreadable input.";

const char kJsonFooter[] =
    "JSON (--json): {\"patch\", \"platform\": \"nt\" or \"9x\", \"ok\", \"rows\": [{\"old_folder\", \"name\",\n"
    "\"action\", \"expected_crc\", \"result_crc\", \"ok\", \"detail\"}], \"installations\": [{\"folders\",\n"
    "\"exit_code\", \"messages\": [{\"text\", \"answer\"}], and with --end-state \"files\": one\nlist per folder of"
    " {\"path\", \"crc\", \"size\"}}], \"tool\": {\"name\", \"release\", \"commit\"} (this build of\nselfpatch)}.";

// Builds the layout described by kJsonFooter; the "files" key of an installation appears only when
// its verdict carries an end state, that is with --end-state.
json ReportJson(const std::string& path, const VerifyReport& report) {
  json rows = json::array();
  for (const VerifyRow& row : report.rows) {
    rows.push_back({{"old_folder", row.oldFolder}, {"name", row.name}, {"action", row.action},
                    {"expected_crc", row.expectedCrc}, {"result_crc", row.resultCrc}, {"ok", row.ok},
                    {"detail", row.detail}});
  }
  json installations = json::array();
  for (const InstallationVerdict& verdict : report.installations) {
    json folders = json::array();
    // Paths are converted to UTF-8 so the JSON library can store them as strings.
    for (const std::filesystem::path& folder : verdict.folders) folders.push_back(folder.u8string());
    json messages = json::array();
    for (const ShownBox& box : verdict.messages)
      messages.push_back({{"text", box.text}, {"answer", box.answer}});
    json item = {{"folders", folders}, {"exit_code", verdict.exitCode}, {"messages", messages}};
    if (!verdict.endState.empty()) {
      json files = json::array();
      for (const std::vector<EndFile>& folder : verdict.endState) {
        json list = json::array();
        for (const EndFile& file : folder)
          list.push_back({{"path", file.path}, {"crc", file.crc}, {"size", file.size}});
        files.push_back(list);
      }
      item["files"] = files;
    }
    installations.push_back(item);
  }
  return {{"patch", path},
          {"platform", FamilyName(report.family)},
          {"ok", report.ok},
          {"rows", rows},
          {"installations", installations},
          {"tool", ToolVersionJson(ThisToolVersion())}};
}

// "A;B": the folders of one installation, in the order the installer searches them.
Installation InstallationOf(const std::string& text) {
  Installation folders;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(';', start);
    // On the last piece `end` is npos, and substr with npos takes the rest of the string.
    const std::string folder = text.substr(start, end == std::string::npos ? end : end - start);
    if (!folder.empty()) folders.push_back(std::filesystem::u8path(folder));
    if (end == std::string::npos) return folders;
    start = end + 1;
  }
}

int RunVerify(int argc, char** argv) {
  CommandApp app(kDescription, "selfpatch verify");
  app.footer(kJsonFooter);
  std::string path;
  std::vector<std::string> folders;
  bool asJson = false;
  int codePage = 0;
  std::string platform = "nt";
  app.add_option("patch", path, "A patch file (.dif) or a packed installer (.exe)")
      ->required()
      ->check(ExistingFile());
  bool window = false;
  bool endState = false;
  std::vector<std::string> answers;
  app.add_option("--from", folders,
                 "An old installation's folder (repeat for each old version); several folders\n"
                 "of one installation, in the order the installer searches them, joined by ';'")
      ->required();
  app.add_flag("--window", window, "Check a run with its window instead of a silent one");
  // The comma delimiter makes "--answers yes,no" two answers; each is checked against the three
  // allowed words.
  app.add_option("--answers", answers,
                 "With --window: the answers to its questions in order (yes, no, cancel)")
      ->delimiter(',')
      ->check(CLI::IsMember({"yes", "no", "cancel"}));
  app.add_flag("--end-state", endState, "With --json: list every file each installation ends with");
  app.add_flag("--json", asJson, "Print JSON for scripts");
  app.add_option("--codepage", codePage, "Code page of the record names (0: take the bytes as they are)")
      ->capture_default_str();
  app.add_option("--platform", platform,
                 "The family of Windows whose run is checked: nt, or 9x (records for the other\n"
                 "family only are passed over as the installer passes them over there)")
      ->check(CLI::IsMember({"nt", "9x"}))
      ->capture_default_str();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error);
  }
  try {
    // A packed installer yields its patch entry, as the description says; the same code page is
    // also handed to the verifier.
    const Bytes patch = PatchOfFile(ReadFileBytes(path), codePage);
    // A non-empty fault text is thrown, so the command ends with exit code 2 through the catch
    // below.
    if (const std::string fault = FileSizeFault(path, patch.size()); !fault.empty())
      throw VerifyError(fault);
    std::vector<Installation> installations;
    for (const std::string& folder : folders) installations.push_back(InstallationOf(folder));
    VerifyOptions options;
    options.codepage = codePage;
    // Any platform other than "9x" means NT; the parser admits only "nt" and "9x".
    options.family = platform == "9x" ? WindowsFamily::Win9x : WindowsFamily::Nt;
    options.window = window;
    options.answers = answers;
    options.endState = endState;
    const VerifyReport report =
        VerifyPatch(ByteView{patch.data(), uint32_t(patch.size())}, installations, options);
    if (asJson)
      std::cout << ReportJson(path, report).dump(2, ' ', false, json::error_handler_t::replace) << "\n";
    else
      PrintVerifyReport(std::cout, report);
    // 1 covers every failed row or a non-zero installer exit, while 2 is kept for exceptions
    // (damaged patch, unreadable input), as the description states.
    return report.ok ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "selfpatch verify: %s\n", Printable(error.what()).c_str());
    return 2;
  }
}

const CommandRegistration registration({"verify", "check a patch against old installations", RunVerify});

}  // namespace
