// list: a storage as the panel lists it, or the whole tree below it.
#include <iostream>
#include <string>
#include <vector>

#include "arguments.h"
#include "code_pages.h"
#include "document_opening.h"
#include "item_selection.h"
#include "json_text.h"
#include "messages.h"
#include "panel_text.h"
#include "stand_in_host.h"
#include "storage_walk.h"
#include "verb_table.h"

namespace {

// Prints the elements of one storage, or of the tree below it, as text or as one JSON object. List
// opens the panel at the path, WalkStorage gathers the elements with their stored names, and both
// forms of output are made from that one list. The walk is over before List prints a listing, so a
// walk that fails leaves no half-written JSON behind.
std::string JsonElement(const WalkedElement& element) {
  const PanelItem& item = element.item;
  // storedName is the last part of the stored path, so storedPath must hold at least one part.
  return std::string("{\"name\": ") + JsonString(element.name) + ", \"path\": " + JsonString(element.path) +
         ", \"panelName\": " + JsonString(item.name) + ", \"storedName\": " + JsonUnits(element.storedPath.back()) +
         ", \"type\": \"" + (item.IsFolder() ? "storage" : "stream") + "\", \"size\": " +
         std::to_string(item.size) + ", \"created\": " + JsonTime(item.creationTime) +
         ", \"modified\": " + JsonTime(item.lastWriteTime) + ", \"accessed\": " +
         JsonTime(item.lastAccessTime) + ", \"attributes\": " + std::to_string(item.attributes) + "}";
}

}  // namespace

int List(StandInHost& host, const Arguments& arguments) {
  Require(arguments.positional.size() == 1 || arguments.positional.size() == 2, "list takes FILE [PATH]");
  std::string path = StoragePath(arguments, 2);
  StoredNames stored = StoredNamesAt(arguments, path, arguments.recursive);
  PluginPanel& panel = OpenAt(host, arguments, path, false);
  std::vector<WalkedElement> listed;
  try {
    listed = WalkStorage(
        panel, [&stored](const std::vector<PanelItem>& items, const std::vector<std::wstring>& below) {
          return stored.Of(items, below);
        },
        arguments.recursive);
  } catch (const WalkFailure& failure) {
    return Fail(host, failure.text);
  }
  const PanelDescription& description = panel.Description();
  if (arguments.json) {
    std::cout << "{\"file\": " << JsonString(Typed().Spell(OemToWide(FileOf(arguments))))
              << ", \"path\": " << JsonString(description.curDir.value_or("")) << ", \"elements\": [";
    // The separator goes before an element, not after it, so no comma trails the last one; with no
    // elements the array holds only a line break and is still valid JSON.
    for (size_t i = 0; i < listed.size(); ++i) std::cout << (i == 0 ? "\n  " : ",\n  ") << JsonElement(listed[i]);
    std::cout << "\n]}\n";
  } else {
    // Every element under the name or path that gives it back. The host's ".." row is the
    // panel's, not the document's: shown only as the panel shows it, and never in a tree.
    std::vector<PanelItem> items;
    for (const WalkedElement& element : listed) {
      items.push_back(element.item);
      items.back().name = element.path;
    }
    PanelDescription shown = description;
    // The flag is cleared in a copy because description is const. It survives only when panel is
    // set and recursive is not.
    if (arguments.recursive || !arguments.panel) shown.flags &= ~static_cast<DWORD>(OPIF_ADDDOTS);
    std::cout << Shown(FormatListing(shown, items));
  }
  return 0;
}
