// The free space that a change of the compound file needs on its disk, checked before anything
// is written, and then held for the change (file_lock_bytes.h), so that a disk that another
// program fills meanwhile does not stop the service half-way.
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
uint64_t SectorSize(CFileLockBytes& bytes) {
  ULARGE_INTEGER shiftOffset;
  shiftOffset.QuadPart = 30;
  unsigned char shift[2] = {};
  ULONG read = 0;
  if (bytes.ReadAt(shiftOffset, shift, sizeof(shift), &read) == S_OK && read == sizeof(shift) && shift[1] == 0 &&
      shift[0] == 9)
    return 512;
  return 4096;
}

// What the journal may take: the original pages the change overwrites, which are the tables'
// and the directory's share of the file and whatever freed sectors the service fills again; never
// more than the file.
uint64_t JournalBytes(CFileLockBytes& bytes, uint64_t growth) {
  STATSTG record;
  if (bytes.Stat(&record, STATFLAG_NONAME) != S_OK) return growth;
  uint64_t size = record.cbSize.QuadPart;
  uint64_t estimate = growth + size / 64 + 0x10000;
  return estimate < size ? estimate : size;
}

}  // namespace

uint64_t CStoragePanel::RefuseChangeBeyondFreeSpace(const std::vector<CFileInfo>& sources) {
  // A file opened for reading refuses the change itself, with its own reason.
  if (fileBytes.IsEmpty() || storages.IsReadOnly()) return 0;
  CSpaceNeeded needed(SectorSize(*fileBytes.Get()));
  for (const CFileInfo& source : sources) needed.AddSource(source.wideName, source);
  uint64_t growth = needed.Bytes();
  CStringBase<char> fullPath;
  int nameIndex = 0;
  uint64_t freeBytes = 0;
  // Where the system cannot say, the file layer's refusal of a full disk is what stops the copy.
  if (!GetFullPath(filePath, fullPath, nameIndex) || !GetFreeDiskSpace(fullPath.Left(nameIndex), freeBytes))
    return growth;
  if (growth + JournalBytes(*fileBytes.Get(), growth) > freeBytes) throw CStringBase<char>(kNoFreeSpace) + filePath;
  return growth;
}
