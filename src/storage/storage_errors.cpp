#include "storage/storage_errors.h"

namespace {

// Frees a buffer that FormatMessageA allocated.
class CLocalMemory {
 public:
  CLocalMemory() : text(nullptr) {}
  ~CLocalMemory() { LocalFree(text); }
  CLocalMemory(const CLocalMemory&) = delete;
  CLocalMemory& operator=(const CLocalMemory&) = delete;
  char* text;
};

}  // namespace

void ThrowStorageError(HRESULT code, const char* text) {
  CStringBase<char> systemText;
  if (!GetSystemErrorText(code, systemText)) throw text;
  // The message shows on one line: every line break becomes a blank, nothing is trimmed.
  CStringBase<char> oneLine;
  for (int i = 0; i < systemText.Length(); ++i) {
    char character = systemText[i];
    oneLine += (character == '\n' || character == '\r') ? ' ' : character;
  }
  throw oneLine;
}

bool GetSystemErrorText(HRESULT code, CStringBase<char>& text) {
  CLocalMemory buffer;
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&buffer.text), 0, nullptr);
  if (length == 0 || buffer.text == nullptr) return false;
  text = buffer.text;
  return true;
}
