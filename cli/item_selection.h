// Elements of the panel's listing by the names a user gives: the panel's own name, or "#N" (N
// from 1 in the listing's order) where the name may stand for another item.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plugin_panel.h"

// The name in capitals, as the module compares names whatever their case.
std::wstring UpperCase(const std::string& oem);
bool IsPositionName(const std::string& name);

// The names by which the items of a listing are given back: the panel's own name, or "#N" where
// the name may stand for another item: a character the code page cannot hold became '?', or
// another item has the same name but for case.
std::vector<std::string> ArgumentNames(const std::vector<PanelItem>& items);
// The item a name gives: the one of that name, else the one at that place of the listing.
std::optional<size_t> FindByName(const std::vector<PanelItem>& items, const std::string& name);

// The items that the names select. Names can repeat in a listing (element names that the code
// page cannot tell apart), so the n-th time a name is given selects the n-th item of that name;
// a repeated name given any other number of times is refused (UsageError), as it cannot say which
// is meant. A name that no item has selects the item at that place of the listing when it is
// "#N"; otherwise Failure.
std::vector<PluginPanelItem> SelectItems(const PluginPanel& panel, const std::vector<std::string>& names,
                                         const std::string& file);
// The same items by their places in the panel's listing.
std::vector<size_t> SelectPositions(const PluginPanel& panel, const std::vector<std::string>& names,
                                    const std::string& file);

// The bytes of the streams among the items; a storage's are not known without walking it.
uint64_t ItemBytes(const std::vector<PluginPanelItem>& items);
