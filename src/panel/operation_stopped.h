// The failure that stops a whole write operation: thrown from anywhere inside one (the user's
// interrupt, for one), it undoes the operation whole, where any other failure undoes only the item
// under way. It is a text like any failure, so that the entry point's box shows it.
#pragma once

#include <functional>

#include "common/strings.h"

class COperationStopped : public CStringBase<char> {
 public:
  explicit COperationStopped(const char* text) : CStringBase<char>(text) {}
};

// Whether the user asked to stop, beside the console's own stop (CConsoleStop): a caller in the
// same process (a test) that hears of it answers. Asked before and after each item of a write
// operation, which then stops, undone whole. None by default. Asked from the operation's thread only.
void SetOperationStopCheck(std::function<bool()> check);
// Throws COperationStopped when the console's stop or the check says the user asked to stop.
void ThrowIfOperationStopRequested();
