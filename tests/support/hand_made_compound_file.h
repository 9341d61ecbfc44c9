// A compound file written byte by byte, so that a test can give it the links and chains that
// the storage service never writes: entries that link to themselves, chains of sectors that
// come back to a sector they have passed. Written healthy, it opens like any other.
//
//   HandMadeCompoundFile file;
//   uint32_t folder = file.AddStorage(0, L"Folder");
//   uint32_t data = file.AddStream(folder, L"Data", std::string(5000, 'x'));
//   file.Entry(data).left = data;                  // a link the tree walk can never leave
//   std::string bytes = file.Write();
//   file.SetNextSector(bytes, file.FirstSector(data), file.FirstSector(data));
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HandMadeEntry {
  std::wstring name;
  uint8_t type;  // 1 storage, 2 stream, 5 root
  uint32_t left, right, child;
  std::string bytes;
};

class HandMadeCompoundFile {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFF;
  static constexpr uint32_t kEndOfChain = 0xFFFFFFFE;

  // 9 for 512-byte sectors, 12 for 4096-byte ones.
  explicit HandMadeCompoundFile(unsigned sectorShift = 9);

  // Entry 0 is the root. A storage's children are linked as its storage service would find
  // them, in name order; a test may change any link afterwards.
  uint32_t AddStorage(uint32_t parent, const std::wstring& name);
  uint32_t AddStream(uint32_t parent, const std::wstring& name, const std::string& bytes);
  HandMadeEntry& Entry(uint32_t id) { return entries[id]; }

  std::string Write();

  // Where Write put things. A stream below the small-stream limit has small sectors.
  uint32_t FirstSector(uint32_t entry) const { return firstSectors[entry]; }
  uint32_t LastSector(uint32_t entry) const { return lastSectors[entry]; }
  uint32_t DirectoryStart() const { return directoryStart; }
  uint32_t DirectoryEnd() const { return directoryStart + directorySectors - 1; }
  uint32_t SmallTableStart() const { return smallTableStart; }
  uint32_t FreeSector() const { return freeSector; }  // an unused sector inside the table
  uint32_t SectorSize() const { return sectorSize; }

  // Changes one step of a chain in written bytes.
  void SetNextSector(std::string& bytes, uint32_t sector, uint32_t next) const;
  void SetNextSmallSector(std::string& bytes, uint32_t sector, uint32_t next) const;
  // Adds a sector at the end of the written bytes and gives its number.
  uint32_t AppendSector(std::string& bytes, const std::string& content) const;

 private:
  uint32_t Add(uint32_t parent, const std::wstring& name, uint8_t type, const std::string& bytes);
  size_t SectorOffset(uint32_t sector) const { return (static_cast<size_t>(sector) + 1) * sectorSize; }

  unsigned sectorShift;
  uint32_t sectorSize;
  std::vector<HandMadeEntry> entries;
  std::vector<std::vector<uint32_t>> children;
  std::vector<uint32_t> firstSectors, lastSectors;
  uint32_t directoryStart = 0, directorySectors = 0, smallTableStart = 0, freeSector = 0;
};

// Elements the storage service itself never writes side by side, as another program may: in the
// storage CaseBox the streams Case and CASE; a stream and a storage both named Twin (holding the
// stream Inside); and a stream whose name begins with the byte 27, as the module's own leftovers
// once did.
void MakeTwinNamesFile(const std::string& path);
