/*
 * Keeps one registry key handle and moves numbers and flags through it. Create and Open replace
 * the held key only on success, so after a failure the earlier key stays in use; the value methods
 * act on whichever key is held.
 */
#include "common/registry_key.h"

LONG CRegistryKey::Create(HKEY parent, const char* subKey, char* className, DWORD options,
                          REGSAM access, LPSECURITY_ATTRIBUTES security, DWORD* disposition) {
  HKEY created = nullptr;
  LONG result = RegCreateKeyExA(parent, subKey, 0, className, options, access, security, &created,
                                disposition);
  // The held key is let go only once its replacement is in hand.
  if (result == ERROR_SUCCESS) {
    Close();
    key = created;
  }
  return result;
}

// `parent` may be the held key itself, because that key is closed only after the new one is open.
LONG CRegistryKey::Open(HKEY parent, const char* subKey, REGSAM access) {
  HKEY opened = nullptr;
  LONG result = RegOpenKeyExA(parent, subKey, 0, access, &opened);
  if (result == ERROR_SUCCESS) {
    Close();
    key = opened;
  }
  return result;
}

LONG CRegistryKey::Close() {
  if (key == nullptr) return ERROR_SUCCESS;
  LONG result = RegCloseKey(key);
  // Cleared even when the close fails, so that the destructor does not close the same handle
  // again.
  key = nullptr;
  return result;
}

LONG CRegistryKey::SetDword(const char* valueName, DWORD value) {
  return RegSetValueExA(key, valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                        sizeof(value));
}

LONG CRegistryKey::SetBool(const char* valueName, bool value) {
  return SetDword(valueName, value ? 1 : 0);
}

LONG CRegistryKey::QueryDword(const char* valueName, DWORD& value) {
  DWORD type = 0;
  DWORD size = sizeof(value);
  return RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
}

LONG CRegistryKey::QueryBool(const char* valueName, bool& value) {
  // The caller's value goes in as the default: if it is true and the entry is missing, `number`
  // stays 1 and true comes back.
  DWORD number = value ? 1 : 0;
  LONG result = QueryDword(valueName, number);
  value = number != 0;
  return result;
}
