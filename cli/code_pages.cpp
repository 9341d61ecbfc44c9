/*
 * Converts text between UTF-16 and 8-bit code pages through two helpers, which the named
 * conversions call with a fixed code page and TerminalText with the one chosen when it was built.
 * Each helper asks Windows twice, first for the length and then for the text. Only the conversion
 * to OEM reports a character that does not fit; the others return whatever Windows gives.
 */
#include "code_pages.h"

namespace {

std::wstring MultiByteToWide(UINT codePage, const std::string& text) {
  // Windows fails a conversion of length zero, so empty text is answered before the call.
  if (text.empty()) return std::wstring();
  int length = static_cast<int>(text.size());
  int units = MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
  std::wstring wide(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), length, &wide[0], units);
  return wide;
}

// With a null `lost`, a character the code page lacks is replaced and the caller is not told.
std::string WideToMultiByte(UINT codePage, const std::wstring& wide, BOOL* lost) {
  if (wide.empty()) return std::string();
  int length = static_cast<int>(wide.size());
  // Code pages such as UTF-8 take neither the flag nor the question.
  bool exact = lost != nullptr;
  DWORD flags = exact ? WC_NO_BEST_FIT_CHARS : 0;
  int bytes = WideCharToMultiByte(codePage, flags, wide.data(), length, nullptr, 0, nullptr, exact ? lost : nullptr);
  std::string text(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(codePage, flags, wide.data(), length, &text[0], bytes, nullptr, exact ? lost : nullptr);
  return text;
}

}  // namespace

std::wstring OemToWide(const std::string& oem) { return MultiByteToWide(CP_OEMCP, oem); }

std::optional<std::string> WideToOem(const std::wstring& wide) {
  BOOL lost = FALSE;
  std::string oem = WideToMultiByte(CP_OEMCP, wide, &lost);
  // Best fit is off, yet a look-alike could still come back: check the way back as well.
  if (lost || OemToWide(oem) != wide) return std::nullopt;
  return oem;
}

std::string WideToUtf8(const std::wstring& wide) { return WideToMultiByte(CP_UTF8, wide, nullptr); }
std::wstring Utf8ToWide(const std::string& utf8) { return MultiByteToWide(CP_UTF8, utf8); }
std::wstring AnsiToWide(const std::string& ansi) { return MultiByteToWide(CP_ACP, ansi); }

TerminalText::TerminalText(bool unixShell) {
  UINT console = GetConsoleOutputCP();
  codePage = unixShell ? CP_UTF8 : (console != 0 ? console : GetOEMCP());
}

std::string TerminalText::FromWide(const std::wstring& wide) const {
  return WideToMultiByte(codePage, wide, nullptr);
}
