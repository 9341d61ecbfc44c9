// Deletion: elements found through the items' UserData, removed after a confirmation.
#include <cstdio>

#include "host_api/host_services.h"
#include "host_api/message_ids.h"
#include "panel/storage_panel.h"

namespace {

// The confirmation question: message 9 with the item's name, or message 11 with the count.
template <typename Argument>
CStringBase<char> FormatQuestion(const char* format, Argument argument) {
  // This pass writes nothing and returns the length without the terminator, hence the extra one
  // for the buffer below.
  int length = std::snprintf(nullptr, 0, format, argument);
  if (length < 0) return CStringBase<char>(format);
  CStringBase<char> question;
  std::snprintf(question.GetBuffer(length + 1), static_cast<size_t>(length) + 1, format, argument);
  question.ReleaseBuffer(length);
  return question;
}

}  // namespace

void CStoragePanel::CheckItemsFromListing(const PluginPanelItem* items, int itemsNumber) const {
  // The element found is dropped here; the lookup itself is the check.
  for (int i = 0; i < itemsNumber; ++i) ElementOfItem(items[i]);
}

int CStoragePanel::DeleteFiles(PluginPanelItem* items, int itemsNumber, int opMode) {
  if (itemsNumber <= 0 || items == nullptr) return 0;
  CheckItemsFromListing(items, itemsNumber);
  RefuseChangeToUnsearchableDirectory();
  // The whole selection is tested before the question and the first removal, so one damaged stream
  // leaves every item in place. A destroy also refuses chains that run into other elements, which
  // a read lets pass.
  for (int i = 0; i < itemsNumber; ++i) RefuseDamagedStream(ElementOfItem(items[i]), StreamUse::kDestroy);
  if ((opMode & OPM_SILENT) == 0) {
    CStringBase<char> question =
        itemsNumber == 1
            ? FormatQuestion(hostServices.GetMsg(MDeleteOneQuestion),
                             TextOfField(items[0].FindData.cFileName,
                                         sizeof(items[0].FindData.cFileName)).Text())
            : FormatQuestion(hostServices.GetMsg(MDeleteManyQuestion), itemsNumber);
    const char* lines[] = {hostServices.GetMsg(MDeleteTitle), question,
                           hostServices.GetMsg(MDeleteButton), hostServices.GetMsg(MDeleteCancel)};
    // Any answer but button 0, the delete button, returns before a write operation exists.
    if (hostServices.Message(FMSG_WARNING, nullptr, lines, 4, 2) != 0) return 0;
  }
  CWriteOperation operation(*this, RefuseChangeBeyondFreeSpace());
  // Each removal is an item of its own: an ordinary failure undoes that item alone, a
  // COperationStopped the whole operation.
  for (int i = 0; i < itemsNumber; ++i)
    operation.RunItem([&] { storages.DestroyElement(ElementOfItem(items[i]).name); });
  // Reached only when no exception has left the loop.
  operation.Finish();
  return 1;
}
