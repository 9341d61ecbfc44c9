/*
 * Walks the panel depth first and records each element with its exact name, its stored name and
 * its panel item. The panel's current directory is state shared by all levels of the recursion, so
 * each level must leave it as it found it. The stored names come from a function the caller
 * supplies, which can be the one NamesFromReading() makes.
 */
#include "storage_walk.h"

#include "interruption.h"
#include "item_selection.h"
#include "names/element_names.h"

namespace {

// The panel shows the path inside the file in a text of this many characters at most; below it
// the panel cannot say where it is.
const size_t kLongestPanelPath = 1023;

void Collect(PluginPanel& panel, const ListingNames& names, const std::string& prefix,
             const std::vector<std::wstring>& storedPrefix, bool recursive, std::vector<WalkedElement>& walked) {
  const std::vector<PanelItem> items = panel.Items();  // entering a storage lists the panel anew
  // Must hold a name for each item, in the same order, as both are indexed together below.
  const std::vector<std::wstring> stored = names(items, storedPrefix);
  for (size_t i = 0; i < items.size(); ++i) {
    const PanelItem& item = items[i];
    std::string name = ElementNameToExactName(stored[i].c_str()).Text();
    std::string path = prefix + name;
    std::vector<std::wstring> storedPath = storedPrefix;
    storedPath.push_back(stored[i]);
    walked.push_back({path, name, storedPath, item});
    if (!recursive || !item.IsFolder()) continue;
    StopIfRequested();
    std::string directory = panel.Description().curDir.value_or("");
    // Where the panel should be after entering: item B gives A\B from directory A, and plain B
    // from the root.
    std::string expected = directory + (directory.empty() ? "" : "\\") + item.name;
    if (panel.SetDirectory(name) != 1) throw WalkFailure{"cannot enter the storage " + path};
    if (panel.Description().curDir.value_or("") != expected) {
      if (expected.size() >= kLongestPanelPath)
        throw WalkFailure{"cannot go below the storage " + prefix.substr(0, prefix.empty() ? 0 : prefix.size() - 1) +
                          ": the path inside the file would pass the " + std::to_string(kLongestPanelPath) +
                          " characters the panel shows"};
      throw WalkFailure{"entering the storage " + path + " went elsewhere"};
    }
    Collect(panel, names, path + "\\", storedPath, true, walked);
    // Returns the panel to the storage `items` came from, which the next turn of the loop needs.
    if (panel.SetDirectory("..") != 1) throw WalkFailure{"cannot leave the storage " + path};
  }
}

}  // namespace

std::vector<WalkedElement> WalkStorage(PluginPanel& panel, const ListingNames& names, bool recursive) {
  std::vector<WalkedElement> walked;
  Collect(panel, names, std::string(), {}, recursive, walked);
  return walked;
}

// The function returned keeps the bare pointer, so the reading must outlive it.
ListingNames NamesFromReading(const StoredElement* storage) {
  return [storage](const std::vector<PanelItem>& items, const std::vector<std::wstring>& below) {
    const StoredElement* inside = storage;
    for (const std::wstring& name : below) {
      const StoredElement* next = nullptr;
      if (inside != nullptr)
        for (const StoredElement& element : inside->elements)
          if (element.isStorage && element.name == name) next = &element;
      // A name that is not found makes this null, and it stays null for the rest of the path.
      inside = next;
    }
    return StoredNamesOf(items, inside);
  };
}
