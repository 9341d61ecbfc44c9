// The one key by which the module tells paths of names apart: the names from some storage (or
// folder) down, each folded as the one who keeps them folds letter case and each preceded by a
// zero unit, which no name holds. Two paths of elements have equal keys exactly when the storage
// service takes them for one; two paths on disk when the file system may.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// An element's names from some storage down.
typedef std::vector<std::wstring> CElementPath;

// Whose names a key tells apart: the storage service's elements, or files and folders, whose
// file systems fold every letter.
enum class NameFold { kStorageService, kFileSystem };

class CElementPathKey {
 public:
  explicit CElementPathKey(NameFold fold = NameFold::kStorageService) : fold(fold) {}

  // One level down, to the named element.
  void Append(const wchar_t* name, size_t length);
  void Append(const wchar_t* name);
  CElementPathKey Joined(const wchar_t* name) const;
  // The key as it was when it had this length: the levels appended since are left.
  size_t Length() const { return text.size(); }
  void Truncate(size_t length) { text.resize(length); }

  // Whether this path is `other` itself or an element below it.
  bool IsAtOrBelow(const CElementPathKey& other) const;
  // Every key at or below this one sorts from this key up to, but not including, this one.
  CElementPathKey EndOfSubtree() const;

  const std::wstring& Text() const { return text; }
  bool operator==(const CElementPathKey& other) const { return text == other.text; }
  bool operator<(const CElementPathKey& other) const { return text < other.text; }

 private:
  NameFold fold;
  std::wstring text;
};

struct CElementPathKeyHash {
  size_t operator()(const CElementPathKey& key) const { return std::hash<std::wstring>()(key.Text()); }
};
