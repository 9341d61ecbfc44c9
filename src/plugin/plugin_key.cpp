// The module's own registry key below the host's plugin root key, and the one bool setting in it.
#include "common/registry_key.h"
#include "host_api/host_services.h"

LONG CHostServices::CreatePluginKey(HKEY rootKey, CRegistryKey& key) const {
  return key.Create(rootKey, rootKeyPath.Text(), nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                    nullptr, nullptr);
}

LONG CHostServices::OpenPluginKey(HKEY rootKey, CRegistryKey& key) const {
  return key.Open(rootKey, rootKeyPath.Text(), KEY_ALL_ACCESS);
}

void CHostServices::SaveBoolSetting(HKEY rootKey, const char* valueName, bool value) const {
  // A failed write is not reported: the running module keeps the new value either way.
  CRegistryKey key;
  if (CreatePluginKey(rootKey, key) == ERROR_SUCCESS) key.SetBool(valueName, value);
  key.Close();
}

bool CHostServices::ReadBoolSetting(HKEY rootKey, const char* valueName, bool defaultValue) const {
  CRegistryKey key;
  if (OpenPluginKey(rootKey, key) != ERROR_SUCCESS) return defaultValue;
  // Starting from the default makes a stored value shorter than 4 bytes predictable: it replaces
  // the low bytes, among them the default's only non-zero byte, so it reads true exactly when
  // one of its own bytes is non-zero; an empty value leaves the default.
  bool value = defaultValue;
  if (key.QueryBool(valueName, value) != ERROR_SUCCESS) return defaultValue;
  key.Close();
  return value;
}
