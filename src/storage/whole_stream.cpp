#include "storage/whole_stream.h"

#include "storage/storage_errors.h"
#include "storage/temporary_elements.h"

CWholeStream::CWholeStream(CStorageStack& stack, const wchar_t* name) : stack(stack), name(name) {
  // Of the final name's length: the service keeps an entry's name length through renames.
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    std::wstring temporary = TemporaryNameFor(this->name);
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
  IStorage* storage = stack.Current();
  HRESULT result = storage->RenameElement(writtenName.c_str(), name.c_str());
  if (result == STG_E_FILEALREADYEXISTS) result = ReplaceExisting(storage);
  if (FAILED(result)) ThrowStorageError(result, "Can not replace the element");
  committed = true;
}

HRESULT CWholeStream::ReplaceExisting(IStorage* storage) {
  std::wstring aside = AsideName(name);
  HRESULT result = storage->RenameElement(name.c_str(), aside.c_str());
  if (FAILED(result)) return result;
  result = storage->RenameElement(writtenName.c_str(), name.c_str());
  if (FAILED(result)) {
    storage->RenameElement(aside.c_str(), name.c_str());
    return result;
  }
  // Left behind when this fails, the old contents are removed at the next opening for writing.
  storage->DestroyElement(aside.c_str());
  return S_OK;
}
