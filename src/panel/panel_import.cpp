// Import: files become streams and folders become storages of the current storage.
#include <vector>

#include "common/text_conversion.h"
#include "names/element_names.h"
#include "panel/copy_operation.h"
#include "panel/storage_panel.h"
#include "storage/element_order.h"
#include "storage/temporary_elements.h"
#include "storage/whole_stream.h"

namespace {

const char kEmptyElementName[] = "The name gives no element name: ";
const char kTemporaryElementName[] = "The name is one the module keeps for unfinished writes: ";
const char kSameElementName[] = "Another source of this copy gives the same element name as ";
const char kFileOverStorage[] = "A file can not replace the storage ";
const char kFolderOverStream[] = "A folder can not replace the stream ";
CFileInfo SourceOfItem(const PluginPanelItem& item) {
  const FarFindData& data = item.FindData;
  CFileInfo source;
  source.attributes = data.dwFileAttributes;
  source.creationTime = data.ftCreationTime;
  source.lastAccessTime = data.ftLastAccessTime;
  source.lastWriteTime = data.ftLastWriteTime;
  source.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  source.name = TextOfField(data.cFileName, sizeof(data.cFileName));
  return source;
}

// The sources in the order in which creating their elements leaves the storage's tree balanced
// (see element_order.h): the copy's order is the tree's, not the folder's or the selection's. A
// name that gives no element name fails here, before any of the sources is written.
std::vector<CFileInfo> InCreationOrder(const std::vector<CFileInfo>& sources) {
  return InBalancedCreationOrder(sources, [](const CFileInfo& source) {
    CBstr name(PanelNameToElementName(source.name));
    return std::wstring(name.Get(), SysStringLen(name.Get()));
  });
}

}  // namespace

int CStoragePanel::PutFiles(PluginPanelItem* items, int itemsNumber, int move, int opMode) {
  if (items == nullptr) itemsNumber = 0;
  RefuseChangeToUnsearchableDirectory();
  std::vector<CFileInfo> sources;
  for (int i = 0; i < itemsNumber; ++i) sources.push_back(SourceOfItem(items[i]));
  RefuseChangeBeyondFreeSpace(sources);
  CCopyOperation operation;
  {
    CWriteOperation writing(*this);
    for (const CFileInfo& source : InCreationOrder(sources)) CopyDiskItemToStorage(source, operation);
    // The copies are on the disk before any source is deleted.
    writing.Finish();
  }
  if (!move) return 1;
  // Only files, and only those whose bytes are in the file: folders stay, as do links and
  // whatever lies behind a folder link.
  return operation.copiedSources.DeleteAll() ? 1 : 0;
}

void CStoragePanel::CopyDiskItemToStorage(const CFileInfo& source, CCopyOperation& operation) {
  CBstr elementName(PanelNameToElementName(source.name));
  // A stream with an empty name would be listed by nothing and could never be deleted.
  if (SysStringLen(elementName.Get()) == 0) throw CStringBase<char>(kEmptyElementName) + source.name;
  // Such an element would be hidden from every listing and removed at the next opening.
  if (IsTemporaryName(elementName.Get(), SysStringLen(elementName.Get())))
    throw CStringBase<char>(kTemporaryElementName) + source.name;
  if (!operation.namesWritten.Add(CStringBase<wchar_t>(elementName)))
    throw CStringBase<char>(kSameElementName) + source.name;
  if (source.IsDirectory())
    CopyFolderToStorage(source, elementName, operation);
  else
    CopyFileToStorage(source, elementName, operation);
}

void CStoragePanel::CopyFolderToStorage(const CFileInfo& source, const CBstr& elementName,
                                        CCopyOperation& operation) {
  // Replacing is for streams: the stream would be lost, and a move would delete the folder's files.
  if (storages.HoldsStream(elementName)) throw CStringBase<char>(kFolderOverStream) + source.name;
  CStringBase<char> savedDirectory;
  if (!GetCurrentDir(savedDirectory)) throw "Can not read the current directory";
  CCurrentDirectoryGuard directoryGuard(savedDirectory);
  // Going on in the directory that is current now would copy its entries again, without end.
  if (!SetCurrentDirectoryA(source.name))
    throw CStringBase<char>("Can not enter the folder ") + source.name;
  CStorageDepthGuard depthGuard(storages);
  storages.OpenOrCreateChild(elementName);
  CNamesWritten::CPlaceGuard place(operation.namesWritten, CStringBase<wchar_t>(elementName));
  CCopiedSources::CFolderScope folderScope(operation.copiedSources, source, elementName);
  // The whole folder is read first, so that its entries can be created in the order that keeps
  // the storage's tree balanced.
  std::vector<CFileInfo> entries;
  {
    CFileFinder finder(CStringBase<char>("*"));
    CFileInfo entry;
    while (finder.NextEntry(entry)) entries.push_back(entry);
  }
  for (const CFileInfo& entry : InCreationOrder(entries)) CopyDiskItemToStorage(entry, operation);
}

void CStoragePanel::CopyFileToStorage(const CFileInfo& source, const CBstr& elementName,
                                      CCopyOperation& operation) {
  if ((source.size >> 32) != 0) throw "File size must be less than 4GB";
  // Replacing is for streams: the service would destroy the storage and all it holds.
  if (storages.HoldsStorage(elementName)) throw CStringBase<char>(kFileOverStorage) + source.name;
  CInputFile file;
  if (!file.Open(source.name)) throw "Open Error";
  uint64_t size = 0;
  if (!file.GetSize(size)) throw "Can not get the size of the file";
  // Replacing an element destroys it, and destroying a looping stream walks the loop.
  RefuseDamagedElement(elementName.Get(), false, StreamUse::kDestroy);
  CWholeStream stream(storages, elementName);
  EnsureCopyBufferHoldsAChunk();
  CopyInChunks(
      size,
      [&](unsigned char* chunk, uint32_t count) {
        DWORD bytesRead = 0;
        if (!file.Read(chunk, count, bytesRead) || bytesRead != count) throw "Read from file error";
      },
      [&](const unsigned char* chunk, uint32_t count) {
        ULONG bytesWritten = 0;
        if (stream->Write(chunk, count, &bytesWritten) != S_OK) throw "Can not write to the stream";
        if (bytesWritten != count) throw "Can not write specified number of bytes to the stream ";
      });
  stream.Commit();
  operation.copiedSources.Add(source, elementName);
}
