#include "item_selection.h"

#include <windows.h>

#include <algorithm>
#include <map>

#include "code_pages.h"
#include "messages.h"

std::wstring UpperCase(const std::string& oem) {
  std::wstring wide = OemToWide(oem);
  CharUpperBuffW(&wide[0], static_cast<DWORD>(wide.size()));
  return wide;
}

bool IsPositionName(const std::string& name) {
  return name.size() > 1 && name[0] == '#' && name[1] != '0' &&
         std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> ArgumentNames(const std::vector<PanelItem>& items) {
  std::map<std::wstring, int> count;
  for (const PanelItem& item : items) ++count[UpperCase(item.name)];
  std::vector<std::string> names;
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string& name = items[i].name;
    bool own = name.find('?') == std::string::npos && count[UpperCase(name)] == 1 && !IsPositionName(name);
    names.push_back(own ? name : "#" + std::to_string(i + 1));
  }
  return names;
}

std::optional<size_t> FindByName(const std::vector<PanelItem>& items, const std::string& name) {
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].name == name) return i;
  if (IsPositionName(name)) {
    size_t position = std::stoul(name.substr(1));
    if (position <= items.size()) return position - 1;
  }
  return std::nullopt;
}

std::vector<size_t> SelectPositions(const PluginPanel& panel, const std::vector<std::string>& names,
                                    const std::string& file) {
  const std::vector<PanelItem>& items = panel.Items();
  std::map<std::string, size_t> given;
  for (const std::string& name : names) ++given[name];
  std::map<std::string, size_t> taken;
  std::vector<size_t> selected;
  for (const std::string& name : names) {
    std::vector<size_t> matches;
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i].name == name) matches.push_back(i);
    if (matches.empty())
      if (std::optional<size_t> position = FindByName(items, name)) matches.push_back(*position);
    if (matches.empty()) throw Failure{OemToWide("no element " + Quoted(name) + " in " + file)};
    if (given[name] != matches.size())
      throw UsageError{"\"" + name + "\" is the name of " + std::to_string(matches.size()) +
                       " items here and is given " + std::to_string(given[name]) +
                       " times: give it once for each item, the first selects the first listed"};
    selected.push_back(matches[taken[name]++]);
  }
  return selected;
}

std::vector<PluginPanelItem> SelectItems(const PluginPanel& panel, const std::vector<std::string>& names,
                                         const std::string& file) {
  std::vector<PluginPanelItem> selected;
  for (size_t position : SelectPositions(panel, names, file)) selected.push_back(panel.RawItems()[position]);
  return selected;
}

uint64_t ItemBytes(const std::vector<PluginPanelItem>& items) {
  uint64_t bytes = 0;
  for (const PluginPanelItem& item : items)
    bytes += (static_cast<uint64_t>(item.FindData.nFileSizeHigh) << 32) | item.FindData.nFileSizeLow;
  return bytes;
}
