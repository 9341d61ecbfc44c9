// JSON for scripts: texts of the panel (OEM code page) become UTF-8 strings, times ISO 8601 UTC.
#pragma once

#include <windows.h>

#include <string>

// A JSON string literal, quotes included, of an OEM text.
std::string JsonString(const std::string& oemText);
// The same of a UTF-8 text.
std::string JsonUtf8String(const std::string& utf8Text);
// "2024-01-31T17:05:09Z", or nothing for a zero time.
std::string IsoTime(const FILETIME& time);
// The same in quotes, or null for a zero time.
std::string JsonTime(const FILETIME& time);
