// The free space that a change of the compound file needs on its disk, checked before anything
// is written: the service cannot undo a change the disk stopped half-way.
#include "panel/storage_panel.h"

namespace {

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

  void AddSource(const std::wstring& path, const CFileInfo& source) {
    bytes += kDirectoryEntry;
    if (!source.IsDirectory()) {
      bytes += source.size < kSmallStreamLimit ? RoundUp(source.size, kSmallBlock) : RoundUp(source.size, sectorSize);
      return;
    }
    // What lies behind a folder link is counted where it lives, if at all.
    if (source.IsReparsePoint()) return;
    CFileFinder finder(path + L"\\*");
    CFileInfo entry;
    while (finder.NextEntry(entry)) AddSource(path + L"\\" + entry.wideName, entry);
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

}  // namespace

void CStoragePanel::RefuseChangeBeyondFreeSpace(const std::vector<CFileInfo>& sources) {
  // A file opened for reading refuses the change itself, with its own reason.
  if (fileBytes.IsEmpty() || storages.IsReadOnly()) return;
  CStringBase<char> fullPath;
  int nameIndex = 0;
  uint64_t freeBytes = 0;
  // Where the system cannot say, the service's own refusal of a full disk is what stops the copy.
  if (!GetFullPath(filePath, fullPath, nameIndex) || !GetFreeDiskSpace(fullPath.Left(nameIndex), freeBytes)) return;
  CSpaceNeeded needed(SectorSize(fileBytes->File()));
  for (const CFileInfo& source : sources) needed.AddSource(source.wideName, source);
  if (needed.Bytes() > freeBytes) throw CStringBase<char>(kNoFreeSpace) + filePath;
}
