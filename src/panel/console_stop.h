// A stop that the user asks for while a copy or a write operation runs: Ctrl-C, Ctrl-Break or the
// console's close. The host has no call that cancels an operation, so the panel holds a console
// control handler for the operation's length. The handler only marks the stop and returns, so
// that the host's own handlers run after it; the copy loops and the write operations look at the
// mark between chunks and between elements and end the operation with COperationStopped: a copy
// out removes the file it was writing, a write operation is undone whole. A console's close ends
// the process when the handlers return: the handler waits, for a bounded time, until the
// operation has ended.
#pragma once

#include <windows.h>

class CConsoleStop {
 public:
  // Guards may nest (a move out deletes inside its copy): the outermost one holds the handler.
  CConsoleStop();
  ~CConsoleStop();
  CConsoleStop(const CConsoleStop&) = delete;
  CConsoleStop& operator=(const CConsoleStop&) = delete;

  // Throws when the user asked to stop while a guard lives; does nothing otherwise.
  static void ThrowIfStopped();

 private:
  static BOOL WINAPI OnConsoleEvent(DWORD event);
};
