#include "call_sizes.h"

namespace {

// A call that takes less than this has room for more items; one that takes more than the upper
// bound is what an interrupt may cost.
const auto kQuick = std::chrono::milliseconds(250);
const auto kSlow = std::chrono::seconds(1);
const size_t kMostItems = 256;

}  // namespace

void CallSizes::Took(std::chrono::steady_clock::duration time) {
  if (time < kQuick && size < kMostItems) size *= 2;
  else if (time > kSlow && size > 1) size /= 2;
}
