// mkdir: a new empty storage, made as F7 makes it.
#include <string>
#include <vector>

#include "arguments.h"
#include "document_opening.h"
#include "item_selection.h"
#include "messages.h"
#include "storage/element_name_order.h"
#include "stand_in_host.h"
#include "verb_table.h"

int MakeStorage(StandInHost& host, const Arguments& arguments) {
  Require(arguments.positional.size() == 2, "mkdir takes FILE NAME");
  const std::string& name = arguments.positional[1];
  // The new storage's dialog takes the name as text of the code page, brackets and all.
  if (!WideToOem(arguments.typed[1]))
    throw Failure{L"the name `" + arguments.typed[1] + L"` has characters that code page " +
                  Utf8ToWide(CodePageName()) + L" cannot hold"};
  StoredNames stored = StoredNamesAt(arguments, arguments.path, false);
  PluginPanel& panel = OpenAt(host, arguments, arguments.path, true);
  // The names the storage service takes for one, as it takes them.
  std::wstring wanted = OemToWide(name);
  std::wstring key = FoldElementName(wanted.data(), wanted.size());
  std::vector<std::wstring> existing = stored.Of(panel.Items());
  for (size_t i = 0; i < existing.size(); ++i)
    if (FoldElementName(existing[i].data(), existing[i].size()) == key)
      return Report("there is already an element " + Quoted(panel.Items()[i].name) + " in " + FileOf(arguments));
  host.AnswerDialog(DialogAnswer::Press(4).Edit(2, name));
  // A taken name: the module says so, then asks again; the second asking is cancelled.
  host.AnswerDialog(DialogAnswer::Escape());
  if (panel.ProcessKey(VK_F7) == 0) return Fail(host, "the storage " + Quoted(name) + " was not created");
  return 0;
}
