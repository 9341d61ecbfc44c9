#include "storage/whole_stream.h"

namespace {

// Element names hold at most 31 characters; this prefix and a number stay well within that.
const wchar_t kTemporaryPrefix[] = L"Kelmora~";
const int kTemporaryNames = 10000;

}  // namespace

CWholeStream::CWholeStream(CStorageStack& stack, const wchar_t* name) : stack(stack), name(name) {
  if (stack.CreateStream(name, stream)) {
    writtenName = name;
    return;
  }
  for (int number = 1; number <= kTemporaryNames; ++number) {
    std::wstring temporary = kTemporaryPrefix + std::to_wstring(number);
    if (stack.CreateStream(temporary.c_str(), stream)) {
      writtenName = temporary;
      return;
    }
  }
  throw "Can not create stream";
}

CWholeStream::~CWholeStream() {
  if (committed) return;
  stream.Release();
  // Best effort: a storage that refuses here has refused the write before, and says so there.
  // A stack emptied meanwhile has no storage left to clean, and a destructor must not throw.
  if (stack.Depth() != 0) stack.Current()->DestroyElement(writtenName.c_str());
}

void CWholeStream::Commit() {
  stream.Release();
  if (writtenName != name) {
    // Until the old element is gone it stays as it was; a refusal here removes the new stream.
    stack.DestroyElement(name.c_str());
    committed = true;
    HRESULT result = stack.Current()->RenameElement(writtenName.c_str(), name.c_str());
    if (FAILED(result))
      throw "The element was replaced, but its new contents stay under a name beginning with Kelmora~";
  }
  committed = true;
}
