/*
 * Builds the dialog's items from a table of descriptions, shows them and, when the accept button
 * closed the dialog, copies the edit field back into the caller's string. Closing it in another
 * way leaves that string as it was.
 */
#include "panel/text_dialog.h"

#include "host_api/host_services.h"

namespace {
// The order must match the rows of `descriptions`: these values index `items` and are compared
// with ShowDialog's result.
enum TextDialogItem { kFrame, kLabel, kEditField, kSeparator, kAcceptButton, kCancelButton, kItemCount };
}  // namespace

bool AskText(const TextDialogTexts& texts, CStringBase<char>& text) {
  const DialogItemDesc descriptions[kItemCount] = {
      {DI_DOUBLEBOX, 3, 1, 72, 6, false, false, 0, false, texts.titleId, nullptr, nullptr},
      {DI_TEXT, 5, 2, 0, 0, false, false, 0, false, texts.labelId, nullptr, nullptr},
      {DI_EDIT, 5, 3, 70, 3, true, false, 0, false, -1, text.Text(), nullptr},
      {DI_TEXT, 3, 4, 0, 0, false, false, DIF_BOXCOLOR | DIF_SEPARATOR, false, -1, "", nullptr},
      {DI_BUTTON, 0, 5, 0, 0, false, false, DIF_CENTERGROUP, true, texts.acceptId, nullptr, nullptr},
      {DI_BUTTON, 0, 5, 0, 0, false, false, DIF_CENTERGROUP, false, texts.cancelId, nullptr, nullptr},
  };
  FarDialogItem items[kItemCount];
  BuildDialogItems(descriptions, items, kItemCount);
  if (ShowDialog(76, 8, texts.helpTopic, items, kItemCount) != kAcceptButton) return false;
  text = TextOfField(items[kEditField].Data, sizeof(items[kEditField].Data));
  // Trimming can leave the text empty and the result is still true, so callers must handle an
  // empty answer.
  text.TrimRight();
  text.TrimLeft();
  return true;
}
