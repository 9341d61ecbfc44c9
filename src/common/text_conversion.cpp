/*
 * Converts text between 8-bit code pages and UTF-16, and compares names by folding their case in
 * UTF-16. MultiByteToWide and WideToMultiByte do the plain conversions and throw a message text on
 * failure; the BSTR, OEM and null-tolerant helpers pass their text through them.
 * WideToMultiByteExactly makes its own stricter call and reports a lossy result as false. No state
 * is kept between calls.
 */
#include "common/text_conversion.h"

#include <windows.h>

#include <cwchar>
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
    // The explicit length means that no terminator is converted or counted, so ReleaseBuffer gets
    // the bare character count. A zero length would make the system call fail, which is why empty
    // text skips this block.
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
    // Zero also comes back when the result does not fit into the room, so a cut text is not
    // returned.
    if (converted == 0) throw kWideToMultiByteFailed;
    work.ReleaseBuffer(converted);
  }
  CStringBase<char> result(work);
  return result;
}

bool WideToMultiByteExactly(const CStringBase<wchar_t>& text, UINT codePage, CStringBase<char>& text8) {
  text8.Empty();
  if (text.IsEmpty()) return true;
  int length = text.Length();
  // A surrogate pair stays below this bound: its two units get room for six bytes and take four.
  int room = 3 * length + 1;  // three bytes a unit at most, in UTF-8
  char* buffer = text8.GetBuffer(room);
  BOOL usedDefault = FALSE;
  // UTF-8 holds every character and takes neither the flag nor the question.
  bool utf8 = ActualCodePage(codePage) == CP_UTF8;
  // The real code page number decides, since CP_ACP or CP_OEMCP may itself stand for UTF-8.
  int converted = WideCharToMultiByte(codePage, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, text.Text(), length, buffer, room,
                                      nullptr, utf8 ? nullptr : &usedDefault);
  // Runs before the failure test, so that the caller's string has a valid length on both ways out.
  text8.ReleaseBuffer(converted > 0 ? converted : 0);
  if (converted <= 0 || usedDefault) return false;
  // The flag keeps look-alikes out; the way back proves it.
  CStringBase<wchar_t> back = MultiByteToWide(text8, codePage);
  // Comparing lengths first keeps wmemcmp inside both buffers. In UTF-8 this step catches a lone
  // surrogate, which comes back as U+FFFD.
  return back.Length() == length && std::wmemcmp(back.Text(), text.Text(), static_cast<size_t>(length)) == 0;
}

// The setting belongs to the process and can be switched at run time, so it is asked anew on each
// call.
UINT FileApiCodePage() { return AreFileApisANSI() ? CP_ACP : CP_OEMCP; }

UINT ActualCodePage(UINT codePage) {
  if (codePage == CP_ACP) return GetACP();
  if (codePage == CP_OEMCP) return GetOEMCP();
  return codePage;
}

BSTR MultiByteToBstr(const CStringBase<char>& text, UINT codePage) {
  // SysAllocString copies up to the first zero, so text after an embedded zero is dropped.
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
  // The copy gives the mapping an output of exactly the right size; an empty name skips the
  // mapping, which rejects a zero length.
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
