// JSON for scripts, always UTF-8: texts of the panel (OEM code page) become UTF-8 strings, times ISO 8601 UTC.
#pragma once

#include <windows.h>

#include <string>

// A JSON string literal, quotes included, of an OEM text.
std::string JsonString(const std::string& oemText);
std::string JsonString(const std::wstring& text);
// "2024-01-31T17:05:09Z", or nothing for a zero time.
std::string IsoTime(const FILETIME& time);
// The same in quotes, or null for a zero time.
std::string JsonTime(const FILETIME& time);
