// A folder of its own under the system's temporary folder, removed with its files.
#pragma once

#include <string>
#include <vector>

class ScratchFolder {
 public:
  // Throws std::runtime_error when no folder can be made.
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::wstring& Path() const { return path; }
  std::vector<std::wstring> FileNames() const;

 private:
  std::wstring path;
};
