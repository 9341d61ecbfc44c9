// Elements of the panel's listing by the names a user gives. Each element has a name that gives
// it back and no other, as long as it exists: the codec's exact name of its stored name.
#pragma once

#include <cstdint>
#include <optional>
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
// The stored name of each item of the panel's listing, from the front end's own reading of that
// storage where it lists the same elements in the same order; otherwise (none, or a damaged
// directory that the two read differently) what the panel names give back.
std::vector<std::wstring> StoredNamesOf(const std::vector<PanelItem>& items, const StoredElement* storage);

std::vector<size_t> SelectItems(const PluginPanel& panel, StoredNames& stored,
                                const std::vector<std::string>& names, const std::string& file);
std::vector<PluginPanelItem> ItemsAt(const PluginPanel& panel, const std::vector<size_t>& indexes);
// The place of the item that one name stands for, by the same rule, its stored name taken from
// the panel's name; none for a name that gives no item.
std::optional<size_t> ItemNamed(const PluginPanel& panel, const std::string& name);

// The bytes of the streams among the items; a storage's are not known without walking it.
uint64_t ItemBytes(const std::vector<PluginPanelItem>& items);
