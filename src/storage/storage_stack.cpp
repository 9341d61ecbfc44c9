/*
 * Walks down and up a compound file by keeping each opened storage on a stack, and does its work
 * on the top one. SetRoot must come first; the Open calls for children then push a level once the
 * service has succeeded, so a failed one leaves the depth unchanged. Failures of the service are
 * mostly turned into thrown messages by ThrowStorageError, while misuse of an empty stack throws
 * its own codes. The trial openings and CommitRoot answer with a bool instead.
 */
#include "storage/storage_stack.h"

#include "common/error_codes.h"
#include "storage/storage_errors.h"

namespace {

// Direct mode throughout: nothing is transacted and nothing is ever committed.
const DWORD kReadOnlyMode = STGM_READ | STGM_SHARE_EXCLUSIVE;
// Structured storage demands exclusive sharing for child storages and streams; another sharing
// mode would make their opening fail.
const DWORD kReadWriteMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

DWORD OpenMode(bool readOnly) {
  return readOnly ? kReadOnlyMode : kReadWriteMode;
}

}  // namespace

void CStorageStack::SetRoot(const CStorageRef& root) {
  if (Depth() != 0) throw kSecondRoot;
  levels.Add(root);
}

void CStorageStack::Pop() {
  if (Depth() == 0) throw kPopOnEmptyStack;
  levels.DeleteRange(Depth() - 1, 1);
}

// A depth at or above the present one changes nothing, so a guard can call this after the levels
// have gone already.
void CStorageStack::PopTo(int depth) {
  while (Depth() > depth) Pop();
}

IStorage* CStorageStack::Current() const {
  if (Depth() == 0) throw kStorageOnEmptyStack;
  return levels[Depth() - 1].Get();
}

// In direct mode, Commit on the root makes the service write out its buffers; there is no
// transaction to complete.
bool CStorageStack::CommitRoot() const {
  return Depth() != 0 && SUCCEEDED(levels[0]->Commit(STGC_DEFAULT));
}

void CStorageStack::OpenChild(const wchar_t* name) {
  IStorage* current = Current();
  CStorageRef child;
  HRESULT result = current->OpenStorage(name, nullptr, OpenMode(readOnly), nullptr, 0, child.OutPointer());
  if (FAILED(result)) ThrowStorageError(result, "Can not open storage");
  levels.Add(child);
}

void CStorageStack::OpenOrCreateChild(const wchar_t* name) {
  IStorage* current = Current();
  CStorageRef opened;
  HRESULT result = current->OpenStorage(name, nullptr, OpenMode(readOnly), nullptr, 0, opened.OutPointer());
  // Only a missing element leads to creation. Any other failure is thrown, so a refused opening is
  // not mistaken for an absent storage.
  if (result == STG_E_FILENOTFOUND) {
    CStorageRef created;
    result = current->CreateStorage(name, OpenMode(readOnly), 0, 0, created.OutPointer());
    if (FAILED(result)) ThrowStorageError(result, "can not create storage");
    levels.Add(created);
    return;
  }
  if (FAILED(result)) ThrowStorageError(result, "Open storage error");
  levels.Add(opened);
}

// Creates the storage without entering it, so the depth stays the same. STGM_CREATE is left out,
// so an existing element of that name is kept and reported as false.
bool CStorageStack::CreateChild(const wchar_t* name) {
  IStorage* current = Current();
  CStorageRef created;
  HRESULT result = current->CreateStorage(name, kReadWriteMode, 0, 0, created.OutPointer());
  if (result == STG_E_FILEALREADYEXISTS) return false;
  if (FAILED(result)) ThrowStorageError(result, "create storage error");
  return true;
}

void CStorageStack::OpenStream(const wchar_t* name, CStreamRef& stream) {
  // Tested before Current(), which would throw the code meant for storages.
  if (Depth() == 0) throw kStreamOnEmptyStack;
  HRESULT result = Current()->OpenStream(name, nullptr, OpenMode(readOnly), 0, stream.OutPointer());
  if (FAILED(result)) ThrowStorageError(result, "Can not open stream");
}

void CStorageStack::CreateStream(const wchar_t* name, CStreamRef& stream) {
  if (Depth() == 0) throw kStreamOnEmptyStack;
  HRESULT result = Current()->CreateStream(name, STGM_CREATE | OpenMode(readOnly), 0, 0, stream.OutPointer());
  if (FAILED(result)) ThrowStorageError(result, "Can not create stream");
}

void CStorageStack::DestroyElement(const wchar_t* name) {
  HRESULT result = Current()->DestroyElement(name);
  if (FAILED(result)) ThrowStorageError(result, "Can not destroy element from storage");
}

// Finds out by opening the element, so any failure of that opening, not just a missing name, gives
// false.
bool CStorageStack::HoldsStorage(const wchar_t* name) {
  CStorageRef child;
  return SUCCEEDED(Current()->OpenStorage(name, nullptr, OpenMode(readOnly), nullptr, 0, child.OutPointer()));
}

bool CStorageStack::HoldsStream(const wchar_t* name) {
  CStreamRef stream;
  return SUCCEEDED(Current()->OpenStream(name, nullptr, OpenMode(readOnly), 0, stream.OutPointer()));
}

// `level` counts from the root at 0 and must be below Depth(); it is not checked here.
void CStorageStack::StatLevel(int level, CElementInfo& info) {
  STATSTG record;
  HRESULT result = levels[level]->Stat(&record, STATFLAG_DEFAULT);
  if (FAILED(result)) ThrowStorageError(result, "Can not Retrieves the statistical information about an open storage");
  info.Assign(record);
  // The default flag makes the service allocate the name, which the caller must free, after `info`
  // has taken what it needs.
  CoTaskMemFree(record.pwcsName);
}

BSTR CStorageStack::GetLevelName(int level) {
  CElementInfo info;
  StatLevel(level, info);
  // A separate string, as `info` ends with this call; the caller frees it with SysFreeString.
  return SysAllocStringLen(info.name, SysStringLen(info.name));
}

bool OpenCompoundFile(ILockBytes* bytes, CStorageRef& root, bool readOnly) {
  return StgOpenStorageOnILockBytes(bytes, nullptr, OpenMode(readOnly), nullptr, 0, root.OutPointer()) == S_OK;
}

uint64_t GetStreamSize(const CStreamRef& stream) {
  STATSTG record;
  // Without the name there is nothing in the record to free.
  HRESULT result = stream->Stat(&record, STATFLAG_NONAME);
  if (FAILED(result)) ThrowStorageError(result, "Can not retrieve the statistical information about an open storage");
  return record.cbSize.QuadPart;
}
