// Progress of a long verb on the terminal's error stream: items done of items in all, and bytes.
// Shown only when a person watches (standard output and standard error are both terminals), from
// a second after the verb began, and redrawn at most twice a second, only when its text changed.
// The bytes of the item under way are measured on the disk by a thread of its own while the
// module works.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class Progress {
 public:
  // Bytes of the item under way so far, measured on the disk; called from the progress thread.
  using Measure = std::function<uint64_t()>;

  // A total of 0 bytes shows items alone.
  Progress(uint64_t totalItems, uint64_t totalBytes);
  // Stops the thread and clears the line.
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // The next item begins; its bytes so far are what `measure` gives (none without one).
  void Begin(Measure measure = Measure());
  // The items under way are done, with their bytes.
  void Done(uint64_t bytes, size_t items = 1);
  // Whether the progress is drawn: what only the drawing needs is measured only then.
  bool Shown() const { return thread.joinable(); }

 private:
  void Show();
  std::string Text();

  uint64_t totalItems;
  uint64_t totalBytes;
  uint64_t itemsDone = 0;
  uint64_t bytesDone = 0;
  Measure current;
  std::mutex mutex;
  std::condition_variable stopped;
  bool stopping = false;
  size_t shownLength = 0;
  std::thread thread;
};

// Whether a person watches the verb: standard output and standard error are both terminals. The
// Unix wrapper says so for the terminals it was given.
bool WatchedByAPerson();

// The bytes of the files in a folder and every folder below it.
uint64_t BytesInFolder(const std::wstring& folder);
// The size of one file, 0 when it cannot be read.
uint64_t FileBytes(const std::wstring& path);
