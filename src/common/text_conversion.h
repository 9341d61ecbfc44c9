// The one place where 8-bit text in the OEM code page meets UTF-16.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>

#include "common/strings.h"

CStringBase<wchar_t> MultiByteToWide(const CStringBase<char>& text, UINT codePage);
CStringBase<char> WideToMultiByte(const CStringBase<wchar_t>& text, UINT codePage);
// New BSTRs; the caller frees them with SysFreeString.
BSTR MultiByteToBstr(const CStringBase<char>& text, UINT codePage);
BSTR OemToBstr(const CStringBase<char>& text);
CStringBase<char> WideTextToMultiByte(const wchar_t* text, UINT codePage);
CStringBase<char> WideTextToOem(const wchar_t* text);
// False when the code page cannot hold the text exactly: a character it lacks, or one it would
// give as a look-alike; `text8` is then not to be used.
bool WideToMultiByteExactly(const CStringBase<wchar_t>& text, UINT codePage, CStringBase<char>& text8);
// The code page in which the system's 8-bit file functions read and give names.
UINT FileApiCodePage();
// The number of the code page that CP_ACP or CP_OEMCP stands for.
UINT ActualCodePage(UINT codePage);
// The module's one case fold of names, unit by unit and of the same length: each letter to its
// upper case over the whole of Unicode, independent of the user's locale. Two names that the
// file system or the storage service takes for one (the Windows layer's service matches A to Z
// only, Windows' own and the file systems match every letter) have the same fold; at worst two
// names that one of them keeps apart fold alike, which makes a check refuse, never lose.
std::wstring FoldNameCase(const wchar_t* name, size_t length);
// True when two OEM texts are the same without regard to letter case, as the host's panels
// match names: both are taken to UTF-16 and folded there, so that the code page's own letters
// (Cyrillic, accented Latin) match their other case as A to Z do.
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
