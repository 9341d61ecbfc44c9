#include "panel/operation_stopped.h"

#include "panel/console_stop.h"

#include <utility>

namespace {

const char kStopped[] = "The operation was stopped; the compound file is as it was before it";

// One for the process: one write operation runs at a time.
std::function<bool()> stopCheck;

}  // namespace

void SetOperationStopCheck(std::function<bool()> check) { stopCheck = std::move(check); }

void ThrowIfOperationStopRequested() {
  CConsoleStop::ThrowIfStopped();
  if (stopCheck && stopCheck()) throw COperationStopped(kStopped);
}
