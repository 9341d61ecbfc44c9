/*
 * Compares element names as the storage service does and works out a creation order that keeps its
 * tree shallow.
 */
#include "storage/element_order.h"

#include <utility>

namespace {

wchar_t FoldedUnit(wchar_t unit) { return unit >= L'a' && unit <= L'z' ? static_cast<wchar_t>(unit - 0x20) : unit; }

}  // namespace

int CompareElementNames(const wchar_t* a, size_t aLength, const wchar_t* b, size_t bLength) {
  // Length decides before any letter: "b" comes before "aa".
  if (aLength != bLength) return aLength < bLength ? -1 : 1;
  for (size_t i = 0; i < aLength; ++i) {
    wchar_t x = FoldedUnit(a[i]), y = FoldedUnit(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::vector<size_t> BalancedCreationOrder(size_t count) {
  std::vector<size_t> order;
  order.reserve(count);
  // Each range's middle before the two halves around it; the tree is no deeper than the count's
  // binary logarithm.
  std::vector<std::pair<size_t, size_t>> ranges(1, {0, count});
  while (!ranges.empty()) {
    std::pair<size_t, size_t> range = ranges.back();
    ranges.pop_back();
    if (range.first >= range.second) continue;
    size_t middle = range.first + (range.second - range.first) / 2;
    order.push_back(middle);
    // The upper half is pushed first so that the lower one is popped first: a count of 5 gives 2,
    // 1, 0, 4, 3.
    ranges.push_back({middle + 1, range.second});
    ranges.push_back({range.first, middle});
  }
  return order;
}
