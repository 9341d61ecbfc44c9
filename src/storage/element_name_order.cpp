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

int CompareElementNames(const std::wstring& first, const std::wstring& second) {
  if (first.size() != second.size()) return first.size() < second.size() ? -1 : 1;
  int order = FoldElementName(first.data(), first.size()).compare(FoldElementName(second.data(), second.size()));
  return order < 0 ? -1 : (order == 0 ? 0 : 1);
}
