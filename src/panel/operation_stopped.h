// The failure that stops a whole write operation: thrown from anywhere inside one (the user's
// interrupt, for one), it undoes the operation whole, where any other failure undoes only the item
// under way. It is a text like any failure, so that the entry point's box shows it.
#pragma once

#include "common/strings.h"

class COperationStopped : public CStringBase<char> {
 public:
  explicit COperationStopped(const char* text) : CStringBase<char>(text) {}
};
