// The module's language file as the host reads it.
#pragma once

#include <string>
#include <vector>

// The messages of a language file, by id from 0: after the first line, which must start with
// ".Language=", every line that starts with a double quote is the next message, its text the
// bytes between the first and the last double quote. Other lines carry no message.
// Throws std::runtime_error when the file cannot be read or does not start as a language file.
std::vector<std::string> ReadLanguageFile(const std::string& path);
