// A walk through a storage and, when asked, every storage below it, in the panel as the host
// walks it: entering each storage by the name that gives it back and no other, and leaving it
// with "..". The panel is back in the storage it started in when the walk returns.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "plugin_panel.h"
#include "stored_names.h"

// One element below the storage the walk started in.
struct WalkedElement {
  std::string path;                      // exact names from the start, joined by backslashes
  std::string name;                      // the last of them
  std::vector<std::wstring> storedPath;  // the stored names from the start down to it
  PanelItem item;
};

// A storage the walk could not enter or leave; the module's box, if any, says why.
struct WalkFailure {
  std::string text;
};

// The stored names of the panel's listing `items` of the storage reached from the walk's start
// through the storages `below` (each by its stored name).
using ListingNames =
    std::function<std::vector<std::wstring>(const std::vector<PanelItem>& items, const std::vector<std::wstring>& below)>;

// The panel's current items, and everything below them when `recursive`, each storage followed
// by what it holds, named by `names`. Throws WalkFailure.
std::vector<WalkedElement> WalkStorage(PluginPanel& panel, const ListingNames& names, bool recursive);
// Names from the front end's own reading of the walk's start, with what lies below it; without
// it (null), or where it lists other elements, the names the panel's names give back.
ListingNames NamesFromReading(const StoredElement* storage);
