// The directory of a compound file read straight from its bytes, for what the storage service
// does not keep when it writes a file: each entry's state bits and times (the Windows layer's
// service writes zeros for them, whatever it is told). Every walk is bounded by the file's size,
// so a damaged file ends the reading instead of looping.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class CompoundDirectory {
 public:
  // The class id, state bits, creation and modification times of an entry, as they stand in it.
  static const uint32_t kMetadataOffset = 0x50;
  static const uint32_t kMetadataSize = 36;
  using Metadata = std::vector<uint8_t>;
  using Path = std::vector<std::wstring>;  // names from the root down; the root's is empty

  // Reads `count` bytes at `offset`; false when the file holds fewer.
  using ReadAt = std::function<bool(uint64_t offset, void* buffer, uint32_t count)>;

  // False when the header or the directory cannot be read.
  bool Read(const ReadAt& read, uint64_t fileSize);

  uint16_t MajorVersion() const { return majorVersion; }
  uint32_t SectorSize() const { return sectorSize; }
  // Every entry reached from the root, by path, with its metadata and where it lies in the file.
  struct Entry {
    Metadata metadata;
    uint64_t offset;
  };
  const std::map<Path, Entry>& Entries() const { return entries; }

 private:
  bool NextSector(const ReadAt& read, uint32_t sector, uint32_t& next);
  bool TableSector(const ReadAt& read, uint32_t index, uint32_t& sector);

  uint16_t majorVersion = 0;
  uint32_t sectorSize = 0;
  uint64_t sectorCount = 0;
  std::vector<uint8_t> header;
  std::map<uint32_t, std::vector<uint32_t>> tableSectors;
  std::map<Path, Entry> entries;
};

// Writes into `file`, open for writing and read as `written`, the metadata that `source` holds
// for each entry of the same path, where the two differ, and flushes the file. False when a write
// or the flush fails.
bool RestoreMetadata(const CompoundDirectory& source, const CompoundDirectory& written, HANDLE file);
