// Ctrl-C, Ctrl-Break and the console's close (and, through the Unix wrapper, SIGINT, SIGTERM and
// SIGHUP) end a verb between two calls of the module, never inside one: the module stops its own
// copy and gives back what the call had begun, and the verb then says how far it got.
#pragma once

#include <cstddef>

// Held by the program for its whole run: while it lives the process survives the console's
// events, which only mark that the user wants the verb to end.
class InterruptionWatch {
 public:
  InterruptionWatch();
  // Lets a console's close that waits for the verb go on: the process ends after it.
  ~InterruptionWatch();
  InterruptionWatch(const InterruptionWatch&) = delete;
  InterruptionWatch& operator=(const InterruptionWatch&) = delete;
};

// The verb ended early because the user asked: `done` of `total` items are in their place
// whole, and the others untouched. A verb without items gives none.
struct Interrupted {
  size_t done = 0;
  size_t total = 0;
  bool counted = false;
};

const int kInterruptedExitCode = 130;

bool InterruptionRequested();
// Throws Interrupted when the user asked to stop; call between two calls of the module.
void StopIfRequested(size_t done, size_t total);
void StopIfRequested();
