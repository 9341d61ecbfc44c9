// Listing: one panel item per element of the current storage, the element's index as UserData.
#include <cstring>

#include "common/strings.h"
#include "host_api/host_services.h"
#include "host_api/message_ids.h"
#include "names/element_names.h"
#include "panel/storage_panel.h"

namespace {

void FillPanelItem(PluginPanelItem& item, const CElementInfo& element, int index) {
  // Zeroing leaves a stream without attributes or times, and leaves Description null, so that
  // FreeFindData can delete it unconditionally.
  std::memset(&item, 0, sizeof(item));
  FarFindData& data = item.FindData;
  if (element.IsStorage()) {
    data.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    data.ftCreationTime = element.creationTime;
    data.ftLastAccessTime = element.accessTime;
    data.ftLastWriteTime = element.modificationTime;
  }
  // The 64-bit size is split into halves: 0x100000005 gives high 1 and low 5.
  data.nFileSizeHigh = static_cast<DWORD>(element.size >> 32);
  data.nFileSizeLow = static_cast<DWORD>(element.size);
  item.PackSizeHigh = data.nFileSizeHigh;
  item.PackSize = data.nFileSizeLow;

  CStringBase<char> panelName = ElementNameToPanelName(element.name);
  CopyTextToField(data.cFileName, sizeof(data.cFileName), panelName);
  // The short name is filled only when the whole name and its terminator fit, so a 14-byte field
  // takes at most 13 characters; otherwise it stays empty.
  if (static_cast<size_t>(panelName.Length()) < sizeof(data.cAlternateFileName))
    CopyTextToField(data.cAlternateFileName, sizeof(data.cAlternateFileName), panelName);
  item.UserData = static_cast<DWORD_PTR>(index);
}

}  // namespace

int CStoragePanel::GetFindData(PluginPanelItem** items, int* itemsNumber, int opMode) {
  CScreenGuard screen;
  ShowWaitMessage(screen, opMode, MWaitReading);
  // ElementOfItem looks UserData up in this list, so an item's index holds only for the listing it
  // came from.
  ReadElements(elements);

  // The host owns the block until it hands it back to FreeFindData; an empty listing still gets
  // a valid block.
  int count = elements.Size();
  PluginPanelItem* block = new PluginPanelItem[count];
  try {
    for (int i = 0; i < count; ++i) FillPanelItem(block[i], elements[i], i);
  } catch (...) {
    // The host has not received the block yet, so a failure part-way must free it here.
    delete[] block;
    throw;
  }
  *items = block;
  *itemsNumber = count;
  screen.Restore();
  return 1;
}

void CStoragePanel::FreeFindData(PluginPanelItem* items, int itemsNumber) {
  if (items == nullptr) return;
  // The block must be one that GetFindData allocated, with the count it reported.
  for (int i = 0; i < itemsNumber; ++i) delete[] items[i].Description;
  delete[] items;
}
