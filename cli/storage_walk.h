// A walk through a storage and, when asked, every storage below it, in the panel as the host
// walks it: entering each storage by its name and leaving it with "..". The panel is back in the
// storage it started in when the walk returns.
#pragma once

#include <string>
#include <vector>

#include "plugin_panel.h"

// One element below the storage the walk started in.
struct WalkedElement {
  std::string path;                     // names that give it back (#N where needed), joined by backslashes
  std::vector<std::string> panelNames;  // the panel's names from the start down to it
  PanelItem item;
};

// A storage the walk could not enter or leave; the module's box, if any, says why.
struct WalkFailure {
  std::string text;
};

struct Walk {
  std::vector<WalkedElement> elements;  // each storage followed by everything below it
  // Storages listed without what they hold: their name leads elsewhere ("." and ".." in the
  // host's sense, or another storage of the same name but for case).
  std::vector<std::string> notEntered;
};

// The panel's current items, and everything below them when `recursive`. Throws WalkFailure.
Walk WalkStorage(PluginPanel& panel, bool recursive);
// Whether the walk enters the storage at `index` of the listing: its name leads one level down
// to it alone.
bool LeadsToItAlone(const std::vector<PanelItem>& items, size_t index);
