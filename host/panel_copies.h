// Copies of what the module hands the host, so that callers need not touch the module's
// pointers. Each copy keeps the raw record as well, its pointers as the module returned them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host_api/host_interface.h"

// Receives the text of each rule of the interface that a record breaks.
using ViolationReport = std::function<void(const std::string&)>;

// A copy of a text the module points to; none for a null pointer.
std::optional<std::string> CopyOptionalText(const char* text);

struct PanelItem {
  std::string name;
  std::string alternateName;
  DWORD attributes = 0;
  FILETIME creationTime = {};
  FILETIME lastAccessTime = {};
  FILETIME lastWriteTime = {};
  uint64_t size = 0;
  uint64_t packSize = 0;
  DWORD flags = 0;
  DWORD numberOfLinks = 0;
  std::optional<std::string> description;
  std::optional<std::string> owner;
  int customColumnNumber = 0;
  DWORD_PTR userData = 0;

  bool IsFolder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
};

PanelItem CopyPanelItem(const PluginPanelItem& item, const ViolationReport& report);

struct InfoLine {
  std::string text;
  std::string data;
  int separator = 0;
};

// A copy of what GetOpenPluginInfo filled in.
struct PanelDescription {
  int structSize = 0;
  DWORD flags = 0;
  std::optional<std::string> hostFile;
  std::optional<std::string> curDir;
  std::optional<std::string> format;
  std::optional<std::string> panelTitle;
  std::vector<InfoLine> infoLines;
  std::vector<std::string> descriptionFiles;
  int panelModesNumber = 0;
  int startPanelMode = 0;
  int startSortMode = 0;
  int startSortOrder = 0;
  std::optional<std::string> shortcutData;
  OpenPluginInfo raw = {};

  // The folder inside the file; the root when the module gives none or an empty one.
  bool IsAtRoot() const { return !curDir || curDir->empty(); }
};

PanelDescription CopyPanelDescription(const OpenPluginInfo& info, const ViolationReport& report);

// A copy of what GetPluginInfo filled in.
struct PluginMenus {
  int structSize = 0;
  DWORD flags = 0;
  std::vector<std::string> diskMenuStrings;
  std::vector<int> diskMenuNumbers;
  std::vector<std::string> pluginMenuStrings;
  std::vector<std::string> pluginConfigStrings;
  std::optional<std::string> commandPrefix;
  PluginInfo raw = {};
};

PluginMenus CopyPluginMenus(const PluginInfo& info, const ViolationReport& report);
