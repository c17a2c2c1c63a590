#include "driver/run_lock.h"

#include <windows.h>

namespace {

// Machine-wide where the system has the "Global\" namespace (terminal services:
// every session's runs replace the same installed files); where the name is
// not understood, the system has one namespace anyway and the plain name
// serves.
constexpr char kGlobalName[] = "Global\\selfpatch-update-run";
constexpr char kLocalName[] = "selfpatch-update-run";
// How often a run that cannot open the mutex looks again.
constexpr DWORD kRetryMs = 250;

struct RunLock {
  HANDLE mutex;
  bool held;
};

RunLock runLock;

// The default security of an elevated run: administrators and the system. A
// mutex of that name that another user made and that this run may not open
// (access denied) counts as held: the run cannot tell that it is alone.
HANDLE OpenRunMutex() {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, kGlobalName);
  if (!mutex && GetLastError() != ERROR_ACCESS_DENIED)
    mutex = CreateMutexA(nullptr, FALSE, kLocalName);
  return mutex;
}

bool Acquired(DWORD waited) { return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED_0; }

void DispatchPendingMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
}

}  // namespace

bool TryTakeRunLock() {
  if (runLock.held) return true;
  if (!runLock.mutex) runLock.mutex = OpenRunMutex();
  // A mutex abandoned by a run that died is ours now, as a free one is.
  if (runLock.mutex && Acquired(WaitForSingleObject(runLock.mutex, 0))) runLock.held = true;
  return runLock.held;
}

void WaitForRunLock() {
  while (!TryTakeRunLock()) {
    DispatchPendingMessages();
    // A wait that the mutex ends has taken it already.
    const DWORD waited = runLock.mutex
        ? MsgWaitForMultipleObjects(1, &runLock.mutex, FALSE, INFINITE, QS_ALLINPUT)
        : MsgWaitForMultipleObjects(0, nullptr, FALSE, kRetryMs, QS_ALLINPUT);
    if (runLock.mutex && Acquired(waited)) runLock.held = true;
  }
}

void ReleaseRunLock() {
  if (!runLock.held) return;
  ReleaseMutex(runLock.mutex);
  runLock.held = false;
}
