// The one error boundary around every entry point: whatever a body throws becomes exactly one
// warning box naming the entry point, and the entry point returns its failure value.
#pragma once

#include "common/strings.h"

void ReportErrorCode(const char* entryPoint, int code);
void ReportErrorText(const char* entryPoint, const char* text);

// Shows the box for the exception being handled; call only inside a catch block.
void ReportCurrentFailure(const char* entryPoint);

template <typename Result, typename Body>
Result RunInBoundary(const char* entryPoint, Result failureValue, Body body) {
  try {
    return body();
  } catch (...) {
    ReportCurrentFailure(entryPoint);
  }
  return failureValue;
}

template <typename Body>
void RunInBoundary(const char* entryPoint, Body body) {
  try {
    body();
  } catch (...) {
    ReportCurrentFailure(entryPoint);
  }
}
