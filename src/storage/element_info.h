// The module's owning copy of what the panel reads of one element's STATSTG record: name (held
// as a BSTR), type, size and times.
#pragma once

#include <objbase.h>

#include <cstdint>

class CElementInfo {
 public:
  CElementInfo();
  CElementInfo(const CElementInfo& other);
  CElementInfo& operator=(const CElementInfo&) = delete;
  ~CElementInfo();

  // Takes a copy of the record's name; the STATSTG name stays the caller's to free.
  void Assign(const STATSTG& record);
  bool IsStorage() const { return type == STGTY_STORAGE; }

  BSTR name;
  DWORD type;
  uint64_t size;
  FILETIME modificationTime;
  FILETIME creationTime;
  FILETIME accessTime;
};
