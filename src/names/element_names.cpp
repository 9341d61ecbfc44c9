#include "names/element_names.h"

#include <cwchar>

#include "common/text_conversion.h"

namespace {

const char kMsiAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._";
const char kMsiPrefix[] = "{MSI}";
const int kMsiPrefixLength = 5;

// Installer databases pack two characters of the alphabet into one unit of this band; a single
// character takes a unit of its own at the end, and one unit marks the database's tables.
const unsigned kPackedFirst = 0x3800;
const unsigned kPackedLast = 0x4840;
const unsigned kSingleHigh = 64;
const unsigned kTableMarker = 0x4840;

const char kLastDot[] = "[46]";
const int kLastDotLength = 4;

const char kNumberOutOfRange[] = "[Number] in name must be more than 0 and less than 256";
const char kIncorrectNumber[] = "Incorrect [Number] in name";
const char kIncorrectMsiChar[] = "MSI: Incorrect char";
const char kIncorrectName[] = "Incorrect name";
const char kMsiNumberNotOne[] = "MSI[Number] in name must be 1";

// Bytes escaped only in disk names. The wildcards and the other bytes that no file name may
// hold cannot stand in a file name; the path characters would let an element named "..\x",
// "a/b", "C:x" or "x:stream" (an alternate data stream) be written outside the destination
// folder.
const CStringBase<char> notInFileNamesSet("?*\"<>|");
const CStringBase<char> pathCharacterSet("\\/:");

bool Contains(const CStringBase<char>& set, unsigned char byte) {
  for (int i = 0; i < set.Length(); ++i)
    if (static_cast<unsigned char>(set[i]) == byte) return true;
  return false;
}

void AppendBracketNumber(CStringBase<char>& text, unsigned number) {
  text += '[';
  text += NumberToText(number);
  text += ']';
}

// The file system resolves a name made only of dots and blanks ("..", "...", ". ") to the
// folder itself or to its parent; such a name is written in brackets throughout.
bool IsDotsAndBlanksOnly(const CStringBase<char>& text) {
  if (text.IsEmpty()) return false;
  for (int i = 0; i < text.Length(); ++i)
    if (text[i] != '.' && text[i] != ' ') return false;
  return true;
}

CStringBase<char> BracketEveryByte(const CStringBase<char>& text) {
  CStringBase<char> result;
  for (int i = 0; i < text.Length(); ++i) AppendBracketNumber(result, static_cast<unsigned char>(text[i]));
  return result;
}

// The names that the file system sends to a device whatever the folder: the part before the
// first dot, without trailing blanks, is one of these in any letter case. The superscript
// digits count as digits here.
const wchar_t* const deviceNames[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$", L"CLOCK$"};
const wchar_t* const numberedDeviceNames[] = {L"COM", L"LPT"};
const CStringBase<wchar_t> deviceDigits(L"123456789\u00B9\u00B2\u00B3");

bool EqualsAsciiNoCase(const CStringBase<wchar_t>& text, int start, const wchar_t* word) {
  for (int i = 0; word[i] != 0; ++i, ++start) {
    if (start >= text.Length()) return false;
    wchar_t unit = text[start];
    if (unit >= L'a' && unit <= L'z') unit = static_cast<wchar_t>(unit - L'a' + L'A');
    if (unit != word[i]) return false;
  }
  return true;
}

bool IsDeviceName(const CStringBase<char>& name) {
  int end = name.Find('.');
  CStringBase<char> base = end < 0 ? name : name.Left(end);
  base.TrimRight(CStringBase<char>(" "));
  CStringBase<wchar_t> wide = MultiByteToWide(base, CP_OEMCP);
  for (const wchar_t* device : deviceNames)
    if (wide.Length() == static_cast<int>(wcslen(device)) && EqualsAsciiNoCase(wide, 0, device)) return true;
  if (wide.Length() != 4) return false;
  for (const wchar_t* device : numberedDeviceNames)
    if (EqualsAsciiNoCase(wide, 0, device) && deviceDigits.Find(wide[3]) >= 0) return true;
  return false;
}

void BracketByteAt(CStringBase<char>& text, int position) {
  CStringBase<char> replaced = text.Left(position);
  AppendBracketNumber(replaced, static_cast<unsigned char>(text[position]));
  text = replaced + text.Mid(position + 1);
}

// The file system drops a trailing dot or blank and sends device names to the device, so two
// elements would meet in one file, or bytes would leave for a port. One byte in brackets makes
// such a name one that is kept as written.
CStringBase<char> KeepOnDisk(CStringBase<char> name) {
  if (IsDotsAndBlanksOnly(name)) return BracketEveryByte(name);
  if (IsDeviceName(name)) BracketByteAt(name, 0);
  char last = name.IsEmpty() ? 0 : name[name.Length() - 1];
  if (last == '.' || last == ' ') BracketByteAt(name, name.Length() - 1);
  return name;
}

// The flag selects the disk form: wildcards and path characters are escaped there only.
bool NeedsEscape(unsigned char byte, bool escapeWildcards) {
  if (byte < 0x20) return true;
  return escapeWildcards && (Contains(notInFileNamesSet, byte) || Contains(pathCharacterSet, byte));
}

bool ParseBracketNumber(const CStringBase<char>& digits, unsigned& value) {
  if (digits.IsEmpty() || digits.Length() > 9) return false;
  unsigned number = 0;
  for (int i = 0; i < digits.Length(); ++i) {
    char digit = digits[i];
    if (digit < '0' || digit > '9') return false;
    number = number * 10 + static_cast<unsigned>(digit - '0');
  }
  value = number;
  return true;
}

int MsiCharIndex(unsigned char byte) {
  if (byte >= '0' && byte <= '9') return byte - '0';
  if (byte >= 'A' && byte <= 'Z') return byte - 'A' + 10;
  if (byte >= 'a' && byte <= 'z') return byte - 'a' + 36;
  if (byte == '.') return 62;
  if (byte == '_') return 63;
  throw kIncorrectMsiChar;
}

bool DecodeMsiName(const CStringBase<wchar_t>& name, CStringBase<char>& output) {
  output.Empty();
  for (int i = 0; i < name.Length(); ++i) {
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

bool EncodeMsiName(const CStringBase<char>& packedName, CStringBase<wchar_t>& output) {
  output.Empty();
  if (packedName.Length() <= kMsiPrefixLength || packedName.Left(kMsiPrefixLength) != kMsiPrefix) return false;
  // The disk form writes a last dot, which the file system would drop, as [46].
  CStringBase<char> name = packedName;
  int lastDot = name.Length() - kLastDotLength;
  if (lastDot >= kMsiPrefixLength && name.Mid(lastDot) == kLastDot) name = name.Left(lastDot) + '.';
  int position = kMsiPrefixLength;
  while (position < name.Length()) {
    char byte = name[position++];
    unsigned unit;
    if (byte == '[') {
      CStringBase<char> digits;
      while (position < name.Length() && name[position] != ']') digits += name[position++];
      if (position == name.Length()) throw kIncorrectName;
      ++position;
      unsigned number = 0;
      if (!ParseBracketNumber(digits, number)) throw kIncorrectNumber;
      if (number != 1) throw kMsiNumberNotOne;
      unit = kTableMarker;
    } else {
      unsigned low = static_cast<unsigned>(MsiCharIndex(static_cast<unsigned char>(byte)));
      unsigned high = kSingleHigh;
      if (position < name.Length()) high = static_cast<unsigned>(MsiCharIndex(static_cast<unsigned char>(name[position++])));
      unit = kPackedFirst + 64 * high + low;
    }
    output += static_cast<wchar_t>(unit);
  }
  return true;
}

CStringBase<char> EscapeNameBytes(const CStringBase<char>& text, bool escapeWildcards) {
  CStringBase<char> result;
  for (int i = 0; i < text.Length(); ++i) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    if (NeedsEscape(byte, escapeWildcards))
      AppendBracketNumber(result, byte);
    else
      result += static_cast<char>(byte);
  }
  return result;
}

CStringBase<char> UnescapeNameBytes(const CStringBase<char>& text) {
  CStringBase<char> result;
  CStringBase<char> digits;
  bool insideBrackets = false;
  for (int i = 0; i < text.Length(); ++i) {
    char byte = text[i];
    if (!insideBrackets) {
      if (byte == '[') {
        digits.Empty();
        insideBrackets = true;
      } else {
        result += byte;
      }
    } else if (byte == ']') {
      unsigned number = 0;
      if (!ParseBracketNumber(digits, number)) throw kIncorrectNumber;
      if (number == 0 || number > 255) throw kNumberOutOfRange;
      result += static_cast<char>(number);
      insideBrackets = false;
    } else {
      digits += byte;
    }
  }
  return result;
}

CStringBase<char> DecodeElementName(const wchar_t* name, bool escapeWildcards) {
  CStringBase<wchar_t> wideName = name != nullptr ? CStringBase<wchar_t>(name) : CStringBase<wchar_t>();
  CStringBase<char> unpacked;
  if (DecodeMsiName(wideName, unpacked)) {
    int last = unpacked.Length() - 1;
    if (escapeWildcards && last >= 0 && unpacked[last] == '.') BracketByteAt(unpacked, last);
    return unpacked;
  }
  CStringBase<char> escaped = EscapeNameBytes(WideTextToOem(wideName.Text()), escapeWildcards);
  if (escapeWildcards) return KeepOnDisk(escaped);
  // The host shows its own parent item as "..", and takes "." and ".." for folders of its own.
  return escaped == "." || escaped == ".." ? BracketEveryByte(escaped) : escaped;
}

}  // namespace

CStringBase<char> ElementNameToPanelName(const wchar_t* name) {
  return DecodeElementName(name, false);
}

CStringBase<char> ElementNameToDiskName(const wchar_t* name) {
  return DecodeElementName(name, true);
}

CStringBase<char> PanelNameToDiskName(const CStringBase<char>& panelName) {
  // An unpacked installer name is letters, digits, dots, underscores and brackets: of these only
  // a last dot changes, as it does for any other name.
  return KeepOnDisk(EscapeNameBytes(panelName, true));
}

BSTR PanelNameToElementName(const CStringBase<char>& name) {
  CStringBase<wchar_t> packed;
  if (EncodeMsiName(name, packed)) return SysAllocString(packed.Text());
  return OemToBstr(UnescapeNameBytes(name));
}
