/*
 * Writes JSON strings and ISO times; OEM text is widened first, so both JsonString overloads share
 * one escaping loop.
 */
#include "json_text.h"

#include <cstdio>

#include "code_pages.h"

std::string JsonString(const std::string& oemText) { return JsonString(OemToWide(oemText)); }

std::string JsonString(const std::wstring& text) {
  std::string json = "\"";
  for (char c : WideToUtf8(text)) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and be taken for control
    // characters.
    unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof(escape), "\\u%04x", byte);
      json += escape;
    } else {
      json += c;
    }
  }
  return json + "\"";
}

std::string IsoTime(const FILETIME& time) {
  SYSTEMTIME system;
  // A time outside the range the system can convert also gives an empty string.
  if ((time.dwLowDateTime == 0 && time.dwHighDateTime == 0) || !FileTimeToSystemTime(&time, &system))
    return std::string();
  char text[32];
  std::snprintf(text, sizeof(text), "%04u-%02u-%02uT%02u:%02u:%02uZ", system.wYear, system.wMonth, system.wDay,
                system.wHour, system.wMinute, system.wSecond);
  return text;
}

std::string JsonTime(const FILETIME& time) {
  std::string text = IsoTime(time);
  return text.empty() ? "null" : "\"" + text + "\"";
}
