/*
 * Makes a uniquely named folder for a test and deletes its whole tree when the object goes, with
 * helpers that write, read and list files through Win32 calls. Failing to make that folder, or to
 * open or write a file, throws std::runtime_error; deletion and listing report no failure.
 * Deletion turns the 8-bit path wide once, then follows the names as the file system gives them.
 */
#include "temporary_directory.h"

#include <windows.h>

#include <algorithm>
#include <stdexcept>

TemporaryDirectory::TemporaryDirectory() {
  char base[MAX_PATH];
  DWORD length = GetTempPathA(MAX_PATH, base);
  if (length == 0 || length >= MAX_PATH) throw std::runtime_error("no temporary folder");
  static unsigned counter = 0;
  for (;;) {
    // The process id keeps programs running at once apart, the counter the objects of one; a name
    // already taken just moves on to the next number.
    path = std::string(base) + "kelmora-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(++counter);
    if (CreateDirectoryA(path.c_str(), nullptr)) return;
    if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("cannot create " + path);
  }
}

TemporaryDirectory::~TemporaryDirectory() {
  RemoveTree(path);
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + path);
  DWORD written = 0;
  // An empty file is complete once created, so nothing is written or counted.
  BOOL ok = bytes.empty() || WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  if (!ok || (!bytes.empty() && written != bytes.size())) throw std::runtime_error("cannot write " + path);
}

std::string ReadFileBytes(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
  std::string bytes;
  char chunk[65536];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got > 0) bytes.append(chunk, got);
  CloseHandle(file);
  return bytes;
}

bool PathExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

namespace {

// By the names the file system keeps: a test may leave names that no 8-bit text can spell.
void RemoveTreeWide(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &data);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring child = path + L"\\" + name;
      // A read-only attribute would make the deletion fail.
      SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      // A link to a folder is not entered, or files outside the tree would go; DeleteFileW fails
      // on it and RemoveDirectoryW removes the link itself.
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        RemoveTreeWide(child);
      else if (!DeleteFileW(child.c_str()))
        RemoveDirectoryW(child.c_str());
    } while (FindNextFileW(search, &data));
    FindClose(search);
  }
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  RemoveDirectoryW(path.c_str());
}

}  // namespace

void RemoveTree(const std::string& path) {
  // The code page the A functions use, so that the wide path names the same folder.
  UINT codePage = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  int length = MultiByteToWideChar(codePage, 0, path.c_str(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  if (length > 0) MultiByteToWideChar(codePage, 0, path.c_str(), static_cast<int>(path.size()), &wide[0], length);
  RemoveTreeWide(wide);
}

// Needs length > base.size(), as the subtraction is unsigned. With a base of 20 and length 253,
// room goes 232, 131, 30, 0 by parts of 100, 100 and 29. From 102, a part of 100 would leave 1, so
// 99 is taken and 2 remain for a last folder of one letter.
std::string MakeFolderOfLength(const std::string& base, size_t length) {
  std::string directory = base;
  // Folders of up to 100 characters, none left so short that only its separator would fit.
  for (size_t room = length - 1 - base.size(); room >= 2;) {
    size_t part = std::min<size_t>(100, room - 1);
    if (room - 1 - part == 1) --part;
    directory += "\\" + std::string(part, 'd');
    CreateDirectoryA(directory.c_str(), nullptr);
    room -= part + 1;
  }
  return directory;
}

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  std::wstring pattern = L"\\\\?\\" + std::wstring(folder.begin(), folder.end()) + L"\\*";
  HANDLE search = FindFirstFileW(pattern.c_str(), &data);
  // A folder that cannot be searched gives an empty list, like an empty one.
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(std::string(name.begin(), name.end()));
  } while (FindNextFileW(search, &data));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}
