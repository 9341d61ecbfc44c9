// The six-item dialog that asks for one line of text: frame, label, edit field, separator and
// two centred buttons, the first the default.
#pragma once

#include "common/strings.h"

struct TextDialogTexts {
  int titleId;
  int labelId;
  int acceptId;
  int cancelId;
  const char* helpTopic;  // may be null
};

// Shows the dialog with `text` in the edit field; on acceptance `text` becomes the field's
// content without leading and trailing blanks, tabs and line feeds. False when the dialog was
// closed without accepting.
bool AskText(const TextDialogTexts& texts, CStringBase<char>& text);
