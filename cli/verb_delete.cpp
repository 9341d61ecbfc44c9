// delete: elements removed from a storage, after a question unless --yes. Each element is one
// call of the module, so that an interrupted deletion has removed whole elements only and can
// say how many.
#include <string>
#include <vector>

#include "arguments.h"
#include "document_opening.h"
#include "interruption.h"
#include "item_selection.h"
#include "messages.h"
#include "progress.h"
#include "stand_in_host.h"
#include "verb_table.h"

int Delete(StandInHost& host, const Arguments& arguments) {
  Require(arguments.positional.size() >= 2, "delete takes FILE ITEM...");
  PluginPanel& panel = OpenAt(host, arguments, arguments.path, true);
  std::vector<std::string> names(arguments.positional.begin() + 1, arguments.positional.end());
  std::vector<PluginPanelItem> selected = SelectItems(panel, names, FileOf(arguments));
  if (!arguments.yes && !Confirmed("Delete " + ElementCount(selected.size()) + " from " + FileOf(arguments) + "?"))
    return Report("nothing deleted");
  Progress progress(selected.size(), 0);
  for (size_t done = 0; done < selected.size(); ++done) {
    StopIfRequested(done, selected.size());
    host.ClearRecords();
    if (!arguments.yes) host.AnswerMessage(0);  // the module's own question: answered above
    // No listing comes between the calls: the items keep their places in the module's records.
    if (panel.DeleteFilesWithItems({selected[done]}, arguments.yes ? OPM_SILENT : 0) != 1) {
      StopIfRequested(done, selected.size());
      throw ModuleFailure{"deletion failed"};
    }
    progress.Done(0);
  }
  StopIfRequested(selected.size(), selected.size());
  return 0;
}
