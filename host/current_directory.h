// Makes a folder the process's current directory for one scope, as the host does around calls
// that take names relative to a panel's folder.
#pragma once

#include <string>

class CurrentDirectoryGuard {
 public:
  // Throws std::runtime_error when the folder cannot be made current.
  explicit CurrentDirectoryGuard(const std::string& directory);
  ~CurrentDirectoryGuard();
  CurrentDirectoryGuard(const CurrentDirectoryGuard&) = delete;
  CurrentDirectoryGuard& operator=(const CurrentDirectoryGuard&) = delete;

 private:
  std::string previous;
};
