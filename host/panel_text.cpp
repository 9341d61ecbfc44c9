/*
 * Lays out a panel's listing as columns of text; the heads, the ".." line and the items all go
 * through FormatColumns, so they line up.
 */
#include "panel_text.h"

#include <cstdio>

std::string FormatFileTime(const FILETIME& time) {
  SYSTEMTIME system;
  // A zero time is tested first because it would convert without an error, to the first minute of
  // 1601.
  if ((time.dwLowDateTime == 0 && time.dwHighDateTime == 0) ||
      !FileTimeToSystemTime(&time, &system))
    return std::string();
  char text[32];
  std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u", system.wYear, system.wMonth,
                system.wDay, system.wHour, system.wMinute);
  return text;
}

namespace {

// Names up to 31 columns line up; longer ones push their columns right.
std::string FormatColumns(const std::string& name, const std::string& size, const std::string& time) {
  std::string line = name;
  // The name takes 32 columns, then one blank, then the size set right in 12: "1500" gets 8 blanks
  // before it. The blank is added outside the padding, so a long name still stands apart from its
  // size.
  if (line.size() < 32) line.resize(32, ' ');
  line += ' ';
  if (size.size() < 12) line += std::string(12 - size.size(), ' ');
  line += size;
  if (!time.empty()) line += "  " + time;
  return line;
}

}  // namespace

std::string FormatPanelItem(const PanelItem& item) {
  return FormatColumns(item.name, item.IsFolder() ? "<Folder>" : std::to_string(item.size),
                       FormatFileTime(item.lastWriteTime));
}

std::string FormatListing(const PanelDescription& description,
                          const std::vector<PanelItem>& items) {
  std::string text = description.panelTitle.value_or("(no title)") + "\n";
  text += FormatColumns("Name", "Size", "Modified (UTC)") + "\n";
  if (description.flags & OPIF_ADDDOTS) {
    // An item made up for the line; its zero time leaves the last column out.
    PanelItem dots;
    dots.name = "..";
    dots.attributes = FILE_ATTRIBUTE_DIRECTORY;
    text += FormatPanelItem(dots) + "\n";
  }
  for (const PanelItem& item : items) text += FormatPanelItem(item) + "\n";
  return text;
}
