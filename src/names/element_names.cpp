#include "names/element_names.h"

#include <cwchar>

#include "common/text_conversion.h"

namespace {

const wchar_t kMsiAlphabet[] = L"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._";
const wchar_t kMsiPrefix[] = L"{MSI}";
const size_t kMsiPrefixLength = 5;

// Installer databases pack two characters of the alphabet into one unit of this band; a single
// character takes a unit of its own at the end, and one unit marks the database's tables.
const unsigned kPackedFirst = 0x3800;
const unsigned kPackedLast = 0x4840;
const unsigned kSingleHigh = 64;
const unsigned kTableMarker = 0x4840;

const wchar_t kLastDot[] = L"[46]";
const size_t kLastDotLength = 4;

// Below this a bracket number is a byte, as the code page's ASCII half has it; from here on it is
// a UTF-16 unit that the code page cannot hold.
const unsigned kFirstUnitNumber = 0x80;
const unsigned kLastUnitNumber = 0xFFFF;

const char kNumberOutOfRange[] = "[Number] in name must be more than 0 and less than 256";
const char kUnitOutOfRange[] = "[Number] in name must be less than 65536";
const char kIncorrectNumber[] = "Incorrect [Number] in name";
const char kIncorrectMsiChar[] = "MSI: Incorrect char";
const char kIncorrectName[] = "Incorrect name";
const char kMsiNumberNotOne[] = "MSI[Number] in name must be 1";

// The forms a name takes. The panel's escapes only what no panel name may hold; the disk form
// also what no file name may hold, and bytes that would let an element named "..\x", "a/b",
// "C:x" or "x:stream" (an alternate data stream) be written outside the destination folder. Both
// are 8-bit text of the OEM code page. The file form is the disk form in UTF-16, for a file
// system that takes every character: neither code page brackets nor unpacked installer names.
enum class Form { kPanel, kDisk, kFile };

const wchar_t kNotInFileNames[] = L"?*\"<>|";
const wchar_t kPathCharacters[] = L"\\/:";

bool Contains(const wchar_t* set, wchar_t unit) { return unit != 0 && std::wcschr(set, unit) != nullptr; }

void AppendBracketNumber(std::wstring& text, unsigned number) {
  text += L'[';
  text += std::to_wstring(number);
  text += L']';
}

// The file system resolves a name made only of dots and blanks ("..", "...", ". ") to the
// folder itself or to its parent; such a name is written in brackets throughout.
bool IsDotsAndBlanksOnly(const std::wstring& text) {
  return !text.empty() && text.find_first_not_of(L". ") == std::wstring::npos;
}

std::wstring BracketEveryUnit(const std::wstring& text) {
  std::wstring result;
  for (wchar_t unit : text) AppendBracketNumber(result, unit);
  return result;
}

void BracketUnitAt(std::wstring& text, size_t position) {
  std::wstring bracketed;
  AppendBracketNumber(bracketed, text[position]);
  text.replace(position, 1, bracketed);
}

// The names that the file system sends to a device whatever the folder: the part before the
// first dot, without trailing blanks, is one of these in any letter case. The superscript
// digits count as digits here.
const wchar_t* const deviceNames[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$", L"CLOCK$"};
const wchar_t* const numberedDeviceNames[] = {L"COM", L"LPT"};
const wchar_t deviceDigits[] = L"123456789\u00B9\u00B2\u00B3";

bool EqualsAsciiNoCase(const std::wstring& text, const wchar_t* word) {
  if (text.size() < std::wcslen(word)) return false;
  for (size_t i = 0; word[i] != 0; ++i) {
    wchar_t unit = text[i];
    if (unit >= L'a' && unit <= L'z') unit = static_cast<wchar_t>(unit - L'a' + L'A');
    if (unit != word[i]) return false;
  }
  return true;
}

bool IsDeviceName(const std::wstring& name) {
  std::wstring base = name.substr(0, name.find(L'.'));
  base.erase(base.find_last_not_of(L' ') + 1);
  for (const wchar_t* device : deviceNames)
    if (base.size() == std::wcslen(device) && EqualsAsciiNoCase(base, device)) return true;
  if (base.size() != 4) return false;
  for (const wchar_t* device : numberedDeviceNames)
    if (EqualsAsciiNoCase(base, device) && Contains(deviceDigits, base[3])) return true;
  return false;
}

// The file system drops a trailing dot or blank and sends device names to the device, so two
// elements would meet in one file, or bytes would leave for a port. One character in brackets
// makes such a name one that is kept as written.
std::wstring KeepOnDisk(std::wstring name) {
  if (IsDotsAndBlanksOnly(name)) return BracketEveryUnit(name);
  if (IsDeviceName(name)) BracketUnitAt(name, 0);
  if (!name.empty() && (name.back() == L'.' || name.back() == L' ')) BracketUnitAt(name, name.size() - 1);
  return name;
}

bool NeedsEscape(wchar_t unit, Form form) {
  if (unit < 0x20) return true;
  if (form != Form::kPanel && (Contains(kNotInFileNames, unit) || Contains(kPathCharacters, unit))) return true;
  return form != Form::kFile && !OemHoldsUnit(unit);
}

std::wstring EscapeName(const std::wstring& name, Form form) {
  std::wstring result;
  for (wchar_t unit : name) {
    if (NeedsEscape(unit, form))
      AppendBracketNumber(result, unit);
    else
      result += unit;
  }
  return result;
}

bool ParseBracketNumber(const std::wstring& digits, unsigned& value) {
  if (digits.empty() || digits.size() > 9) return false;
  unsigned number = 0;
  for (wchar_t digit : digits) {
    if (digit < L'0' || digit > L'9') return false;
    number = number * 10 + static_cast<unsigned>(digit - L'0');
  }
  value = number;
  return true;
}

int MsiCharIndex(wchar_t character) {
  if (character >= L'0' && character <= L'9') return character - L'0';
  if (character >= L'A' && character <= L'Z') return character - L'A' + 10;
  if (character >= L'a' && character <= L'z') return character - L'a' + 36;
  if (character == L'.') return 62;
  if (character == L'_') return 63;
  throw kIncorrectMsiChar;
}

bool DecodeMsiName(const std::wstring& name, std::wstring& output) {
  output.clear();
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned unit = static_cast<unsigned>(name[i]);
    if (unit < kPackedFirst || unit > kPackedLast) return false;
    if (i == 0) output += kMsiPrefix;
    unsigned value = unit - kPackedFirst;
    unsigned low = value % 64;
    unsigned high = value / 64;
    if (high > kSingleHigh) {
      AppendBracketNumber(output, high - kSingleHigh);
      continue;
    }
    output += kMsiAlphabet[low];
    // A single unit ends the name: whatever follows it is not part of the packed text.
    if (high == kSingleHigh) return true;
    output += kMsiAlphabet[high];
  }
  return true;
}

bool EncodeMsiName(const std::wstring& packedName, std::wstring& output) {
  output.clear();
  if (packedName.size() <= kMsiPrefixLength || packedName.compare(0, kMsiPrefixLength, kMsiPrefix) != 0) return false;
  // The disk form writes a last dot, which the file system would drop, as [46].
  std::wstring name = packedName;
  if (name.size() >= kMsiPrefixLength + kLastDotLength && name.compare(name.size() - kLastDotLength, kLastDotLength, kLastDot) == 0)
    name.replace(name.size() - kLastDotLength, kLastDotLength, L".");
  size_t position = kMsiPrefixLength;
  while (position < name.size()) {
    wchar_t character = name[position++];
    unsigned unit;
    if (character == L'[') {
      std::wstring digits;
      while (position < name.size() && name[position] != L']') digits += name[position++];
      if (position == name.size()) throw kIncorrectName;
      ++position;
      unsigned number = 0;
      if (!ParseBracketNumber(digits, number)) throw kIncorrectNumber;
      if (number != 1) throw kMsiNumberNotOne;
      unit = kTableMarker;
    } else {
      unsigned low = static_cast<unsigned>(MsiCharIndex(character));
      unsigned high = kSingleHigh;
      if (position < name.size()) high = static_cast<unsigned>(MsiCharIndex(name[position++]));
      unit = kPackedFirst + 64 * high + low;
    }
    output += static_cast<wchar_t>(unit);
  }
  return true;
}

// A bracket number below 128 gives that byte of the code page, which is the same UTF-16 unit;
// from 128 on, the number is the unit itself.
std::wstring UnescapeName(const std::wstring& text) {
  std::wstring result;
  std::wstring digits;
  bool insideBrackets = false;
  for (wchar_t character : text) {
    if (!insideBrackets) {
      if (character == L'[') {
        digits.clear();
        insideBrackets = true;
      } else {
        result += character;
      }
    } else if (character == L']') {
      unsigned number = 0;
      if (!ParseBracketNumber(digits, number)) throw kIncorrectNumber;
      if (number == 0) throw kNumberOutOfRange;
      if (number > kLastUnitNumber) throw kUnitOutOfRange;
      result += static_cast<wchar_t>(number);
      insideBrackets = false;
    } else {
      digits += character;
    }
  }
  return result;
}

std::wstring DecodeElementName(const wchar_t* name, Form form) {
  std::wstring wideName = name != nullptr ? name : L"";
  std::wstring unpacked;
  if (form != Form::kFile && DecodeMsiName(wideName, unpacked)) {
    if (form == Form::kDisk && !unpacked.empty() && unpacked.back() == L'.') BracketUnitAt(unpacked, unpacked.size() - 1);
    return unpacked;
  }
  std::wstring escaped = EscapeName(wideName, form);
  if (form != Form::kPanel) return KeepOnDisk(escaped);
  // The host shows its own parent item as "..", and takes "." and ".." for folders of its own.
  return escaped == L"." || escaped == L".." ? BracketEveryUnit(escaped) : escaped;
}

// Text that the OEM code page holds whole, every other character being in brackets already.
CStringBase<char> ToOem(const std::wstring& text) { return WideTextToOem(text.c_str()); }

BSTR AllocateName(const std::wstring& name) { return SysAllocStringLen(name.c_str(), static_cast<UINT>(name.size())); }

bool MapsBackTo(const CStringBase<char>& panelName, const wchar_t* name) {
  try {
    CBstr element(PanelNameToElementName(panelName));
    return std::wcscmp(element.Get() != nullptr ? element.Get() : L"", name != nullptr ? name : L"") == 0;
  } catch (...) {
    return false;
  }
}

}  // namespace

bool OemHoldsUnit(wchar_t unit) {
  if (unit < kFirstUnitNumber) return true;
  char bytes[8];
  BOOL usedDefault = FALSE;
  bool utf8 = ActualCodePage(CP_OEMCP) == CP_UTF8;
  int count = WideCharToMultiByte(CP_OEMCP, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, &unit, 1, bytes, sizeof(bytes), nullptr,
                                  utf8 ? nullptr : &usedDefault);
  if (count <= 0 || usedDefault) return false;
  // The flag keeps look-alikes out; the way back proves it.
  wchar_t back[4];
  return MultiByteToWideChar(CP_OEMCP, 0, bytes, count, back, 4) == 1 && back[0] == unit;
}

CStringBase<char> TextToOemWithBrackets(const wchar_t* text, size_t length) {
  std::wstring bracketed;
  for (size_t i = 0; i < length; ++i) {
    if (OemHoldsUnit(text[i]))
      bracketed += text[i];
    else
      AppendBracketNumber(bracketed, text[i]);
  }
  return ToOem(bracketed);
}

CStringBase<char> ElementNameToPanelName(const wchar_t* name) {
  return ToOem(DecodeElementName(name, Form::kPanel));
}

CStringBase<char> ElementNameToDiskName(const wchar_t* name) {
  return ToOem(DecodeElementName(name, Form::kDisk));
}

std::wstring ElementNameToFileName(const wchar_t* name) { return DecodeElementName(name, Form::kFile); }

CStringBase<char> ElementNameToExactName(const wchar_t* name) {
  CStringBase<char> panelName = ElementNameToPanelName(name);
  // The parts of a path are split at either separator.
  if (panelName.Find('\\') < 0 && panelName.Find('/') < 0 && MapsBackTo(panelName, name)) return panelName;
  std::wstring element = name != nullptr ? name : L"";
  bool packedPrefix = element.size() > kMsiPrefixLength && element.compare(0, kMsiPrefixLength, kMsiPrefix) == 0;
  std::wstring exact;
  for (size_t i = 0; i < element.size(); ++i) {
    wchar_t unit = element[i];
    bool bracketed = unit < 0x20 || unit == L'[' || Contains(L"\\/", unit) || (i == 0 && packedPrefix) || !OemHoldsUnit(unit);
    if (bracketed)
      AppendBracketNumber(exact, unit);
    else
      exact += unit;
  }
  if (exact == L"." || exact == L"..") exact = BracketEveryUnit(exact);
  return ToOem(exact);
}

BSTR PanelNameToElementName(const CStringBase<char>& name) {
  // Characters first, brackets second: a trail byte that equals a bracket is not one.
  CStringBase<wchar_t> wideName = MultiByteToWide(name, CP_OEMCP);
  return FileNameToElementName(wideName.Text());
}

BSTR FileNameToElementName(const wchar_t* name) {
  std::wstring text = name != nullptr ? name : L"";
  std::wstring packed;
  if (EncodeMsiName(text, packed)) return AllocateName(packed);
  return AllocateName(UnescapeName(text));
}

CTypedNameMatch::CTypedNameMatch(const CStringBase<char>& typed) : typed(typed) {
  try {
    CBstr name(PanelNameToElementName(typed));
    element.assign(name.Get(), SysStringLen(name.Get()));
    decodes = true;
  } catch (const char*) {
    // A malformed bracket: only the panel names can match.
  }
}

CTypedNameMatch::Rank CTypedNameMatch::Offer(const wchar_t* elementName) {
  const wchar_t* name = elementName != nullptr ? elementName : L"";
  Rank rank = kNone;
  if (decodes && element == name) {
    rank = kExact;
  } else if (best < kPanelName) {
    CStringBase<char> panelName = ElementNameToPanelName(name);
    if (panelName == typed.Text())
      rank = kPanelName;
    else if (best < kCaseless && OemTextEqualNoCase(panelName, typed))
      rank = kCaseless;
  }
  if (rank > best) {
    best = rank;
    bestName = name;
  }
  return rank;
}
