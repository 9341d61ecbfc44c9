// Owns one open registry key and offers the few value operations the module needs. Every
// operation hands back the registry's result code; nothing throws.
#pragma once

#include <windows.h>

class CRegistryKey {
 public:
  CRegistryKey() : key(nullptr) {}
  ~CRegistryKey() { Close(); }
  CRegistryKey(const CRegistryKey&) = delete;
  CRegistryKey& operator=(const CRegistryKey&) = delete;

  LONG Create(HKEY parent, const char* subKey, char* className, DWORD options, REGSAM access,
              LPSECURITY_ATTRIBUTES security, DWORD* disposition);
  LONG Open(HKEY parent, const char* subKey, REGSAM access);
  LONG Close();
  LONG SetDword(const char* valueName, DWORD value);
  LONG SetBool(const char* valueName, bool value);
  LONG QueryDword(const char* valueName, DWORD& value);
  LONG QueryBool(const char* valueName, bool& value);
  HKEY Handle() const { return key; }

 private:
  HKEY key;
};
