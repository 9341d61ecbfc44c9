/*
 * Reaches the host through the function pointers in a copy of its startup record, held by the
 * global hostServices. Initialize has to run before any service is called, because the pointers
 * are null until then. The free functions build panel queries, error boxes and dialogs on these
 * wrappers, and CScreenGuard pairs each saved screen with one restore.
 */
#include "host_api/host_services.h"

#include <cstring>

#include "host_api/message_ids.h"

CHostServices hostServices;

void CHostServices::Initialize(const PluginStartupInfo* info, const CStringBase<char>& moduleName) {
  // Copies the record but not the strings it points to; the registry path below becomes a string
  // of our own. Root "A\B" and module "C" give "A\B\C".
  std::memcpy(&startupInfo, info, sizeof(startupInfo));
  CStringBase<char> path(startupInfo.RootKey != nullptr ? startupInfo.RootKey : "");
  path += '\\';
  path += moduleName;
  rootKeyPath = path;
}

const char* CHostServices::GetMsg(int messageId) const {
  return startupInfo.GetMsg(startupInfo.ModuleNumber, messageId);
}

int CHostServices::Message(DWORD flags, const char* helpTopic, const char* const* items,
                           int itemsNumber, int buttonsNumber) const {
  return startupInfo.Message(startupInfo.ModuleNumber, flags, helpTopic, items, itemsNumber,
                             buttonsNumber);
}

int CHostServices::Dialog(int x1, int y1, int x2, int y2, const char* helpTopic,
                          FarDialogItem* items, int itemsNumber) const {
  return startupInfo.Dialog(startupInfo.ModuleNumber, x1, y1, x2, y2, helpTopic, items,
                            itemsNumber);
}

bool CHostServices::Control(HANDLE plugin, int command, void* param) const {
  return startupInfo.Control(plugin, command, param) != 0;
}

HANDLE CHostServices::SaveScreen(int x1, int y1, int x2, int y2) const {
  return startupInfo.SaveScreen(x1, y1, x2, y2);
}

void CHostServices::RestoreScreen(HANDLE screen) const {
  startupInfo.RestoreScreen(screen);
}

int ShowDialog(int width, int height, const char* helpTopic, FarDialogItem* items, int itemsNumber) {
  // X1 and Y1 of -1 let the host centre the dialog; X2 and Y2 are then its size.
  return hostServices.Dialog(-1, -1, width, height, helpTopic, items, itemsNumber);
}

bool GetActivePanelInfo(PanelInfo& info) {
  return hostServices.Control(INVALID_HANDLE_VALUE, FCTL_GETPANELINFO, &info);
}

bool GetCurrentItem(PluginPanelItem& item) {
  PanelInfo info;
  if (!GetActivePanelInfo(info)) return false;
  // An empty panel throws, while false means that the host gave no panel information; callers have
  // to handle both.
  if (info.ItemsNumber < 1) throw "There are no items";
  // A shallow copy: Description, Owner and CustomColumnData still point to the panel's own memory.
  std::memcpy(&item, &info.PanelItems[info.CurrentItem], sizeof(item));
  return true;
}

int ShowError(const char* text) {
  const char* items[] = {hostServices.GetMsg(MErrorTitle), text, hostServices.GetMsg(MOk)};
  return hostServices.Message(FMSG_WARNING, nullptr, items, 3, 1);
}

int ShowErrorId(int messageId) {
  return ShowError(hostServices.GetMsg(messageId));
}

void BuildDialogItems(const DialogItemDesc* descriptions, FarDialogItem* items, int count) {
  for (int i = 0; i < count; ++i) {
    const DialogItemDesc& description = descriptions[i];
    FarDialogItem& item = items[i];
    // Clears the whole union too: in the 64-bit build Selected fills just four of its eight bytes.
    std::memset(&item, 0, sizeof(item));
    item.Type = description.Type;
    item.X1 = description.X1;
    item.Y1 = description.Y1;
    item.X2 = description.X2;
    item.Y2 = description.Y2;
    item.Flags = description.Flags;
    item.Focus = description.Focus ? 1 : 0;
    item.DefaultButton = description.DefaultButton ? 1 : 0;
    // A history name takes precedence, and Selected is then ignored.
    if (description.History != nullptr)
      item.History = description.History;
    else
      item.Selected = description.Selected ? 1 : 0;
    const char* text = description.MessageId >= 0 ? hostServices.GetMsg(description.MessageId)
                                                  : description.Text;
    if (text == nullptr) text = "";
    // Text beyond 511 bytes is cut to fit the 512-byte field.
    CopyTextToField(item.Data, sizeof(item.Data), text, std::strlen(text));
  }
}

void ShowWaitMessage(CScreenGuard& screen, int opMode, int lineId) {
  // Either bit is enough: a mode of 18 (OPM_TOPLEVEL and OPM_FIND) shows nothing.
  if ((opMode & (OPM_SILENT | OPM_FIND)) != 0) return;
  // Has to come before the message, or the saved picture would contain it.
  screen.Save();
  const char* wait[] = {hostServices.GetMsg(MWaitTitle), hostServices.GetMsg(lineId)};
  hostServices.Message(0, nullptr, wait, 2, 0);
}

void CScreenGuard::Save() {
  // Keeps the first picture when several wait messages use one guard; a second save would capture
  // the earlier message and lose the first handle.
  if (saved) return;
  handle = hostServices.SaveScreen(0, 0, -1, -1);
  saved = true;
}

void CScreenGuard::Restore() {
  if (!saved) return;
  hostServices.RestoreScreen(handle);
  // Clearing the flag keeps the destructor from giving the same handle back twice after an
  // explicit Restore, and lets the guard be used again.
  saved = false;
}
