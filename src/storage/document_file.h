// The compound file's own handle, as the file layer holds it: shared with other readers while the
// panel only reads, taken alone for writing while a write operation runs. Nothing here throws;
// results are booleans and the system's error code stays set.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

// What the file system says the file is, whatever name reached it.
struct CDocumentIdentity {
  uint32_t volume = 0;
  uint64_t index = 0;
  bool operator==(const CDocumentIdentity& other) const { return volume == other.volume && index == other.index; }
};

class CDocumentFile {
 public:
  CDocumentFile() = default;
  ~CDocumentFile() { Close(); }
  CDocumentFile(const CDocumentFile&) = delete;
  CDocumentFile& operator=(const CDocumentFile&) = delete;

  // For reading, shared with other readers; fails while a writer holds the file.
  bool OpenForReading(const char* path);
  // For reading and writing, alone; fails while anybody else holds the file.
  bool OpenForWritingAlone(const char* path);
  // A new file, held alone for writing; `disposition` is the system's (CREATE_NEW, CREATE_ALWAYS).
  bool Create(const char* path, DWORD disposition, DWORD attributes);
  bool Close();
  bool IsOpen() const { return handle != INVALID_HANDLE_VALUE; }

  // Reads up to `count` bytes; fewer where the file ends.
  bool ReadAt(uint64_t offset, void* buffer, uint32_t count, uint32_t& read);
  // Writes all `count` bytes or fails; a disk that takes fewer fails with ERROR_DISK_FULL.
  bool WriteAt(uint64_t offset, const void* buffer, uint32_t count);
  bool GetSize(uint64_t& size);
  // Sets the end of the file, growing it without writing (the new bytes read as zeros).
  bool SetSize(uint64_t size);
  bool Flush();
  bool GetIdentity(CDocumentIdentity& identity);
  // Asks the file system to hold disk space for the file up to `size` bytes without changing its
  // size (where the system can: false otherwise, which costs nothing but the guarantee).
  bool ReserveSpace(uint64_t size);

 private:
  bool Seek(uint64_t offset);

  HANDLE handle = INVALID_HANDLE_VALUE;
};

// Tries `open` (an opening of the document for reading, beside other readers) again while it meets
// a sharing violation, for a quarter of a second at most: every opening first holds the file for
// writing for a moment (MayWriteFile), and a reader that comes in that moment meets one; a writer
// holds the file far longer. The system's error of the last try stays set.
bool OpenBesideOtherReaders(const std::function<bool()>& open);
// Whether the user may write the file at all: false for read-only media and for a file the user
// may read but not write. A file held by another program counts as writable.
bool MayWriteFile(const char* path);
// Puts the folder's entries (a file made, a file deleted) on the disk where the system keeps them
// apart from the files' own bytes; true where nothing needs doing.
bool FlushFolderOf(const std::string& path);
