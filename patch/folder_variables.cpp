#include "patch/folder_variables.h"

#include <string.h>

namespace {

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool NameMatches(const char* name, const char* text, size_t length) {
  if (strlen(name) != length) return false;
  for (size_t i = 0; i < length; ++i)
    if (FoldAscii(name[i]) != FoldAscii(text[i])) return false;
  return true;
}

// The value of the variable whose name is the `length` characters at `text`.
const char* FindValue(const char* text, size_t length, const FolderVariable* variables,
                      size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (variables[i].value && NameMatches(variables[i].name, text, length))
      return variables[i].value;
  return nullptr;
}

bool Append(char* out, size_t capacity, size_t& used, const char* part, size_t length) {
  if (length >= capacity - used) return false;
  memcpy(out + used, part, length);
  used += length;
  out[used] = '\0';
  return true;
}

}  // namespace

// '%' (0x25) is below every trail byte of the double-byte code pages, so a
// byte-wise scan never takes half a character for it.
bool ReplaceFolderVariables(const char* text, char* out, size_t capacity,
                            const FolderVariable* variables, size_t count) {
  if (capacity == 0) return false;
  size_t used = 0;
  out[0] = '\0';
  for (const char* p = text; *p != '\0';) {
    const char* close = *p == '%' ? strchr(p + 1, '%') : nullptr;
    const char* value = close ? FindValue(p + 1, size_t(close - p - 1), variables, count) : nullptr;
    const bool fits = value ? Append(out, capacity, used, value, strlen(value))
                            : Append(out, capacity, used, p, 1);
    if (!fits) return false;
    p = value ? close + 1 : p + 1;
  }
  return true;
}
