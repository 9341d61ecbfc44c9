#include "common/file_system.h"

#include <string>
#include <vector>

#include "common/text_conversion.h"

namespace {

// Room for a full or current path: 260 characters and a terminator. A result of 260 characters
// or more does not count as a path the module can use.
const int kPathBufferLength = 261;
const DWORD kLongestPath = 259;

// Zeros are written in pieces of this size when a file grows.
const DWORD kZeroChunk = 0x10000;

// Temporary files beside a target are named "~kl" and a number; these many numbers are tried
// from a starting point that differs between processes before the copy gives up.
const char kTemporaryPrefix[] = "~kl";
const int kTemporaryAttempts = 100;

bool ExistsError(DWORD error) {
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

// The position of the first path separator at or after start, walking whole multi-byte
// characters so that a trail byte is never taken for a separator; the length when there is none.
int FindSeparator(const CStringBase<char>& text, int start) {
  const char* characters = text.Text();
  int position = start;
  while (position < text.Length() && !IsPathSeparator(characters[position]))
    position += MultiByteCharLength(characters + position);
  return position < text.Length() ? position : text.Length();
}

// A network path's root is \\server\share\ (the separator behind the share included), so that
// only the folders below the share are ever created. Without a share the whole text is the root.
int UncRootLength(const CStringBase<char>& path) {
  int serverEnd = FindSeparator(path, 2);
  if (serverEnd >= path.Length()) return path.Length();
  int shareEnd = FindSeparator(path, serverEnd + 1);
  if (shareEnd >= path.Length()) return path.Length();
  return shareEnd + 1;
}

int DriveRootLength(const CStringBase<char>& path) {
  int colon = path.Find(':');
  if (colon < 0) return 0;
  int length = colon + 1;
  if (length < path.Length() && path.Text()[length] == '\\') ++length;
  return length;
}

// Takes a path the system wrote into a buffer of kPathBufferLength characters; a failed call
// leaves the output empty rather than whatever the system left in the buffer.
bool ReleasePathBuffer(CStringBase<char>& output, DWORD result) {
  if (result == 0 || result > kLongestPath) {
    output.ReleaseBuffer(0);
    return false;
  }
  output.ReleaseBuffer(static_cast<int>(result));
  return true;
}

// A handle that asks for no access, so any file can be looked at; a folder opens only with the
// backup flag.
HANDLE OpenToLookAt(const CStringBase<char>& path) {
  return CreateFileA(path.Text(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

HANDLE OpenToLookAt(const std::wstring& path) {
  return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Room for the longest path the system gives with the "\\?\" prefix.
const DWORD kLongestFinalPath = 32768;

typedef DWORD(WINAPI* FinalPathFunction)(HANDLE, LPWSTR, DWORD, DWORD);

// Null where the system has no such call (before Windows Vista, which has no file links either).
FinalPathFunction FinalPathByHandle() {
  static const FinalPathFunction function = reinterpret_cast<FinalPathFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetFinalPathNameByHandleW")));
  return function;
}

// The path the file system resolves a name to, every link on the way followed; false when it
// cannot be read.
bool FinalPathOf(const std::wstring& path, std::wstring& finalPath) {
  HANDLE handle = OpenToLookAt(path);
  if (handle == INVALID_HANDLE_VALUE) return false;
  finalPath.assign(kLongestFinalPath, L'\0');
  DWORD length = FinalPathByHandle()(handle, &finalPath[0], kLongestFinalPath, 0);
  CloseHandle(handle);
  if (length == 0 || length >= kLongestFinalPath) return false;
  finalPath.resize(length);
  return true;
}

}  // namespace

namespace {

// What the two forms of the system's record share.
template <typename FindData>
void AssignAllButTheName(CFileInfo& info, const FindData& data) {
  info.attributes = data.dwFileAttributes;
  info.creationTime = data.ftCreationTime;
  info.lastAccessTime = data.ftLastAccessTime;
  info.lastWriteTime = data.ftLastWriteTime;
  info.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace

void CFileInfo::Assign(const WIN32_FIND_DATAA& data) {
  AssignAllButTheName(*this, data);
  name = data.cFileName;
  CStringBase<wchar_t> wide = MultiByteToWide(name, FileApiCodePage());
  wideName.assign(wide.Text(), static_cast<size_t>(wide.Length()));
  nameIsExact = true;
}

void CFileInfo::Assign(const WIN32_FIND_DATAW& data) {
  AssignAllButTheName(*this, data);
  SetWideName(data.cFileName);
}

void CFileInfo::SetWideName(const std::wstring& realName) {
  wideName = realName;
  CStringBase<wchar_t> wide(realName.c_str());
  nameIsExact = WideToMultiByteExactly(wide, FileApiCodePage(), name);
  // A stand-in for messages only, as the 8-bit file functions spell the name.
  if (!nameIsExact) name = WideToMultiByte(wide, FileApiCodePage());
}

bool CFileInfo::IsDotsDirectory() const {
  return IsDirectory() && (name == "." || name == "..");
}

bool IsPathSeparator(char character) {
  return character == '\\' || character == '/';
}

void SplitPathParts(const CStringBase<char>& text, COwningVector<CStringBase<char>>& parts) {
  parts.Clear();
  if (text.IsEmpty()) return;
  // Whole characters: a trail byte of a double-byte code page may equal a separator.
  int start = 0;
  for (int end = FindSeparator(text, 0); end < text.Length(); end = FindSeparator(text, start)) {
    parts.Add(text.Mid(start, end - start));
    start = end + 1;
  }
  parts.Add(text.Mid(start));
}

bool IsUncPath(const CStringBase<char>& text) {
  return text.Length() > 2 && text.Text()[0] == '\\' && text.Text()[1] == '\\';
}

void CPathParts::Parse(const CStringBase<char>& path) {
  int rootLength = IsUncPath(path) ? UncRootLength(path) : DriveRootLength(path);
  root = path.Left(rootLength);
  SplitPathParts(path.Mid(rootLength), parts);
}

bool CreateSingleDirectory(const CStringBase<char>& path) {
  return CreateDirectoryA(path.Text(), nullptr) != 0;
}

bool CreateDirectoryWithParents(const CStringBase<char>& path) {
  CPathParts pathParts;
  pathParts.Parse(path);
  CStringBase<char> current(pathParts.root);
  for (int i = 0; i < pathParts.parts.Size(); ++i) {
    const CStringBase<char>& part = pathParts.parts[i];
    // Only a final separator may leave an empty part; anywhere else the path is malformed.
    if (part.IsEmpty()) return i == pathParts.parts.Size() - 1;
    current += part;
    if (!CreateSingleDirectory(current) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    current += '\\';
  }
  return true;
}

bool DeleteFileForced(const CStringBase<char>& path) {
  // Read-only, hidden and system files refuse deletion until their attributes are cleared.
  if (!SetFileAttributesA(path.Text(), 0)) return false;
  return DeleteFileA(path.Text()) != 0;
}

bool DeleteFileForced(const std::wstring& path) {
  if (!SetFileAttributesW(path.c_str(), 0)) return false;
  return DeleteFileW(path.c_str()) != 0;
}

bool IsOwnFileOfItsFolder(const CStringBase<char>& path) {
  CStringBase<wchar_t> widePath = MultiByteToWide(path, FileApiCodePage());
  return IsOwnFileOfItsFolder(std::wstring(widePath.Text(), static_cast<size_t>(widePath.Length())));
}

bool IsOwnFileOfItsFolder(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return false;
  if (FinalPathByHandle() == nullptr) return true;
  std::wstring fullPath(kPathBufferLength, L'\0');
  wchar_t* name = nullptr;
  DWORD length = GetFullPathNameW(path.c_str(), kPathBufferLength, &fullPath[0], &name);
  if (length == 0 || length > kLongestPath || name == nullptr) return false;
  size_t nameIndex = static_cast<size_t>(name - fullPath.data());
  fullPath.resize(length);
  // The folder resolved, links on its way included, and then the name: where the file's own
  // resolved path is another, the name is a link to a file elsewhere.
  std::wstring filePath, folderPath;
  if (!FinalPathOf(fullPath, filePath) || !FinalPathOf(fullPath.substr(0, nameIndex), folderPath)) return false;
  if (folderPath.empty() || folderPath.back() != L'\\') folderPath += L'\\';
  folderPath += fullPath.substr(nameIndex);
  return FoldNameCase(filePath.data(), filePath.size()) == FoldNameCase(folderPath.data(), folderPath.size());
}

bool DirectoryExists(const CStringBase<char>& path) {
  DWORD attributes = GetFileAttributesA(path.Text());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool GetFullPath(const CStringBase<char>& name, CStringBase<char>& fullPath) {
  int fileNameIndex = 0;
  return GetFullPath(name, fullPath, fileNameIndex);
}

bool GetFullPath(const CStringBase<char>& name, CStringBase<char>& fullPath, int& fileNameIndex) {
  char* buffer = fullPath.GetBuffer(kPathBufferLength);
  buffer[0] = 0;
  char* filePart = nullptr;
  DWORD result = GetFullPathNameA(name.Text(), kPathBufferLength, buffer, &filePart);
  if (!ReleasePathBuffer(fullPath, result)) return false;
  // A path that ends in a separator has no file-name part: the index is then the end.
  fileNameIndex = filePart != nullptr ? static_cast<int>(filePart - buffer) : fullPath.Length();
  return true;
}

bool GetCurrentDir(CStringBase<char>& path) {
  char* buffer = path.GetBuffer(kPathBufferLength);
  buffer[0] = 0;
  DWORD result = GetCurrentDirectoryA(kPathBufferLength, buffer);
  return ReleasePathBuffer(path, result);
}

bool EndsWithBackslash(const CStringBase<char>& path) {
  int last = -1;
  for (int found = path.Find('\\'); found >= 0; found = path.Find('\\', found + 1)) last = found;
  return !path.IsEmpty() && last == path.Length() - 1;
}

void EnsureTrailingBackslash(CStringBase<char>& path) {
  if (!path.IsEmpty() && !EndsWithBackslash(path)) path += '\\';
}

bool FindFileInfo(const CStringBase<char>& path, CFileInfo& info) {
  // A wildcard would make the lookup match some other file than the one named.
  if (path.Find('*') >= 0 || path.Find('?') >= 0) return false;
  // The path's own attributes: a directory search would give the same record but scans the
  // whole folder, which costs more than opening the compound file itself.
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.Text(), GetFileExInfoStandard, &data)) return false;
  info.attributes = data.dwFileAttributes;
  info.creationTime = data.ftCreationTime;
  info.lastAccessTime = data.ftLastAccessTime;
  info.lastWriteTime = data.ftLastWriteTime;
  info.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  int nameStart = 0;
  for (int i = 0; i < path.Length(); i += MultiByteCharLength(path.Text() + i))
    if (IsPathSeparator(path.Text()[i])) nameStart = i + 1;
  info.name = path.Mid(nameStart);
  return true;
}

CStringBase<wchar_t> FileSystemName(const CStringBase<char>& name) {
  return MultiByteToWide(name, AreFileApisANSI() ? CP_ACP : CP_OEMCP);
}

bool GetFileIdentity(const std::wstring& path, CFileIdentity& identity) {
  HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information;
  bool known = GetFileInformationByHandle(handle, &information) != 0;
  CloseHandle(handle);
  if (!known) return false;
  identity.volume = information.dwVolumeSerialNumber;
  identity.index = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  return true;
}

bool FlushFolder(const std::wstring& path) {
  HANDLE folder = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  bool flushed = FlushFileBuffers(folder) != 0;
  CloseHandle(folder);
  return flushed;
}

bool GetFreeDiskSpace(const CStringBase<char>& path, uint64_t& bytes) {
  ULARGE_INTEGER freeToCaller;
  if (!GetDiskFreeSpaceExA(path.Text(), &freeToCaller, nullptr, nullptr)) return false;
  bytes = freeToCaller.QuadPart;
  return true;
}

bool CFileFinder::FindFirst(CFileInfo& info) {
  Close();
  handle = FindFirstFileW(pattern.c_str(), &data);
  open = handle != INVALID_HANDLE_VALUE;
  if (open) info.Assign(data);
  return open;
}

bool CFileFinder::FindNext(CFileInfo& info) {
  if (!open) return false;
  if (!FindNextFileW(handle, &data)) return false;
  info.Assign(data);
  return true;
}

bool CFileFinder::NextEntry(CFileInfo& info) {
  for (;;) {
    bool found = open ? FindNext(info) : FindFirst(info);
    if (!found) return false;
    if (!info.IsDotsDirectory()) return true;
  }
}

bool CFileFinder::Close() {
  if (!open) return true;
  bool closed = FindClose(handle) != 0;
  // The handle is spent either way; a second FindClose on it would be wrong.
  handle = INVALID_HANDLE_VALUE;
  open = false;
  return closed;
}

bool CFileHandle::Create(const char* name, DWORD access, DWORD shareMode, DWORD creationDisposition,
                         DWORD flags) {
  Close();
  handle = CreateFileA(name, access, shareMode, nullptr, creationDisposition, flags, nullptr);
  open = handle != INVALID_HANDLE_VALUE;
  return open;
}

bool CFileHandle::Close() {
  if (!open) return true;
  if (!CloseHandle(handle)) return false;
  handle = INVALID_HANDLE_VALUE;
  open = false;
  return true;
}

bool CFileHandle::Seek(uint64_t offset) {
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) != 0;
}

bool CInputFile::Open(const char* name) {
  return Create(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
}

bool CInputFile::Open(const wchar_t* name) {
  Close();
  handle = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  open = handle != INVALID_HANDLE_VALUE;
  return open;
}

bool CInputFile::GetSize(uint64_t& size) {
  DWORD high = 0;
  // A low word of 0xFFFFFFFF is also a valid size; the system then sets the error code to 0.
  DWORD low = GetFileSize(handle, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
  size = (static_cast<uint64_t>(high) << 32) | low;
  return true;
}

bool CInputFile::Read(void* buffer, DWORD count, DWORD& bytesRead) {
  return ReadFile(handle, buffer, count, &bytesRead, nullptr) != 0;
}

bool CInputFile::ReadAt(uint64_t offset, void* buffer, DWORD count, DWORD& bytesRead) {
  // A read with an offset record is several times slower under the Windows layer than a seek
  // and a plain read.
  return Seek(offset) && Read(buffer, count, bytesRead);
}

bool CRandomAccessFile::OpenExclusive(const char* name, bool writable) {
  DWORD access = writable ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  return Create(name, access, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS);
}

bool CRandomAccessFile::CreateExclusive(const char* name) {
  return Create(name, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS);
}

bool CRandomAccessFile::WriteAt(uint64_t offset, const void* buffer, DWORD count, DWORD& bytesWritten) {
  return Seek(offset) && WriteFile(handle, buffer, count, &bytesWritten, nullptr) != 0;
}

bool CRandomAccessFile::SetSize(uint64_t size) {
  uint64_t oldSize = 0;
  if (!GetSize(oldSize)) return false;
  if (size > oldSize && !WriteZeros(oldSize, size)) {
    // The system's reason is what the caller reports, not that of putting the size back.
    DWORD error = GetLastError();
    if (Seek(oldSize)) SetEndOfFile(handle);
    SetLastError(error);
    return false;
  }
  return Seek(size) && SetEndOfFile(handle) != 0;
}

bool CRandomAccessFile::WriteZeros(uint64_t from, uint64_t to) {
  static const char zeros[kZeroChunk] = {};
  if (!Seek(from)) return false;
  for (uint64_t position = from; position < to;) {
    DWORD count = to - position < kZeroChunk ? static_cast<DWORD>(to - position) : kZeroChunk;
    DWORD written = 0;
    if (!WriteFile(handle, zeros, count, &written, nullptr)) return false;
    // A disk that fills part-way takes fewer bytes without an error; the next write gives it.
    position += written;
    if (written == 0) {
      SetLastError(ERROR_DISK_FULL);
      return false;
    }
  }
  return true;
}

bool CRandomAccessFile::Flush() { return FlushFileBuffers(handle) != 0; }

bool COutputFile::Create(const char* name) {
  return CFileHandle::Create(name, GENERIC_WRITE, FILE_SHARE_READ, creationDisposition,
                             FILE_ATTRIBUTE_NORMAL);
}

bool COutputFile::Write(const void* buffer, DWORD count, DWORD& bytesWritten) {
  return WriteFile(handle, buffer, count, &bytesWritten, nullptr) != 0;
}

bool CreateUnderTemporaryName(const CStringBase<char>& directory, const std::function<bool(const char*)>& create,
                              CStringBase<char>& made) {
  DWORD start = GetTickCount() ^ (GetCurrentProcessId() << 8);
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    CStringBase<char> temporary = directory + kTemporaryPrefix;
    temporary += NumberToText(static_cast<uint32_t>((start + attempt) % 100000));
    if (temporary.Length() > static_cast<int>(kLongestPath)) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return false;
    }
    if (create(temporary.Text())) {
      made = temporary;
      return true;
    }
    if (!ExistsError(GetLastError())) return false;
  }
  return false;
}

CFileFinder::CFileFinder(const CStringBase<char>& pattern) {
  CStringBase<wchar_t> wide = MultiByteToWide(pattern, FileApiCodePage());
  this->pattern.assign(wide.Text(), static_cast<size_t>(wide.Length()));
}

CCurrentDirectoryGuard::CCurrentDirectoryGuard() {
  std::wstring current(kPathBufferLength, L'\0');
  DWORD length = GetCurrentDirectoryW(kPathBufferLength, &current[0]);
  if (length != 0 && length <= kLongestPath) saved.assign(current.data(), length);
}

CCurrentDirectoryGuard::CCurrentDirectoryGuard(const CStringBase<char>& saved) {
  CStringBase<wchar_t> wide = MultiByteToWide(saved, FileApiCodePage());
  this->saved.assign(wide.Text(), static_cast<size_t>(wide.Length()));
}

CCurrentDirectoryGuard::~CCurrentDirectoryGuard() {
  if (!saved.empty()) SetCurrentDirectoryW(saved.c_str());
}

bool FindEntryOfHostName(const CStringBase<char>& name, const CStringBase<char>& alias, CFileInfo& entry,
                         bool& ambiguous) {
  ambiguous = false;
  UINT codePage = FileApiCodePage();
  CStringBase<wchar_t> wideName = MultiByteToWide(name, codePage);
  std::wstring asGiven(wideName.Text(), static_cast<size_t>(wideName.Length()));
  // The usual case: the text is the file's own name, and the system finds it without a search.
  if (asGiven.find_first_of(L"?*") == std::wstring::npos && !asGiven.empty()) {
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(asGiven.c_str(), &data);
    if (search != INVALID_HANDLE_VALUE) {
      FindClose(search);
      if (asGiven == data.cFileName) {
        entry.Assign(data);
        return true;
      }
    }
  }
  CStringBase<wchar_t> wideAlias = MultiByteToWide(alias, codePage);
  std::vector<CFileInfo> byAlias, byName;
  CFileFinder finder(std::wstring(L"*"));
  CFileInfo found;
  while (finder.NextEntry(found)) {
    const WIN32_FIND_DATAW& data = finder.Data();
    const wchar_t* shortName = data.cAlternateFileName[0] != 0 ? data.cAlternateFileName : data.cFileName;
    if (!wideAlias.IsEmpty() && lstrcmpiW(shortName, wideAlias.Text()) == 0) byAlias.push_back(found);
    // The host's text is the name as its code page spells it (a look-alike, a ? for what it
    // cannot hold), or the short alias in its place.
    if (WideToMultiByte(CStringBase<wchar_t>(data.cFileName), codePage) == name.Text() ||
        lstrcmpiW(shortName, asGiven.c_str()) == 0)
      byName.push_back(found);
  }
  const std::vector<CFileInfo>& candidates = byAlias.size() == 1 ? byAlias : byName;
  ambiguous = candidates.size() > 1;
  if (candidates.size() != 1) return false;
  entry = candidates.front();
  return true;
}
