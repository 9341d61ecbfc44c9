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
#include "panel_text.h"
#include "stand_in_host.h"
#include "verb_table.h"

namespace {

// One element of a listing, with its path from the listed storage in names that give it back.
struct ListedElement {
  std::string path;
  PanelItem item;
};

// A storage the walk could not enter or leave; the module's box, if any, says why.
struct WalkFailure {
  std::string text;
};

size_t Depth(const PluginPanel& panel) {
  std::string directory = panel.Description().curDir.value_or("");
  return directory.empty() ? 0 : 1 + std::count(directory.begin(), directory.end(), '\\');
}

// Whether another storage of the listing has the item's name but for case: the module enters
// the first of them by that name.
bool SharesItsName(const std::vector<PanelItem>& items, size_t index) {
  for (size_t i = 0; i < items.size(); ++i)
    if (i != index && items[i].IsFolder() && UpperCase(items[i].name) == UpperCase(items[index].name)) return true;
  return false;
}

// The panel's items and, when recursive, after each storage everything below it; the panel is
// back in its storage afterwards. A storage is entered only where its name leads one level
// down to it alone: "." and ".." lead elsewhere, as does a name that another storage shares.
void Collect(PluginPanel& panel, const std::string& prefix, bool recursive, std::vector<ListedElement>& listed,
             std::vector<std::string>& notEntered) {
  const std::vector<PanelItem> items = panel.Items();  // entering a storage lists the panel anew
  const std::vector<std::string> names = ArgumentNames(items);
  for (size_t i = 0; i < items.size(); ++i) {
    const PanelItem& item = items[i];
    std::string path = prefix + names[i];
    listed.push_back({path, item});
    if (!recursive || !item.IsFolder()) continue;
    if (item.name == "." || item.name == ".." || SharesItsName(items, i)) {
      notEntered.push_back(path);
      continue;
    }
    // The directory change splits its text at separators: it would enter other storages.
    if (item.name.find_first_of("\\/") != std::string::npos)
      throw WalkFailure{"cannot enter the storage " + path + ": its name holds a separator"};
    size_t depth = Depth(panel);
    if (panel.SetDirectory(item.name) != 1) throw WalkFailure{"cannot enter the storage " + path};
    if (Depth(panel) != depth + 1) throw WalkFailure{"entering the storage " + path + " went elsewhere"};
    Collect(panel, path + "\\", true, listed, notEntered);
    if (panel.SetDirectory("..") != 1) throw WalkFailure{"cannot leave the storage " + path};
  }
}

std::string JsonElement(const ListedElement& element) {
  const PanelItem& item = element.item;
  size_t separator = element.path.find_last_of('\\');
  std::string name = separator == std::string::npos ? element.path : element.path.substr(separator + 1);
  return std::string("{\"name\": ") + JsonString(name) + ", \"path\": " + JsonString(element.path) +
         ", \"panelName\": " + JsonString(item.name) +
         ", \"type\": \"" + (item.IsFolder() ? "storage" : "stream") + "\", \"size\": " +
         std::to_string(item.size) + ", \"created\": " + JsonTime(item.creationTime) +
         ", \"modified\": " + JsonTime(item.lastWriteTime) + ", \"accessed\": " +
         JsonTime(item.lastAccessTime) + ", \"attributes\": " + std::to_string(item.attributes) + "}";
}

}  // namespace

int List(StandInHost& host, const Arguments& arguments) {
  Require(arguments.positional.size() == 1 || arguments.positional.size() == 2, "list takes FILE [PATH]");
  PluginPanel& panel = OpenAt(host, arguments, StoragePath(arguments, 2), false);
  std::vector<ListedElement> listed;
  std::vector<std::string> notEntered;
  try {
    Collect(panel, std::string(), arguments.recursive, listed, notEntered);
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
  for (const std::string& path : notEntered)
    std::cerr << "kelmora: " << Shown("the storage " + path + " is listed without what it holds: its name "
                                      "leads to another storage") << "\n";
  return 0;
}
