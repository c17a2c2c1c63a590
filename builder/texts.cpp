/*
 * Turns the author's texts, named by role or by key number, into the installer header's entries in
 * the patch's code page. BuildHeaderEntries resolves each name to a key, fills the product name
 * and versions from the project's fields and falls back to the English or Japanese defaults. It
 * then checks each text's size, its printf-style conversions against the arguments its role
 * receives, and the update-mode and preset-log values. Each text is converted from UTF-8 to the
 * code page, and its conversions are checked once more on the converted bytes. ProductLocatorTexts
 * picks out of the finished entries the ones that tell the installer where the product is.
 */
#include "builder/texts.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>

#include "builder/code_page.h"
#include "builder/installer_limits.h"
#include "patch/folders.h"
#include "patch/text_format.h"
#include "patch/text_keys.h"

namespace {

// The roles as the tool handles them, in key order.
const std::vector<TextRole> kRoles = [] {
  // Copied once at start-up from kTextKeyRoles; TextRoles and every lookup in this file use this
  // copy.
  std::vector<TextRole> roles;
  for (const TextKeyRole& role : kTextKeyRoles)
    roles.push_back({int(role.key), role.name, role.args, role.isFormat});
  return roles;
}();

// One key's built-in text in each of the two languages the tool knows; DefaultText finds an entry
// by its key.
struct DefaultTexts {
  int key;
  const char* en;
  const char* ja;
};

// Every key the installer shows, except the note line (key 4), whose default
// is the empty text the installer starts with anyway; and the update mode.
const DefaultTexts kDefaults[] = {
    {5, "%s %s Update", "%s %s アップデート"},
    {6, "This will update %s from version %s to version %s.\n%s\nDo you want to continue?",
     "%s をバージョン %s からバージョン %s にアップデートします。\n%s\nよろしいですか？"},
    {7, "%s has been updated to version %s.", "%s をバージョン %s にアップデートしました。"},
    {8, "%s has been updated to version %s, but some files could not be updated.",
     "%s をバージョン %s にアップデートしましたが、一部のファイルを更新できませんでした。"},
    {10, "Checking for running instances of %s...", "起動中の %s を確認しています…"},
    {11, "Checking the installed %s...", "インストールされている %s を確認しています…"},
    {12, "Updating...", "アップデートしています…"},
    {13, "Updating %s...", "%sを更新中です"},
    {14, "The update has ended.", "アップデートが終了しました。"},
    {15, "Closing %s...", "%s を終了しています…"},
    {16, "The new version no longer uses this file, but it was changed after it was installed and is kept:\n%s",
     "新しいバージョンでは使わないファイルですが、インストール後に変更されているため残します。\n%s"},
    {17, "The new version no longer uses this file, but it could not be removed:\n%s",
     "新しいバージョンでは使わないファイルですが、削除できませんでした。\n%s"},
    // New patches are replaced all or nothing; "file-by-file" keeps the
    // behaviour of patches made before (see [options] update).
    {18, kUpdateModeAllOrNothing, kUpdateModeAllOrNothing},
    {19, "Another update is running on this computer.\nPress Retry once it has ended to update %s, "
         "or Cancel to end without changing anything.",
     "このコンピューターで別のアップデートを実行中です。\n終了してから［再試行］を押すと %s をアップデートします。"
     "［キャンセル］を押すと何も変更せずに終了します。"},
    {20, "Select the folder where %s is installed.", "%s がインストールされているフォルダを選択してください。"},
    {21, "%s is running.\nClose it, then press OK.", "%s が起動しています。\n終了してから OK を押してください。"},
    {22, "%s could not be closed.", "%s を終了できませんでした。"},
    {23, "File not found (%s)", "ファイルが見つかりません(%s)"},
    {25, "The installed file is of another version and cannot be updated:\n%s",
     "インストールされているファイルのバージョンが異なるため、更新できません。\n%s"},
    {26, "The file cannot be opened:\n%s\n(error %lu)", "ファイルを開けません。\n%s\n(エラー %lu)"},
    {27, "The file cannot be read:\n%s\n(error %lu)", "ファイルを読み込めません。\n%s\n(エラー %lu)"},
    {28, "The temporary file cannot be created:\n%s", "一時ファイルを作成できません。\n%s"},
    {29, "Updating the file failed:\n%s", "ファイルの更新に失敗しました。\n%s"},
    {30, "The new file could not be put in place. Please rename\n%s\nto\n%s",
     "新しいファイルに置き換えられませんでした。\n%s\nの名前を\n%s\nに変更してください。"},
    {31, "%s was not updated to version %s.", "%s をバージョン %s にアップデートできませんでした。"},
    {32, "The update data is damaged:\n%s", "アップデートデータが壊れています。\n%s"},
    {33, "Searching the drives for %s may take a long time.\nDo you want to continue?",
     "ドライブ内の %s の検索には時間がかかることがあります。\n続行しますか？"},
    {34, "%s was found in\n%s\nbut it is of another version. Do you want to search on?",
     "%s が次のフォルダに見つかりましたが、バージョンが異なります。\n%s\n検索を続けますか？"},
    {35, "%s was found in\n%s\nDo you want to update the product in this folder?",
     "%s が次のフォルダに見つかりました。\n%s\nこのフォルダの製品をアップデートしますか？"},
    {36, "All files are already up to date.", "すべてのファイルはすでに最新です。"},
    {37, "Restart Windows to complete the update of %s to version %s.",
     "%s のバージョン %s へのアップデートを完了するには、Windows を再起動してください。"},
    {38, "Another update is running on this computer.\nThe update of %s waits for it to end...",
     "このコンピューターで別のアップデートを実行中です。\n終了してから %s をアップデートします…"},
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One conversion as the installer's formatter reads it. `type` is 0 when the
// text ends first.
struct Conversion {
  // A view into the caller's text, valid only while that text lives.
  std::string_view written;  // from '%' to the type, inclusive
  char type;
};

// `text` must end with a NUL (a std::string's data): the formatter reads up to it.
Conversion ReadConversion(std::string_view text, size_t& p) {
  // p indexes the '%' itself; ParseTextConversion reads from the character after it and moves
  // after past everything it took.
  const char* start = text.data() + p;
  const char* after = start + 1;
  TextConversion conversion;
  const bool complete = ParseTextConversion(after, conversion);
  // The length covers the '%' and everything read, so p lands on the next character; an unfinished
  // conversion still advances p and yields type 0.
  const size_t length = size_t(after - start);
  p += length;
  return {text.substr(size_t(start - text.data()), length), complete ? conversion.type : char(0)};
}

bool TakesText(char type) { return type == 's'; }
bool TakesNumber(char type) {
  return type == 'c' || type == 'd' || type == 'i' || type == 'u' || type == 'x' || type == 'X';
}

std::string Quote(std::string_view text) { return "'" + std::string(text) + "'"; }

// Levenshtein distance, kept in one row of b.size() + 1 cells; diagonal holds the previous row's
// value at j - 1 before row[j] is overwritten. Example: "titel" and "title" are 2 apart, two
// substitutions.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Role names near `name`: a few typing slips away, or one inside the other.
std::string CloseRoleNames(std::string_view name) {
  std::vector<std::pair<size_t, std::string_view>> close;
  for (const TextRole& role : kRoles) {
    const size_t distance = EditDistance(name, role.name);
    // Containment is tried only for names of three or more characters; shorter names can match
    // only by distance.
    const bool contains = name.size() >= 3 && (role.name.find(name) != std::string_view::npos ||
                                                name.find(role.name) != std::string_view::npos);
    // The allowed distance grows with the name: 2 for up to 7 characters, 3 from 8, 4 from 16. A
    // name that holds a role name or sits inside one ranks 0, ahead of any slip.
    if (distance <= 2 + name.size() / 8 || contains) close.push_back({contains ? 0 : distance, role.name});
  }
  // stable_sort keeps the kRoles order among equal distances.
  std::stable_sort(close.begin(), close.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string list;
  for (const auto& [distance, roleName] : close) list += (list.empty() ? "" : ", ") + std::string(roleName);
  return list;
}

std::string UnknownRoleMessage(std::string_view name) {
  const std::string close = CloseRoleNames(name);
  // With no close name, the message lists every role instead.
  if (!close.empty()) return "unknown text role " + Quote(name) + "; did you mean: " + close + "?";
  std::string all;
  for (const TextRole& role : kRoles) all += (all.empty() ? "" : ", ") + std::string(role.name);
  return "unknown text role " + Quote(name) + "; the roles are: " + all + " (or a key number 0-49)";
}

// Steps over one UTF-8 character at `p`; returns its code point, or -1 when
// the bytes there are not valid UTF-8 (overlong forms and surrogates included).
long DecodeUtf8(std::string_view text, size_t& p) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(p);
  int extra = 0;
  long value = 0, minimum = 0;
  // An ASCII byte is a whole character and needs no further checks.
  if (lead < 0x80) return ++p, lead;
  // Continuation bytes 0x80 to 0xBF and bytes from 0xF8 up match none of the three lead patterns
  // and return -1.
  if ((lead & 0xE0) == 0xC0) extra = 1, value = lead & 0x1F, minimum = 0x80;
  else if ((lead & 0xF0) == 0xE0) extra = 2, value = lead & 0x0F, minimum = 0x800;
  else if ((lead & 0xF8) == 0xF0) extra = 3, value = lead & 0x07, minimum = 0x10000;
  else return -1;
  // text.size() - p counts the lead byte too, so it must exceed extra: a three-byte lead with only
  // two bytes left is refused.
  if (text.size() - p <= size_t(extra)) return -1;
  for (int i = 1; i <= extra; ++i) {
    if ((byte(p + i) & 0xC0) != 0x80) return -1;
    value = value << 6 | (byte(p + i) & 0x3F);
  }
  // minimum refuses overlong forms: C0 80 decodes to 0, below 0x80, and returns -1.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return -1;
  // p moves only on success, so on failure the caller still holds the offset of the bad character.
  p += size_t(extra) + 1;
  return value;
}

std::string DescribeCharacter(long codePoint, std::string_view utf8) {
  char name[16];
  std::snprintf(name, sizeof name, "U+%04lX", codePoint);
  // Control characters are named by code point alone, without the character itself; others read
  // like U+00E9 'é'.
  if (codePoint < 0x20 || codePoint == 0x7F) return name;
  return std::string(name) + " '" + std::string(utf8) + "'";
}

// Turns CR LF and lone CR into LF, and refuses NUL and invalid UTF-8. Fills
// `starts` with the byte offset of every character of the result.
std::string NormalizeText(std::string_view utf8, std::vector<size_t>& starts) {
  std::string text;
  for (size_t p = 0; p < utf8.size();) {
    const size_t at = p;
    const long codePoint = DecodeUtf8(utf8, p);
    if (codePoint < 0)
      throw std::runtime_error("invalid UTF-8 at byte " + std::to_string(at + 1));
    if (codePoint == 0)
      throw std::runtime_error("NUL at character " + std::to_string(starts.size() + 1) +
                               ": the patch ends a text there");
    // starts indexes the normalized output, since the converter reports its stop as an offset into
    // that text.
    starts.push_back(text.size());
    // A CR alone and a CR LF both become one LF with one start; the LF is consumed here so it does
    // not count as a second character.
    if (codePoint == '\r') {
      text += '\n';
      if (p < utf8.size() && utf8[p] == '\n') ++p;
      continue;
    }
    // Every other character is copied unchanged, all of its bytes.
    text.append(utf8.substr(at, p - at));
  }
  return text;
}


std::string TextLabel(const TextRole& role) {
  return "text " + Quote(role.name) + " (key " + std::to_string(role.key) + ")";
}

}  // namespace

const std::vector<TextRole>& TextRoles() { return kRoles; }

const TextRole* FindTextRole(int key) {
  for (const TextRole& role : kRoles)
    if (role.key == key) return &role;
  return nullptr;
}

std::optional<int> TextKeyFromName(std::string_view roleOrKey) {
  // All-digit names are key numbers, so "007" is key 7.
  if (!roleOrKey.empty() && std::all_of(roleOrKey.begin(), roleOrKey.end(), IsDigit)) {
    int key = 0;
    // key is capped at kTextKeyMax + 1 at every step, so a long run of digits stays within int and
    // is refused below.
    for (char c : roleOrKey) key = std::min(key * 10 + (c - '0'), kTextKeyMax + 1);  // no overflow
    if (key <= kTextKeyMax) return key;
    return std::nullopt;
  }
  // Role names match only exactly, case included.
  for (const TextRole& role : kRoles)
    if (role.name == roleOrKey) return role.key;
  return std::nullopt;
}

std::string CheckTextConversions(int key, std::string_view given) {
  const std::string text(given);  // ends with the NUL the formatter stops at
  const TextRole* role = FindTextRole(key);
  if (!role) return "key " + std::to_string(key) + " has no role: the installer never reads it";
  // Texts the installer does not format may hold any characters, '%' included.
  if (!role->isFormat) return "";
  size_t argument = 0;
  for (size_t p = 0; p < text.size();) {
    if (text[p] != '%') {
      ++p;
      continue;
    }
    // "%%" is a literal percent sign and uses no argument.
    if (p + 1 < text.size() && text[p + 1] == '%') {
      p += 2;
      continue;
    }
    const Conversion conversion = ReadConversion(text, p);
    const std::string written(conversion.written);
    if (conversion.type == 0) return "unterminated conversion " + Quote(written) + " at the end of the text";
    // The suggestion is the same letter in lower case: 'S' plus ('a' - 'A') is 's'.
    if (conversion.type == 'S' || conversion.type == 'C')
      return written + " expects a wide text or character, which the installer never passes; use %" +
             std::string(1, char(conversion.type + ('a' - 'A')));
    if (!TakesText(conversion.type) && !TakesNumber(conversion.type))
      return "unknown conversion " + Quote(written) + " (use %% for a percent sign)";
    // A text may use fewer conversions than the role passes; only more conversions are refused.
    if (argument >= role->args.size()) {
      const size_t passed = role->args.size();
      return "more conversions than arguments: " + written + " is conversion " + std::to_string(argument + 1) +
             ", the installer passes " + (passed ? std::to_string(passed) : std::string("none"));
    }
    // The conversion is matched to the role's argument at the same position: an 's' argument
    // refuses number conversions and a 'u' argument refuses %s.
    const char kind = role->args[argument++];
    if (kind == 's' && TakesNumber(conversion.type))
      return written + " where a text is passed (argument " + std::to_string(argument) + ")";
    if (kind == 'u' && TakesText(conversion.type))
      return written + " where a number is passed (argument " + std::to_string(argument) + ")";
  }
  return "";
}

std::string ConvertToCodePage(std::string_view utf8, int codepage) {
  CodePageConverter converter(codepage, CodePageConverter::FromUtf8);
  std::vector<size_t> starts;
  const std::string text = NormalizeText(utf8, starts);
  std::string out;
  // Convert returns no stop when every byte converted; otherwise it returns the byte offset in
  // text where it stopped.
  const std::optional<size_t> stop = converter.Convert(text, 0, out);
  if (!stop) return out;
  // The character holding byte *stop is the last start not above it: with starts {0, 1, 3} and
  // stop 2, upper_bound points at 3, and one step back gives index 1, reported as character 2.
  const size_t index = size_t(std::upper_bound(starts.begin(), starts.end(), *stop) - starts.begin()) - 1;
  size_t end = starts[index];
  // Decoding again from that start gives the code point and the span of bytes to quote.
  const long codePoint = DecodeUtf8(text, end);
  throw std::runtime_error(DescribeCharacter(codePoint, std::string_view(text).substr(starts[index], end - starts[index])) +
                           " at character " + std::to_string(index + 1) + " cannot be written in code page " +
                           std::to_string(codepage));
}

std::string PresetLogFault(const std::string& converted, int codepage) {
  // The converted bytes are checked, with the code page's lead-byte test.
  const char* fault = PresetLogPathFault(converted.c_str(), LeadByteTestFor(codepage));
  if (!fault) return "";
  return std::string(fault) + ": a preset log is a .log file below the installer's folder or on a " +
         "drive (\"C:\\logs\\update.log\", \"%TEMP%\\update.log\"), without '..', ':' streams, " +
         "devices, network paths, or names that end in a dot or a space";
}

std::optional<std::string_view> DefaultText(std::string_view language, int key) {
  // Only English and Japanese have defaults; any other language gets none for any key.
  if (language != "en" && language != "ja") return std::nullopt;
  for (const DefaultTexts& entry : kDefaults)
    if (entry.key == key) return std::string_view(language == "en" ? entry.en : entry.ja);
  return std::nullopt;
}

std::vector<HeaderEntry> BuildHeaderEntries(const TextRequest& request) {
  if (request.language != "en" && request.language != "ja")
    throw std::runtime_error("unknown language " + Quote(request.language) + " (\"en\" or \"ja\")");
  // Without an explicit code page, English uses 1252 and Japanese 932, the same choice
  // Project::CodePage makes for these two languages.
  const int codepage = request.codepage ? request.codepage : request.language == "en" ? 1252 : 932;
  ConvertToCodePage("", codepage);  // an unknown code page is named before any text

  struct Given {
    std::string as;  // how the author named it
    std::string text;
  };
  // Keyed by the resolved key, so a role given once by name and once by its number is caught as a
  // duplicate.
  std::map<int, Given> given;
  for (const auto& [name, text] : request.texts) {
    const std::optional<int> key = TextKeyFromName(name);
    if (!key) {
      const bool digits = !name.empty() && std::all_of(name.begin(), name.end(), IsDigit);
      // An all-digit name that TextKeyFromName refused is out of range; any other name gets the
      // suggestions of close roles.
      throw std::runtime_error(digits ? "text key " + name + " is not a key from 0 to 49" : UnknownRoleMessage(name));
    }
    const TextRole* role = FindTextRole(*key);
    if (!role)
      throw std::runtime_error("text key " + std::to_string(*key) + " has no role: the installer never reads it");
    const auto [previous, inserted] = given.emplace(*key, Given{name, text});
    if (!inserted)
      throw std::runtime_error(TextLabel(*role) + " is given twice (as " + Quote(previous->second.as) + " and " +
                               Quote(name) + ")");
  }
  const std::string* fields[] = {&request.productName, &request.fromVersion, &request.toVersion};
  // Keys 0, 1 and 2 take the product name, the from version and the to version, but only when the
  // author gave no text for that key and the field is not empty.
  for (int key = 0; key < 3; ++key)
    if (!given.count(key) && !fields[key]->empty()) given.emplace(key, Given{"", *fields[key]});

  std::vector<HeaderEntry> entries;
  // Entries follow the key order of kRoles, not the order of the project file; a role with no
  // given text and no default gets no entry.
  for (const TextRole& role : kRoles) {
    std::string text;
    if (auto found = given.find(role.key); found != given.end()) text = found->second.text;
    else if (auto fallback = DefaultText(request.language, role.key)) text = std::string(*fallback);
    else continue;
    // The size is checked on the UTF-8 text, before conversion.
    if (std::string fault = TextSizeFault(text.size()); !fault.empty())
      throw std::runtime_error(TextLabel(role) + ": " + fault);
    // Checked on the UTF-8 first, so a fault is reported against the text the author wrote.
    if (std::string reason = CheckTextConversions(role.key, text); !reason.empty())
      throw std::runtime_error(TextLabel(role) + ": " + reason);
    // The update mode must be exactly one of the two values.
    if (role.key == int(TextKey::UpdateMode) && text != kUpdateModeAllOrNothing &&
        text != kUpdateModeFileByFile)
      throw std::runtime_error(TextLabel(role) + ": " + Quote(text) +
                               " is neither \"all-or-nothing\" nor \"file-by-file\"");
    std::string converted;
    try {
      converted = ConvertToCodePage(text, codepage);
    } catch (const std::runtime_error& error) {
      // The converter's message is prefixed with the role and key it came from.
      throw std::runtime_error(TextLabel(role) + ": " + error.what());
    }
    if (role.key == int(TextKey::RunLog))
      if (std::string fault = PresetLogFault(converted, codepage); !fault.empty())
        throw std::runtime_error(TextLabel(role) + ": " + Quote(text) + ": " + fault);
    // The installer formats the converted bytes: they must read the same.
    if (std::string reason = CheckTextConversions(role.key, converted); !reason.empty())
      throw std::runtime_error(TextLabel(role) + ": in code page " + std::to_string(codepage) + ", " + reason);
    // The entry's key is the decimal key number, the form KeyNumber reads back.
    entries.push_back(HeaderEntry{std::to_string(role.key), converted});
  }
  return entries;
}

namespace {

// The key a header entry's digits name ("07" is key 7); -1 for anything else.
int KeyNumber(const std::string& digits) {
  // More than nine digits is refused so that key cannot overflow an int.
  if (digits.empty() || digits.size() > 9) return -1;
  int key = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    key = key * 10 + (c - '0');
  }
  return key;
}

}  // namespace

// MakeVerifiedPatch adds this warning when ProductLocatorTexts finds nothing.
const char kNoProductLocatorWarning[] =
    "no uninstall_keys and no install_folder_key: the installer looks for the product only on "
    "its search path (the installer's own folder, the current folder, the system folders, PATH), "
    "through the folder browser (not in a silent run) and by scanning every drive, so a silent "
    "run will rarely find it (see \"How the installer finds the product\" in docs/project-file.md)";

std::vector<HeaderEntry> ProductLocatorTexts(const std::vector<HeaderEntry>& entries) {
  std::vector<HeaderEntry> found;
  // Uninstall keys are looked up before the install folder key, so found keeps that order.
  for (const int key : {int(TextKey::UninstallKeys), int(TextKey::InstallFolderKey)}) {
    const HeaderEntry* last = nullptr;
    // A later entry with the same key replaces an earlier one; a key written as "07" matches key
    // 7.
    for (const HeaderEntry& entry : entries)
      if (KeyNumber(entry.key) == key) last = &entry;
    // An empty last text counts as absent, even when an earlier entry for that key had text.
    if (last && !last->text.empty()) found.push_back({std::to_string(key), last->text});
  }
  return found;
}
