// One open compound file shown in one host panel. Its address is the plugin handle.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/file_system.h"
#include "common/strings.h"
#include "common/vectors.h"
#include "host_api/host_interface.h"
#include "panel/console_stop.h"
#include "storage/com_init_guard.h"
#include "storage/compound_file_check.h"
#include "storage/element_info.h"
#include "storage/file_lock_bytes.h"
#include "storage/interface_ref.h"
#include "storage/storage_stack.h"

class CBstr;
struct CCopyOperation;

class CStoragePanel {
 public:
  CStoragePanel() = default;
  CStoragePanel(const CStoragePanel&) = delete;
  CStoragePanel& operator=(const CStoragePanel&) = delete;
  ~CStoragePanel();

  // Navigation.
  int SetDirectory(const char* directory, int opMode);

  // Listing.
  int GetFindData(PluginPanelItem** items, int* itemsNumber, int opMode);
  void FreeFindData(PluginPanelItem* items, int itemsNumber);

  // Panel information.
  void GetOpenPluginInfo(OpenPluginInfo* info);

  // Extraction.
  int GetFiles(PluginPanelItem* items, int itemsNumber, int move, const char* destinationPath,
               int opMode);

  // Import.
  int PutFiles(PluginPanelItem* items, int itemsNumber, int move, int opMode);

  // Deletion.
  int DeleteFiles(PluginPanelItem* items, int itemsNumber, int opMode);

  // New storage (F7).
  int ProcessKey(int key, unsigned int controlState);

 private:
  friend HANDLE OpenStoragePanel(const char* name);

  // Data moves through copyBuffer in chunks of this size, in both directions.
  static constexpr uint32_t kCopyChunkSize = 0x40000;

  // One write operation (copy in, move in, delete, F7) is one transaction of the file layer: it
  // reaches the disk once, at Finish, whole, or not at all. Each item of it (a source copied in,
  // an element deleted) runs at a savepoint: a failure undoes that item whole, keeps the earlier
  // ones, and goes on to the caller; COperationStopped, and any failure outside an item, undo the
  // whole operation. After an undo the service's view of the file is stale: the panel's storages
  // are opened again over the rolled-back bytes, down to where the panel stood. On a read-only
  // panel nothing is begun, and the service refuses the change itself. The user may stop the
  // operation (CConsoleStop) before each item and between the chunks of a stream.
  class CWriteOperation {
   public:
    // Takes the file alone for writing, holding `growth` bytes of disk space; throws when the
    // file cannot be taken (another panel or program reads it), nothing changed.
    CWriteOperation(CStoragePanel& panel, uint64_t growth);
    ~CWriteOperation();
    CWriteOperation(const CWriteOperation&) = delete;
    CWriteOperation& operator=(const CWriteOperation&) = delete;
    void RunItem(const std::function<void()>& item);
    // Puts the operation on the disk; throws when that fails, the operation then undone.
    void Finish();

   private:
    // Releases every storage of the service and undoes the item or the operation.
    bool UndoItem();
    void UndoOperation();
    bool Commit();
    // Opens the root again and enters the storages where the panel stood, as far as they go.
    void OpenStoragesAgain();

    // First made, last ended: a console's close waits until the undo, too, has ended.
    CConsoleStop stop;
    CStoragePanel& panel;
    CElementPath place;
    bool active = false;
    bool finished = false;
  };
  // Throws before anything is written when the compound file's disk cannot hold the change:
  // the sources copied in, if any, and the sectors that any change may open. Returns what the
  // change may take of the disk.
  uint64_t RefuseChangeBeyondFreeSpace(const std::vector<CFileInfo>& sources = {});

  void EnterStorage(const CStringBase<char>& part);
  // False when the listing ended early (the storage is damaged): the list holds what was read.
  bool ReadElements(COwningVector<CElementInfo>& list);
  // Hands the current storage's elements to `visit` in the service's order, until it answers
  // false. False when the listing ended early, as above.
  bool VisitElements(const std::function<bool(const STATSTG&)>& visit);
  // Hands `visit` the elements of the storage at `path` (the current one) that the service finds
  // by name, of those whose entries it can read, until it answers false.
  void VisitByName(const CElementPath& path, const std::function<bool(const STATSTG&)>& visit);
  // Every change searches the directory for the names it creates, renames and destroys; where a
  // search could come to an entry the service cannot read, it would never end.
  void RefuseChangeToUnsearchableDirectory();

  // Each copy either completes or throws.
  void CopyElementToDirectory(const CStringBase<char>& directory, const CElementInfo& element,
                              CCopyOperation& operation);
  void CopyStreamToFile(const CStringBase<char>& directory, const CElementInfo& element,
                        CCopyOperation& operation);
  void CopyDiskItemToStorage(const CFileInfo& source, CCopyOperation& operation);
  void CopyFolderToStorage(const CFileInfo& source, const CBstr& elementName,
                           CCopyOperation& operation);
  void CopyFileToStorage(const CFileInfo& source, const CBstr& elementName,
                         CCopyOperation& operation);

  // Moves `size` bytes from `read` to `write` through copyBuffer, which must hold a chunk
  // already; each of the two throws its own failure.
  template <typename Read, typename Write>
  void CopyInChunks(uint64_t size, Read read, Write write) {
    for (uint64_t remaining = size; remaining != 0;) {
      CConsoleStop::ThrowIfStopped();
      uint32_t count = remaining < kCopyChunkSize ? static_cast<uint32_t>(remaining) : kCopyChunkSize;
      read(copyBuffer.Data(), count);
      write(copyBuffer.Data(), count);
      remaining -= count;
    }
  }

  // The element of the current listing that a panel item stands for; an item that does not come
  // from that listing is refused.
  const CElementInfo& ElementOfItem(const PluginPanelItem& item) const;
  void CheckItemsFromListing(const PluginPanelItem* items, int itemsNumber) const;
  void EnsureCopyBufferHoldsAChunk();
  // Throws before the service is asked to read or destroy an element whose sectors loop, or to
  // destroy one whose chain runs into other elements' sectors.
  enum class StreamUse { kRead, kDestroy };
  void RefuseDamagedStream(const CElementInfo& element, StreamUse use);
  void RefuseDamagedElement(const wchar_t* elementName, bool isStorage, StreamUse use);
  // The current storage, and an element of it, by their names from the root.
  CElementPath PathOfCurrentStorage();
  CElementPath PathOfElement(const wchar_t* elementName);

  CComInitGuard comGuard;
  CByteBuffer copyBuffer;
  COwningVector<CElementInfo> elements;
  CStringBase<char> currentPath;
  CStringBase<char> panelTitle;
  InfoPanelLine infoLine;
  char hostFileText[1024];
  char curDirText[1024];
  char panelTitleText[1024];
  CStringBase<char> filePath;
  CInterfaceRef<CFileLockBytes> fileBytes;
  CStorageStack storages;
  std::unique_ptr<CCompoundFileCheck> check;
};

// A new panel on the named compound file, or INVALID_HANDLE_VALUE when the file is declined.
HANDLE OpenStoragePanel(const char* name);
// The bodies of the two opening entry points.
HANDLE OpenFilePanel(const char* name);
HANDLE OpenPanelFrom(int openFrom, INT_PTR item);
CStringBase<char> BuildCurrentPath(CStorageStack& stack);
