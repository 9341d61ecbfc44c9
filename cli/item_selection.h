// Elements of the panel's listing by the names a user gives. Each element has a name that gives
// it back and no other, as long as it exists: the codec's exact name of its stored name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin_panel.h"
#include "stored_names.h"

struct Arguments;

// A storage path in the module's code page, split at its backslashes: whole characters, so that
// a trail byte of that value splits nothing.
std::vector<std::string> PathParts(const std::string& path);

// The stored names of the file's storage at `path` and below it (when `recursive`), as the
// panel at that storage lists them.
StoredNames StoredNamesAt(const Arguments& arguments, const std::string& path, bool recursive);

// The items that the names select, by their places in the listing: the element of exactly the
// name that a name gives back, else the first whose panel name it is; Failure for a name that
// gives neither.
std::vector<size_t> SelectItems(const PluginPanel& panel, StoredNames& stored,
                                const std::vector<std::string>& names, const std::string& file);
std::vector<PluginPanelItem> ItemsAt(const PluginPanel& panel, const std::vector<size_t>& indexes);

// The bytes of the streams among the items; a storage's are not known without walking it.
uint64_t ItemBytes(const std::vector<PluginPanelItem>& items);
