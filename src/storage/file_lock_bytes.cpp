#include "storage/file_lock_bytes.h"

#include <new>

namespace {

// The service's own code for a failed write, so that a full disk reads as one.
HRESULT WriteFailure() {
  DWORD error = GetLastError();
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
}

}  // namespace

bool CFileLockBytes::Open(const char* path, bool readOnly, CInterfaceRef<CFileLockBytes>& bytes) {
  CFileLockBytes* opened = new (std::nothrow) CFileLockBytes;
  if (opened == nullptr) return false;
  opened->readOnly = readOnly;
  if (!opened->file.OpenExclusive(path, !readOnly)) {
    // The caller tells a file it may not write from one it may not open at all.
    DWORD error = GetLastError();
    opened->Release();
    SetLastError(error);
    return false;
  }
  *bytes.OutPointer() = opened;
  return true;
}

bool CFileLockBytes::Create(const char* path, CInterfaceRef<CFileLockBytes>& bytes) {
  CFileLockBytes* created = new (std::nothrow) CFileLockBytes;
  if (created == nullptr) return false;
  if (!created->file.CreateExclusive(path)) {
    DWORD error = GetLastError();
    created->Release();
    SetLastError(error);
    return false;
  }
  *bytes.OutPointer() = created;
  return true;
}

HRESULT CFileLockBytes::QueryInterface(REFIID id, void** object) {
  if (object == nullptr) return E_POINTER;
  if (id != IID_IUnknown && id != IID_ILockBytes) {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  *object = static_cast<ILockBytes*>(this);
  AddRef();
  return S_OK;
}

ULONG CFileLockBytes::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&references)); }

ULONG CFileLockBytes::Release() {
  LONG left = InterlockedDecrement(&references);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT CFileLockBytes::ReadAt(ULARGE_INTEGER offset, void* buffer, ULONG count, ULONG* bytesRead) {
  DWORD read = 0;
  bool done = file.ReadAt(offset.QuadPart, buffer, count, read);
  if (bytesRead != nullptr) *bytesRead = read;
  return done ? S_OK : STG_E_READFAULT;
}

bool CFileLockBytes::ReadTableSector(uint64_t offset, uint8_t* buffer, uint32_t size) {
  ULARGE_INTEGER at;
  at.QuadPart = offset;
  ULONG read = 0;
  if (ReadAt(at, buffer, size, &read) != S_OK || read == 0) return false;
  if (read < size) ZeroMemory(buffer + read, size - read);
  return true;
}

HRESULT CFileLockBytes::WriteAt(ULARGE_INTEGER offset, const void* buffer, ULONG count, ULONG* bytesWritten) {
  if (bytesWritten != nullptr) *bytesWritten = 0;
  if (readOnly) return STG_E_ACCESSDENIED;
  DWORD written = 0;
  bool done = file.WriteAt(offset.QuadPart, buffer, count, written);
  if (bytesWritten != nullptr) *bytesWritten = written;
  return done && written == count ? S_OK : WriteFailure();
}

// Written bytes are in the system's hands already; they reach the disk at FlushToDisk.
HRESULT CFileLockBytes::Flush() { return S_OK; }

bool CFileLockBytes::FlushToDisk() { return readOnly || file.Flush(); }

HRESULT CFileLockBytes::SetSize(ULARGE_INTEGER size) {
  if (readOnly) return STG_E_ACCESSDENIED;
  return file.SetSize(size.QuadPart) ? S_OK : WriteFailure();
}

// The file is held without sharing, so no other opening exists for a region lock to keep out.
HRESULT CFileLockBytes::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_INVALIDFUNCTION; }

HRESULT CFileLockBytes::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_INVALIDFUNCTION; }

HRESULT CFileLockBytes::Stat(STATSTG* record, DWORD) {
  if (record == nullptr) return STG_E_INVALIDPOINTER;
  ZeroMemory(record, sizeof(*record));
  uint64_t size = 0;
  if (!file.GetSize(size)) return STG_E_READFAULT;
  record->type = STGTY_LOCKBYTES;
  record->cbSize.QuadPart = size;
  record->grfMode = (readOnly ? STGM_READ : STGM_READWRITE) | STGM_SHARE_EXCLUSIVE;
  return S_OK;
}
