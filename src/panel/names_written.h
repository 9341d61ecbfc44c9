// The names that one copy has written, folder by folder (or storage by storage), so that the
// copy never replaces what it wrote itself: two sources whose names meet in one file or one
// element would otherwise leave one of them lost, and a move would delete both.
#pragma once

#include <unordered_set>

#include "common/strings.h"
#include "storage/element_path_key.h"

class CNamesWritten {
 public:
  // Names of elements are told apart as the storage service tells them apart, names on disk
  // as the file system may.
  explicit CNamesWritten(NameFold fold) : place(fold) {}

  // Notes a name about to be written in the current place; false when this operation already
  // wrote that name there, or one that the service or the file system takes for it.
  bool Add(const CStringBase<wchar_t>& name);

  // While it lives, names are noted inside the named folder or storage of the current place.
  class CPlaceGuard {
   public:
    CPlaceGuard(CNamesWritten& names, const CStringBase<wchar_t>& name);
    ~CPlaceGuard() { names.place.Truncate(savedLength); }
    CPlaceGuard(const CPlaceGuard&) = delete;
    CPlaceGuard& operator=(const CPlaceGuard&) = delete;

   private:
    CNamesWritten& names;
    size_t savedLength;
  };

 private:
  CElementPathKey place;
  std::unordered_set<CElementPathKey, CElementPathKeyHash> names;
};
