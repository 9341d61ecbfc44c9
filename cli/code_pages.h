// The front end's texts and their encodings. Inside, every name and message is in the code page
// the module works in (OEM), as the panel gives it; arguments arrive as wide text and leave for
// the module once converted, and what is printed is converted once more for the terminal.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

std::wstring OemToWide(const std::string& oem);
// The text in the OEM code page, or nothing when a character of it has no place there (no
// look-alike stands in for it: that would name another file or element).
std::optional<std::string> WideToOem(const std::wstring& wide);
std::string WideToUtf8(const std::wstring& wide);
std::wstring Utf8ToWide(const std::string& utf8);
// Text in the system's ANSI code page, as 8-bit strings of the system's services come.
std::wstring AnsiToWide(const std::string& ansi);

// Where printed text goes: UTF-8 for a Unix shell (the wrapper says so), otherwise the
// console's output code page, or OEM when there is no console.
class TerminalText {
 public:
  explicit TerminalText(bool unixShell);
  std::string FromWide(const std::wstring& wide) const;
  std::string FromOem(const std::string& oem) const { return FromWide(OemToWide(oem)); }

 private:
  UINT codePage;
};
