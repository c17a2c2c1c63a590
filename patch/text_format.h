// The one formatter for captions, progress texts and message boxes: printf-like
// with the conversions of the Win32 formatter (%s %c %d %i %u %x %X %%, flags,
// width, precision, l/h prefixes). Texts come from the patch, so it never reads
// more arguments than the caller passes and never writes past its buffer.
#pragma once

#include <stdint.h>

// One formatted box or progress text, NUL included.
constexpr int kTextBufferSize = 1024;

// One argument: a text or a 32-bit number. The kind travels with the value, so
// a conversion that does not fit its argument cannot read a bad pointer.
struct FormatArg {
  const char* text;
  uint32_t number;
  bool isText;

  FormatArg() : text(nullptr), number(0), isText(false) {}
  FormatArg(const char* t) : text(t), number(0), isText(true) {}
  FormatArg(char* t) : text(t), number(0), isText(true) {}
  FormatArg(int n) : text(nullptr), number(uint32_t(n)), isText(false) {}
  FormatArg(unsigned n) : text(nullptr), number(uint32_t(n)), isText(false) {}
  FormatArg(long n) : text(nullptr), number(uint32_t(n)), isText(false) {}
  FormatArg(unsigned long n) : text(nullptr), number(uint32_t(n)), isText(false) {}
};

// One conversion: %[-#0]*[width][.precision][l|h]type.
struct TextConversion {
  bool leftAlign;
  bool alternate;
  bool zeroPad;
  int width;
  int precision;  // -1: none
  bool shortInt;
  char type;
};

// Reads the conversion after its '%' at `p`; `p` ends on the byte after the
// type. False when the text ends before a type character (`p` at its end).
// What the formatter reads is what the tool checks a patch's texts by.
bool ParseTextConversion(const char*& p, TextConversion& conversion);

// Formats into `buffer` of `bufferSize` bytes (NUL included; the result is cut
// to fit). Returns the length written, without the NUL.
int FormatText(char* buffer, int bufferSize, const char* format, const FormatArg* args,
               int argCount);
