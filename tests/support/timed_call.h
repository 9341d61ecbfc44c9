// A call that must come back in time: the storage service never returns on a structure that
// loops, and a test that meets one must end failed rather than hang.
#pragma once

#include <windows.h>

#include <functional>

// Runs the call on a thread of its own and gives its result. A call that does not come back in
// time hangs in the storage service, which then holds its locks for ever: the test program ends
// there, failed.
int WithinSeconds(DWORD seconds, const std::function<int()>& call);
