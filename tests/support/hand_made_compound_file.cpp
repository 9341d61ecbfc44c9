/*
 * Lays out a compound file as a byte string from a tree of storages and streams. The adding
 * methods append entries and keep each parent's children linked in sorted order; Write then gives
 * out sectors, fills in the header, tables and directory, and remembers where it put them. The
 * patching methods work on the bytes Write returned, and SetNextSmallSector also relies on the
 * table position remembered from the latest Write.
 */
#include "hand_made_compound_file.h"

#include "temporary_directory.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <stdexcept>

namespace {

const uint32_t kFree = 0xFFFFFFFF;
const uint32_t kTableSector = 0xFFFFFFFD;
const uint32_t kSmallLimit = 4096;
const uint32_t kSmallSector = 64;
const uint32_t kHeaderTableSectors = 109;

void Put16(std::string& bytes, size_t at, uint16_t value) { std::memcpy(&bytes[at], &value, 2); }
void Put32(std::string& bytes, size_t at, uint32_t value) { std::memcpy(&bytes[at], &value, 4); }

// Rounds up: 65 bytes in sectors of 64 give 2, and 0 bytes give 0.
uint32_t Sectors(size_t bytes, uint32_t size) { return static_cast<uint32_t>((bytes + size - 1) / size); }

// The order in which the storage service keeps siblings: shorter names first, then by letters
// without case.
bool NameBefore(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  for (size_t i = 0; i < a.size(); ++i) {
    wchar_t x = std::towupper(a[i]), y = std::towupper(b[i]);
    if (x != y) return x < y;
  }
  return false;
}

}  // namespace

HandMadeCompoundFile::HandMadeCompoundFile(unsigned sectorShift)
    : sectorShift(sectorShift), sectorSize(1u << sectorShift) {
  // The root is entry 0, so ids from Add start at 1 and 0 is the parent for top-level entries.
  entries.push_back({L"Root Entry", 5, kNone, kNone, kNone, ""});
  children.emplace_back();
}

uint32_t HandMadeCompoundFile::AddStorage(uint32_t parent, const std::wstring& name) {
  return Add(parent, name, 1, "");
}

uint32_t HandMadeCompoundFile::AddStream(uint32_t parent, const std::wstring& name, const std::string& bytes) {
  return Add(parent, name, 2, bytes);
}

uint32_t HandMadeCompoundFile::Add(uint32_t parent, const std::wstring& name, uint8_t type, const std::string& bytes) {
  uint32_t id = static_cast<uint32_t>(entries.size());
  entries.push_back({name, type, kNone, kNone, kNone, bytes});
  children.emplace_back();
  // Taken only after emplace_back, which may move the inner vectors and would leave an earlier
  // reference dangling.
  std::vector<uint32_t>& siblings = children[parent];
  siblings.push_back(id);
  std::sort(siblings.begin(), siblings.end(),
            [&](uint32_t a, uint32_t b) { return NameBefore(entries[a].name, entries[b].name); });
  // A tree with right links only: each sibling is the next one's parent in the tree.
  entries[parent].child = siblings.front();
  // Each link is rewritten because the new entry can land anywhere: adding "Ab" to "B" and "Abc"
  // gives B, Ab, Abc.
  for (size_t i = 0; i < siblings.size(); ++i)
    entries[siblings[i]].right = i + 1 < siblings.size() ? siblings[i + 1] : kNone;
  return id;
}

std::string HandMadeCompoundFile::Write() {
  // Small streams first: their small sectors, the small-stream table and its container.
  std::vector<uint32_t> smallTable;
  firstSectors.assign(entries.size(), kEndOfChain);
  lastSectors.assign(entries.size(), kEndOfChain);
  std::string container;
  for (uint32_t id = 1; id < entries.size(); ++id) {
    const std::string& data = entries[id].bytes;
    // Empty streams get no sector and keep kEndOfChain; those of 4096 bytes or more go to ordinary
    // sectors further down.
    if (entries[id].type != 2 || data.empty() || data.size() >= kSmallLimit) continue;
    uint32_t first = static_cast<uint32_t>(smallTable.size()), count = Sectors(data.size(), kSmallSector);
    for (uint32_t i = 0; i < count; ++i) smallTable.push_back(i + 1 < count ? first + i + 1 : kEndOfChain);
    firstSectors[id] = first;
    lastSectors[id] = first + count - 1;
    container += data;
    // Pads to a whole small sector, so the next stream starts where its table index says: 100
    // bytes take 2 small sectors, 128 bytes.
    container.resize(smallTable.size() * kSmallSector, '\0');
  }
  const uint32_t entriesPerSector = sectorSize / 128;
  directorySectors = Sectors(entries.size(), entriesPerSector);
  uint32_t smallTableSectors = Sectors(smallTable.size() * 4, sectorSize);
  uint32_t containerSectors = Sectors(container.size(), sectorSize);
  uint32_t streamSectors = 0;
  for (const HandMadeEntry& entry : entries)
    if (entry.type == 2 && entry.bytes.size() >= kSmallLimit) streamSectors += Sectors(entry.bytes.size(), sectorSize);
  uint32_t others = directorySectors + smallTableSectors + containerSectors + streamSectors + 1;
  // The table must also describe its own sectors, so its size depends on itself. With 512-byte
  // sectors, 128 entries each, 127 other sectors fit one table sector, while 128 others need two.
  uint32_t tableSectors = 1;
  while (tableSectors * (sectorSize / 4) < tableSectors + others) ++tableSectors;
  if (tableSectors > kHeaderTableSectors) throw std::runtime_error("hand-made compound file too large");

  // Sectors in file order: the table, the directory, the small-stream table, its container,
  // the large streams, one free sector.
  std::vector<uint32_t> table(tableSectors * (sectorSize / 4), kFree);
  uint32_t next = 0;
  // Takes the next `count` sectors in a row and links them: with next at 3 and a count of 2, entry
  // 3 holds 4, entry 4 ends the chain, and 3 is returned. A count of 0 takes nothing.
  auto chain = [&](uint32_t count) {
    uint32_t first = next;
    for (uint32_t i = 0; i < count; ++i, ++next) table[next] = i + 1 < count ? next + 1 : kEndOfChain;
    return count == 0 ? kEndOfChain : first;
  };
  for (uint32_t i = 0; i < tableSectors; ++i) table[next++] = kTableSector;
  directoryStart = chain(directorySectors);
  smallTableStart = chain(smallTableSectors);
  uint32_t containerStart = chain(containerSectors);
  for (uint32_t id = 1; id < entries.size(); ++id) {
    const std::string& data = entries[id].bytes;
    if (entries[id].type != 2 || data.size() < kSmallLimit) continue;
    firstSectors[id] = chain(Sectors(data.size(), sectorSize));
    lastSectors[id] = next - 1;
  }
  // Takes a sector number without setting its table entry, which stays kFree although the file
  // holds the sector's bytes.
  freeSector = next++;

  std::string bytes(SectorOffset(next), '\0');
  std::memcpy(&bytes[0], "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  Put16(bytes, 24, 0x3E);
  Put16(bytes, 26, sectorShift == 12 ? 4 : 3);
  Put16(bytes, 28, 0xFFFE);
  Put16(bytes, 30, static_cast<uint16_t>(sectorShift));
  Put16(bytes, 32, 6);
  // The format has version 3 files, those with 512-byte sectors, keep 0 here; only version 4
  // states the directory's length.
  Put32(bytes, 40, sectorShift == 12 ? directorySectors : 0);
  Put32(bytes, 44, tableSectors);
  Put32(bytes, 48, directoryStart);
  Put32(bytes, 56, kSmallLimit);
  Put32(bytes, 60, smallTableStart);
  Put32(bytes, 64, smallTableSectors);
  // The header's own slots list every table sector, so there is no chain of further lists.
  Put32(bytes, 68, kEndOfChain);
  for (uint32_t i = 0; i < kHeaderTableSectors; ++i) Put32(bytes, 76 + 4 * i, i < tableSectors ? i : kFree);
  for (size_t i = 0; i < table.size(); ++i) Put32(bytes, SectorOffset(0) + 4 * i, table[i]);

  // The root entry describes the container of the small sectors, so its start and size must be set
  // before the loop writes the entries.
  entries[0].bytes = container;
  firstSectors[0] = containerStart;
  for (uint32_t id = 0; id < directorySectors * entriesPerSector; ++id) {
    size_t at = SectorOffset(directoryStart) + 128 * static_cast<size_t>(id);
    // Fills the last directory sector with unused entries. Their links need kNone, since a 0 would
    // point to the root.
    if (id >= entries.size()) {
      Put32(bytes, at + 68, kNone);
      Put32(bytes, at + 72, kNone);
      Put32(bytes, at + 76, kNone);
      continue;
    }
    const HandMadeEntry& entry = entries[id];
    // The name field holds 31 characters and a terminator; longer names are cut. The stored length
    // is in bytes and includes the terminator, so "Twin" gives 10.
    size_t length = std::min<size_t>(entry.name.size(), 31);
    std::memcpy(&bytes[at], entry.name.data(), length * 2);
    Put16(bytes, at + 64, static_cast<uint16_t>((length + 1) * 2));
    bytes[at + 66] = static_cast<char>(entry.type);
    bytes[at + 67] = 1;  // black
    Put32(bytes, at + 68, entry.left);
    Put32(bytes, at + 72, entry.right);
    Put32(bytes, at + 76, entry.child);
    // For a small stream this is a small-sector number; readers tell the two kinds apart by the
    // size that follows.
    Put32(bytes, at + 116, firstSectors[id]);
    Put32(bytes, at + 120, static_cast<uint32_t>(entry.bytes.size()));
    if (entry.type == 2 && entry.bytes.size() >= kSmallLimit)
      std::memcpy(&bytes[SectorOffset(firstSectors[id])], entry.bytes.data(), entry.bytes.size());
  }
  for (size_t i = 0; i < smallTable.size(); ++i) Put32(bytes, SectorOffset(smallTableStart) + 4 * i, smallTable[i]);
  if (!container.empty()) std::memcpy(&bytes[SectorOffset(containerStart)], container.data(), container.size());
  return bytes;
}

void HandMadeCompoundFile::SetNextSector(std::string& bytes, uint32_t sector, uint32_t next) const {
  Put32(bytes, SectorOffset(0) + 4 * static_cast<size_t>(sector), next);
}

void HandMadeCompoundFile::SetNextSmallSector(std::string& bytes, uint32_t sector, uint32_t next) const {
  Put32(bytes, SectorOffset(smallTableStart) + 4 * static_cast<size_t>(sector), next);
}

uint32_t HandMadeCompoundFile::AppendSector(std::string& bytes, const std::string& content) const {
  // The header fills the space of one sector ahead of sector 0, hence the 1 taken off: 5120 bytes
  // in 512-byte sectors give 9 as the new number. The table is left alone, so linking the sector
  // into a chain is up to the caller.
  uint32_t sector = static_cast<uint32_t>(bytes.size() / sectorSize - 1);
  std::string padded = content;
  padded.resize(sectorSize, '\0');
  bytes += padded;
  return sector;
}

void MakeTwinNamesFile(const std::string& path) {
  HandMadeCompoundFile file;
  uint32_t box = file.AddStorage(0, L"CaseBox");
  file.AddStream(box, L"Case", "lower case");
  file.AddStream(box, L"CASE", "UPPER CASE");
  file.AddStream(0, L"Twin", "the stream twin");
  uint32_t twin = file.AddStorage(0, L"Twin");
  // Above the 4096-byte limit, so this stream gets ordinary sectors, while the others here are
  // small.
  file.AddStream(twin, L"Inside", std::string(5000, 'i'));
  file.AddStream(0, L"\x1BLeftover", "not the module's");
  WriteFileBytes(path, file.Write());
}
