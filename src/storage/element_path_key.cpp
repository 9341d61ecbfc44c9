#include "storage/element_path_key.h"

#include <cwchar>

#include "common/text_conversion.h"
#include "storage/element_name_order.h"

void CElementPathKey::Append(const wchar_t* name, size_t length) {
  text += L'\0';
  text += fold == NameFold::kStorageService ? FoldElementName(name, length) : FoldNameCase(name, length);
}

void CElementPathKey::Append(const wchar_t* name) {
  Append(name, name != nullptr ? std::wcslen(name) : 0);
}

CElementPathKey CElementPathKey::Joined(const wchar_t* name) const {
  CElementPathKey joined(*this);
  joined.Append(name);
  return joined;
}

bool CElementPathKey::IsAtOrBelow(const CElementPathKey& other) const {
  return text.compare(0, other.text.size(), other.text) == 0 &&
         (text.size() == other.text.size() || text[other.text.size()] == L'\0');
}

CElementPathKey CElementPathKey::EndOfSubtree() const {
  // Below this key every key goes on with a zero unit; one unit more sorts after all of them.
  CElementPathKey end(*this);
  end.text += L'\x0001';
  return end;
}
