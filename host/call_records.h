// What the stand-in host keeps of each call that the module makes into it, and the answers a
// caller scripts for the calls that wait for the user.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host_api/host_interface.h"

// One call of the Message service.
struct MessageCall {
  INT_PTR moduleNumber = 0;
  DWORD flags = 0;
  std::optional<std::string> helpTopic;  // empty when the module passed no topic
  std::vector<std::string> items;        // title, lines, then the buttons
  int itemsNumber = 0;
  int buttonsNumber = 0;
  int answer = 0;

  // A box without buttons returns at once and stays on screen while the module works.
  bool IsWaitMessage() const { return buttonsNumber == 0; }
  std::string Title() const;
  std::vector<std::string> Lines() const;  // the items between the title and the buttons
  std::vector<std::string> Buttons() const;
};

// One dialog item as the module handed it over.
struct DialogItemRecord {
  int type = 0;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  int focus = 0;
  // The word that an item shares between Selected and History, read both ways: which one the
  // module meant depends on the item's type, so the pointer is kept but never read.
  int selected = 0;
  const char* history = nullptr;
  DWORD flags = 0;
  int defaultButton = 0;
  std::string data;
};

// One call of the Dialog service.
struct DialogCall {
  INT_PTR moduleNumber = 0;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  std::optional<std::string> helpTopic;
  std::vector<DialogItemRecord> items;
  int answer = 0;
};

// One call of the Control service.
struct ControlCall {
  HANDLE plugin = nullptr;
  int command = 0;
  uintptr_t parameter = 0;                    // the raw parameter word
  std::optional<PanelRedrawInfo> redrawInfo;  // FCTL_REDRAWPANEL with a record
  int result = 0;
};

// One call of the SaveScreen service and what became of its handle.
struct ScreenRecord {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  HANDLE handle = nullptr;
  bool restored = false;
};

// How the user closes one dialog: the item that closed it (-1 for Esc) and what was typed or
// ticked before. The host writes the edits into the module's items before it returns.
struct DialogAnswer {
  int closingItem = -1;
  std::map<int, std::string> data;  // new Data of items, by index
  std::map<int, int> selected;      // new Selected of check boxes, by index

  static DialogAnswer Press(int item);
  static DialogAnswer Escape() { return DialogAnswer(); }
  // Throws std::length_error for a text that does not fit an item's Data with its terminator.
  DialogAnswer& Edit(int item, const std::string& text);
  DialogAnswer& Check(int item, bool isSelected);
};
