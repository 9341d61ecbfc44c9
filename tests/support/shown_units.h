// A wide name as its units in hexadecimal, for failure messages: "[0005 0041 ]". Element names
// hold units that no console shows as they stand.
#pragma once

#include <cstdio>
#include <string>

inline std::string Show(const std::wstring& name) {
  std::string text;
  char unit[16];
  for (wchar_t character : name) {
    std::snprintf(unit, sizeof(unit), "%04X ", static_cast<unsigned>(character));
    text += unit;
  }
  return "[" + text + "]";
}
