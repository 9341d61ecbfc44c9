#include "interruption.h"

#include <windows.h>

#include <atomic>

namespace {

std::atomic<bool> requested(false);
// Set when the program's run is over, for a console's close that waits for it.
HANDLE runOver = nullptr;

// The system ends the process this long after a close event at the latest.
const DWORD kCloseWait = 4500;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  requested = true;
  // The process ends when this returns: the verb gets the time the system gives to stop where
  // it is and say so.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    if (runOver != nullptr) WaitForSingleObject(runOver, kCloseWait);
  }
  return TRUE;
}

}  // namespace

InterruptionWatch::InterruptionWatch() {
  runOver = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

InterruptionWatch::~InterruptionWatch() {
  // The event first: a close that waits holds the console's lock that removing the handler takes.
  if (runOver != nullptr) SetEvent(runOver);
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
}

bool InterruptionRequested() { return requested; }

void StopIfRequested(size_t done, size_t total) {
  if (requested) throw Interrupted{done, total, true};
}

void StopIfRequested() {
  if (requested) throw Interrupted{};
}
