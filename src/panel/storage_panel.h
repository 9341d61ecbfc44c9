// One open compound file shown in one host panel. Its address is the plugin handle.
#pragma once

#include "common/file_system.h"
#include "common/strings.h"
#include "common/vectors.h"
#include "host_api/host_interface.h"
#include "panel/names_written.h"
#include "storage/com_init_guard.h"
#include "storage/element_info.h"
#include "storage/storage_stack.h"

class CCopiedSources;

class CStoragePanel {
 public:
  CStoragePanel() = default;
  CStoragePanel(const CStoragePanel&) = delete;
  CStoragePanel& operator=(const CStoragePanel&) = delete;
  ~CStoragePanel();

  // Opening and navigation.
  int SetDirectory(const char* directory, int opMode);
  void EnterStorage(const CStringBase<char>& part);
  // False when the listing ended early (the storage is damaged): the list holds what was read.
  bool ReadElements(COwningVector<CElementInfo>& list);

  // Listing.
  int GetFindData(PluginPanelItem** items, int* itemsNumber, int opMode);
  void FreeFindData(PluginPanelItem* items, int itemsNumber);

  // Panel information.
  void GetOpenPluginInfo(OpenPluginInfo* info);

  // Extraction.
  int GetFiles(PluginPanelItem* items, int itemsNumber, int move, const char* destinationPath,
               int opMode);
  int CopyElementToDirectory(const CStringBase<char>& directory, const CElementInfo& element);
  int CopyStreamToFile(const CStringBase<char>& directory, const CElementInfo& element);

  // Import.
  int PutFiles(PluginPanelItem* items, int itemsNumber, int move, int opMode);
  int CopyDiskItemToStorage(const CFileInfo& source, CCopiedSources& copied);

  // Deletion.
  int DeleteFiles(PluginPanelItem* items, int itemsNumber, int opMode);

  // New storage (F7).
  int ProcessKey(int key, unsigned int controlState);

 private:
  friend HANDLE OpenStoragePanel(const char* name);

  // The element of the current listing that a panel item stands for; an item that does not come
  // from that listing is refused.
  const CElementInfo& ElementOfItem(const PluginPanelItem& item) const;
  void CheckItemsFromListing(const PluginPanelItem* items, int itemsNumber) const;
  void GrowCopyBuffer();

  CComInitGuard comGuard;
  CByteBuffer copyBuffer;
  // What the running copy (out or in) has written, so that it does not replace its own work.
  CNamesWritten namesWritten;
  COwningVector<CElementInfo> elements;
  CStringBase<char> currentPath;
  CStringBase<char> panelTitle;
  InfoPanelLine infoLine;
  char hostFileText[1024];
  char curDirText[1024];
  char panelTitleText[1024];
  CStringBase<char> filePath;
  CStorageStack storages;
};

// A new panel on the named compound file, or INVALID_HANDLE_VALUE when the file is declined.
HANDLE OpenStoragePanel(const char* name);
// The bodies of the two opening entry points.
HANDLE OpenFilePanel(const char* name);
HANDLE OpenPanelFrom(int openFrom, INT_PTR item);
CStringBase<char> BuildCurrentPath(CStorageStack& stack);
