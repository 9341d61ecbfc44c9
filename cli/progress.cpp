#include "copy_progress.h"

#include <windows.h>
#include <io.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

// Below this a copy ends before a person would wonder about it.
const uint64_t kWorthShowing = 8ull << 20;

std::string Megabytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f", static_cast<double>(bytes) / (1 << 20));
  return text;
}

}  // namespace

CopyProgress::CopyProgress(uint64_t total, Measure measure) : total(total), measure(std::move(measure)) {
  if (total >= kWorthShowing && _isatty(_fileno(stderr))) thread = std::thread([this] { Show(); });
}

CopyProgress::~CopyProgress() {
  if (!thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  stopped.notify_all();
  thread.join();
  std::fprintf(stderr, "\r%60s\r", "");
  std::fflush(stderr);
}

void CopyProgress::Show() {
  std::unique_lock<std::mutex> lock(mutex);
  while (!stopped.wait_for(lock, std::chrono::milliseconds(500), [this] { return stopping; })) {
    uint64_t done = measure();
    if (done > total) done = total;
    std::fprintf(stderr, "\r%s of %s MiB copied", Megabytes(done).c_str(), Megabytes(total).c_str());
    std::fflush(stderr);
  }
}

uint64_t FileBytes(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

uint64_t BytesInFolder(const std::wstring& folder) {
  uint64_t bytes = 0;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  do {
    std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      bytes += (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    else if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
      bytes += BytesInFolder(folder + L"\\" + name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return bytes;
}
