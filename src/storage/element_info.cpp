/*
 * Manages the one resource of an element record, its BSTR name: copying allocates a new string,
 * and Assign and the destructor free the old one.
 */
#include "storage/element_info.h"

#include <oleauto.h>

CElementInfo::CElementInfo()
    : name(nullptr),
      type(0),
      size(0),
      modificationTime(),
      creationTime(),
      accessTime() {}

// The whole BSTR is copied, so a name is never cut at a zero unit.
CElementInfo::CElementInfo(const CElementInfo& other)
    : name(SysAllocStringLen(other.name, SysStringLen(other.name))),
      type(other.type),
      size(other.size),
      modificationTime(other.modificationTime),
      creationTime(other.creationTime),
      accessTime(other.accessTime) {}

CElementInfo::~CElementInfo() {
  SysFreeString(name);
}

void CElementInfo::Assign(const STATSTG& record) {
  // Allocated before the old name is freed, so the record may point at this object's own name.
  BSTR newName = SysAllocString(record.pwcsName != nullptr ? record.pwcsName : L"");
  SysFreeString(name);
  name = newName;
  type = record.type;
  size = record.cbSize.QuadPart;
  modificationTime = record.mtime;
  creationTime = record.ctime;
  accessTime = record.atime;
}
