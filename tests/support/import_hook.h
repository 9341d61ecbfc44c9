// Points one loaded module's import of a system function at a replacement while the object
// lives, so that a test can watch the module's calls in the order it makes them.
#pragma once

#include <windows.h>

class ImportHook {
 public:
  // `function` is the imported name, such as "FlushFileBuffers".
  ImportHook(HMODULE module, const char* function, void* replacement);
  ~ImportHook();
  ImportHook(const ImportHook&) = delete;
  ImportHook& operator=(const ImportHook&) = delete;

  // False when the module imports no such function.
  bool Hooked() const { return slot != nullptr; }
  // The system's own function, for the replacement to call.
  void* Original() const { return original; }

 private:
  void** slot = nullptr;
  void* original = nullptr;
};
