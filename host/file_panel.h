// The host's own file panel, as a caller describes it: what FCTL_GETPANELINFO reports for the
// active panel while no plugin panel is open.
#pragma once

#include <string>
#include <vector>

#include "host_api/host_interface.h"

class FilePanel {
 public:
  // An empty panel: no items at all, not even "..".
  FilePanel() = default;
  // A panel whose information the host refuses to give.
  static FilePanel Refused();
  // A folder as the host shows it: ".." first, then its entries in the order the system finds
  // them, the cursor on "..". Throws std::runtime_error when the folder cannot be searched.
  static FilePanel OfDirectory(const std::string& directory);

  FilePanel& Add(const std::string& name, DWORD attributes = 0, uint64_t size = 0);
  // Puts the cursor on the first item of that name; throws std::invalid_argument without one.
  FilePanel& SetCurrent(const std::string& name);
  FilePanel& SetDirectory(const std::string& directory);

  bool IsRefused() const { return refused; }
  const std::string& Directory() const { return directory; }
  int CurrentItem() const { return currentItem; }
  const std::vector<PluginPanelItem>& Items() const { return items; }

  // Fills the record as the host does; the item pointers point into this object.
  void Describe(PanelInfo& info) const;

 private:
  bool refused = false;
  std::string directory;
  std::vector<PluginPanelItem> items;
  int currentItem = 0;
};

// Fills a panel record whose items the caller owns: a visible, focused panel with its cursor
// on the current item, which alone counts as selected.
void DescribePanel(PanelInfo& info, const std::vector<PluginPanelItem>& items, int currentItem,
                   const std::string& directory, bool isPlugin);
