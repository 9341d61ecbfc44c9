/*
 * Claims a new folder by trying numbered names, and on destruction deletes the files found
 * directly in it and then the folder. The destructor takes its list from FileNames(), which leaves
 * out folders.
 */
#include "scratch_folder.h"

#include <windows.h>

#include <stdexcept>

ScratchFolder::ScratchFolder() {
  wchar_t base[MAX_PATH];
  DWORD length = GetTempPathW(MAX_PATH, base);
  if (length == 0 || length >= MAX_PATH) throw std::runtime_error("no temporary folder");
  // CreateDirectoryW both tests and claims a name. For process 1234 the first try ends in
  // kelmora-1234-0, and only a name already taken moves on to kelmora-1234-1.
  for (unsigned attempt = 0; path.empty(); ++attempt) {
    std::wstring candidate = std::wstring(base) + L"kelmora-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                             std::to_wstring(attempt);
    if (CreateDirectoryW(candidate.c_str(), nullptr)) path = candidate;
    else if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("cannot create a temporary folder");
  }
}

ScratchFolder::~ScratchFolder() {
  for (const std::wstring& name : FileNames()) DeleteFileW((path + L"\\" + name).c_str());
  // Comes last because RemoveDirectoryW removes only an empty folder.
  RemoveDirectoryW(path.c_str());
}

std::vector<std::wstring> ScratchFolder::FileNames() const {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.push_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}
