/*
 * Keeps one Win32 file handle and does positioned reads and writes through it, with path helpers
 * for retried openings, write probes and folder flushes. Each opening first closes what the object
 * held, so an object has one file at most. A transfer sets the handle's single file pointer and
 * then reads or writes, so calls on one object must not overlap between threads. Sizes,
 * reservations and identity leave that pointer alone.
 */
#include "storage/document_file.h"

#include <winternl.h>

namespace {

// The system's error of a failed call, or `fallback` where the call failed without one.
void KeepError(DWORD fallback) {
  // Relies on the caller clearing the last error before the call that failed, as WriteAt does;
  // otherwise an older error would pass for this one.
  if (GetLastError() == ERROR_SUCCESS) SetLastError(fallback);
}

}  // namespace

bool CDocumentFile::OpenForReading(const char* path) {
  Close();
  handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return IsOpen();
}

bool CDocumentFile::OpenForWritingAlone(const char* path) {
  Close();
  handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return IsOpen();
}

bool CDocumentFile::Create(const char* path, DWORD disposition, DWORD attributes) {
  Close();
  // DELETE access lets the file be renamed or deleted through this handle.
  handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, disposition, attributes, nullptr);
  return IsOpen();
}

bool CDocumentFile::Close() {
  if (!IsOpen()) return true;
  bool closed = CloseHandle(handle) != 0;
  // Reset even when CloseHandle fails, so that the destructor or the next opening does not close
  // the same handle value again.
  handle = INVALID_HANDLE_VALUE;
  return closed;
}

// A seek and a plain read or write: with an offset record in the call they are several times
// slower under the Windows layer.
bool CDocumentFile::Seek(uint64_t offset) {
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) != 0;
}

// Reaching the end of the file is no failure: 512 bytes asked at offset 1000 of a 1200-byte file
// give true with `read` 200, so callers must check `read`.
bool CDocumentFile::ReadAt(uint64_t offset, void* buffer, uint32_t count, uint32_t& read) {
  read = 0;
  DWORD done = 0;
  if (!Seek(offset) || !ReadFile(handle, buffer, count, &done, nullptr)) return false;
  read = done;
  return true;
}

bool CDocumentFile::WriteAt(uint64_t offset, const void* buffer, uint32_t count) {
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  if (!Seek(offset)) return false;
  while (count != 0) {
    DWORD done = 0;
    SetLastError(ERROR_SUCCESS);
    if (!WriteFile(handle, bytes, count, &done, nullptr)) {
      KeepError(ERROR_WRITE_FAULT);
      return false;
    }
    // A write that succeeds with no bytes taken would otherwise repeat this loop forever.
    if (done == 0) {
      SetLastError(ERROR_DISK_FULL);
      return false;
    }
    bytes += done;
    count -= done;
  }
  return true;
}

bool CDocumentFile::GetSize(uint64_t& size) {
  LARGE_INTEGER value;
  if (!GetFileSizeEx(handle, &value)) return false;
  size = static_cast<uint64_t>(value.QuadPart);
  return true;
}

bool CDocumentFile::SetSize(uint64_t size) {
  FILE_END_OF_FILE_INFO end;
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  return SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof(end)) != 0;
}

bool CDocumentFile::Flush() { return FlushFileBuffers(handle) != 0; }

bool CDocumentFile::GetIdentity(CDocumentIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) return false;
  identity.volume = information.dwVolumeSerialNumber;
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined; high 1 and low 2
  // give 0x100000002.
  identity.index = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  return true;
}

// `size` must not be below the file's present length: Windows moves the end of the file down to a
// smaller allocation.
bool CDocumentFile::ReserveSpace(uint64_t size) {
  FILE_ALLOCATION_INFO allocation;
  allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  if (SetFileInformationByHandle(handle, FileAllocationInfo, &allocation, sizeof(allocation))) return true;
  // The Windows layer here knows the request only at its lower level.
  typedef LONG(WINAPI * SetInformation)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, int);
  static SetInformation setInformation = reinterpret_cast<SetInformation>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtSetInformationFile")));
  const int kFileAllocationInformation = 19;
  IO_STATUS_BLOCK status = {};
  return setInformation != nullptr &&
         setInformation(handle, &status, &allocation, sizeof(allocation), kFileAllocationInformation) >= 0;
}

bool OpenBesideOtherReaders(const std::function<bool()>& open) {
  const int kTries = 50;
  const DWORD kPause = 5;
  for (int tried = 1;; ++tried) {
    if (open()) return true;
    // Read straight after `open`, which must leave its error set. The last try returns before the
    // pause, so 50 tries make 49 pauses of 5 ms, about 245 ms.
    if (GetLastError() != ERROR_SHARING_VIOLATION || tried == kTries) return false;
    Sleep(kPause);
  }
}

bool MayWriteFile(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) return false;
  // Opening for writing with every sharing allowed meets no other holder's refusal of writers
  // but its own: a sharing violation then says only that somebody holds the file now.
  HANDLE probe = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    return true;
  }
  DWORD error = GetLastError();
  // Only these two errors mean no; a path that does not exist therefore also gives true.
  return error != ERROR_ACCESS_DENIED && error != ERROR_WRITE_PROTECT;
}

bool FlushFolderOf(const std::string& path) {
  size_t separator = path.find_last_of("\\/");
  // The separator stays on, so "C:\a.doc" gives the root "C:\" and not "C:", which means the
  // drive's current folder.
  std::string folder = separator == std::string::npos ? std::string(".") : path.substr(0, separator + 1);
  HANDLE handle = CreateFileA(folder.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool flushed = FlushFileBuffers(handle) != 0;
  CloseHandle(handle);
  return flushed;
}
