#include "typed_paths.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Whether a Windows path found in a text ends here rather than going on into a longer name.
bool EndsPath(const std::string& text, size_t position) {
  return position == text.size() || std::strchr("\\ \t\r\n\"'?,;)", text[position]) != nullptr;
}

}  // namespace

TypedPaths TypedPaths::FromEnvironment() {
  const char* pairs = std::getenv("KELMORA_TYPED_PATHS");
  const char* shell = std::getenv("KELMORA_SHELL");
  return TypedPaths(pairs != nullptr ? pairs : "", shell != nullptr && std::strcmp(shell, "unix") == 0);
}

TypedPaths::TypedPaths(const std::string& pairs, bool fromUnixShell) : fromUnixShell(fromUnixShell) {
  size_t start = 0;
  while (start < pairs.size()) {
    size_t end = pairs.find('\n', start);
    if (end == std::string::npos) end = pairs.size();
    std::string line = pairs.substr(start, end - start);
    size_t tab = line.find('\t');
    if (tab != std::string::npos && tab > 0) windowsToTyped.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    start = end + 1;
  }
  // A longer path first, so that a folder's path does not take the place of a file's inside it.
  std::stable_sort(windowsToTyped.begin(), windowsToTyped.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

std::string TypedPaths::Spell(const std::string& text) const {
  std::string result;
  size_t position = 0;
  while (position < text.size()) {
    bool replaced = false;
    for (const auto& pair : windowsToTyped) {
      const std::string& windows = pair.first;
      if (text.compare(position, windows.size(), windows) != 0 || !EndsPath(text, position + windows.size()))
        continue;
      std::string typed = pair.second;
      size_t rest = position + windows.size();
      size_t lineEnd = text.find('\n', rest);
      if (lineEnd == std::string::npos) lineEnd = text.size();
      std::string tail = text.substr(rest, lineEnd - rest);
      std::replace(tail.begin(), tail.end(), '\\', '/');
      if (!typed.empty() && typed.back() == '/' && !tail.empty() && tail.front() == '/') tail.erase(0, 1);
      result += typed + tail;
      position = lineEnd;
      replaced = true;
      break;
    }
    if (!replaced) result += text[position++];
  }
  return result;
}
