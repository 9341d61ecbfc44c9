/*
 * Reads a language file line by line into a list whose index is the message id, so adding or
 * removing a quoted line shifts all later ids.
 */
#include "language_file.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

std::vector<std::string> ReadLanguageFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("stand-in host: cannot read the language file " + path);
  std::vector<std::string> messages;
  std::string line;
  bool first = true;
  while (std::getline(file, line)) {
    // Binary mode keeps the carriage return of a CRLF line, so it is dropped here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (first) {
      if (line.compare(0, 10, ".Language=") != 0)
        throw std::runtime_error("stand-in host: " + path + " does not start with .Language=");
      first = false;
      continue;
    }
    if (line.empty() || line.front() != '"') continue;
    size_t last = line.rfind('"');
    // A line with a single quote gives an empty message, which still takes up an id.
    messages.push_back(last == 0 ? std::string() : line.substr(1, last - 1));
  }
  if (first) throw std::runtime_error("stand-in host: the language file " + path + " is empty");
  return messages;
}
