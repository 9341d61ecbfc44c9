#include "storage/element_name_order.h"

#include <objbase.h>

#include "common/text_conversion.h"
#include "storage/com_init_guard.h"
#include "storage/interface_ref.h"

namespace {

// Asks the service with a compound file of its own in memory: a stream named "é", then whether
// "É" opens it. Where the service cannot be asked, it is taken to fold every letter, as the
// compound file format has it.
bool AskServiceWhetherItFoldsEveryLetter() {
  CComInitGuard service;
  CInterfaceRef<ILockBytes> bytes;
  CStorageRef root;
  CStreamRef stream;
  const DWORD mode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
  if (CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.OutPointer()) != S_OK ||
      StgCreateDocfileOnILockBytes(bytes.Get(), mode, 0, root.OutPointer()) != S_OK ||
      root->CreateStream(L"\x00E9", mode, 0, 0, stream.OutPointer()) != S_OK)
    return true;
  stream.Release();
  return root->OpenStream(L"\x00C9", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.OutPointer()) == S_OK;
}

wchar_t FoldAsciiLetter(wchar_t unit) {
  return unit >= L'a' && unit <= L'z' ? static_cast<wchar_t>(unit - L'a' + L'A') : unit;
}

}  // namespace

bool ServiceFoldsEveryLetter() {
  static const bool foldsEveryLetter = AskServiceWhetherItFoldsEveryLetter();
  return foldsEveryLetter;
}

std::wstring FoldElementName(const wchar_t* name, size_t length) {
  if (ServiceFoldsEveryLetter()) return FoldNameCase(name, length);
  std::wstring folded(name, length);
  for (wchar_t& unit : folded) unit = FoldAsciiLetter(unit);
  return folded;
}

int CompareElementNames(const wchar_t* first, size_t firstLength, const wchar_t* second, size_t secondLength) {
  if (firstLength != secondLength) return firstLength < secondLength ? -1 : 1;
  // A listing compares every name with the one before: A to Z are folded in place, without a copy.
  if (!ServiceFoldsEveryLetter()) {
    for (size_t i = 0; i < firstLength; ++i) {
      wchar_t x = FoldAsciiLetter(first[i]), y = FoldAsciiLetter(second[i]);
      if (x != y) return x < y ? -1 : 1;
    }
    return 0;
  }
  int order = FoldNameCase(first, firstLength).compare(FoldNameCase(second, secondLength));
  return order < 0 ? -1 : (order == 0 ? 0 : 1);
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
    ranges.push_back({middle + 1, range.second});
    ranges.push_back({range.first, middle});
  }
  return order;
}
