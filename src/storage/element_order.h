// The order in which the storage service keeps a storage's elements. It keeps them in a binary
// tree searched by name and never balances it: each new element goes where a search for its name
// ends, so elements created in name order make a chain, every search and every step of a listing
// walks that chain, and other readers that walk the tree by recursion give up on it. Elements
// created middle name first, then the middle of each half, make a balanced tree.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

// Negative, zero or positive as the service orders `a` before `b`, takes them for one name, or
// orders `a` after `b`: the shorter name first; names of one length unit by unit, with the
// letters a to z taken as A to Z and every other unit as it stands (the service folds no other
// letter).
int CompareElementNames(const wchar_t* a, size_t aLength, const wchar_t* b, size_t bLength);
inline int CompareElementNames(const std::wstring& a, const std::wstring& b) {
  return CompareElementNames(a.data(), a.size(), b.data(), b.size());
}

// For `count` names in the service's order, their places in the order in which to create them:
// the middle one first, then the middle of each half, down to single names.
std::vector<size_t> BalancedCreationOrder(size_t count);

// The items in the order in which creating their elements leaves the service's tree balanced;
// `nameOf` gives an item's element name.
template <typename Item, typename NameOf>
std::vector<Item> InBalancedCreationOrder(std::vector<Item> items, NameOf nameOf) {
  std::vector<std::wstring> names;
  names.reserve(items.size());
  for (const Item& item : items) names.push_back(nameOf(item));
  std::vector<size_t> sorted(items.size());
  for (size_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](size_t a, size_t b) { return CompareElementNames(names[a], names[b]) < 0; });
  std::vector<Item> ordered;
  ordered.reserve(items.size());
  for (size_t place : BalancedCreationOrder(items.size())) ordered.push_back(std::move(items[sorted[place]]));
  return ordered;
}
