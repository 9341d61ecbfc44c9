// How many items one call of the module takes. An interrupt gives back the call under way whole,
// and a write call ends with a flush of its own: a call is kept short enough that an interrupt
// loses little work, and long enough that the cost of a call is shared by many items. The first
// call takes one item; a call that ended quickly doubles the next one, a slow one halves it.
#pragma once

#include <chrono>
#include <cstddef>

class CallSizes {
 public:
  size_t Next() const { return size; }
  // The last call, of Next() items, took this long.
  void Took(std::chrono::steady_clock::duration time);

 private:
  size_t size = 1;
};
