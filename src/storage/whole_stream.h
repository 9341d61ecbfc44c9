// A stream that appears under its element's name only once it is written whole.
#pragma once

#include <string>

#include "storage/storage_stack.h"

// A new element is created under its own name and destroyed again unless Commit is reached. An
// element of that name that exists already stays as it was while the new bytes go to a stream of
// a free temporary name, which replaces it at Commit. So a write that fails half-way (a full disk)
// leaves neither a truncated element nor a lost one. The stack must stay at the same level for
// the object's life.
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
  CStorageStack& stack;
  CStreamRef stream;
  std::wstring name;
  std::wstring writtenName;
  bool committed = false;
};
