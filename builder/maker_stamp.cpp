/*
 * Writes and reads back a small text resource, kept under one fixed type, id 1 and the neutral
 * language, that names the tool build as "selfpatch RELEASE COMMIT". StampMaker overwrites
 * whatever sits under those three keys. ReadMakerStamp walks the same keys, returns nothing when
 * any is absent, and throws PeError for text that is too long, malformed, or holds unprintable
 * words.
 */
#include "builder/maker_stamp.h"

#include <string>

namespace {

const ResourceKey kStampType = ResourceKey::Name(u"SELFPATCH");
const ResourceKey kStampName = ResourceKey::Id(1);
const ResourceKey kStampLanguage = ResourceKey::Id(kLangNeutral);
const std::string kStampTool = "selfpatch";
// A release and a commit hash with its marks fit many times over.
constexpr size_t kLongestStamp = 256;

// A word is non-empty and every byte is printable ASCII above the space, so it can hold no space,
// control byte or byte of 0x7F or above.
bool IsWord(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (c <= ' ' || c >= 0x7F) return false;
  return true;
}

}  // namespace

void StampMaker(ResourceTree& resources, const ToolVersion& maker) {
  const std::string text = kStampTool + " " + maker.release + " " + maker.commit;
  resources[kStampType][kStampName][kStampLanguage] = ResourceData{Bytes(text.begin(), text.end()), 0};
}

std::optional<ToolVersion> ReadMakerStamp(const ResourceTree& resources) {
  const auto type = resources.find(kStampType);
  if (type == resources.end()) return std::nullopt;
  const auto name = type->second.find(kStampName);
  if (name == type->second.end()) return std::nullopt;
  const auto language = name->second.find(kStampLanguage);
  if (language == name->second.end()) return std::nullopt;

  const Bytes& bytes = language->second.bytes;
  const std::string where = "the maker record (" + DescribeResourceKey(kStampType) + "/1/0)";
  if (bytes.size() > kLongestStamp)
    throw PeError(where + " is " + std::to_string(bytes.size()) + " bytes long, more than " +
                  std::to_string(kLongestStamp));
  const std::string text(bytes.begin(), bytes.end());
  const size_t first = text.find(' ');
  // When there is no first space, second stays npos and the format check below fails.
  const size_t second = first == std::string::npos ? first : text.find(' ', first + 1);
  if (second == std::string::npos || text.substr(0, first) != kStampTool)
    throw PeError(where + " does not read \"selfpatch RELEASE COMMIT\"");
  // For "selfpatch 1.2 abc", first is 9 and second is 13, so release is substr(10, 3) = "1.2" and
  // commit is "abc". A third space stays inside commit, and IsWord then refuses it.
  ToolVersion maker{text.substr(first + 1, second - first - 1), text.substr(second + 1)};
  if (!IsWord(maker.release) || !IsWord(maker.commit))
    throw PeError(where + ": its release and commit must be printable ASCII without spaces");
  return maker;
}
