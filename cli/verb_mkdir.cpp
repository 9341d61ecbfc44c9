// mkdir: a new empty storage, made as F7 makes it.
#include <string>
#include <vector>

#include "arguments.h"
#include "document_opening.h"
#include "item_selection.h"
#include "messages.h"
#include "stand_in_host.h"
#include "verb_table.h"

int MakeStorage(StandInHost& host, const Arguments& arguments) {
  Require(arguments.positional.size() == 2, "mkdir takes FILE NAME");
  const std::string& name = arguments.positional[1];
  PluginPanel& panel = OpenAt(host, arguments, arguments.path, true);
  for (const PanelItem& item : panel.Items())
    if (UpperCase(item.name) == UpperCase(name))
      return Report("there is already an element " + Quoted(item.name) + " in " + FileOf(arguments));
  host.AnswerDialog(DialogAnswer::Press(4).Edit(2, name));
  // A taken name: the module says so, then asks again; the second asking is cancelled.
  host.AnswerDialog(DialogAnswer::Escape());
  if (panel.ProcessKey(VK_F7) == 0) return Fail(host, "the storage " + Quoted(name) + " was not created");
  return 0;
}
