// A registry key of its own for one test, below HKEY_CURRENT_USER\Software\KelmoraTests, deleted
// with everything in it when the sandbox ends. Its path serves as the host's plugin root key.
#pragma once

#include <windows.h>

#include <string>

class RegistrySandbox {
 public:
  RegistrySandbox();
  ~RegistrySandbox();
  RegistrySandbox(const RegistrySandbox&) = delete;
  RegistrySandbox& operator=(const RegistrySandbox&) = delete;

  // The sandbox's path below HKEY_CURRENT_USER. The key itself is not created.
  const std::string& Path() const { return path; }
  // The module's own key below it, as the module names it: the path, a backslash, "Kelmora".
  std::string ModuleKeyPath() const { return path + "\\Kelmora"; }

 private:
  std::string path;
};

bool RegistryKeyExists(HKEY root, const std::string& path);
