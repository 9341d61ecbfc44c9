/*
 * Loads a compound file's directory by following its sector chain through the allocation table,
 * then walks the tree of entries from the root and records each one's metadata and file offset
 * under its path. The header and sector size must be read first, since the chain lookups depend on
 * them. Table sectors are cached as the chain needs them; neither they nor the entries are
 * cleared, so an object serves one file. Two such directories, matched by path, then let metadata
 * be patched in place.
 */
#include "compound_directory.h"

#include <cstring>
#include <set>

namespace {

const uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
const uint32_t kHeaderSize = 512;
const uint32_t kEntrySize = 128;
const uint32_t kHeaderTableEntries = 109;
// Sector numbers from here on are marks, not sectors.
const uint32_t kFirstMark = 0xFFFFFFFA;

// The top byte is widened before its shift, since as an int a value from 0x80 up would run into
// the sign bit.
uint32_t Read32(const uint8_t* bytes) {
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}
uint16_t Read16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

}  // namespace

bool CompoundDirectory::TableSector(const ReadAt& read, uint32_t index, uint32_t& sector) {
  if (index < kHeaderTableEntries) {
    sector = Read32(&header[0x4C + 4 * index]);
    return sector < kFirstMark;
  }
  // The extension list: each of its sectors holds table sectors and, last, the next of its own.
  uint32_t perSector = sectorSize / 4 - 1;
  uint32_t extension = Read32(&header[0x44]);
  // With 512-byte sectors perSector is 127: indexes 109 to 235 lie in the first extension sector,
  // and 236 gives step 1, slot 0.
  uint32_t steps = (index - kHeaderTableEntries) / perSector;
  if (steps >= Read32(&header[0x48])) return false;
  std::vector<uint8_t> bytes(sectorSize);
  for (uint32_t step = 0;; ++step) {
    if (extension >= kFirstMark || extension >= sectorCount) return false;
    if (!read((static_cast<uint64_t>(extension) + 1) * sectorSize, bytes.data(), sectorSize)) return false;
    if (step == steps) break;
    extension = Read32(&bytes[perSector * 4]);
  }
  sector = Read32(&bytes[((index - kHeaderTableEntries) % perSector) * 4]);
  return sector < kFirstMark;
}

bool CompoundDirectory::NextSector(const ReadAt& read, uint32_t sector, uint32_t& next) {
  uint32_t perSector = sectorSize / 4;
  // With 512-byte sectors, sector 300 has its successor in table sector 2, slot 44.
  uint32_t index = sector / perSector;
  auto cached = tableSectors.find(index);
  if (cached == tableSectors.end()) {
    uint32_t tableSector = 0;
    if (!TableSector(read, index, tableSector) || tableSector >= sectorCount) return false;
    std::vector<uint8_t> bytes(sectorSize);
    if (!read((static_cast<uint64_t>(tableSector) + 1) * sectorSize, bytes.data(), sectorSize)) return false;
    std::vector<uint32_t> values(perSector);
    for (uint32_t i = 0; i < perSector; ++i) values[i] = Read32(&bytes[4 * i]);
    cached = tableSectors.emplace(index, std::move(values)).first;
  }
  next = cached->second[sector % perSector];
  return true;
}

bool CompoundDirectory::Read(const ReadAt& read, uint64_t fileSize) {
  header.assign(kHeaderSize, 0);
  if (!read(0, header.data(), kHeaderSize) || std::memcmp(header.data(), kSignature, 8) != 0) return false;
  majorVersion = Read16(&header[0x1A]);
  uint16_t shift = Read16(&header[0x1E]);
  if (shift != 9 && shift != 12) return false;
  sectorSize = 1u << shift;
  // Sector n starts at (n + 1) * sectorSize because the header takes the first place. The count
  // includes that place, so the highest number it lets through is refused by the read itself.
  sectorCount = fileSize / sectorSize;

  // The directory's sectors, in chain order; a chain longer than the file has sectors loops.
  std::vector<uint8_t> directory;
  std::vector<uint64_t> sectorOffsets;
  for (uint32_t sector = Read32(&header[0x30]); sector < kFirstMark;) {
    if (sector >= sectorCount || sectorOffsets.size() > sectorCount) return false;
    uint64_t offset = (static_cast<uint64_t>(sector) + 1) * sectorSize;
    directory.resize(directory.size() + sectorSize);
    if (!read(offset, &directory[directory.size() - sectorSize], sectorSize)) return false;
    sectorOffsets.push_back(offset);
    // The current sector goes in by value, so the same variable can receive the next one.
    if (!NextSector(read, sector, sector)) return false;
  }
  uint32_t count = static_cast<uint32_t>(directory.size() / kEntrySize);
  if (count == 0) return false;
  // Directory sectors may be scattered in the file: with 512-byte sectors, entry 5 is 128 bytes
  // into the chain's second sector.
  auto entryOffset = [&](uint32_t id) {
    return sectorOffsets[id * kEntrySize / sectorSize] + (id * kEntrySize) % sectorSize;
  };
  // The stored length is in bytes and counts the closing zero, so 10 gives four characters; the
  // limit of 64 keeps a damaged length inside the name field.
  auto entryName = [&](uint32_t id) {
    const uint8_t* entry = &directory[id * kEntrySize];
    uint16_t length = Read16(entry + 0x40);
    std::wstring name;
    for (uint32_t i = 0; i + 2 < length && i < 64; i += 2) name += static_cast<wchar_t>(Read16(entry + i));
    return name;
  };
  auto add = [&](uint32_t id, const Path& path) {
    const uint8_t* entry = &directory[id * kEntrySize];
    entries[path] = Entry{Metadata(entry + kMetadataOffset, entry + kMetadataOffset + kMetadataSize), entryOffset(id)};
  };

  // The root, then each storage's tree of children; an entry is taken once.
  add(0, Path());
  std::set<uint32_t> seen{0};
  struct Visit {
    uint32_t id;
    Path parent;
  };
  // An explicit stack, so a deep or degenerate tree cannot exhaust the call stack.
  std::vector<Visit> pending{{Read32(&directory[0x4C]), Path()}};
  while (!pending.empty()) {
    Visit visit = pending.back();
    pending.pop_back();
    // The range test also drops the mark for "no entry", and `seen` ends loops among damaged
    // links.
    if (visit.id >= count || !seen.insert(visit.id).second) continue;
    const uint8_t* entry = &directory[visit.id * kEntrySize];
    Path path = visit.parent;
    path.push_back(entryName(visit.id));
    add(visit.id, path);
    // Siblings share the parent's path; only a storage's child is placed below the entry itself.
    pending.push_back({Read32(entry + 0x44), visit.parent});
    pending.push_back({Read32(entry + 0x48), visit.parent});
    if (entry[0x42] == 1) pending.push_back({Read32(entry + 0x4C), path});
  }
  return true;
}

// Entries missing from `source` are left alone. Each write replaces bytes of equal length, so the
// layout stays as it was; after a failure, earlier entries may already be changed.
bool RestoreMetadata(const CompoundDirectory& source, const CompoundDirectory& written, HANDLE file) {
  for (const auto& entry : written.Entries()) {
    auto original = source.Entries().find(entry.first);
    if (original == source.Entries().end() || original->second.metadata == entry.second.metadata) continue;
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(entry.second.offset + CompoundDirectory::kMetadataOffset);
    DWORD count = 0;
    if (!SetFilePointerEx(file, position, nullptr, FILE_BEGIN) ||
        !WriteFile(file, original->second.metadata.data(), CompoundDirectory::kMetadataSize, &count, nullptr) ||
        count != CompoundDirectory::kMetadataSize)
      return false;
  }
  return FlushFileBuffers(file) != 0;
}
