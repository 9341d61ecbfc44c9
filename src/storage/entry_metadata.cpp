/*
 * Walks the old directory chain and compares each sector's entries with the bytes now at the same
 * offset, copying old metadata into entries that still match. RestoreEntryMetadata takes the
 * sector size and the chain's start from the old header, and CTableBefore gives each next sector
 * from the old allocation table. Entries are matched by position, so one that has moved to another
 * slot is not followed.
 */
#include "storage/entry_metadata.h"

#include <cstring>
#include <vector>

namespace {

const uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
const uint32_t kHeaderTableSectors = 109;
const uint32_t kLastSector = 0xFFFFFFF9;
const uint32_t kEntrySize = 128;
// Within an entry: the name and its length, the type, the metadata (class id, state bits,
// creation and modification times), the first sector and the size.
const uint32_t kNameBytes = 0x42;
const uint32_t kType = 0x42;
const uint32_t kMetadata = 0x50;
// Not included: the 36 bytes from 0x50 are the class id (16), the state bits (4) and two times (8
// each).
const uint32_t kMetadataEnd = 0x74;
const uint32_t kStartAndSize = 0x74;
const uint8_t kStream = 2;

uint32_t Read32(const uint8_t* bytes) {
  uint32_t value;
  std::memcpy(&value, bytes, 4);
  return value;
}

// Storage, stream and root; an unused slot has type 0 and is never restored.
bool IsElement(uint8_t type) { return type == 1 || type == 2 || type == 5; }

// The allocation table as it stood before, read a table sector at a time.
class CTableBefore {
 public:
  // Needs the full 512-byte header, as the list ends exactly there: 0x4C + 4 * 109 = 512. `read`
  // is kept by reference and must outlive the table.
  CTableBefore(const CByteReader& read, const uint8_t* header, uint32_t sectorSize, uint64_t sectors)
      : read(read), sectorSize(sectorSize), sectors(sectors) {
    for (uint32_t i = 0; i < kHeaderTableSectors; ++i) tableSectors.push_back(Read32(header + 0x4C + 4 * i));
    extension = Read32(header + 0x44);
  }

  // With 512-byte sectors a table sector has 128 entries, so sector 300 is entry 44 of table
  // sector 2, at byte 176. The header takes the place of one sector, hence the + 1 in offsets.
  bool Next(uint32_t sector, uint32_t& next) {
    uint32_t perSector = sectorSize / 4;
    uint32_t index = sector / perSector;
    if (!TableSector(index)) return false;
    uint8_t entry[4];
    if (tableSectors[index] > kLastSector ||
        !read((static_cast<uint64_t>(tableSectors[index]) + 1) * sectorSize + (sector % perSector) * 4, entry, 4))
      return false;
    next = Read32(entry);
    return true;
  }

 private:
  // Reads the extension list as far as the table sector `index`; bounded by the file's sectors.
  bool TableSector(uint32_t index) {
    std::vector<uint8_t> buffer(sectorSize);
    while (index >= tableSectors.size()) {
      if (extension > kLastSector || ++extensionsRead > sectors) return false;
      if (!read((static_cast<uint64_t>(extension) + 1) * sectorSize, buffer.data(), sectorSize)) return false;
      // The last slot links to the next extension sector, so 512 bytes hold 127 table sectors and
      // one link.
      for (uint32_t i = 0; i + 1 < sectorSize / 4; ++i) tableSectors.push_back(Read32(&buffer[4 * i]));
      extension = Read32(&buffer[sectorSize - 4]);
    }
    return true;
  }

  const CByteReader& read;
  uint32_t sectorSize;
  uint64_t sectors;
  std::vector<uint32_t> tableSectors;
  uint32_t extension;
  uint64_t extensionsRead = 0;
};

}  // namespace

bool RestoreEntryMetadata(const CByteReader& before, const CByteReader& now, const CByteWriter& write,
                          uint64_t sizeBefore) {
  uint8_t header[512];
  if (sizeBefore < sizeof(header)) return true;
  if (!before(0, header, sizeof(header))) return false;
  uint32_t shift = header[0x1E] | (header[0x1F] << 8);
  if (std::memcmp(header, kSignature, sizeof(kSignature)) != 0 || (shift != 9 && shift != 12)) return true;
  uint32_t sectorSize = 1u << shift;
  uint64_t sectors = sizeBefore / sectorSize;
  CTableBefore table(before, header, sectorSize, sectors);
  std::vector<uint8_t> old(sectorSize), current(sectorSize);
  uint32_t sector = Read32(header + 0x30);
  // The count of steps ends a chain that loops back on itself.
  for (uint64_t walked = 0; sector <= kLastSector && walked < sectors; ++walked) {
    uint64_t offset = (static_cast<uint64_t>(sector) + 1) * sectorSize;
    if (offset + sectorSize > sizeBefore) break;
    if (!before(offset, old.data(), sectorSize) || !now(offset, current.data(), sectorSize)) return false;
    bool restored = false;
    for (uint32_t at = 0; at < sectorSize; at += kEntrySize) {
      const uint8_t* was = &old[at];
      uint8_t* is = &current[at];
      // First sector and size are compared for streams only: the root's describe the container of
      // small streams and change as those come and go.
      bool same = IsElement(was[kType]) && was[kType] == is[kType] && std::memcmp(was, is, kNameBytes) == 0 &&
                  (was[kType] != kStream || std::memcmp(was + kStartAndSize, is + kStartAndSize, 12) == 0);
      if (same && std::memcmp(was + kMetadata, is + kMetadata, kMetadataEnd - kMetadata) != 0) {
        std::memcpy(is + kMetadata, was + kMetadata, kMetadataEnd - kMetadata);
        restored = true;
      }
    }
    // The buffer holds the present sector with only metadata replaced, so new tree links and
    // neighbouring entries survive the write.
    if (restored && !write(offset, current.data(), sectorSize)) return false;
    if (!table.Next(sector, sector)) break;
  }
  return true;
}
