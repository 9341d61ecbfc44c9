#include "storage_walk.h"

#include <algorithm>

#include "interruption.h"
#include "item_selection.h"

namespace {

// The panel shows the path inside the file in a text of this many characters at most; below it
// the panel cannot say where it is.
const size_t kLongestPanelPath = 1023;

size_t Depth(const PluginPanel& panel) {
  std::string directory = panel.Description().curDir.value_or("");
  return directory.empty() ? 0 : 1 + std::count(directory.begin(), directory.end(), '\\');
}

void Collect(PluginPanel& panel, const std::string& prefix, const std::vector<std::string>& panelPrefix,
             bool recursive, Walk& walk) {
  const std::vector<PanelItem> items = panel.Items();  // entering a storage lists the panel anew
  const std::vector<std::string> names = ArgumentNames(items);
  for (size_t i = 0; i < items.size(); ++i) {
    const PanelItem& item = items[i];
    std::string path = prefix + names[i];
    std::vector<std::string> panelNames = panelPrefix;
    panelNames.push_back(item.name);
    walk.elements.push_back({path, panelNames, item});
    if (!recursive || !item.IsFolder()) continue;
    if (!LeadsToItAlone(items, i)) {
      walk.notEntered.push_back(path);
      continue;
    }
    // The directory change splits its text at separators: it would enter other storages.
    if (item.name.find_first_of("\\/") != std::string::npos)
      throw WalkFailure{"cannot enter the storage " + path + ": its name holds a separator"};
    StopIfRequested();
    size_t depth = Depth(panel);
    if (panel.SetDirectory(item.name) != 1) throw WalkFailure{"cannot enter the storage " + path};
    if (Depth(panel) != depth + 1) {
      if (panel.Description().curDir.value_or("").size() >= kLongestPanelPath)
        throw WalkFailure{"cannot go below the storage " + prefix.substr(0, prefix.empty() ? 0 : prefix.size() - 1) +
                          ": the path inside the file would pass the " + std::to_string(kLongestPanelPath) +
                          " characters the panel shows"};
      throw WalkFailure{"entering the storage " + path + " went elsewhere"};
    }
    Collect(panel, path + "\\", panelNames, true, walk);
    if (panel.SetDirectory("..") != 1) throw WalkFailure{"cannot leave the storage " + path};
  }
}

}  // namespace

bool LeadsToItAlone(const std::vector<PanelItem>& items, size_t index) {
  const std::string& name = items[index].name;
  if (name == "." || name == "..") return false;
  for (size_t i = 0; i < items.size(); ++i)
    if (i != index && items[i].IsFolder() && UpperCase(items[i].name) == UpperCase(name)) return false;
  return true;
}

Walk WalkStorage(PluginPanel& panel, bool recursive) {
  Walk walk;
  Collect(panel, std::string(), {}, recursive, walk);
  return walk;
}
