// Failed structured-storage calls become the module's thrown messages.
#pragma once

#include <windows.h>

#include "common/strings.h"

// Throws the system's text for the code (line breaks turned into spaces) as a CStringBase<char>,
// or the given text as a const char* when the system has none. Never returns.
[[noreturn]] void ThrowStorageError(HRESULT code, const char* text);
bool GetSystemErrorText(HRESULT code, CStringBase<char>& text);
