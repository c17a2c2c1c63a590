/*
 * Formats a printf-like template into a fixed buffer, taking arguments from a typed list.
 * FormatText copies plain bytes and parses each conversion with ParseTextConversion. A known
 * conversion that still has an argument goes to PutArgument, which sends texts to PutText and
 * numbers to PutNumber or PutCharacter. Every byte passes through Output, which drops what does
 * not fit, so long results are cut, never overrun.
 */
#include "patch/text_format.h"

namespace {

// Output that never runs past its buffer; one byte stays for the NUL.
struct Output {
  char* buffer;
  int capacity;  // bytes usable for text
  int length;

  void Put(char c) {
    // Bytes past capacity are dropped, so length never exceeds capacity and the NUL written at
    // buffer[length] stays inside bufferSize.
    if (length < capacity) buffer[length++] = c;
  }
  void PutRepeated(char c, int count) {
    for (int i = 0; i < count; ++i) Put(c);
  }
  void PutRange(const char* begin, const char* end) {
    for (const char* p = begin; p < end; ++p) Put(*p);
  }
};

using Conversion = TextConversion;

constexpr int kFieldLimit = 4096;  // wider fields could not fit any buffer anyway

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int ReadNumber(const char*& p) {
  int value = 0;
  while (IsDigit(*p)) {
    value = value * 10 + (*p - '0');
    // Clamping after each digit keeps int from overflowing on long digit runs: "99999" reads as
    // 4096.
    if (value > kFieldLimit) value = kFieldLimit;
    ++p;
  }
  return value;
}

}  // namespace

bool ParseTextConversion(const char*& p, TextConversion& c) {
  // Precision -1 means none was written; width 0 means no padding.
  c = Conversion{false, false, false, 0, -1, false, 0};
  for (;; ++p) {
    if (*p == '-') c.leftAlign = true;
    else if (*p == '#') c.alternate = true;
    else if (*p == '0') c.zeroPad = true;
    else break;
  }
  c.width = ReadNumber(p);
  if (*p == '.') {
    ++p;
    c.precision = ReadNumber(p);
  }
  // 'l' is read and skipped, since every number is already 32-bit.
  if (*p == 'l') ++p;
  else if (*p == 'h') {
    c.shortInt = true;
    ++p;
  }
  // A '%' that ends the template (after any flags, width or length letter) is incomplete; p stays
  // on the NUL, so the caller's loop ends.
  if (!*p) return false;
  c.type = *p++;
  return true;
}

namespace {

bool IsKnownType(char type) {
  switch (type) {
    case 's': case 'c': case 'd': case 'i': case 'u': case 'x': case 'X':
      return true;
    default:
      return false;
  }
}

int TextLength(const char* text, int limit) {
  int length = 0;
  while ((limit < 0 || length < limit) && text[length]) ++length;
  return length;
}

void PutPadded(Output& out, const Conversion& c, const char* text, int length) {
  const int padding = c.width > length ? c.width - length : 0;
  if (!c.leftAlign) out.PutRepeated(' ', padding);
  out.PutRange(text, text + length);
  if (c.leftAlign) out.PutRepeated(' ', padding);
}

void PutText(Output& out, const Conversion& c, const char* text) {
  if (!text) text = "";  // an absent text reads as the empty text
  PutPadded(out, c, text, TextLength(text, c.precision));
}

void PutNumber(Output& out, const Conversion& c, uint32_t value) {
  const bool isSigned = c.type == 'd' || c.type == 'i';
  const bool isHex = c.type == 'x' || c.type == 'X';
  // With 'h', signed types sign-extend the low 16 bits (0xFFFF under %hd is -1), while others keep
  // them as they are (65535 under %hu).
  if (c.shortInt) value = isSigned ? uint32_t(int32_t(int16_t(value))) : (value & 0xFFFF);
  bool negative = false;
  if (isSigned && int32_t(value) < 0) {
    negative = true;
    // Unsigned negation gives the magnitude even for 0x80000000, which stays 2147483648.
    value = 0u - value;
  }
  const char* digits = c.type == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  const uint32_t base = isHex ? 16 : 10;
  // 16 bytes hold the at most 10 decimal or 8 hex digits of a 32-bit value.
  char reversed[16];
  int count = 0;
  do {
    reversed[count++] = digits[value % base];
    value /= base;
  } while (value);

  const int precision = c.precision > kFieldLimit ? kFieldLimit : c.precision;
  const int zeros = precision > count ? precision - count : 0;
  const char* prefix = negative ? "-" : (isHex && c.alternate ? (c.type == 'X' ? "0X" : "0x") : "");
  const int prefixLength = TextLength(prefix, -1);
  const int bodyLength = prefixLength + zeros + count;
  int padding = c.width > bodyLength ? c.width - bodyLength : 0;
  // Zero padding goes after the prefix, so %05d of -42 gives "-0042"; a precision turns it off, as
  // does '-'.
  const bool padWithZeros = c.zeroPad && !c.leftAlign && c.precision < 0;

  if (!c.leftAlign && !padWithZeros) out.PutRepeated(' ', padding);
  out.PutRange(prefix, prefix + prefixLength);
  if (padWithZeros) out.PutRepeated('0', padding);
  out.PutRepeated('0', zeros);
  while (count) out.Put(reversed[--count]);
  if (c.leftAlign) out.PutRepeated(' ', padding);
}

void PutCharacter(Output& out, const Conversion& c, uint32_t value) {
  const char character = char(value & 0xFF);
  // A NUL character puts no byte, but the width is still padded with spaces.
  PutPadded(out, c, &character, character ? 1 : 0);
}

// Texts and numbers each keep their own form when a conversion asks for the
// other kind: a number under %s shows as decimal, a text under %d or %c shows
// as the text. Nothing is ever read through a number.
void PutArgument(Output& out, const Conversion& c, const FormatArg& arg) {
  if (arg.isText) {
    PutText(out, c, arg.text);
  } else if (c.type == 's') {
    Conversion decimal = c;
    decimal.type = 'u';
    // Precision is dropped so that a %.3s meant for text does not become a minimum digit count.
    decimal.precision = -1;
    PutNumber(out, decimal, arg.number);
  } else if (c.type == 'c') {
    PutCharacter(out, c, arg.number);
  } else {
    PutNumber(out, c, arg.number);
  }
}

}  // namespace

int FormatText(char* buffer, int bufferSize, const char* format, const FormatArg* args,
               int argCount) {
  if (!buffer || bufferSize <= 0) return 0;
  // One byte is held back for the NUL.
  Output out{buffer, bufferSize - 1, 0};
  int nextArg = 0;
  const char* p = format ? format : "";
  while (*p) {
    if (*p != '%') {
      out.Put(*p++);
      continue;
    }
    const char* start = p++;
    // "%%" puts one '%' and uses no argument.
    if (*p == '%') {
      out.Put('%');
      ++p;
      continue;
    }
    Conversion conversion;
    const bool complete = ParseTextConversion(p, conversion);
    // Unknown conversions, and conversions whose argument was not passed, are
    // shown as they are written.
    if (!complete || !IsKnownType(conversion.type) || nextArg >= argCount || !args) {
      // The conversion's own bytes are copied, e.g. "%q", and no argument is used, so later
      // conversions keep their arguments.
      out.PutRange(start, p);
      continue;
    }
    PutArgument(out, conversion, args[nextArg++]);
  }
  buffer[out.length] = 0;
  return out.length;
}
