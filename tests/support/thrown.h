// What an operation threw, with the type the module throws it as, so that a test tells a code
// from a text: "int 42349", "text ...", "string ..." or "nothing".
#pragma once

#include <string>

#include "common/strings.h"

template <typename Operation>
std::string Thrown(Operation operation) {
  try {
    operation();
  } catch (int code) {
    return "int " + std::to_string(code);
  } catch (const char* text) {
    return std::string("text ") + text;
  } catch (const CStringBase<char>& text) {
    return std::string("string ") + text.Text();
  }
  return "nothing";
}
