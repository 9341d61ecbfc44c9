// Counts the disk flushes (FlushFileBuffers calls) that one loaded module makes, from any of its
// threads, by pointing its import of the function at a counter while the object lives. One
// counter at a time.
#pragma once

#include <windows.h>

#include <functional>

#include "import_hook.h"

class CountedFlushes {
 public:
  // Counts every flush, or those of the files that `counts` accepts.
  explicit CountedFlushes(HMODULE module, std::function<bool(HANDLE)> counts = nullptr);
  CountedFlushes(const CountedFlushes&) = delete;
  CountedFlushes& operator=(const CountedFlushes&) = delete;

  // False when the module imports no FlushFileBuffers to count.
  bool Counting() const { return hook.Hooked(); }
  int Count() const;
  void Reset();

 private:
  ImportHook hook;
};
