// Message box styles and answers, with the values of the Win32 message box.
#pragma once

enum BoxStyle {
  BoxError = 16,           // MB_OK | MB_ICONERROR
  BoxOkCancelError = 17,   // MB_OKCANCEL | MB_ICONERROR
  BoxYesNoCancel = 35,     // MB_YESNOCANCEL | MB_ICONQUESTION
  BoxYesNo = 36,           // MB_YESNO | MB_ICONQUESTION
  BoxRetryCancelWarning = 53,  // MB_RETRYCANCEL | MB_ICONWARNING
  BoxInformation = 64,     // MB_OK | MB_ICONINFORMATION
};

// A box that is not shown (silent run, empty text) answers AnswerNone.
enum BoxAnswer {
  AnswerNone = 0,
  AnswerOk = 1,
  AnswerCancel = 2,
  AnswerRetry = 4,
  AnswerYes = 6,
  AnswerNo = 7
};
