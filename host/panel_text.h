// A panel's listing as text, one line per item as the host's brief view shows it: the name,
// then "<Folder>" or the size, then the modification time when the item has one.
#pragma once

#include <string>
#include <vector>

#include "panel_copies.h"

// "2024-01-31 17:05" in UTC, or "" for a zero time.
std::string FormatFileTime(const FILETIME& time);
std::string FormatPanelItem(const PanelItem& item);
// The title line, the columns' heads, then ".." when the panel asks for it, then every item in
// the module's order.
std::string FormatListing(const PanelDescription& description, const std::vector<PanelItem>& items);
