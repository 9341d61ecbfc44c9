// delete: elements removed from a storage, after a question unless --yes; a few elements to a
// call of the module (see CallSizes), so that an interrupted deletion has removed whole calls'
// elements only and can say how many.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "call_sizes.h"
#include "document_opening.h"
#include "interruption.h"
#include "item_selection.h"
#include "messages.h"
#include "progress.h"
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
  Progress progress(selected.size(), 0);
  CallSizes sizes;
  for (size_t done = 0; done < selected.size();) {
    StopIfRequested(done, selected.size());
    size_t end = std::min(selected.size(), done + sizes.Next());
    host.ClearRecords();
    if (!arguments.yes) host.AnswerMessage(0);  // the module's own question: answered above
    auto started = std::chrono::steady_clock::now();
    // No listing comes between the calls: the items keep their places in the module's records.
    std::vector<PluginPanelItem> items(selected.begin() + done, selected.begin() + end);
    if (panel.DeleteFilesWithItems(items, arguments.yes ? OPM_SILENT : 0) != 1) {
      StopIfRequested(done, selected.size());
      throw ModuleFailure{"deletion failed"};
    }
    sizes.Took(std::chrono::steady_clock::now() - started);
    progress.Done(0, end - done);
    done = end;
  }
  StopIfRequested(selected.size(), selected.size());
  return 0;
}
