// The names that one copy has written, folder by folder (or storage by storage), so that the
// copy never replaces what it wrote itself: two sources whose names meet in one file or one
// element would otherwise leave one of them lost, and a move would delete both.
#pragma once

#include <set>
#include <string>
#include <unordered_set>

#include "common/file_system.h"
#include "common/strings.h"

class CNamesWritten {
 public:
  // Forgets every name: a new operation begins.
  void Clear();
  // Notes a name about to be written in the current place; false when this operation already
  // wrote that name there. Names are compared as the file system and the storage service
  // compare them, without regard to letter case.
  bool Add(const CStringBase<wchar_t>& name);
  // The files and folders written on disk, as the file system identifies them: a name that
  // differs (a short alias, a link) may still reach one of them.
  void AddDiskFile(const CFileIdentity& identity) { diskFiles.insert(identity); }
  bool WroteDiskFile(const CFileIdentity& identity) const { return diskFiles.count(identity) != 0; }

  // While it lives, names are noted inside the named folder or storage of the current place.
  class CPlaceGuard {
   public:
    CPlaceGuard(CNamesWritten& names, const CStringBase<wchar_t>& name);
    ~CPlaceGuard() { names.place.resize(savedLength); }
    CPlaceGuard(const CPlaceGuard&) = delete;
    CPlaceGuard& operator=(const CPlaceGuard&) = delete;

   private:
    CNamesWritten& names;
    size_t savedLength;
  };

 private:
  std::wstring KeyOf(const CStringBase<wchar_t>& name) const;

  // The names of the folders or storages entered, each followed by a zero unit, which no
  // name holds.
  std::wstring place;
  std::unordered_set<std::wstring> names;
  std::set<CFileIdentity> diskFiles;
};

// Clears the names when an operation begins and again when it ends, so that nothing is held
// between operations.
class COperationNames {
 public:
  explicit COperationNames(CNamesWritten& names) : names(names) { names.Clear(); }
  ~COperationNames() { names.Clear(); }
  COperationNames(const COperationNames&) = delete;
  COperationNames& operator=(const COperationNames&) = delete;

 private:
  CNamesWritten& names;
};
