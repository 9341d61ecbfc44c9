/*
 * Keys each written name by the upper-cased names of its enclosing places, each closed by a null,
 * followed by its own, so names that differ only in case meet in the set.
 */
#include "panel/names_written.h"

#include <windows.h>

namespace {

std::wstring UpperCase(const CStringBase<wchar_t>& name) {
  std::wstring text(name.Text(), static_cast<size_t>(name.Length()));
  if (!text.empty())
    LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, text.data(), static_cast<int>(text.size()), &text[0],
                 static_cast<int>(text.size()));
  return text;
}

}  // namespace

void CNamesWritten::Clear() {
  place.clear();
  names.clear();
  diskFiles.clear();
}

bool CNamesWritten::Add(const CStringBase<wchar_t>& name) {
  return names.insert(KeyOf(name)).second;
}

std::wstring CNamesWritten::KeyOf(const CStringBase<wchar_t>& name) const {
  return place + UpperCase(name);
}

CNamesWritten::CPlaceGuard::CPlaceGuard(CNamesWritten& names, const CStringBase<wchar_t>& name)
    : names(names), savedLength(names.place.size()) {
  names.place += UpperCase(name);
  // The null keeps a name C in place AB apart from a name BC in place A.
  names.place += L'\0';
}
