/*
 * Creates two streams, one after the other, in a compound file held in memory and reports whether
 * the service refuses the second name as already present.
 */
#include "service_names.h"

#include <objbase.h>

#include <stdexcept>

bool ServiceTakesForOne(const std::wstring& first, const std::wstring& second) {
  const DWORD mode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
  ILockBytes* bytes = nullptr;
  IStorage* root = nullptr;
  IStream* stream = nullptr;
  if (CreateILockBytesOnHGlobal(nullptr, TRUE, &bytes) != S_OK) throw std::runtime_error("no memory file");
  if (StgCreateDocfileOnILockBytes(bytes, mode, 0, &root) != S_OK || root->CreateStream(first.c_str(), mode, 0, 0, &stream) != S_OK) {
    if (root != nullptr) root->Release();
    bytes->Release();
    throw std::runtime_error("the service made no compound file in memory");
  }
  stream->Release();
  // With STGM_CREATE, as used for the first stream, a clash would replace that stream instead of
  // being reported.
  HRESULT result = root->CreateStream(second.c_str(), STGM_FAILIFTHERE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                      0, &stream);
  if (result == S_OK) stream->Release();
  root->Release();
  bytes->Release();
  // A failure for another reason, such as a name the service does not accept, gives false.
  return result == STG_E_FILEALREADYEXISTS;
}
