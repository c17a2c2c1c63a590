// selfpatch inspect: describes an installer or a patch and checks its
// structure the way the installer reads it.
#include <CLI/CLI.hpp>
#include "builder/installer_limits.h"
#include "builder/code_page.h"
#include "builder/hex.h"
#include <nlohmann/json.hpp>

#include <cstdio>
#include <exception>
#include <string>

#include "builder/cli/command.h"
#include "builder/cli/cli_app.h"
#include "builder/cli/tool_json.h"
#include "builder/pack.h"
#include "builder/pack_files.h"
#include "builder/pack_inspect.h"
#include "builder/printable.h"
#include "builder/texts.h"
#include "patch/records.h"

namespace {

using nlohmann::json;

// The help description of the command. It also documents the exit code: 0 only for a valid file.
const char kDescription[] =
    "Describes an installer or a patch file and checks its structure as the\n"
    "installer reads it. For an installer: its switches and payload entries\n"
    "(name, compressed and inflated size), then the patch it carries (its second\n"
    "entry). For a patch: every text by key with its role, the texts by which\n"
    "the installer finds the product (keys 3 and 9), and every record\n"
    "(name, flags, old size and CRC, new CRC, kind, body size). Ends with the\n"
    "verdict: \"valid\", or the first fault with its offset. Exit code 0 only\n"
    "when the file is valid.\n"
    "Texts are bytes in the patch's code page, which the patch does not record:\n"
    "--codepage names it (default 932, Shift-JIS; ASCII reads the same in all of\n"
    "them); bytes that do not convert show as \\xNN.";

// Help footer with the layout of the --json output, which the JSON built below follows.
const char kJsonFooter[] =
    "JSON (--json): {\"file\", \"kind\": \"installer\"|\"patch\", \"valid\", \"fault\": null |\n"
    "{\"where\", \"offset\", \"message\"}, \"warnings\": [...], \"tool\": {\"name\", \"release\",\n"
    "\"commit\"} (this build of selfpatch), and for an installer \"made_by\": null (not\n"
    "recorded) | {\"name\", \"release\", \"commit\"} (the build of selfpatch that packed it),\n"
    "\"size\", \"checksum_ok\", \"switches\", \"payload\": [{\"name\", \"offset\",\n"
    "\"compressed_size\", \"inflated_size\"}], \"patch_entry\"; \"patch\": {\"texts\": [{\"key\",\n"
    "\"offset\", \"role\", \"text\", \"hex\", \"in_effect\"}], \"product_locators\": [{\"key\",\n"
    "\"role\", \"text\"}], \"records_offset\", \"records\":\n"
    "[{\"offset\", \"name\", \"flags\", \"old_size\", \"old_crc\", \"new_crc\",\n"
    "\"last_write_time\", \"kind\": \"full\"|\"delta\", \"body_size\"}]} (null when unread)}.";

// Two lowercase hex digits per byte with no separators: {0x44, 0x0a} gives "440a". pair holds the
// two digits and the terminating zero that snprintf writes.
std::string HexBytes(const Bytes& bytes) {
  std::string text;
  char pair[4];
  for (uint8_t byte : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

// A text in quotes, its line breaks as \n and every other control character
// escaped (builder/printable.h).
std::string Quoted(const std::string& text) {
  // Newlines and quotes are escaped here, before Printable sees the whole quoted string. So a
  // newline in a text shows as the two characters backslash and n.
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  return Printable(out + "\"");
}

// Each name starts with a space, so the result can be appended directly after a record's name. The
// platform bits are compared as a whole after masking, so a masked value equal to neither platform
// adds no name. Flag bits other than the four tested add nothing.
std::string FlagNames(uint32_t flags) {
  std::string names;
  const uint32_t platform = flags & FlagPlatformMask;
  if (platform == Platform9x) names += " 9x-only";
  if (platform == PlatformNt) names += " nt-only";
  if (flags & FlagNoCreate) names += " no-create";
  if (flags & FlagOptional) names += " optional";
  return names;
}

// Binds the code page chosen with --codepage, so every text and name is decoded the same way.
struct Decoder {
  int codePage;
  std::string operator()(const std::string& text) const { return DecodeText(text, codePage); }
};

// Keys 3 and 9 as the installer takes them: the texts that locate the product.
std::vector<HeaderEntry> LocatorsOf(const PatchInspection& patch) {
  // Keys become decimal strings (key 3 gives "3"), so ProductLocatorTexts receives entries of the
  // same form as a patch header. The texts are in order, so it can pick the entries the installer
  // uses.
  std::vector<HeaderEntry> entries;
  for (const InspectedText& text : patch.texts)
    entries.push_back({std::to_string(text.key), std::string(text.text.begin(), text.text.end())});
  return ProductLocatorTexts(entries);
}

json LocatorsJson(const PatchInspection& patch, const Decoder& decode) {
  json locators = json::array();
  for (const HeaderEntry& entry : LocatorsOf(patch)) {
    // The keys come back as the decimal strings made in LocatorsOf, and stoi restores their
    // numbers.
    const int key = std::stoi(entry.key);
    locators.push_back({{"key", key}, {"role", FindTextRole(key)->name}, {"text", decode(entry.text)}});
  }
  return locators;
}

void PrintLocators(const PatchInspection& patch, const Decoder& decode) {
  const std::vector<HeaderEntry> locators = LocatorsOf(patch);
  // With neither key present, the installer has only its other means of finding the product, and
  // the message lists them.
  if (locators.empty()) {
    std::printf("finding the product: no key 3 or 9, only the search path, the folder browser "
                "(not in a silent run) and the drive scan\n");
    return;
  }
  std::printf("finding the product (before the search path, the folder browser and the drive scan):\n");
  for (const HeaderEntry& entry : locators) {
    const int key = std::stoi(entry.key);
    std::printf("  %2d  %-18s %s\n", key, std::string(FindTextRole(key)->name).c_str(),
                Quoted(decode(entry.text)).c_str());
  }
}

// Each text goes out twice, decoded and as hex, so bytes that do not convert in the chosen code
// page are still exact in "hex". in_effect is false when a later entry with the same key replaces
// it.
json PatchJson(const PatchInspection& patch, const Decoder& decode) {
  json texts = json::array();
  for (const InspectedText& text : patch.texts) {
    const std::string bytes(text.text.begin(), text.text.end());
    texts.push_back({{"key", text.key}, {"offset", text.offset}, {"role", TextRoleSummary(text.key)},
                     {"text", decode(bytes)}, {"hex", HexBytes(text.text)}, {"in_effect", text.inEffect}});
  }
  json records = json::array();
  for (const InspectedRecord& record : patch.records) {
    records.push_back({{"offset", record.offset}, {"name", decode(record.name)}, {"flags", record.flags},
                       {"old_size", record.oldSize}, {"old_crc", record.oldCrc}, {"new_crc", record.newCrc},
                       {"last_write_time", record.lastWriteTime},
                       {"kind", record.delta ? "delta" : "full"}, {"body_size", record.bodySize}});
  }
  return {{"texts", texts}, {"product_locators", LocatorsJson(patch, decode)},
          {"records_offset", patch.recordsOffset}, {"records", records}};
}

// An absent fault becomes JSON null, as the footer documents.
json FaultJson(const std::optional<InspectFault>& fault) {
  if (!fault) return nullptr;
  return {{"where", fault->where}, {"offset", fault->offset}, {"message", fault->message}};
}

void PrintPatch(const PatchInspection& patch, const Decoder& decode) {
  std::printf("texts (code page %d):\n", decode.codePage);
  for (const InspectedText& text : patch.texts) {
    std::printf("  %2d  %-44s %s%s\n", text.key, TextRoleSummary(text.key),
                Quoted(decode(std::string(text.text.begin(), text.text.end()))).c_str(),
                text.inEffect ? "" : "  (replaced by a later entry)");
  }
  PrintLocators(patch, decode);
  // A records offset of 0 is taken to mean the records were not reached, so the records table is
  // left out.
  if (patch.recordsOffset == 0) return;
  std::printf("records (%zu), from offset %s:\n", patch.records.size(), Hex8(patch.recordsOffset).c_str());
  std::printf("  %-10s  %-5s  %-10s  %-10s  %-10s  %-10s  %-5s  %s\n", "offset", "kind", "flags",
              "old size", "old CRC", "new CRC", "body", "name");
  for (const InspectedRecord& record : patch.records) {
    // FlagNames is appended right after the name, so named flags follow it on the same line.
    std::printf("  %s  %-5s  %-10s  %10u  %s  %s  %5u  %s%s\n", Hex8(record.offset).c_str(),
                record.delta ? "delta" : "full", Hex8(record.flags).c_str(), record.oldSize,
                Hex8(record.oldCrc).c_str(), Hex8(record.newCrc).c_str(), record.bodySize,
                Printable(decode(record.name)).c_str(), FlagNames(record.flags).c_str());
  }
}

// Warnings come first and never change the verdict. It is the fault alone that turns it to
// INVALID.
void PrintVerdict(const std::vector<std::string>& warnings, const std::optional<InspectFault>& fault) {
  for (const std::string& warning : warnings) std::printf("warning: %s\n", Printable(warning).c_str());
  if (fault)
    std::printf("INVALID: %s\n", Printable(fault->Describe()).c_str());
  else
    std::printf("valid\n");
}

// The file is moved into InspectInstaller rather than copied. The lead-byte test of the chosen
// code page goes with it for reading the patch's texts. The return value is the exit code.
int InspectInstallerFile(const std::string& path, Bytes file, const Decoder& decode, bool asJson) {
  const InstallerInspection result =
      InspectInstaller(std::move(file), LeadByteTestFor(decode.codePage));
  if (asJson) {
    json payload = json::array();
    for (const InspectedEntry& entry : result.entries) {
      payload.push_back({{"name", entry.name}, {"offset", entry.offset},
                         {"compressed_size", entry.compressedSize},
                         {"inflated_size", entry.inflatedSize ? json(*entry.inflatedSize) : json(nullptr)}});
    }
    // One warnings list: the installer's own first, then those of the patch it carries.
    std::vector<std::string> warnings = result.warnings;
    if (result.patch) warnings.insert(warnings.end(), result.patch->warnings.begin(), result.patch->warnings.end());
    const json out = {{"file", path}, {"kind", "installer"}, {"valid", !result.fault},
                      {"fault", FaultJson(result.fault)}, {"warnings", warnings},
                      {"tool", ToolVersionJson(ThisToolVersion())},
                      {"made_by", result.maker ? ToolVersionJson(*result.maker) : json(nullptr)},
                      {"size", result.fileSize}, {"checksum_ok", result.checksumMatches},
                      {"switches", result.switches}, {"payload", payload},
                      {"patch_entry", result.patchName},
                      {"patch", result.patch ? PatchJson(*result.patch, decode) : json(nullptr)}};
    // The replace error handler makes nlohmann::json write invalid UTF-8, such as a non-UTF-8
    // path, as U+FFFD instead of throwing while dumping.
    std::printf("%s\n", out.dump(2, ' ', false, json::error_handler_t::replace).c_str());
  } else {
    std::printf("%s: installer, %llu bytes, checksum %s\n", Printable(path).c_str(),
                static_cast<unsigned long long>(result.fileSize), result.checksumMatches ? "ok" : "wrong");
    // Packers that record no version print "not recorded", matching the null "made_by" in JSON.
    std::printf("made by: %s\n", result.maker ? DescribeToolVersion(*result.maker).c_str() : "not recorded");
    std::printf("switches: %s\n", Quoted(result.switches).c_str());
    std::printf("payload (%zu entries):\n", result.entries.size());
    for (const InspectedEntry& entry : result.entries) {
      const std::string inflated = entry.inflatedSize ? std::to_string(*entry.inflatedSize) : "-";
      std::printf("  %s  %-24s %10u compressed %10s inflated\n", Hex8(entry.offset).c_str(),
                  Printable(entry.name).c_str(), entry.compressedSize, inflated.c_str());
    }
    if (result.patch) {
      std::printf("patch %s:\n", Printable(result.patchName).c_str());
      PrintPatch(*result.patch, decode);
      for (const std::string& warning : result.patch->warnings)
        std::printf("warning: %s\n", Printable(warning).c_str());
    }
    PrintVerdict(result.warnings, result.fault);
  }
  // A fault gives exit code 1, and warnings alone still give 0.
  return result.fault ? 1 : 0;
}

// The 32-bit size in the view relies on RunInspect having refused files that FileSizeFault
// rejects.
int InspectPatchFile(const std::string& path, const Bytes& file, const Decoder& decode, bool asJson) {
  const PatchInspection result =
      InspectPatch(ByteView{file.data(), uint32_t(file.size())}, LeadByteTestFor(decode.codePage));
  if (asJson) {
    const json out = {{"file", path}, {"kind", "patch"}, {"valid", !result.fault},
                      {"fault", FaultJson(result.fault)}, {"warnings", result.warnings},
                      {"tool", ToolVersionJson(ThisToolVersion())}, {"patch", PatchJson(result, decode)}};
    std::printf("%s\n", out.dump(2, ' ', false, json::error_handler_t::replace).c_str());
  } else {
    std::printf("%s: patch, %zu bytes\n", Printable(path).c_str(), file.size());
    PrintPatch(result, decode);
    PrintVerdict(result.warnings, result.fault);
  }
  return result.fault ? 1 : 0;
}

int RunInspect(int argc, char** argv) {
  CommandApp app(kDescription, "selfpatch inspect");
  app.footer(kJsonFooter);
  std::string path;
  bool asJson = false;
  // Shift-JIS by default, as the help says.
  int codePage = 932;
  app.add_option("file", path, "An installer (.exe) or a patch (.dif)")->required()->check(ExistingFile());
  app.add_flag("--json", asJson, "Print JSON for scripts");
  app.add_option("--codepage", codePage, "Code page of the patch's texts (0 or 65001: UTF-8)")
      ->capture_default_str();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error);
  }
  try {
    const Decoder decode{codePage};
    decode("");  // refuses an unknown code page before anything is printed
    Bytes file = ReadFileBytes(path);
    // The fault is thrown as FileError so it reaches the catch below and gives exit code 1.
    if (const std::string fault = FileSizeFault(path, file.size()); !fault.empty())
      throw FileError(fault);
    // Only files that look like a program are read as installers. Anything else is inspected as a
    // patch and gets a patch verdict, however unrelated it is.
    if (LooksLikeProgram(ByteView{file.data(), uint32_t(file.size())}))
      return InspectInstallerFile(path, std::move(file), decode, asJson);
    return InspectPatchFile(path, file, decode, asJson);
  } catch (const std::exception& error) {
    // The message can carry bytes of the path, so it passes through Printable like the rest of the
    // output.
    std::fprintf(stderr, "selfpatch inspect: %s\n", Printable(error.what()).c_str());
    return 1;
  }
}

// Registers "inspect" during static initialization of this file.
const CommandRegistration registration({"inspect", "describe and check an installer or a patch", RunInspect});

}  // namespace
