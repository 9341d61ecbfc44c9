// F7: a new, empty storage in the current storage, with the cursor put on it.
#include "common/error_codes.h"
#include "common/text_conversion.h"
#include "host_api/host_services.h"
#include "host_api/message_ids.h"
#include "panel/storage_panel.h"
#include "panel/text_dialog.h"

namespace {
const TextDialogTexts kNameDialog = {MNewStorageTitle, MNewStorageLabel, MOk, MCancel, nullptr};
const char kNoName[] = "The name gives no element name";
const char kBackslashInName[] = "A storage name can not hold a backslash: ";

// A blank name makes an element that no listing shows and nothing can delete; a backslash makes
// one that the panel's paths cannot enter.
void RefuseUnusableName(const CStringBase<char>& name) {
  if (name.IsEmpty()) throw kNoName;
  if (name.Find('\\') >= 0) throw CStringBase<char>(kBackslashInName) + name;
}
}  // namespace


int CStoragePanel::ProcessKey(int key, unsigned int controlState) {
  if (controlState != 0 || key != VK_F7) return 0;
  RefuseChangeToUnsearchableDirectory();
  CStringBase<char> name;
  for (;;) {
    if (!AskText(kNameDialog, name)) return 0;
    RefuseUnusableName(name);
    bool created;
    {
      CWriteOperation operation(*this, RefuseChangeBeyondFreeSpace());
      CBstr elementName(OemToBstr(name));
      created = storages.CreateChild(elementName);
      operation.Finish();
    }
    if (created) break;
    ShowErrorId(MStorageExists);
  }

  HANDLE self = this;
  hostServices.Control(self, FCTL_UPDATEPANEL, reinterpret_cast<void*>(1));
  hostServices.Control(self, FCTL_REDRAWPANEL, nullptr);
  PanelInfo info;
  if (!GetActivePanelInfo(info)) return kNewStorageWithoutCursor;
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
