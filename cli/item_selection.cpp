/*
 * Resolves names given by a user to places in the panel's listing, and splits storage paths into
 * parts. SelectItems and ItemNamed both go through Match, which works on a list of stored names
 * parallel to the listing. The indexes therefore hold only while the listing stays unchanged, up
 * to the call of ItemsAt.
 */
#include "item_selection.h"

#include <windows.h>

#include <algorithm>

#include "arguments.h"
#include "code_pages.h"
#include "common/text_conversion.h"
#include "messages.h"
#include "names/element_names.h"

std::vector<std::string> PathParts(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '\\') {
      // Empty parts are dropped, so leading, doubled and closing backslashes do no harm: "\A\\B\"
      // gives "A" and "B".
      if (!part.empty()) parts.push_back(part);
      part.clear();
      continue;
    }
    part += path[i];
    // In code page 932 the bytes 0x83 0x5C are one character, and 0x5C alone is a backslash. A
    // lead byte at the very end is kept by itself.
    if (IsDBCSLeadByteEx(CP_OEMCP, static_cast<BYTE>(path[i])) && i + 1 < path.size()) part += path[++i];
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

StoredNames StoredNamesAt(const Arguments& arguments, const std::string& path, bool recursive) {
  return StoredNames(FileOf(arguments), PathParts(path), recursive);
}

std::vector<std::wstring> StoredNamesOf(const std::vector<PanelItem>& items, const StoredElement* storage) {
  // One difference in count or in any converted name discards the whole reading, since names are
  // paired with items by place.
  bool same = storage != nullptr && storage->elements.size() == items.size();
  for (size_t i = 0; same && i < items.size(); ++i)
    same = ElementNameToPanelName(storage->elements[i].name.c_str()) == items[i].name.c_str();
  if (!same) return NamesThePanelNamesGiveBack(items);
  std::vector<std::wstring> names;
  for (const StoredElement& element : storage->elements) names.push_back(element.name);
  return names;
}

namespace {

std::optional<size_t> Match(const std::vector<std::wstring>& stored, const std::string& name) {
  CTypedNameMatch match{CStringBase<char>(name.c_str())};
  for (const std::wstring& element : stored)
    if (match.Offer(element.c_str()) == CTypedNameMatch::kExact) break;
  // Anything weaker than a panel-name match counts as not found.
  if (match.Best() < CTypedNameMatch::kPanelName) return std::nullopt;
  return static_cast<size_t>(std::find(stored.begin(), stored.end(), match.BestName()) - stored.begin());
}

}  // namespace

std::vector<size_t> SelectItems(const PluginPanel& panel, StoredNames& storedNames,
                                const std::vector<std::string>& names, const std::string& file) {
  std::vector<std::wstring> stored = storedNames.Of(panel.Items());
  std::vector<size_t> selected;
  for (const std::string& name : names) {
    std::optional<size_t> found = Match(stored, name);
    if (!found) throw Failure{OemToWide("no element " + Quoted(name) + " in " + file)};
    // A name given twice selects its item twice.
    selected.push_back(*found);
  }
  return selected;
}

std::optional<size_t> ItemNamed(const PluginPanel& panel, const std::string& name) {
  return Match(NamesThePanelNamesGiveBack(panel.Items()), name);
}

std::vector<PluginPanelItem> ItemsAt(const PluginPanel& panel, const std::vector<size_t>& indexes) {
  std::vector<PluginPanelItem> items;
  for (size_t index : indexes) items.push_back(panel.RawItems()[index]);
  return items;
}

uint64_t ItemBytes(const std::vector<PluginPanelItem>& items) {
  uint64_t bytes = 0;
  // The high half is widened before the shift, which a 32-bit value could not take: high 1 and low
  // 0 give 4294967296.
  for (const PluginPanelItem& item : items)
    bytes += (static_cast<uint64_t>(item.FindData.nFileSizeHigh) << 32) | item.FindData.nFileSizeLow;
  return bytes;
}
