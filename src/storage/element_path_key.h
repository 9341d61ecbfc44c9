// The one key by which the module tells paths of element names apart: the names from some
// storage down, each folded as FoldNameCase folds it and each preceded by a zero unit, which no
// element name holds. Two paths that the storage service would take for one have equal keys.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// An element's names from some storage down.
typedef std::vector<std::wstring> CElementPath;

class CElementPathKey {
 public:
  CElementPathKey() = default;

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
  std::wstring text;
};

struct CElementPathKeyHash {
  size_t operator()(const CElementPathKey& key) const { return std::hash<std::wstring>()(key.Text()); }
};
