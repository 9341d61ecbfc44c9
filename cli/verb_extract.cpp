// extract: elements copied (or moved) out into a folder on disk.
#include <string>
#include <vector>

#include "arguments.h"
#include "code_pages.h"
#include "copy_progress.h"
#include "document_opening.h"
#include "item_selection.h"
#include "messages.h"
#include "stand_in_host.h"
#include "verb_table.h"

int Extract(StandInHost& host, const Arguments& arguments) {
  Require(arguments.positional.size() >= 2, "extract takes FILE DEST [ITEM...]");
  PluginPanel& panel = OpenAt(host, arguments, arguments.path, arguments.move);
  std::vector<std::string> names(arguments.positional.begin() + 2, arguments.positional.end());
  std::vector<PluginPanelItem> selected;
  if (names.empty()) selected.assign(panel.RawItems(), panel.RawItems() + panel.RawItemsNumber());
  else selected = SelectItems(panel, names, FileOf(arguments));
  if (arguments.move && !arguments.yes &&
      !Confirmed("Move " + ElementCount(selected.size()) + " out of " + FileOf(arguments) +
                 ", deleting them there?"))
    return Report("nothing moved");
  std::string destination = WithTrailingBackslash(arguments.positional[1]);
  host.AnswerDialog(DialogAnswer::Press(4).Edit(2, destination));
  if (arguments.move) host.AnswerMessage(0);  // the deletion's confirmation: given above
  std::wstring folder = OemToWide(destination);
  uint64_t before = BytesInFolder(folder);
  int copied;
  {
    CopyProgress progress(ItemBytes(selected), [&] { return BytesInFolder(folder) - before; });
    copied = panel.GetFilesWithItems(selected, destination, arguments.move);
  }
  if (copied != 1) return Fail(host, "extraction failed");
  return 0;
}
