// A fresh directory under the system's temporary folder, removed with everything in it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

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
// A folder below `base`, made with the folders on its way, whose path with a final backslash is
// `length` characters long; its path is given without the backslash.
std::string MakeFolderOfLength(const std::string& base, size_t length);
// The names in a folder, sorted, without "." and "..": a file left behind shows. Reached by the
// "\\?\" form, so a folder near the longest path is read whole.
std::vector<std::string> NamesIn(const std::string& folder);
