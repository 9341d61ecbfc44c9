// A fresh directory under the system's temporary folder, removed with everything in it.
#pragma once

#include <string>

class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  // The directory's path, without a final backslash.
  const std::string& Path() const { return path; }
  std::string operator/(const std::string& name) const { return path + "\\" + name; }

 private:
  std::string path;
};

// Test helpers for files on disk.
void WriteFileBytes(const std::string& path, const std::string& bytes);
std::string ReadFileBytes(const std::string& path);
bool PathExists(const std::string& path);
void RemoveTree(const std::string& path);
