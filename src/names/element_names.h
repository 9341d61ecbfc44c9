// The two-way mapping between UTF-16 element names and 8-bit panel and disk names.
// Packed installer-database names show unpacked behind "{MSI}"; a character that cannot stand in
// a name, or that the OEM code page cannot hold, is written as its code in square brackets. The
// codec walks characters, never the bytes of one: a trail byte of a double-byte code page is part
// of its character, whatever its value.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>

#include "common/strings.h"

CStringBase<char> ElementNameToPanelName(const wchar_t* name);
CStringBase<char> ElementNameToDiskName(const wchar_t* name);
// A new BSTR; the caller frees it with SysFreeString.
BSTR PanelNameToElementName(const CStringBase<char>& name);
// The same for a name in UTF-16, as the file system keeps the name of a file or folder.
BSTR FileNameToElementName(const wchar_t* name);

// A name that gives the element back and no other: the panel name where it does, otherwise the
// panel name with each character that would be read as something else (a bracket, a path
// separator, a leading "{MSI}") in brackets.
CStringBase<char> ElementNameToExactName(const wchar_t* name);
// The element's own name as a file name where a file can bear it: the stored units, packed
// names as they are, only the characters and forms that no file name holds in brackets.
std::wstring ElementNameToFileName(const wchar_t* name);

// Text in the OEM code page, each character that the code page cannot hold exactly (neither
// directly nor without a look-alike) written as [N], N its UTF-16 code.
CStringBase<char> TextToOemWithBrackets(const wchar_t* text, size_t length);
// Whether the OEM code page holds the unit: it maps to bytes and back to itself.
bool OemHoldsUnit(wchar_t unit);

// Which element a name typed for the panel stands for, the elements offered in listing order:
// the element whose name the text gives back exactly comes before the first whose panel name is
// the text, which comes before the first whose panel name matches it without regard to letter
// case. So every element can be reached by its exact name, whatever its neighbours are called.
class CTypedNameMatch {
 public:
  enum Rank { kNone, kCaseless, kPanelName, kExact };

  explicit CTypedNameMatch(const CStringBase<char>& typed);
  // The rank of this element; it becomes the best when it ranks above every one before it.
  Rank Offer(const wchar_t* elementName);
  Rank Best() const { return best; }
  const std::wstring& BestName() const { return bestName; }

 private:
  CStringBase<char> typed;
  std::wstring element;  // what the text gives back
  bool decodes = false;  // false for a text the codec refuses
  Rank best = kNone;
  std::wstring bestName;
};
