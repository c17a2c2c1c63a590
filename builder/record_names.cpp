#include "builder/record_names.h"

#include <array>
#include <cstdint>

#include "builder/ascii_case.h"
#include "builder/code_page.h"
#include "patch/record_name.h"

namespace {

// Letters above ASCII, lower case to upper case as Unicode pairs them within
// each code page: a run of lower-case letters `lower`..`lowerLast` whose upper
// cases run from `upper` on (a single pair where the two ends are the same).
struct LetterRun {
  uint8_t lower, lowerLast, upper;
};

constexpr LetterRun kCentral[] = {  // 1250
    {0x9A, 0x9A, 0x8A}, {0x9C, 0x9F, 0x8C}, {0xB3, 0xB3, 0xA3}, {0xB9, 0xB9, 0xA5},
    {0xBA, 0xBA, 0xAA}, {0xBE, 0xBE, 0xBC}, {0xBF, 0xBF, 0xAF}, {0xE0, 0xF6, 0xC0},
    {0xF8, 0xFE, 0xD8}};
constexpr LetterRun kCyrillic[] = {  // 1251
    {0x83, 0x83, 0x81}, {0x90, 0x90, 0x80}, {0x9A, 0x9A, 0x8A}, {0x9C, 0x9F, 0x8C},
    {0xA2, 0xA2, 0xA1}, {0xB3, 0xB3, 0xB2}, {0xB4, 0xB4, 0xA5}, {0xB8, 0xB8, 0xA8},
    {0xBA, 0xBA, 0xAA}, {0xBC, 0xBC, 0xA3}, {0xBE, 0xBE, 0xBD}, {0xBF, 0xBF, 0xAF},
    {0xE0, 0xFF, 0xC0}};
constexpr LetterRun kWestern[] = {  // 1252
    {0x9A, 0x9A, 0x8A}, {0x9C, 0x9C, 0x8C}, {0x9E, 0x9E, 0x8E}, {0xFF, 0xFF, 0x9F},
    {0xE0, 0xF6, 0xC0}, {0xF8, 0xFE, 0xD8}};
constexpr LetterRun kGreek[] = {  // 1253: both small sigmas are Σ, µ is Μ
    {0xB5, 0xB5, 0xCC}, {0xDC, 0xDC, 0xA2}, {0xDD, 0xDF, 0xB8}, {0xE1, 0xF1, 0xC1},
    {0xF2, 0xF2, 0xD3}, {0xF3, 0xFB, 0xD3}, {0xFC, 0xFC, 0xBC}, {0xFD, 0xFE, 0xBE}};
constexpr LetterRun kTurkish[] = {  // 1254: dotless ı is I; İ has no lower case here
    {0x9A, 0x9A, 0x8A}, {0x9C, 0x9C, 0x8C}, {0xFF, 0xFF, 0x9F}, {0xFD, 0xFD, 'I'},
    {0xE0, 0xF6, 0xC0}, {0xF8, 0xFC, 0xD8}, {0xFE, 0xFE, 0xDE}};
constexpr LetterRun kBaltic[] = {  // 1257
    {0xB8, 0xB8, 0xA8}, {0xBA, 0xBA, 0xAA}, {0xBF, 0xBF, 0xAF}, {0xE0, 0xF6, 0xC0},
    {0xF8, 0xFE, 0xD8}};
constexpr LetterRun kVietnamese[] = {  // 1258
    {0x9C, 0x9C, 0x8C}, {0xFF, 0xFF, 0x9F}, {0xE0, 0xEB, 0xC0}, {0xED, 0xF1, 0xCD},
    {0xF3, 0xF6, 0xD3}, {0xF8, 0xFD, 0xD8}};

using FoldTable = std::array<uint8_t, 256>;

template <size_t N>
FoldTable MakeFoldTable(const LetterRun (&runs)[N]) {
  FoldTable table{};
  for (int byte = 0; byte < 256; ++byte)
    table[byte] = byte >= 'a' && byte <= 'z' ? uint8_t(byte - 'a' + 'A') : uint8_t(byte);
  for (const LetterRun& run : runs)
    for (int lower = run.lower; lower <= run.lowerLast; ++lower)
      table[lower] = uint8_t(run.upper + (lower - run.lower));
  return table;
}

constexpr LetterRun kAsciiOnly[] = {{'a', 'a', 'A'}};  // a..z fold anyway
const FoldTable kFoldAscii = MakeFoldTable(kAsciiOnly);
const FoldTable kFoldCentral = MakeFoldTable(kCentral);
const FoldTable kFoldCyrillic = MakeFoldTable(kCyrillic);
const FoldTable kFoldWestern = MakeFoldTable(kWestern);
const FoldTable kFoldGreek = MakeFoldTable(kGreek);
const FoldTable kFoldTurkish = MakeFoldTable(kTurkish);
const FoldTable kFoldBaltic = MakeFoldTable(kBaltic);
const FoldTable kFoldVietnamese = MakeFoldTable(kVietnamese);

// A Shift-JIS character (one or two bytes, as `code`) in upper case.
uint16_t FoldShiftJis(uint16_t code) {
  if (code < 0x100) return kFoldAscii[code];
  if (code >= 0x8281 && code <= 0x829A) return uint16_t(code - 0x21);  // ａ..ｚ
  if (code >= 0x83BF && code <= 0x83D6) return uint16_t(code - 0x20);  // α..ω
  if (code >= 0x8470 && code <= 0x847E) return uint16_t(code - 0x30);  // а..н
  if (code >= 0x8480 && code <= 0x8491) return uint16_t(code - 0x31);  // о..я (0x847F is no character)
  return code;
}

// Chinese and Korean: A-Z fold where they stand alone; a trail byte is never
// a letter.
uint16_t FoldAsciiOnly(uint16_t code) { return code < 0x100 ? kFoldAscii[code] : code; }
bool IsChineseOrKoreanLeadByte(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }

// How a code page folds its names: byte by byte through a table, or by
// characters of one or two bytes.
struct Folding {
  const FoldTable* table;  // single-byte code pages
  LeadByteTest isLeadByte;  // double-byte code pages
  uint16_t (*foldCharacter)(uint16_t code);
};

constexpr Folding kSingleByte(const FoldTable& table) { return Folding{&table, nullptr, nullptr}; }

Folding FoldingOf(int codepage) {
  switch (codepage) {
    case 1250: return kSingleByte(kFoldCentral);
    case 1251: return kSingleByte(kFoldCyrillic);
    case 1252: return kSingleByte(kFoldWestern);
    case 1253: return kSingleByte(kFoldGreek);
    case 1254: return kSingleByte(kFoldTurkish);
    case 1257: return kSingleByte(kFoldBaltic);
    case 1258: return kSingleByte(kFoldVietnamese);
    case 932: return Folding{nullptr, IsShiftJisLeadByte, FoldShiftJis};
    case 936:
    case 949:
    case 950: return Folding{nullptr, IsChineseOrKoreanLeadByte, FoldAsciiOnly};
    default: return kSingleByte(kFoldAscii);
  }
}

// The next character at `text` folded: one byte, or a lead byte and the byte
// after it (a lead byte that ends the text stands alone).
uint16_t NextFolded(const Folding& folding, const char*& text) {
  const uint8_t byte = uint8_t(*text++);
  if (folding.table) return (*folding.table)[byte];
  if (!folding.isLeadByte(byte) || *text == '\0') return folding.foldCharacter(byte);
  return folding.foldCharacter(uint16_t(byte << 8 | uint8_t(*text++)));
}

template <int kCodePage>
bool EqualIn(const char* a, const char* b) {
  static const Folding folding = FoldingOf(kCodePage);
  for (;;) {
    const uint16_t x = NextFolded(folding, a);
    if (x != NextFolded(folding, b)) return false;
    if (x == 0) return true;
  }
}

}  // namespace

NamesEqual RecordNamesEqualFor(int codepage) {
  switch (codepage) {
    case 1250: return EqualIn<1250>;
    case 1251: return EqualIn<1251>;
    case 1252: return EqualIn<1252>;
    case 1253: return EqualIn<1253>;
    case 1254: return EqualIn<1254>;
    case 1257: return EqualIn<1257>;
    case 1258: return EqualIn<1258>;
    case 932: return EqualIn<932>;
    case 936: return EqualIn<936>;
    case 949: return EqualIn<949>;
    case 950: return EqualIn<950>;
    default: return EqualIn<0>;
  }
}

std::string FoldRecordName(int codepage, std::string_view name) {
  const Folding folding = FoldingOf(codepage);
  const std::string text(name);
  std::string folded;
  for (const char* p = text.c_str(); *p;) {
    const uint16_t character = NextFolded(folding, p);
    if (character > 0xFF) folded += char(character >> 8);
    folded += char(character & 0xFF);
  }
  return folded;
}
