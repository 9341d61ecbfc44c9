// Pairs one initialisation of the structured-storage service with its release.
#pragma once

#include <objbase.h>

class CComInitGuard {
 public:
  CComInitGuard() { CoInitialize(nullptr); }
  ~CComInitGuard() { CoUninitialize(); }
  CComInitGuard(const CComInitGuard&) = delete;
  CComInitGuard& operator=(const CComInitGuard&) = delete;
};
