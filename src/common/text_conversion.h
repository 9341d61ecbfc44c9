// The one place where 8-bit text in the OEM code page meets UTF-16.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include "common/strings.h"

CStringBase<wchar_t> MultiByteToWide(const CStringBase<char>& text, UINT codePage);
CStringBase<char> WideToMultiByte(const CStringBase<wchar_t>& text, UINT codePage);
// New BSTRs; the caller frees them with SysFreeString.
BSTR MultiByteToBstr(const CStringBase<char>& text, UINT codePage);
BSTR OemToBstr(const CStringBase<char>& text);
CStringBase<char> WideTextToMultiByte(const wchar_t* text, UINT codePage);
CStringBase<char> WideTextToOem(const wchar_t* text);
// True when two OEM texts are the same without regard to letter case, as the host's panels
// match names: both are taken to UTF-16 and upper-cased there, so that the code page's own
// letters (Cyrillic, accented Latin) match their other case as A to Z do.
bool OemTextEqualNoCase(const CStringBase<char>& left, const CStringBase<char>& right);

// Owns one BSTR and frees it when it ends.
class CBstr {
 public:
  explicit CBstr(BSTR text) : text(text) {}
  ~CBstr() { SysFreeString(text); }
  CBstr(const CBstr&) = delete;
  CBstr& operator=(const CBstr&) = delete;
  BSTR Get() const { return text; }
  operator const wchar_t*() const { return text; }

 private:
  BSTR text;
};
