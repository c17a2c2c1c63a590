// The only ways to talk to the user: the progress window and message boxes.
// Both do nothing in silent mode; an empty or absent text shows no box.
#pragma once

#include "patch/box_style.h"
#include "patch/text_format.h"

int BoxV(int style, const char* format, const FormatArg* args, int argCount);
void ShowProgressV(const char* format, const FormatArg* args, int argCount);

template <typename... Args>
int Box(int style, const char* format, Args... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg()};
  return BoxV(style, format, list, int(sizeof...(Args)));
}

template <typename... Args>
int ErrorBox(const char* format, Args... args) {
  return Box(BoxError, format, args...);
}

template <typename... Args>
void ShowProgress(const char* format, Args... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg()};
  ShowProgressV(format, list, int(sizeof...(Args)));
}
