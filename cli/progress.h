// Progress of a long copy on the terminal's error stream: bytes done and the total, read from
// the disk by a thread of its own while the module copies, and only when a person watches (the
// error stream is a terminal) and the copy is large enough to wait for.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class CopyProgress {
 public:
  // Bytes done so far, measured on the disk; called from the progress thread.
  using Measure = std::function<uint64_t()>;

  // Starts showing when the total is worth it and stderr is a terminal; otherwise does nothing.
  CopyProgress(uint64_t total, Measure measure);
  // Stops the thread and clears the line.
  ~CopyProgress();
  CopyProgress(const CopyProgress&) = delete;
  CopyProgress& operator=(const CopyProgress&) = delete;

 private:
  void Show();

  uint64_t total;
  Measure measure;
  std::mutex mutex;
  std::condition_variable stopped;
  bool stopping = false;
  std::thread thread;
};

// The bytes of the files in a folder and every folder below it.
uint64_t BytesInFolder(const std::wstring& folder);
// The size of one file, 0 when it cannot be read.
uint64_t FileBytes(const std::wstring& path);
