// Element names as the storage service tells them apart and orders them: a shorter name first,
// then unit by unit, each unit as the service folds letter case. Which letters it folds is the
// service's own: Windows' folds every letter, the Windows layer's here (Wine) only A to Z, so
// that "é" and "É" are one element there and two here. The module asks the service once which
// it is, and never takes two names for one that the service keeps apart, nor the reverse.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// Each unit as the service folds it, the length kept.
std::wstring FoldElementName(const wchar_t* name, size_t length);
// Below, equal to or above zero as the service orders the two names among siblings.
int CompareElementNames(const wchar_t* first, size_t firstLength, const wchar_t* second, size_t secondLength);
inline int CompareElementNames(const std::wstring& first, const std::wstring& second) {
  return CompareElementNames(first.data(), first.size(), second.data(), second.size());
}
// Whether the service takes letters beyond A to Z for their other case (asked once, then kept).
bool ServiceFoldsEveryLetter();

// The service keeps a storage's elements in a binary tree searched by name and never balances
// it: each new element goes where a search for its name ends, so elements created in name order
// make a chain, every search and every step of a listing walks that chain, and other readers that
// walk the tree by recursion give up on it. Elements created middle name first, then the middle
// of each half, make a balanced tree.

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
