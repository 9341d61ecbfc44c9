// F7: a new, empty storage in the current storage, with the cursor put on it.
#include <cstring>

#include "boundary/host_services.h"
#include "boundary/message_ids.h"
#include "common/text_conversion.h"
#include "panel/storage_panel.h"

namespace {

// The name dialog; false when the user closed it without accepting.
bool AskStorageName(CStringBase<char>& name) {
  DialogItemDesc descriptions[] = {
      {DI_DOUBLEBOX, 3, 1, 72, 6, false, false, 0, false, MNewStorageTitle, nullptr, nullptr},
      {DI_TEXT, 5, 2, 0, 0, false, false, 0, false, MNewStorageLabel, nullptr, nullptr},
      {DI_EDIT, 5, 3, 70, 3, true, false, 0, false, -1, name.Text(), nullptr},
      {DI_TEXT, 3, 4, 0, 0, false, false, DIF_BOXCOLOR | DIF_SEPARATOR, false, -1, "", nullptr},
      {DI_BUTTON, 0, 5, 0, 0, false, false, DIF_CENTERGROUP, true, MOk, nullptr, nullptr},
      {DI_BUTTON, 0, 5, 0, 0, false, false, DIF_CENTERGROUP, false, MCancel, nullptr, nullptr},
  };
  const int count = sizeof(descriptions) / sizeof(descriptions[0]);
  FarDialogItem items[count];
  BuildDialogItems(descriptions, items, count);
  if (ShowDialog(76, 8, nullptr, items, count) != 4) return false;
  name = TextOfField(items[2].Data, sizeof(items[2].Data));
  name.TrimRight();
  name.TrimLeft();
  return true;
}

}  // namespace

int CStoragePanel::ProcessKey(int key, unsigned int controlState) {
  if (controlState != 0 || key != VK_F7) return 0;
  CStringBase<char> name;
  for (;;) {
    if (!AskStorageName(name)) return 0;
    bool created;
    {
      CBstr elementName(OemToBstr(name));
      created = storages.CreateChild(elementName);
    }
    if (created) break;
    ShowErrorId(MStorageExists);
  }

  HANDLE self = this;
  hostServices.Control(self, FCTL_UPDATEPANEL, reinterpret_cast<void*>(1));
  hostServices.Control(self, FCTL_REDRAWPANEL, nullptr);
  PanelInfo info;
  if (!GetActivePanelInfo(info)) return 242307;
  for (int i = 0; i < info.ItemsNumber; ++i) {
    const char* itemName = info.PanelItems[i].FindData.cFileName;
    if (TextOfField(itemName, sizeof(info.PanelItems[i].FindData.cFileName)).Compare(name) == 0) {
      PanelRedrawInfo redraw = {i, 0};
      hostServices.Control(self, FCTL_REDRAWPANEL, &redraw);
      break;
    }
  }
  return 1;
}
