#include "progress.h"

#include <windows.h>
#include <io.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "messages.h"

namespace {

// A verb that ends sooner leaves no line behind; a slower one shows how far it got.
// Work shorter than this shows no progress at all. KELMORA_PROGRESS_AFTER_MS sets it for a run
// (the tests' machines may finish any work they can afford to give in under a second).
std::chrono::milliseconds FirstShowing() {
  const wchar_t* after = _wgetenv(L"KELMORA_PROGRESS_AFTER_MS");
  if (after != nullptr && *after != L'\0') return std::chrono::milliseconds(std::wcstoul(after, nullptr, 10));
  return std::chrono::seconds(1);
}

const auto kBetweenShowings = std::chrono::milliseconds(500);

std::string Megabytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f", static_cast<double>(bytes) / (1 << 20));
  return text;
}

}  // namespace

bool WatchedByAPerson() {
  // Under the Unix wrapper the program's own handles are those of the Windows layer: the
  // wrapper looked at the terminals themselves.
  if (Typed().FromUnixShell()) {
    const wchar_t* terminal = _wgetenv(L"KELMORA_TERMINAL");
    return terminal != nullptr && std::wcscmp(terminal, L"1") == 0;
  }
  return _isatty(_fileno(stdout)) != 0 && _isatty(_fileno(stderr)) != 0;
}

Progress::Progress(uint64_t totalItems, uint64_t totalBytes) : totalItems(totalItems), totalBytes(totalBytes) {
  if (WatchedByAPerson()) thread = std::thread([this] { Show(); });
}

Progress::~Progress() {
  if (!thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  stopped.notify_all();
  thread.join();
  if (shownLength > 0) {
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(shownLength), "");
    std::fflush(stderr);
  }
}

void Progress::Begin(Measure measure) {
  std::lock_guard<std::mutex> lock(mutex);
  current = std::move(measure);
}

void Progress::Done(uint64_t bytes, size_t items) {
  std::lock_guard<std::mutex> lock(mutex);
  current = Measure();
  itemsDone += items;
  bytesDone += bytes;
}

std::string Progress::Text() {
  uint64_t bytes = bytesDone + (current ? current() : 0);
  if (bytes > totalBytes) bytes = totalBytes;
  std::string text = std::to_string(itemsDone) + " of " + std::to_string(totalItems) +
                     (totalItems == 1 ? " item" : " items");
  if (totalBytes > 0) text += ", " + Megabytes(bytes) + " of " + Megabytes(totalBytes) + " MiB";
  return text;
}

void Progress::Show() {
  std::unique_lock<std::mutex> lock(mutex);
  if (stopped.wait_for(lock, FirstShowing(), [this] { return stopping; })) return;
  std::string shown;
  do {
    std::string text = Text();
    if (text == shown) continue;
    // Blanks over what a longer line left.
    size_t length = text.size();
    if (text.size() < shown.size()) text.append(shown.size() - text.size(), ' ');
    std::fprintf(stderr, "\r%s", text.c_str());
    std::fflush(stderr);
    shown = text.substr(0, length);
    if (text.size() > shownLength) shownLength = text.size();
  } while (!stopped.wait_for(lock, kBetweenShowings, [this] { return stopping; }));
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
