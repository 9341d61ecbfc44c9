// Import: files become streams and folders become storages of the current storage.
#include "common/text_conversion.h"
#include "names/element_names.h"
#include "panel/copy_operation.h"
#include "panel/storage_panel.h"
#include "storage/temporary_elements.h"
#include "storage/whole_stream.h"

namespace {

const char kEmptyElementName[] = "The name gives no element name: ";
const char kTemporaryElementName[] = "The name is one the module keeps for unfinished writes: ";
const char kSameElementName[] = "Another source of this copy gives the same element name as ";
const char kFileOverStorage[] = "A file can not replace the storage ";
const char kFolderOverStream[] = "A folder can not replace the stream ";
const char kNoFreeSpace[] = "There is not enough free space on the disk for this change to ";

// Streams below this size live in the small-stream container, in blocks of 64 bytes.
const uint64_t kSmallStreamLimit = 4096;
const uint64_t kSmallBlock = 64;
const uint64_t kDirectoryEntry = 128;
// Room for the sectors that a change may open but not fill: the small-stream container's last
// sector, the directory's, a table's. Even deleting may take some: a large stream is made small
// before its entry goes.
const uint64_t kSlackSectors = 8;

uint64_t RoundUp(uint64_t value, uint64_t unit) { return (value + unit - 1) / unit * unit; }

// What copying sources in may take of the compound file's disk, counted generously: each stream
// in whole blocks or sectors, an entry for each element, and the allocation tables for it all.
class CSpaceNeeded {
 public:
  explicit CSpaceNeeded(uint64_t sectorSize) : sectorSize(sectorSize) {}

  void AddSource(const CStringBase<char>& path, const CFileInfo& source) {
    bytes += kDirectoryEntry;
    if (!source.IsDirectory()) {
      bytes += source.size < kSmallStreamLimit ? RoundUp(source.size, kSmallBlock) : RoundUp(source.size, sectorSize);
      return;
    }
    // What lies behind a folder link is counted where it lives, if at all.
    if (source.IsReparsePoint()) return;
    CFileFinder finder(path + "\\*");
    CFileInfo entry;
    while (finder.NextEntry(entry)) AddSource(path + "\\" + entry.name, entry);
  }

  uint64_t Bytes() const {
    uint64_t sectors = RoundUp(bytes, sectorSize) / sectorSize;
    uint64_t entriesPerSector = sectorSize / 4;
    // One table entry for each sector, the tables' own sectors included, and the extension list
    // that names the table sectors.
    uint64_t tableSectors = 2 * RoundUp(sectors, entriesPerSector) / entriesPerSector;
    uint64_t extensionSectors = RoundUp(tableSectors, entriesPerSector - 1) / (entriesPerSector - 1);
    return (sectors + tableSectors + extensionSectors + kSlackSectors) * sectorSize;
  }

 private:
  uint64_t sectorSize;
  uint64_t bytes = 0;
};

// The sector size that the file's header gives; the larger one where it cannot be read.
uint64_t SectorSize(CRandomAccessFile& file) {
  const uint64_t kSectorShiftOffset = 30;
  unsigned char shift[2] = {};
  DWORD read = 0;
  if (file.ReadAt(kSectorShiftOffset, shift, sizeof(shift), read) && read == sizeof(shift) && shift[1] == 0 &&
      shift[0] == 9)
    return 512;
  return 4096;
}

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

}  // namespace

int CStoragePanel::PutFiles(PluginPanelItem* items, int itemsNumber, int move, int opMode) {
  if (items == nullptr) itemsNumber = 0;
  RefuseChangeBeyondFreeSpace(items, itemsNumber);
  CCopyOperation operation;
  {
    CWriteOperation writing(*this);
    for (int i = 0; i < itemsNumber; ++i) CopyDiskItemToStorage(SourceOfItem(items[i]), operation);
    // The copies are on the disk before any source is deleted.
    writing.Finish();
  }
  if (!move) return 1;
  // Only files, and only those whose bytes are in the file: folders stay, as do links and
  // whatever lies behind a folder link.
  return operation.copiedSources.DeleteAll() ? 1 : 0;
}

void CStoragePanel::RefuseChangeBeyondFreeSpace(const PluginPanelItem* sources, int sourcesNumber) {
  // A file opened for reading refuses the change itself, with its own reason.
  if (fileBytes.IsEmpty() || storages.IsReadOnly()) return;
  int nameStart = 0;
  for (int i = 0; i < filePath.Length(); i += MultiByteCharLength(filePath.Text() + i))
    if (IsPathSeparator(filePath.Text()[i])) nameStart = i + 1;
  uint64_t freeBytes = 0;
  // Where the system cannot say, the service's own refusal of a full disk is what stops the copy.
  if (!GetFreeDiskSpace(filePath.Left(nameStart), freeBytes)) return;
  CSpaceNeeded needed(SectorSize(fileBytes->File()));
  for (int i = 0; i < sourcesNumber; ++i) {
    CFileInfo source = SourceOfItem(sources[i]);
    needed.AddSource(source.name, source);
  }
  if (needed.Bytes() > freeBytes) throw CStringBase<char>(kNoFreeSpace) + filePath;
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
  CFileFinder finder(CStringBase<char>("*"));
  CFileInfo entry;
  while (finder.NextEntry(entry)) CopyDiskItemToStorage(entry, operation);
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
