// A disk file's bytes as the storage service reads and writes them. The panel opens the file
// once, with the sharing the service would give it, lets the loop check read it, and hands the
// same handle to the service: nothing can change the file between the check and the service, and
// opening costs one file open instead of two.
#pragma once

#include <objbase.h>

#include "common/file_system.h"
#include "storage/interface_ref.h"

class CFileLockBytes : public ILockBytes {
 public:
  // Opens the file at `path` for reading, and for writing unless `readOnly`; nobody else can
  // open it until the last reference is released. False when the system refuses the file.
  static bool Open(const char* path, bool readOnly, CInterfaceRef<CFileLockBytes>& bytes);
  // A new, empty file at `path`, held the same way; false where a file of that name is.
  static bool Create(const char* path, CInterfaceRef<CFileLockBytes>& bytes);

  // For reading before the service is given the file.
  CRandomAccessFile& File() { return file; }
  // Puts everything written so far on the disk. The service asks for a flush after each of its
  // calls, which would cost one disk flush per element written; its Flush therefore does
  // nothing, and whoever ends a write operation calls this once.
  bool FlushToDisk();

  // A sector of the allocation table or its extension list as the service takes it: read through
  // ReadAt as the service reads it, and where the file ends inside the sector the rest reads as
  // zeros, as the service fills it. False when the read fails or the file holds none of the
  // sector, which the service takes as a sector that cannot be read.
  bool ReadTableSector(uint64_t offset, uint8_t* buffer, uint32_t size);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE ReadAt(ULARGE_INTEGER offset, void* buffer, ULONG count, ULONG* bytesRead) override;
  HRESULT STDMETHODCALLTYPE WriteAt(ULARGE_INTEGER offset, const void* buffer, ULONG count,
                                    ULONG* bytesWritten) override;
  HRESULT STDMETHODCALLTYPE Flush() override;
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override;
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) override;
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) override;
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* record, DWORD flags) override;

 private:
  CFileLockBytes() = default;
  virtual ~CFileLockBytes() = default;

  CRandomAccessFile file;
  bool readOnly = false;
  LONG references = 1;
};
