/*
 * Walks the text once, copying printable ASCII and each well-formed UTF-8 character and escaping
 * every other byte. Utf8Length decides whether the bytes at a lead form one valid character, and
 * AppendEscape formats one escape.
 */
#include "builder/printable.h"

#include <cstdio>

namespace {

// The length of the UTF-8 character at `p`, or 0 when the bytes there are not
// one (overlong forms, surrogates and values above U+10FFFF included).
size_t Utf8Length(std::string_view text, size_t p) {
  const unsigned char lead = static_cast<unsigned char>(text[p]);
  size_t length = 0;
  unsigned long value = 0, minimum = 0;
  // C0 and C1 leads are left out because they could only begin overlong two-byte forms; F5 and up
  // would start values beyond U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) length = 2, value = lead & 0x1F, minimum = 0x80;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, value = lead & 0x0F, minimum = 0x800;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, value = lead & 0x07, minimum = 0x10000;
  else return 0;
  // A sequence cut off by the end of the text is not a character.
  if (text.size() - p < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[p + i]);
    if ((next & 0xC0) != 0x80) return 0;
    value = value << 6 | (next & 0x3F);
  }
  // For example E0 80 80 decodes to 0, below the 0x800 minimum, so it is overlong; ED A0 80
  // decodes to U+D800, a surrogate.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return length;
}

void AppendEscape(std::string& out, const char* form, unsigned value) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, form, value);
  out += escaped;
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t p = 0; p < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[p]);
    if (byte >= 0x20 && byte < 0x7F) {
      out += char(byte);
      ++p;
      continue;
    }
    // Bytes below 0x80 that reach here are controls (below 0x20 or 0x7F) and are always escaped.
    const size_t length = byte < 0x80 ? 0 : Utf8Length(text, p);
    if (length == 0) {
      AppendEscape(out, "\\x%02X", byte);
      ++p;
      continue;
    }
    // C1 controls are two bytes: C2 80 to C2 9F.
    const unsigned char second = static_cast<unsigned char>(text[p + 1]);
    if (byte == 0xC2 && second < 0xA0) AppendEscape(out, "\\u%04X", second);
    else out.append(text.substr(p, length));
    p += length;
  }
  return out;
}
