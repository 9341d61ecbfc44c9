/*
 * Builds a key path of its own for each sandbox from the process number, the tick count and a
 * counter, and deletes whatever was created below it when the sandbox ends.
 */
#include "registry_sandbox.h"

namespace {
const char kTestsKey[] = "Software\\KelmoraTests";
}

RegistrySandbox::RegistrySandbox() {
  static unsigned counter = 0;
  path = std::string(kTestsKey) + "\\" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(GetTickCount()) + "-" + std::to_string(++counter);
}

RegistrySandbox::~RegistrySandbox() {
  RegDeleteTreeA(HKEY_CURRENT_USER, path.c_str());
  // Fails, as it should, while another sandbox is still alive below it.
  RegDeleteKeyA(HKEY_CURRENT_USER, kTestsKey);
}

// A key that exists but cannot be opened for reading also gives false.
bool RegistryKeyExists(HKEY root, const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}
