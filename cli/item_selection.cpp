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
      if (!part.empty()) parts.push_back(part);
      part.clear();
      continue;
    }
    part += path[i];
    if (IsDBCSLeadByteEx(CP_OEMCP, static_cast<BYTE>(path[i])) && i + 1 < path.size()) part += path[++i];
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

std::optional<StoredElement> StoredNamesAt(const Arguments& arguments, const std::string& path, bool recursive) {
  try {
    return ReadStoredNames(FileOf(arguments), PathParts(path), recursive);
  } catch (const StoredNamesError&) {
    return std::nullopt;
  }
}

std::vector<std::wstring> StoredNamesOf(const std::vector<PanelItem>& items, const StoredElement* storage) {
  std::vector<std::wstring> names;
  if (storage != nullptr) {
    if (storage->elements.size() != items.size()) throw Failure{L"the file changed while the front end read it"};
    for (size_t i = 0; i < items.size(); ++i) {
      if (ElementNameToPanelName(storage->elements[i].name.c_str()).Compare(items[i].name.c_str()) != 0)
        throw Failure{L"the file changed while the front end read it"};
      names.push_back(storage->elements[i].name);
    }
    return names;
  }
  for (const PanelItem& item : items) {
    try {
      CBstr name(PanelNameToElementName(CStringBase<char>(item.name.c_str())));
      names.emplace_back(name.Get(), SysStringLen(name.Get()));
    } catch (const char*) {
      names.push_back(OemToWide(item.name));
    }
  }
  return names;
}

namespace {

std::optional<size_t> Match(const std::vector<std::wstring>& stored, const std::string& name) {
  CTypedNameMatch match{CStringBase<char>(name.c_str())};
  for (const std::wstring& element : stored)
    if (match.Offer(element.c_str()) == CTypedNameMatch::kExact) break;
  if (match.Best() < CTypedNameMatch::kPanelName) return std::nullopt;
  return static_cast<size_t>(std::find(stored.begin(), stored.end(), match.BestName()) - stored.begin());
}

}  // namespace

std::vector<size_t> SelectItems(const PluginPanel& panel, const StoredElement* storage,
                                const std::vector<std::string>& names, const std::string& file) {
  std::vector<std::wstring> stored = StoredNamesOf(panel.Items(), storage);
  std::vector<size_t> selected;
  for (const std::string& name : names) {
    std::optional<size_t> found = Match(stored, name);
    if (!found) throw Failure{OemToWide("no element " + Quoted(name) + " in " + file)};
    selected.push_back(*found);
  }
  return selected;
}

std::optional<size_t> ItemNamed(const PluginPanel& panel, const std::string& name) {
  return Match(StoredNamesOf(panel.Items(), nullptr), name);
}

std::vector<PluginPanelItem> ItemsAt(const PluginPanel& panel, const std::vector<size_t>& indexes) {
  std::vector<PluginPanelItem> items;
  for (size_t index : indexes) items.push_back(panel.RawItems()[index]);
  return items;
}

uint64_t ItemBytes(const std::vector<PluginPanelItem>& items) {
  uint64_t bytes = 0;
  for (const PluginPanelItem& item : items)
    bytes += (static_cast<uint64_t>(item.FindData.nFileSizeHigh) << 32) | item.FindData.nFileSizeLow;
  return bytes;
}
