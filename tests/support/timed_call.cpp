/*
 * Runs a call on a second thread while the caller waits with a limit; if no thread can be made,
 * the call runs directly, without one.
 */
#include "timed_call.h"

#include <cstdio>
#include <memory>

namespace {

struct TimedWork {
  std::function<int()> call;
  int result;
};

DWORD WINAPI RunTimedWork(void* parameter) {
  TimedWork* work = static_cast<TimedWork*>(parameter);
  work->result = work->call();
  return 0;
}

}  // namespace

int WithinSeconds(DWORD seconds, const std::function<int()>& call) {
  std::unique_ptr<TimedWork> work(new TimedWork{call, 0});
  HANDLE thread = CreateThread(nullptr, 0, RunTimedWork, work.get(), 0, nullptr);
  if (thread == nullptr) return work->call();
  if (WaitForSingleObject(thread, seconds * 1000) != WAIT_OBJECT_0) {
    std::fprintf(stderr, "FAILED: the call did not come back within %lu s\n", static_cast<unsigned long>(seconds));
    std::fflush(stderr);
    // Returning instead would free the work while the thread still uses it.
    TerminateProcess(GetCurrentProcess(), 3);
  }
  CloseHandle(thread);
  return work->result;
}
