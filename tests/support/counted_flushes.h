// Counts the disk flushes (FlushFileBuffers calls) that one loaded module makes, by pointing its
// import of the function at a counter while the object lives. One counter at a time.
#pragma once

#include <windows.h>

class CountedFlushes {
 public:
  explicit CountedFlushes(HMODULE module);
  ~CountedFlushes();
  CountedFlushes(const CountedFlushes&) = delete;
  CountedFlushes& operator=(const CountedFlushes&) = delete;

  // False when the module imports no FlushFileBuffers to count.
  bool Counting() const { return slot != nullptr; }
  int Count() const;
  void Reset();

 private:
  void** slot = nullptr;
};
