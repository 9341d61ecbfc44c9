// list: a storage as the panel lists it, or the whole tree below it.
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "arguments.h"
#include "code_pages.h"
#include "document_opening.h"
#include "item_selection.h"
#include "json_text.h"
#include "messages.h"
#include "names/element_names.h"
#include "panel_text.h"
#include "stand_in_host.h"
#include "verb_table.h"

namespace {

// One element of a listing, with its path from the listed storage in names that give it back.
struct ListedElement {
  std::string path;
  std::string name;  // the last part of the path
  std::wstring storedName;
  PanelItem item;
};

// A storage the walk could not enter or leave; the module's box, if any, says why.
struct WalkFailure {
  std::string text;
};

// The panel's items and, when recursive, after each storage everything below it; the panel is
// back in its storage afterwards. Every element is listed under the name that gives it back and
// no other, and a storage is entered by that name.
void Collect(PluginPanel& panel, StoredNames& storedNames, std::vector<std::wstring>& below,
             const std::string& prefix, bool recursive, std::vector<ListedElement>& listed) {
  const std::vector<PanelItem> items = panel.Items();  // entering a storage lists the panel anew
  const std::vector<std::wstring> stored = storedNames.Of(items, below);
  for (size_t i = 0; i < items.size(); ++i) {
    const PanelItem& item = items[i];
    std::string name = ElementNameToExactName(stored[i].c_str()).Text();
    std::string path = prefix + name;
    listed.push_back({path, name, stored[i], item});
    if (!recursive || !item.IsFolder()) continue;
    std::string directory = panel.Description().curDir.value_or("");
    std::string expected = directory + (directory.empty() ? "" : "\\") + item.name;
    if (panel.SetDirectory(name) != 1) throw WalkFailure{"cannot enter the storage " + path};
    if (panel.Description().curDir.value_or("") != expected)
      throw WalkFailure{"entering the storage " + path + " went elsewhere"};
    below.push_back(stored[i]);
    Collect(panel, storedNames, below, path + "\\", true, listed);
    below.pop_back();
    if (panel.SetDirectory("..") != 1) throw WalkFailure{"cannot leave the storage " + path};
  }
}

std::string JsonElement(const ListedElement& element) {
  const PanelItem& item = element.item;
  return std::string("{\"name\": ") + JsonString(element.name) + ", \"path\": " + JsonString(element.path) +
         ", \"panelName\": " + JsonString(item.name) + ", \"storedName\": " + JsonUnits(element.storedName) +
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
  std::vector<ListedElement> listed;
  std::vector<std::wstring> below;
  try {
    Collect(panel, stored, below, std::string(), arguments.recursive, listed);
  } catch (const WalkFailure& failure) {
    return Fail(host, failure.text);
  }
  const PanelDescription& description = panel.Description();
  if (arguments.json) {
    std::cout << "{\"file\": " << JsonString(Typed().Spell(OemToWide(FileOf(arguments))))
              << ", \"path\": " << JsonString(description.curDir.value_or("")) << ", \"elements\": [";
    for (size_t i = 0; i < listed.size(); ++i) std::cout << (i == 0 ? "\n  " : ",\n  ") << JsonElement(listed[i]);
    std::cout << "\n]}\n";
  } else {
    // Every element under the name or path that gives it back; no ".." in a listing of a tree.
    std::vector<PanelItem> items;
    for (const ListedElement& element : listed) {
      items.push_back(element.item);
      items.back().name = element.path;
    }
    PanelDescription shown = description;
    if (arguments.recursive) shown.flags &= ~static_cast<DWORD>(OPIF_ADDDOTS);
    std::cout << Shown(FormatListing(shown, items));
  }
  return 0;
}
