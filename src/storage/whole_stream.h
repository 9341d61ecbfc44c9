// A stream that appears under its element's name only once it is written whole.
#pragma once

#include <string>

#include "storage/storage_stack.h"

// The bytes are written to a stream of a temporary name, which takes the element's name at Commit,
// when it is whole. An element of that name that exists already stays as it was until then: it is
// set aside, the new stream takes the name, and only then is the old one destroyed. So a write
// that stops at any point (a full disk, a killed process) leaves neither a truncated element nor a
// lost one; what it leaves under temporary names is finished at the next opening for writing. The
// stack must stay at the same level for the object's life.
class CWholeStream {
 public:
  // Throws as CStorageStack::CreateStream does.
  CWholeStream(CStorageStack& stack, const wchar_t* name);
  ~CWholeStream();
  CWholeStream(const CWholeStream&) = delete;
  CWholeStream& operator=(const CWholeStream&) = delete;

  IStream* operator->() const { return stream.Get(); }
  // Puts the written stream under the element's name; throws when the storage refuses.
  void Commit();

 private:
  HRESULT ReplaceExisting(IStorage* storage);

  CStorageStack& stack;
  CStreamRef stream;
  std::wstring name;
  std::wstring writtenName;
  bool committed = false;
};
