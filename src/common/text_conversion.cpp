#include "common/text_conversion.h"

#include <windows.h>

#include <string>

#include "common/error_codes.h"

namespace {

// A null BSTR stands for the empty text.
CStringBase<wchar_t> CopyWideText(const wchar_t* text) {
  return text != nullptr ? CStringBase<wchar_t>(text) : CStringBase<wchar_t>();
}

std::wstring OemToFoldedWide(const CStringBase<char>& text) {
  CStringBase<wchar_t> wide = MultiByteToWide(text, CP_OEMCP);
  return FoldNameCase(wide.Text(), static_cast<size_t>(wide.Length()));
}

}  // namespace

CStringBase<wchar_t> MultiByteToWide(const CStringBase<char>& text, UINT codePage) {
  CStringBase<wchar_t> work;
  if (!text.IsEmpty()) {
    int length = text.Length();
    if (work.Allocation() <= length) work.SetCapacity(length + 1);
    wchar_t* buffer = work.GetBuffer(length + 1);
    int converted = MultiByteToWideChar(codePage, 0, text.Text(), length, buffer, length + 1);
    if (converted == 0) throw kMultiByteToWideFailed;
    work.ReleaseBuffer(converted);
  }
  CStringBase<wchar_t> result(work);
  return result;
}

CStringBase<char> WideToMultiByte(const CStringBase<wchar_t>& text, UINT codePage) {
  CStringBase<char> work;
  if (!text.IsEmpty()) {
    int length = text.Length();
    // Two bytes per unit: the most that a double-byte OEM code page needs.
    int room = 2 * length + 1;
    if (work.Allocation() <= 2 * length) work.SetCapacity(room);
    char* buffer = work.GetBuffer(room);
    int converted = WideCharToMultiByte(codePage, 0, text.Text(), length, buffer, room, nullptr, nullptr);
    if (converted == 0) throw kWideToMultiByteFailed;
    work.ReleaseBuffer(converted);
  }
  CStringBase<char> result(work);
  return result;
}

BSTR MultiByteToBstr(const CStringBase<char>& text, UINT codePage) {
  return SysAllocString(MultiByteToWide(text, codePage).Text());
}

BSTR OemToBstr(const CStringBase<char>& text) {
  return MultiByteToBstr(text, CP_OEMCP);
}

CStringBase<char> WideTextToMultiByte(const wchar_t* text, UINT codePage) {
  return WideToMultiByte(CopyWideText(text), codePage);
}

CStringBase<char> WideTextToOem(const wchar_t* text) {
  return WideTextToMultiByte(text, CP_OEMCP);
}

std::wstring FoldNameCase(const wchar_t* name, size_t length) {
  std::wstring folded(name, length);
  // Unit by unit, so that the fold keeps the length and the service's length-first order.
  if (!folded.empty())
    LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, name, static_cast<int>(length), &folded[0],
                 static_cast<int>(length));
  return folded;
}

bool OemTextEqualNoCase(const CStringBase<char>& left, const CStringBase<char>& right) {
  return OemToFoldedWide(left) == OemToFoldedWide(right);
}
