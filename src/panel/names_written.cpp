#include "panel/names_written.h"

bool CNamesWritten::Add(const CStringBase<wchar_t>& name) {
  CElementPathKey key(place);
  key.Append(name.Text(), static_cast<size_t>(name.Length()));
  return names.insert(key).second;
}

CNamesWritten::CPlaceGuard::CPlaceGuard(CNamesWritten& names, const CStringBase<wchar_t>& name)
    : names(names), savedLength(names.place.Length()) {
  names.place.Append(name.Text(), static_cast<size_t>(name.Length()));
}
