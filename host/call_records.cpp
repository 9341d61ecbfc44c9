/*
 * Slices the one item list of a recorded message box into title, lines and buttons, and builds
 * scripted dialog answers through chained calls.
 */
#include "call_records.h"

#include <stdexcept>

std::string MessageCall::Title() const { return items.empty() ? std::string() : items.front(); }

// With 5 items and 2 buttons the lines are items 1 and 2; a list too short for a title plus the
// buttons gives none.
std::vector<std::string> MessageCall::Lines() const {
  if (items.size() < 1 + static_cast<size_t>(buttonsNumber)) return {};
  return std::vector<std::string>(items.begin() + 1, items.end() - buttonsNumber);
}

std::vector<std::string> MessageCall::Buttons() const {
  if (items.size() < static_cast<size_t>(buttonsNumber)) return {};
  return std::vector<std::string>(items.end() - buttonsNumber, items.end());
}

DialogAnswer DialogAnswer::Press(int item) {
  DialogAnswer answer;
  answer.closingItem = item;
  return answer;
}

DialogAnswer& DialogAnswer::Edit(int item, const std::string& text) {
  // An equal size is refused too, since the terminator needs the last byte.
  if (text.size() >= sizeof(FarDialogItem::Data))
    throw std::length_error("a dialog item holds at most 511 bytes of text");
  data[item] = text;
  return *this;
}

DialogAnswer& DialogAnswer::Check(int item, bool isSelected) {
  selected[item] = isSelected ? 1 : 0;
  return *this;
}
