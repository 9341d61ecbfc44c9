// Element names as the storage service tells them apart and orders them: a shorter name first,
// then unit by unit, each unit as the service folds letter case. Which letters it folds is the
// service's own: Windows' folds every letter, the Windows layer's here (Wine) only A to Z, so
// that "é" and "É" are one element there and two here. The module asks the service once which
// it is, and never takes two names for one that the service keeps apart, nor the reverse.
#pragma once

#include <cstddef>
#include <string>

// Each unit as the service folds it, the length kept.
std::wstring FoldElementName(const wchar_t* name, size_t length);
// Below, equal to or above zero as the service orders the two names among siblings.
int CompareElementNames(const std::wstring& first, const std::wstring& second);
// Whether the service takes letters beyond A to Z for their other case (asked once, then kept).
bool ServiceFoldsEveryLetter();
