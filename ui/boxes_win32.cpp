// Message boxes: every question and report of a run, worded by the patch. A box
// that is not shown (empty text, silent mode, or MessageBoxA failing) answers 0.
#include <windows.h>

#include "run/kill_point.h"
#include "run/run_log.h"
#include "run/session.h"
#include "ui/limits.h"
#include "ui/ui.h"

int BoxV(int style, const char* format, const FormatArg* args, int argCount) {
  if (!format || !*format) return 0;
  MESSAGE_POINT(format, args, argCount);
  char text[kTextBufferSize];
  FormatText(text, sizeof text, format, args, argCount);
  if (session.silent) {
    LogBox(style, text, false, AnswerNone);
    return AnswerNone;
  }
  ShowPendingProgress();  // the box speaks of the file whose text waits
  const int answer = MessageBoxA(HWND(session.progressWindow), text, session.caption, UINT(style));
  LogBox(style, text, true, answer);
  return answer;
}
