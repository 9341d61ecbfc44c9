// Owning holder of one interface pointer: one reference, released when the holder ends.
#pragma once

#include <objbase.h>

template <typename T>
class CInterfaceRef {
 public:
  CInterfaceRef() : pointer(nullptr) {}
  // A copy holds a reference of its own (the storage stack keeps copies of its levels).
  CInterfaceRef(const CInterfaceRef& other) : pointer(other.pointer) {
    if (pointer != nullptr) pointer->AddRef();
  }
  CInterfaceRef& operator=(const CInterfaceRef&) = delete;
  ~CInterfaceRef() {
    if (pointer != nullptr) pointer->Release();
  }

  T* Get() const { return pointer; }
  T* operator->() const { return pointer; }
  bool IsEmpty() const { return pointer == nullptr; }
  // Gives the reference back before the holder ends.
  void Release() {
    if (pointer != nullptr) pointer->Release();
    pointer = nullptr;
  }
  // Where an operation stores a new pointer; the holder must be empty.
  T** OutPointer() { return &pointer; }

 private:
  T* pointer;
};

typedef CInterfaceRef<IStorage> CStorageRef;
typedef CInterfaceRef<IStream> CStreamRef;
typedef CInterfaceRef<IEnumSTATSTG> CElementEnum;
