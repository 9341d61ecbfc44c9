// One panel that the module opened, driven in the host's call order. The host owns it: it
// stays valid, closed or open, as long as the host lives.
//
// After each listing the panel keeps copies of the description and the items, and holds the
// module's item array until the next listing or the closing hands it back with FreeFindData.
// The operations call one entry point each and do not re-read the panel afterwards, as the
// host does; call Refresh for that.
#pragma once

#include <string>
#include <vector>

#include "host_api/host_interface.h"
#include "panel_copies.h"

class StandInHost;

class PluginPanel {
 public:
  PluginPanel(StandInHost& host, HANDLE handle) : host(host), handle(handle) {}
  PluginPanel(const PluginPanel&) = delete;
  PluginPanel& operator=(const PluginPanel&) = delete;

  HANDLE Handle() const { return handle; }
  bool IsOpen() const { return open; }

  // The last GetOpenPluginInfo and the last successful listing.
  const PanelDescription& Description() const { return description; }
  const std::vector<PanelItem>& Items() const { return items; }
  // The first item of the last listing with exactly that name, or null.
  const PanelItem* FindItem(const std::string& name) const;
  int ListingResult() const { return listingResult; }
  const PluginPanelItem* RawItems() const { return rawItems; }
  int RawItemsNumber() const { return rawItemsNumber; }

  // What the host shows: ".." first when the panel asks for it, then the items in the module's
  // order; the cursor starts on the first and moves where FCTL_REDRAWPANEL puts it.
  const std::vector<PluginPanelItem>& HostItems() const { return hostItems; }
  int CurrentItem() const { return currentItem; }
  std::string CurrentItemName() const;

  // GetOpenPluginInfo, then GetFindData with the mode; gives the listing's result.
  int Refresh(int opMode = 0);
  // SetDirectory; when it succeeds, the panel is read again with the same mode.
  int SetDirectory(const std::string& directory, int opMode = 0);
  // Enter on a folder item: ".." at the top of the file closes the panel (and gives 1),
  // anything else is SetDirectory.
  int Enter(const std::string& name);

  // Copies of items of the last listing, by name; throws std::invalid_argument for a name
  // the listing does not hold. The operations below take names and select them so; their
  // WithItems forms take the items as given, for items no listing made.
  std::vector<PluginPanelItem> Select(const std::vector<std::string>& names) const;

  // GetFiles with the destination in a writable buffer of MAX_PATH bytes; what the module left
  // in the buffer is kept. Throws std::length_error for a destination that does not fit.
  int GetFiles(const std::vector<std::string>& names, const std::string& destination,
               bool move = false, int opMode = 0);
  int GetFilesWithItems(std::vector<PluginPanelItem> selected, const std::string& destination,
                        bool move = false, int opMode = 0);
  const std::string& DestinationAfterGetFiles() const { return destinationAfter; }

  // PutFiles with the source folder as the current directory for the call and items named
  // relative to it (by the name or the short alias), each item as the host's panel lists the
  // file: its find data, name included, from the 8-bit file functions; throws
  // std::invalid_argument for a name that is not found there.
  int PutFiles(const std::string& sourceDirectory, const std::vector<std::string>& names,
               bool move = false, int opMode = 0);
  int PutFilesWithItems(const std::string& sourceDirectory, std::vector<PluginPanelItem> sources,
                        bool move = false, int opMode = 0);

  int DeleteFiles(const std::vector<std::string>& names, int opMode = 0);
  int DeleteFilesWithItems(std::vector<PluginPanelItem> selected, int opMode = 0);

  int ProcessKey(int key, unsigned int controlState = 0);

  // Hands back the last listing, then ClosePlugin. Nothing happens for a closed panel.
  void Close();

  // For the host's services: the panel record for FCTL_GETPANELINFO and the cursor that
  // FCTL_REDRAWPANEL places.
  void Describe(PanelInfo& info) const;
  void MoveCursor(const PanelRedrawInfo& redraw);

 private:
  void RequireOpen(const char* operation) const;
  void ReleaseListing();
  void TakeListing(PluginPanelItem* newItems, int newItemsNumber);

  StandInHost& host;
  HANDLE handle;
  bool open = true;
  PanelDescription description;
  std::vector<PanelItem> items;
  int listingResult = 0;
  PluginPanelItem* rawItems = nullptr;
  int rawItemsNumber = 0;
  bool holdsListing = false;
  std::vector<PluginPanelItem> hostItems;
  int currentItem = 0;
  std::string destinationAfter;
};
