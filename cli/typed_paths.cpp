/*
 * Turns Windows paths inside message text back into the spelling the user gave. The pairs come
 * from the environment or from later calls to Add, which keeps them sorted longest first. Spell
 * relies on that order, because it takes the first pair that fits at a position.
 */
#include "typed_paths.h"

#include <algorithm>
#include <cstdlib>
#include <cwchar>

namespace {

// Whether a Windows path found in a text ends here rather than going on into a longer name.
bool EndsPath(const std::wstring& text, size_t position) {
  // Without this test Z:\a would also be replaced inside Z:\ab. A dot is not among the ending
  // characters, so Z:\a.txt does not match Z:\a either.
  return position == text.size() || std::wcschr(L"\\ \t\r\n\"'`?,;:)", text[position]) != nullptr;
}

}  // namespace

TypedPaths TypedPaths::FromEnvironment() {
  const wchar_t* pairs = _wgetenv(L"KELMORA_TYPED_PATHS");
  const wchar_t* shell = _wgetenv(L"KELMORA_SHELL");
  return TypedPaths(pairs != nullptr ? pairs : L"", shell != nullptr && std::wcscmp(shell, L"unix") == 0);
}

TypedPaths::TypedPaths(const std::wstring& pairs, bool fromUnixShell) : fromUnixShell(fromUnixShell) {
  size_t start = 0;
  while (start < pairs.size()) {
    size_t end = pairs.find(L'\n', start);
    if (end == std::wstring::npos) end = pairs.size();
    std::wstring line = pairs.substr(start, end - start);
    size_t tab = line.find(L'\t');
    // A line with no tab, or with nothing before it, is skipped; further tabs stay in the typed
    // part.
    if (tab != std::wstring::npos && tab > 0) Add(line.substr(0, tab), line.substr(tab + 1));
    start = end + 1;
  }
}

void TypedPaths::Add(const std::wstring& windows, const std::wstring& typed) {
  // An empty Windows path would match before a newline without moving Spell's position, so its
  // loop would not end.
  if (windows.empty() || windows == typed) return;
  windowsToTyped.emplace_back(windows, typed);
  // A longer path first, so that a folder's path does not take the place of a file's inside it.
  std::stable_sort(windowsToTyped.begin(), windowsToTyped.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

std::wstring TypedPaths::Spell(const std::wstring& text) const {
  std::wstring result;
  size_t position = 0;
  while (position < text.size()) {
    bool replaced = false;
    for (const auto& pair : windowsToTyped) {
      const std::wstring& windows = pair.first;
      if (text.compare(position, windows.size(), windows) != 0 || !EndsPath(text, position + windows.size()))
        continue;
      std::wstring typed = pair.second;
      size_t rest = position + windows.size();
      size_t lineEnd = text.find_first_of(L"\n`", rest);
      if (lineEnd == std::wstring::npos) lineEnd = text.size();
      std::wstring tail = text.substr(rest, lineEnd - rest);
      if (fromUnixShell) {
        std::replace(tail.begin(), tail.end(), L'\\', L'/');
        // Typed "dir/" with the tail "/f" gives "dir/f", not "dir//f".
        if (!typed.empty() && typed.back() == L'/' && !tail.empty() && tail.front() == L'/') tail.erase(0, 1);
      }
      result += typed + tail;
      position = lineEnd;
      replaced = true;
      break;
    }
    if (!replaced) result += text[position++];
  }
  return result;
}
