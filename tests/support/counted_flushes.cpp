/*
 * Swaps one module's FlushFileBuffers import for a function that counts matching calls and then
 * forwards them; its state is file-level because a plain function pointer carries no object.
 */
#include "counted_flushes.h"

namespace {

typedef BOOL(WINAPI* FlushFunction)(HANDLE);
FlushFunction realFlush = nullptr;
std::function<bool(HANDLE)> counted;
LONG flushes = 0;

BOOL WINAPI CountingFlush(HANDLE file) {
  // An empty filter counts every handle.
  if (!counted || counted(file)) InterlockedIncrement(&flushes);
  return realFlush(file);
}

}  // namespace

CountedFlushes::CountedFlushes(HMODULE module, std::function<bool(HANDLE)> counts)
    : hook(module, "FlushFileBuffers", reinterpret_cast<void*>(&CountingFlush)) {
  realFlush = reinterpret_cast<FlushFunction>(hook.Original());
  counted = std::move(counts);
  flushes = 0;
}

int CountedFlushes::Count() const { return static_cast<int>(flushes); }

void CountedFlushes::Reset() { InterlockedExchange(&flushes, 0); }
