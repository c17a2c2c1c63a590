/*
 * Reads a TOML project file into a Project, turning each fault into a ProjectError of the form
 * file:line: message. LoadProject caps how much it reads, and ParseProject checks the size and the
 * nesting depth before handing the text to the TOML parser. The Read functions then fill the
 * Project in a fixed order: product, folders, options, texts, files, pack. That order matters:
 * options and texts convert with the code page the product section sets, texts refuses roles
 * options already added, and files looks paths up in the folders already resolved. Reader carries
 * the file's path for messages and its folder for relative paths.
 */
#include "builder/project.h"

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <set>

#include <toml++/toml.h>

#include "builder/ascii_case.h"
#include "builder/installer_limits.h"
#include "builder/texts.h"
#include "builder/toml_nesting.h"
#include "patch/folders.h"
#include "patch/text_keys.h"
#include "patch/record_name.h"

namespace fs = std::filesystem;

namespace {

class Reader {
 public:
  Reader(const fs::path& file) : file_(file) {
    base_ = file.parent_path();
  }

  [[noreturn]] void Fail(const toml::node* at, const std::string& what) const {
    const int line = at ? int(at->source().begin.line) : 1;
    FailAt(line, what);
  }
  [[noreturn]] void FailAt(int line, const std::string& what) const {
    throw ProjectError(file_.u8string() + ":" + std::to_string(line ? line : 1) + ": " + what);
  }

  // Refuses every key of `table` that is not in `allowed`.
  void CheckKeys(const toml::table& table, const std::string& section,
                 std::initializer_list<std::string_view> allowed) const {
    for (const auto& [key, node] : table) {
      if (std::find(allowed.begin(), allowed.end(), key.str()) != allowed.end()) continue;
      std::string known;
      // Lists the allowed keys in the message, e.g. "unknown key 'nmae' in [product] (known: name,
      // from, to, language, codepage)".
      for (std::string_view name : allowed) known += (known.empty() ? "" : ", ") + std::string(name);
      FailAt(int(key.source().begin.line),
             "unknown key '" + std::string(key.str()) + "' in " + section + " (known: " + known + ")");
    }
  }

  const toml::table* Section(const toml::table& root, const char* name, bool required) const {
    const toml::node* node = root.get(name);
    if (!node) {
      if (required) FailAt(1, std::string("missing section [") + name + "]");
      return nullptr;
    }
    if (!node->is_table()) Fail(node, std::string("'") + name + "' must be a section [" + name + "]");
    return node->as_table();
  }

  std::string String(const toml::table& table, const std::string& section, const char* key,
                     bool required, const std::string& fallback = "") const {
    const toml::node* node = table.get(key);
    if (!node) {
      // The error points at the enclosing table, since the key has no node of its own.
      if (required) Fail(&table, "missing key '" + std::string(key) + "' in " + section);
      return fallback;
    }
    if (!node->is_string()) Fail(node, section + " " + key + " must be a text in quotes");
    return node->as_string()->get();
  }

  // A string that goes into the patch as one of its texts.
  std::string Text(const toml::table& table, const std::string& section, const char* key,
                   bool required, const std::string& fallback = "") const {
    std::string text = String(table, section, key, required, fallback);
    CheckTextSize(table.get(key), section + " " + key, text);
    return text;
  }

  void CheckTextSize(const toml::node* at, const std::string& what, const std::string& text) const {
    // An empty fault string means the size is accepted.
    if (const std::string fault = TextSizeFault(text.size()); !fault.empty()) Fail(at, what + ": " + fault);
  }

  bool Bool(const toml::table& table, const std::string& section, const char* key,
            bool fallback) const {
    const toml::node* node = table.get(key);
    if (!node) return fallback;
    if (!node->is_boolean()) Fail(node, section + " " + key + " must be true or false");
    return node->as_boolean()->get();
  }

  // A path from the project file, resolved against its folder.
  fs::path Resolve(const std::string& text) const {
    const fs::path path = fs::u8path(text);
    // With no folder in the project file's path, relative paths stay relative to the working
    // directory; the text is read as UTF-8.
    return path.is_absolute() || base_.empty() ? path : base_ / path;
  }

  fs::path Folder(const toml::node* node, const std::string& what) const {
    if (!node->is_string()) Fail(node, what + " must be a folder name in quotes");
    const std::string text = node->as_string()->get();
    if (text.empty()) Fail(node, what + " is empty");
    const fs::path path = Resolve(text);
    std::error_code error;
    // The error_code overloads turn filesystem errors into these messages instead of exceptions.
    if (!fs::exists(path, error)) Fail(node, what + " '" + text + "' does not exist (" + path.u8string() + ")");
    if (!fs::is_directory(path, error)) Fail(node, what + " '" + text + "' is not a folder");
    return path;
  }

 private:
  fs::path file_;
  fs::path base_;
};

void ReadProduct(const Reader& reader, const toml::table& root, Project& project) {
  const toml::table& product = *reader.Section(root, "product", true);
  reader.CheckKeys(product, "[product]", {"name", "from", "to", "language", "codepage"});
  project.productName = reader.Text(product, "[product]", "name", true);
  project.fromVersion = reader.Text(product, "[product]", "from", true);
  project.toVersion = reader.Text(product, "[product]", "to", true);
  // The language defaults to "en" and must be "en" or "ja".
  project.language = reader.String(product, "[product]", "language", false, "en");
  if (project.language != "en" && project.language != "ja")
    reader.Fail(product.get("language"),
                "[product] language '" + project.language + "' is neither \"en\" nor \"ja\"");
  if (const toml::node* node = product.get("codepage")) {
    if (!node->is_integer() || node->as_integer()->get() <= 0 || node->as_integer()->get() > 65535)
      reader.Fail(node, "[product] codepage must be a Windows code page number such as 1252 or 932");
    project.codepage = int(node->as_integer()->get());
  }
  // Read only after language and codepage are set, so the check below uses the final code page.
  const int codepage = project.CodePage();
  for (const char* key : {"name", "from", "to"}) {
    try {
      // Conversion only tests that the text fits the code page: the result is dropped and the
      // UTF-8 text kept. The dereference holds because Text above required these keys as strings.
      ConvertToCodePage(product.get(key)->as_string()->get(), codepage);
    } catch (const std::exception& error) {
      reader.Fail(product.get(key), std::string("[product] ") + key + ": " + error.what());
    }
  }
}

void ReadFolders(const Reader& reader, const toml::table& root, Project& project) {
  const toml::table& folders = *reader.Section(root, "folders", true);
  reader.CheckKeys(folders, "[folders]", {"new", "old"});
  const toml::node* newNode = folders.get("new");
  if (!newNode) reader.Fail(&folders, "missing key 'new' in [folders]");
  // The new folder is resolved first so each old folder can be compared with it.
  project.newFolder = reader.Folder(newNode, "[folders] new");
  const toml::node* oldNode = folders.get("old");
  if (!oldNode) reader.Fail(&folders, "missing key 'old' in [folders] (a list, oldest first)");
  if (!oldNode->is_array()) reader.Fail(oldNode, "[folders] old must be a list of folders, oldest first");
  // The count is checked before any folder is resolved.
  if (const std::string fault = OldVersionsFault(oldNode->as_array()->size()); !fault.empty())
    reader.Fail(oldNode, "[folders] old lists " + fault);
  std::error_code error;
  for (const toml::node& node : *oldNode->as_array()) {
    const fs::path folder = reader.Folder(&node, "[folders] old");
    // fs::equivalent catches two spellings of one folder; on a filesystem error it reports false
    // and the folder is accepted.
    if (fs::equivalent(folder, project.newFolder, error))
      reader.Fail(&node, "[folders] old names the new folder");
    for (const fs::path& earlier : project.oldFolders)
      if (fs::equivalent(folder, earlier, error))
        reader.Fail(&node, "[folders] old names '" + node.as_string()->get() + "' twice");
    // Kept in the order written, oldest first.
    project.oldFolders.push_back(folder);
  }
}

void ReadOptions(const Reader& reader, const toml::table& root, Project& project) {
  const toml::table* options = reader.Section(root, "options", false);
  // Without the section the Project keeps its initial chain, full and remove values; with it, each
  // missing key becomes true.
  if (!options) return;
  reader.CheckKeys(*options, "[options]", {"chain", "full", "remove", "log", "update"});
  project.chain = reader.Bool(*options, "[options]", "chain", true);
  project.full = reader.Bool(*options, "[options]", "full", true);
  project.remove = reader.Bool(*options, "[options]", "remove", true);
  // The log's path travels as the patch's text of role run_log, which
  // installers that keep no log never read.
  if (const toml::node* log = options->get("log")) {
    const std::string path = reader.Text(*options, "[options]", "log", true);
    if (path.empty()) reader.Fail(log, "[options] log is empty (leave it out for no log)");
    std::string converted;
    try {
      converted = ConvertToCodePage(path, project.CodePage());
    } catch (const std::exception& error) {
      reader.Fail(log, std::string("[options] log: ") + error.what());
    }
    // The check runs on the bytes in the code page, but the UTF-8 path is what is stored.
    if (std::string fault = PresetLogFault(converted, project.CodePage()); !fault.empty())
      reader.Fail(log, "[options] log '" + path + "' is refused: " + fault);
    project.texts.push_back({TextRoleName(TextKey::RunLog), path});
  }
  // The update mode travels as the text of role update_mode.
  if (const toml::node* update = options->get("update")) {
    const std::string mode = reader.String(*options, "[options]", "update", true);
    // The mode is stored as its text; only these two values are allowed.
    if (mode != kUpdateModeAllOrNothing && mode != kUpdateModeFileByFile)
      reader.Fail(update, "[options] update must be \"all-or-nothing\" or \"file-by-file\"");
    project.texts.push_back({TextRoleName(TextKey::UpdateMode), mode});
  }
}

void ReadTexts(const Reader& reader, const toml::table& root, Project& project) {
  const toml::table* texts = reader.Section(root, "texts", false);
  if (!texts) return;
  const int codepage = project.CodePage();
  // In the order written in the file (the table itself is ordered by name).
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  // The table iterates in key order, so the entries are re-sorted by source position, line then
  // column, to keep the file's order.
  for (const auto& [key, node] : *texts) entries.push_back({&key, &node});
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const auto& x = a.first->source().begin;
    const auto& y = b.first->source().begin;
    return x.line != y.line ? x.line < y.line : x.column < y.column;
  });
  std::set<int> seen;
  // Roles added by ReadOptions are seeded here, so [texts] cannot set run_log or update_mode a
  // second time.
  for (const auto& [role, text] : project.texts) seen.insert(*TextKeyFromName(role));
  for (const auto& [key, node] : entries) {
    const std::string role(key->str());
    const int line = int(key->source().begin.line);
    // A role name or a number from 0 to 49, as the message says.
    const std::optional<int> number = TextKeyFromName(role);
    if (!number) reader.FailAt(line, "[texts] '" + role + "' is neither a text role nor a key 0 to 49");
    if (!seen.insert(*number).second)
      reader.FailAt(line, "[texts] '" + role + "' sets key " + std::to_string(*number) + " a second time");
    if (!node->is_string()) reader.Fail(node, "[texts] " + role + " must be a text in quotes");
    const std::string text = node->as_string()->get();
    reader.CheckTextSize(node, "[texts] " + role, text);
    // A non-empty fault refuses the text before it is converted.
    const std::string fault = CheckTextConversions(*number, text);
    if (!fault.empty()) reader.Fail(node, "[texts] " + role + ": " + fault);
    std::string converted;
    try {
      converted = ConvertToCodePage(text, codepage);
    } catch (const std::exception& error) {
      reader.Fail(node, "[texts] " + role + ": " + error.what());
    }
    // A run_log set here gets the same path check as [options] log.
    if (*number == int(TextKey::RunLog))
      if (std::string refused = PresetLogFault(converted, codepage); !refused.empty())
        reader.Fail(node, "[texts] " + role + " '" + text + "' is refused: " + refused);
    project.texts.push_back({role, text});
  }
}

// A path of a [[files]] entry: relative, '/' separators, no "." or ".." parts.
bool PlainRelativePath(const std::string& path) {
  // Backslashes and colons are refused, which keeps out drive letters and Windows separators.
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string::npos ||
      path.find(':') != std::string::npos)
    return false;
  size_t start = 0;
  // Splits at '/'; an empty part catches leading, trailing and doubled slashes, so "a//b" and "a/"
  // fail while "bin/app.exe" passes. The loop ends when start passes the end.
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// How `relative` is written in `folder`, component by component: the entry
// whose name equals it exactly, else the one that differs only in the case
// of A-Z (which a Windows file system would take). Empty when neither is
// there. The same on every file system, so that both builds of the tool read
// a project alike.
std::string WrittenInFolder(const fs::path& folder, const std::string& relative) {
  fs::path at = folder;
  std::string written;
  size_t start = 0;
  while (start <= relative.size()) {
    const size_t end = std::min(relative.find('/', start), relative.size());
    const std::string part = relative.substr(start, end - start);
    std::string found;
    std::error_code error;
    // An unreadable folder yields no entries and so an empty result. An exact match stops the
    // search; otherwise the first case-insensitive match in iteration order is kept, so
    // "readme.txt" finds "Readme.TXT".
    for (const fs::directory_entry& entry : fs::directory_iterator(at, error)) {
      const std::string name = entry.path().filename().u8string();
      if (name == part) {
        found = name;
        break;
      }
      if (found.empty() && EqualIgnoringAsciiCase(name, part)) found = name;
    }
    if (found.empty()) return "";
    written += (written.empty() ? "" : "/") + found;
    at /= fs::u8path(found);
    start = end + 1;
  }
  return written;
}

// How `relative` is written in `folder` when it names a file there, else "".
std::string WrittenFile(const fs::path& folder, const std::string& relative) {
  const std::string written = WrittenInFolder(folder, relative);
  std::error_code error;
  // A spelling that names a folder rather than a file gives "".
  return !written.empty() && fs::is_regular_file(folder / fs::u8path(written), error) ? written : "";
}

Platform ReadPlatform(const Reader& reader, const toml::table& entry) {
  // The platform defaults to "any"; Fail never returns, so no value is needed after it.
  const std::string text = reader.String(entry, "[[files]]", "platform", false, "any");
  if (text == "any") return Platform::kAny;
  if (text == "9x") return Platform::k9x;
  if (text == "nt") return Platform::kNt;
  reader.Fail(entry.get("platform"), "[[files]] platform '" + text + "' is not \"any\", \"9x\" or \"nt\"");
}

void ReadFiles(const Reader& reader, const toml::table& root, Project& project) {
  const toml::node* node = root.get("files");
  if (!node) return;
  if (!node->is_array_of_tables()) reader.Fail(node, "'files' must be written as [[files]] entries");
  std::set<std::string> seen;
  for (const toml::node& item : *node->as_array()) {
    const toml::table& entry = *item.as_table();
    reader.CheckKeys(entry, "[[files]]", {"path", "optional", "platform", "create", "full", "remove"});
    FileOptions options;
    options.line = int(entry.source().begin.line);
    options.path = reader.String(entry, "[[files]]", "path", true);
    const toml::node* pathNode = entry.get("path");
    if (!PlainRelativePath(options.path))
      reader.Fail(pathNode, "[[files]] path '" + options.path +
                                "' must be relative to the new folder, with '/' between folders "
                                "and no '.' or '..'");
    // A path missing from the new folder is marked dropped and looked up in the old folders,
    // newest first.
    std::string written = WrittenFile(project.newFolder, options.path);
    options.dropped = written.empty();
    // i runs from the last old folder down to 0 and stops at the first folder that holds the file.
    for (size_t i = project.oldFolders.size(); options.dropped && i-- > 0 && written.empty();)
      written = WrittenFile(project.oldFolders[i], options.path);
    if (written.empty())
      reader.Fail(pathNode, "[[files]] path '" + options.path + "' is not a file of the new folder (" +
                                project.newFolder.u8string() + ") nor of an old one");
    // The case must match the folder's own spelling: "bin/App.exe" is refused when the folder
    // holds "bin/app.exe".
    if (written != options.path)
      reader.Fail(pathNode, "[[files]] path '" + options.path + "' is written '" + written +
                                "' in the " + (options.dropped ? "old" : "new") +
                                " folder: write it as the folder holds it");
    // Exact strings are compared; since each path must match its folder's spelling, a case variant
    // of one file cannot pass both checks.
    if (!seen.insert(options.path).second)
      reader.Fail(pathNode, "[[files]] path '" + options.path + "' has a second entry");
    if (options.dropped) {
      // Only old versions hold it: whether it is removed is all there is to say.
      reader.CheckKeys(entry, "[[files]] of a file only old versions hold", {"path", "remove"});
      // Defaults to the project-wide remove.
      options.remove = reader.Bool(entry, "[[files]]", "remove", project.remove);
      project.files.push_back(options);
      continue;
    }
    if (entry.get("remove"))
      reader.Fail(entry.get("remove"), "[[files]] remove is for files that only old versions hold; '" +
                                           options.path + "' is in the new folder");
    options.optional = reader.Bool(entry, "[[files]]", "optional", false);
    options.platform = ReadPlatform(reader, entry);
    // create defaults to true and full to the project-wide value.
    options.create = reader.Bool(entry, "[[files]]", "create", true);
    options.full = reader.Bool(entry, "[[files]]", "full", project.full);
    project.files.push_back(options);
  }
}

void ReadPack(const Reader& reader, const toml::table& root, Project& project) {
  const toml::table* pack = reader.Section(root, "pack", false);
  if (!pack) return;
  reader.CheckKeys(*pack, "[pack]", {"run", "silent", "kill_parent"});
  if (const toml::node* run = pack->get("run")) {
    if (!run->is_array()) reader.Fail(run, "[pack] run must be a list of programs");
    for (const toml::node& item : *run->as_array()) {
      if (!item.is_string()) reader.Fail(&item, "[pack] run must be a list of program names in quotes");
      // Resolved against the project file's folder.
      const fs::path program = reader.Resolve(item.as_string()->get());
      // The program is unpacked and started under its file name, where a
      // device name (con, nul.exe, ...) would name the device instead.
      const std::string name = program.filename().u8string();
      if (IsDeviceName(reinterpret_cast<const uint8_t*>(name.data()), uint32_t(name.size())))
        reader.Fail(&item, "[pack] run: '" + item.as_string()->get() +
                               "' cannot be unpacked under that name (a device name)");
      std::error_code error;
      if (!fs::is_regular_file(program, error))
        reader.Fail(&item, "[pack] run: '" + item.as_string()->get() + "' is not a file (" +
                               program.u8string() + ")");
      project.pack.run.push_back(program);
    }
  }
  // Both default to false.
  project.pack.silent = reader.Bool(*pack, "[pack]", "silent", false);
  project.pack.killParent = reader.Bool(*pack, "[pack]", "kill_parent", false);
}

}  // namespace

FileOptions Project::OptionsFor(const std::string& path) const {
  // Linear search by exact path; a path with no entry gets FileOptions' defaults with the
  // project-wide full and remove.
  for (const FileOptions& options : files)
    if (options.path == path) return options;
  FileOptions defaults;
  defaults.path = path;
  defaults.full = full;
  defaults.remove = remove;
  return defaults;
}

Project ParseProject(std::string_view text, const fs::path& file) {
  const Reader reader(file);
  // The size fault carries no line, so it is thrown without FailAt.
  if (const std::string fault = ProjectFileSizeFault(text.size()); !fault.empty())
    throw ProjectError(file.u8string() + ": " + fault);
  // Refused before the parser, which recurses once per level.
  const TomlNesting nesting = DeepestNesting(text);
  if (const std::string fault = ProjectNestingFault(nesting.depth); !fault.empty())
    reader.FailAt(nesting.line, fault);
  toml::table root;
  try {
    // Parse errors are turned into file:line messages like every other fault.
    root = toml::parse(text, file.u8string());
  } catch (const toml::parse_error& error) {
    reader.FailAt(int(error.source().begin.line), std::string(error.description()));
  }
  // Top-level keys are checked before any section is read.
  reader.CheckKeys(root, "the project file", {"product", "folders", "options", "texts", "files", "pack"});
  Project project;
  project.file = file;
  // Order matters: later readers use the code page, folders and texts set by earlier ones.
  ReadProduct(reader, root, project);
  ReadFolders(reader, root, project);
  ReadOptions(reader, root, project);
  ReadTexts(reader, root, project);
  ReadFiles(reader, root, project);
  ReadPack(reader, root, project);
  return project;
}

Project LoadProject(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ProjectError(file.u8string() + ": cannot read the project file");
  // A byte beyond the limit is enough to refuse it, whatever the file holds.
  std::string text(size_t(kProjectFileBytesLimit) + 1, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  if (in.bad()) throw ProjectError(file.u8string() + ": cannot read the project file");
  // gcount gives the bytes actually read, so a short file shrinks the buffer to its true size.
  text.resize(size_t(in.gcount()));
  if (text.size() > kProjectFileBytesLimit) {
    std::error_code error;
    const uintmax_t size = fs::file_size(file, error);
    // The message reports the file's real size, falling back to the bytes read if the size cannot
    // be obtained.
    throw ProjectError(file.u8string() + ": " + ProjectFileSizeFault(error ? text.size() : size));
  }
  return ParseProject(text, file);
}

std::vector<fs::path> ProjectInputs(const Project& project) {
  // The project file, the new folder, the old folders in order, then the programs to run from the
  // pack.
  std::vector<fs::path> inputs{project.file, project.newFolder};
  inputs.insert(inputs.end(), project.oldFolders.begin(), project.oldFolders.end());
  inputs.insert(inputs.end(), project.pack.run.begin(), project.pack.run.end());
  return inputs;
}
