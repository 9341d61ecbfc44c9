#include "panel/console_stop.h"

#include "panel/operation_stopped.h"

namespace {

// One operation runs at a time, on the host's thread; the handler runs on a thread of its own.
LONG depth = 0;
volatile LONG stopRequested = 0;
HANDLE operationOver = nullptr;

// The system ends the process about five seconds after a close event; the host's handlers, which
// run after this one, get the rest.
const DWORD kCloseWait = 3000;

const char kStopped[] = "The operation was interrupted";

}  // namespace

CConsoleStop::CConsoleStop() {
  if (depth++ != 0) return;
  InterlockedExchange(&stopRequested, 0);
  if (operationOver == nullptr) operationOver = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (operationOver != nullptr) ResetEvent(operationOver);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

CConsoleStop::~CConsoleStop() {
  if (--depth != 0) return;
  // First the event: a close that waits for it holds the console's lock, which removing the
  // handler takes.
  if (operationOver != nullptr) SetEvent(operationOver);
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  InterlockedExchange(&stopRequested, 0);
}

void CConsoleStop::ThrowIfStopped() {
  // Inside a write operation, this failure undoes the whole operation.
  if (depth != 0 && stopRequested != 0) throw COperationStopped(kStopped);
}

BOOL WINAPI CConsoleStop::OnConsoleEvent(DWORD event) {
  InterlockedExchange(&stopRequested, 1);
  bool closing = event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
  if (closing && operationOver != nullptr) WaitForSingleObject(operationOver, kCloseWait);
  return FALSE;
}
