// The module's thin layer over the system's 8-bit file and directory functions. Nothing here
// shows a message or throws for a failed system call: results are booleans.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "common/strings.h"
#include "common/vectors.h"

struct CFileInfo {
  DWORD attributes = 0;
  FILETIME creationTime = {};
  FILETIME lastAccessTime = {};
  FILETIME lastWriteTime = {};
  uint64_t size = 0;
  // In the code page of the 8-bit file functions. Where that cannot spell the name as the file
  // system keeps it (a character it lacks), it is the look-alike that those functions would show,
  // good for messages only: then the wide functions reach the file by `wideName`.
  CStringBase<char> name;
  std::wstring wideName;
  bool nameIsExact = true;

  void Assign(const WIN32_FIND_DATAA& data);
  void Assign(const WIN32_FIND_DATAW& data);
  void SetWideName(const std::wstring& realName);
  bool IsDirectory() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
  bool IsDotsDirectory() const;
  // A folder link or junction: its contents live somewhere else.
  bool IsReparsePoint() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
};

bool IsPathSeparator(char character);
void SplitPathParts(const CStringBase<char>& text, COwningVector<CStringBase<char>>& parts);
bool IsUncPath(const CStringBase<char>& text);
bool CreateSingleDirectory(const CStringBase<char>& path);
bool CreateDirectoryWithParents(const CStringBase<char>& path);
bool DeleteFileForced(const CStringBase<char>& path);
bool DeleteFileForced(const std::wstring& path);
// True when the file at `path` is its folder's own: not a link to a file elsewhere, whose
// deletion could reach that file (the Windows layer shows a file link as a plain file, and its
// delete removes the file behind the link). False too when that cannot be told.
bool IsOwnFileOfItsFolder(const CStringBase<char>& path);
bool IsOwnFileOfItsFolder(const std::wstring& path);
bool DirectoryExists(const CStringBase<char>& path);
bool GetFullPath(const CStringBase<char>& name, CStringBase<char>& fullPath);
bool GetFullPath(const CStringBase<char>& name, CStringBase<char>& fullPath, int& fileNameIndex);
bool GetCurrentDir(CStringBase<char>& path);
// Whether the last character is a backslash, not a trail byte of that value.
bool EndsWithBackslash(const CStringBase<char>& path);
void EnsureTrailingBackslash(CStringBase<char>& path);
bool FindFileInfo(const CStringBase<char>& path, CFileInfo& info);
// An 8-bit name as the file system reads it: converted by the code page of the file functions.
CStringBase<wchar_t> FileSystemName(const CStringBase<char>& name);

// What the file system says a file or folder is, whatever name reached it: two names (a long
// name and its short alias, or two links) reach the same file when their identities are equal.
struct CFileIdentity {
  DWORD volume = 0;
  uint64_t index = 0;
  bool operator<(const CFileIdentity& other) const {
    return volume != other.volume ? volume < other.volume : index < other.index;
  }
  bool operator==(const CFileIdentity& other) const { return volume == other.volume && index == other.index; }
};
// False when nothing stands at the path (a UTF-16 path, which may have the "\\?\" form) or the
// system gives no identity for it.
bool GetFileIdentity(const std::wstring& path, CFileIdentity& identity);
// Puts the names in a folder (UTF-16, may have the "\\?\" form) on the disk: files renamed into it,
// folders made in it. Where the system offers no flush of a folder, its own journal order has to
// do; false then.
bool FlushFolder(const std::wstring& path);
// The bytes free to this user on the volume that holds the path; false when the system cannot say.
bool GetFreeDiskSpace(const CStringBase<char>& path, uint64_t& bytes);

class CPathParts {
 public:
  void Parse(const CStringBase<char>& path);
  CStringBase<char> root;
  COwningVector<CStringBase<char>> parts;
};

// A search through the system's wide functions, so that every entry comes with the name it
// has; a pattern in 8-bit text is read in the code page of the 8-bit file functions.
class CFileFinder {
 public:
  explicit CFileFinder(const CStringBase<char>& pattern);
  explicit CFileFinder(const std::wstring& pattern) : pattern(pattern) {}
  ~CFileFinder() { Close(); }
  CFileFinder(const CFileFinder&) = delete;
  CFileFinder& operator=(const CFileFinder&) = delete;

  // The next entry that is not "." or "..".
  bool NextEntry(CFileInfo& info);
  // The system's record of the last entry found.
  const WIN32_FIND_DATAW& Data() const { return data; }
  bool Close();

 private:
  bool FindFirst(CFileInfo& info);
  bool FindNext(CFileInfo& info);

  HANDLE handle = INVALID_HANDLE_VALUE;
  bool open = false;
  std::wstring pattern;
  WIN32_FIND_DATAW data = {};
};

// The entry of the current directory that the host names by 8-bit text: the file of exactly
// that name where there is one; otherwise the one file whose short alias is `alias` (the host's
// record of it), or whose name the text is as the host's code page spells it or as its short
// alias. False when no file, or more than one (`ambiguous`), answers to the text.
bool FindEntryOfHostName(const CStringBase<char>& name, const CStringBase<char>& alias, CFileInfo& entry,
                         bool& ambiguous);

class CFileHandle {
 public:
  CFileHandle() = default;
  CFileHandle(const CFileHandle&) = delete;
  CFileHandle& operator=(const CFileHandle&) = delete;
  virtual ~CFileHandle() { Close(); }

  bool Create(const char* name, DWORD access, DWORD shareMode, DWORD creationDisposition,
              DWORD flags);
  bool Close();
  bool IsOpen() const { return open; }

 protected:
  // Moves the file position to `offset` bytes from the start.
  bool Seek(uint64_t offset);

  HANDLE handle = INVALID_HANDLE_VALUE;
  bool open = false;
};

class CInputFile : public CFileHandle {
 public:
  bool Open(const char* name);
  bool Open(const wchar_t* name);
  bool GetSize(uint64_t& size);
  bool Read(void* buffer, DWORD count, DWORD& bytesRead);
  // Reads from the given offset; the next plain Read goes on from there.
  bool ReadAt(uint64_t offset, void* buffer, DWORD count, DWORD& bytesRead);
};

// A file held for the storage service, read and written at given offsets. Nobody else can open
// it while it is held, as the service holds a compound file it opens with exclusive sharing.
class CRandomAccessFile : public CInputFile {
 public:
  bool OpenExclusive(const char* name, bool writable);
  // A new, empty file, for reading and writing; fails where a file of that name is.
  bool CreateExclusive(const char* name);
  bool WriteAt(uint64_t offset, const void* buffer, DWORD count, DWORD& bytesWritten);
  // A larger size is written out in zeros, so that the disk holds the space before anyone relies
  // on it (extending the end alone leaves a hole that a full disk cannot fill later). When the
  // disk is full the file keeps its old size and the error is the system's.
  bool SetSize(uint64_t size);
  bool Flush();

 private:
  bool WriteZeros(uint64_t from, uint64_t to);
};

class COutputFile : public CFileHandle {
 public:
  bool Create(const char* name);
  bool Write(const void* buffer, DWORD count, DWORD& bytesWritten);
  DWORD creationDisposition = CREATE_ALWAYS;
};

// Makes a file in `directory` (empty or ending with a backslash) under a name of the module's
// own for temporary files, "~kl" and a number: `create` makes the file only where no file has
// the name, and fails with the system's error otherwise; the next number is tried while a file
// has it. `made` names the file made. False, with the system's error, when none can be made.
bool CreateUnderTemporaryName(const CStringBase<char>& directory, const std::function<bool(const char*)>& create,
                              CStringBase<char>& made);

// Restores the saved current directory when it ends, by its wide name, so that a folder that the
// 8-bit text cannot spell is left again as well.
class CCurrentDirectoryGuard {
 public:
  // Saves the current directory; IsSaved() is false when it cannot be read.
  CCurrentDirectoryGuard();
  explicit CCurrentDirectoryGuard(const CStringBase<char>& saved);
  ~CCurrentDirectoryGuard();
  CCurrentDirectoryGuard(const CCurrentDirectoryGuard&) = delete;
  CCurrentDirectoryGuard& operator=(const CCurrentDirectoryGuard&) = delete;
  bool IsSaved() const { return !saved.empty(); }

 private:
  std::wstring saved;
};
