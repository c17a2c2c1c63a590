// The only ways to talk to the user: the progress window and message boxes.
// Both do nothing in silent mode; an empty or absent text shows no box.
#pragma once

#include "patch/box_style.h"
#include "patch/text_format.h"

int BoxV(int style, const char* format, const FormatArg* args, int argCount);
void ShowProgressV(const char* format, const FormatArg* args, int argCount);

// A text of one file among many: logged as every text, drawn at once only
// when the last text was drawn kFileProgressIntervalMs ago or more; else it
// waits, and the next text, ShowPendingProgress or a box draws it (a newer
// file's text replaces it).
void ShowFileProgressV(const char* format, const FormatArg* args, int argCount);
constexpr unsigned kFileProgressIntervalMs = 200;

// Draws the file's text that waits, if any: before work long enough to be
// watched.
void ShowPendingProgress();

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
