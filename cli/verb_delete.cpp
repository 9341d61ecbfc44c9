// delete: elements removed from a storage, after a question unless --yes.
#include <string>
#include <vector>

#include "arguments.h"
#include "document_opening.h"
#include "item_selection.h"
#include "messages.h"
#include "stand_in_host.h"
#include "verb_table.h"

int Delete(StandInHost& host, const Arguments& arguments) {
  Require(arguments.positional.size() >= 2, "delete takes FILE ITEM...");
  StoredNames stored = StoredNamesAt(arguments, arguments.path, false);
  PluginPanel& panel = OpenAt(host, arguments, arguments.path, true);
  std::vector<std::string> names(arguments.positional.begin() + 1, arguments.positional.end());
  std::vector<PluginPanelItem> selected =
      ItemsAt(panel, SelectItems(panel, stored, names, FileOf(arguments)));
  if (!arguments.yes && !Confirmed("Delete " + ElementCount(selected.size()) + " from " + FileOf(arguments) + "?"))
    return Report("nothing deleted");
  host.AnswerMessage(0);  // the module's own question: answered above
  if (panel.DeleteFilesWithItems(selected, arguments.yes ? OPM_SILENT : 0) != 1) return Fail(host, "deletion failed");
  return 0;
}
