#include "json_text.h"

#include <cstdio>

namespace {

std::string OemToUtf8(const std::string& text) {
  if (text.empty()) return text;
  int length = static_cast<int>(text.size());
  std::wstring wide(static_cast<size_t>(length), L'\0');
  int units = MultiByteToWideChar(CP_OEMCP, 0, text.data(), length, &wide[0], length);
  int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, &utf8[0], bytes, nullptr, nullptr);
  return utf8;
}

}  // namespace

std::string JsonString(const std::string& oemText) { return JsonUtf8String(OemToUtf8(oemText)); }

std::string JsonUtf8String(const std::string& utf8Text) {
  std::string json = "\"";
  for (char c : utf8Text) {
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
