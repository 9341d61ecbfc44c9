// The loop check of a compound file, read straight from its bytes. Every walk is bounded: a chain
// marks each sector it passes, so it ends at the latest when it comes back to one; the tree walk
// marks each entry it reaches. A sector or an entry that lies outside the file, or a part of the
// file that cannot be read, ends a walk quietly: the service fails cleanly on those.
#include "storage/compound_file_check.h"
#include "storage/temporary_elements.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace {

const char kSignature[8] = {'\xD0', '\xCF', '\x11', '\xE0', '\xA1', '\xB1', '\x1A', '\xE1'};
const uint32_t kHeaderSize = 512;
// The start of the file is read in one call: a small file's tables and directory all lie there.
const uint32_t kStartBytes = 0x10000;
const uint32_t kHeaderTableSectors = 109;
const uint32_t kEntrySize = 128;
// Chain values from here up mark an end, a free sector or a table's own sector, never a sector.
const uint32_t kFirstMark = 0xFFFFFFFA;
const uint32_t kEndOfChain = 0xFFFFFFFE;
const uint32_t kNoEntry = 0xFFFFFFFF;
const uint32_t kNoLoop = 0xFFFFFFFF;
const uint8_t kStorageType = 1;
const uint8_t kStreamType = 2;

uint32_t Read32(const uint8_t* bytes) {
  uint32_t value;
  std::memcpy(&value, bytes, 4);
  return value;
}

uint16_t Read16(const uint8_t* bytes) {
  uint16_t value;
  std::memcpy(&value, bytes, 2);
  return value;
}

CStringBase<char> DamageText(const char* what, uint32_t number) {
  return CStringBase<char>("The file is damaged: ") + what + NumberToText(number);
}

// One allocation table (the big one or the small-stream one) and the marks of the chains walked
// through it.
class CChainTable {
 public:
  explicit CChainTable(size_t sectors) : next(sectors, kEndOfChain), marks(sectors, 0) {}
  size_t Size() const { return next.size(); }
  void Set(size_t sector, uint32_t value) { next[sector] = value; }

  // Walks the chain from `start`; gives the first sector it comes back to, or kNoLoop. The
  // sectors passed are added to `sectors` when it is given.
  uint32_t Walk(uint32_t start, std::vector<uint32_t>* sectors = nullptr) {
    ++chain;
    for (uint32_t sector = start; sector < next.size(); sector = next[sector]) {
      if (marks[sector] == chain) return sector;
      marks[sector] = chain;
      if (sectors != nullptr) sectors->push_back(sector);
    }
    return kNoLoop;
  }

 private:
  std::vector<uint32_t> next;
  std::vector<uint32_t> marks;
  uint32_t chain = 0;
};

// Everything the check reads, held only while it runs.
class CFileStructure {
 public:
  CFileStructure(CInputFile& file, uint64_t fileSize, const std::vector<uint8_t>& start)
      : file(file), fileSize(fileSize), start(start) {}

  // False when the header is not one that the walks below can follow; the file is then left
  // to the service.
  bool ReadHeader();
  // Each step gives an empty text, or the damage that refuses the file.
  CStringBase<char> ReadAllocationTable();
  CStringBase<char> ReadDirectory();
  CStringBase<char> ReadSmallStreamTable();
  CStringBase<char> WalkTree(CDamagedStreams& loopingStreams, bool& temporaryElements);

 private:
  // The bytes of the given sectors in their order; consecutive sectors are read in one call. A
  // sector that lies beyond the end of the file gives fewer bytes.
  std::vector<uint8_t> ReadSectors(const std::vector<uint32_t>& sectors);
  uint32_t EntryField(uint32_t entry, uint32_t offset) const {
    return Read32(&directory[static_cast<size_t>(entry) * kEntrySize + offset]);
  }
  bool StreamLoops(uint32_t entry);
  std::vector<std::wstring> PathOf(uint32_t entry, const std::vector<uint32_t>& parents) const;

  CInputFile& file;
  uint64_t fileSize;
  const std::vector<uint8_t>& start;
  const uint8_t* header = nullptr;
  uint32_t sectorSize = 0;
  uint32_t sectorCount = 0;
  bool largeSizes = false;  // files of the 4096-byte kind keep 64-bit stream sizes
  std::vector<CChainTable> tables;  // the allocation table, then the small-stream table
  std::vector<uint8_t> directory;
};

bool CFileStructure::ReadHeader() {
  if (start.size() < kHeaderSize) return false;
  header = start.data();
  if (std::memcmp(header, kSignature, sizeof(kSignature)) != 0) return false;
  uint16_t shift = Read16(header + 30);
  uint16_t smallShift = Read16(header + 32);
  if ((shift != 9 && shift != 12) || smallShift == 0 || smallShift >= shift) return false;
  sectorSize = 1u << shift;
  largeSizes = Read16(header + 26) == 4;
  uint64_t sectors = fileSize > sectorSize ? (fileSize - 1) / sectorSize : 0;
  sectorCount = sectors < kFirstMark ? static_cast<uint32_t>(sectors) : kFirstMark;
  return true;
}

std::vector<uint8_t> CFileStructure::ReadSectors(const std::vector<uint32_t>& sectors) {
  std::vector<uint8_t> bytes(sectors.size() * static_cast<size_t>(sectorSize), 0);
  size_t first = 0;
  while (first < sectors.size()) {
    size_t last = first;
    while (last + 1 < sectors.size() && sectors[last + 1] == sectors[last] + 1 &&
           (last + 1 - first) * sectorSize < 0x100000)
      ++last;
    DWORD wanted = static_cast<DWORD>((last - first + 1) * sectorSize), read = 0;
    uint64_t offset = (static_cast<uint64_t>(sectors[first]) + 1) * sectorSize;
    if (offset + wanted <= start.size()) {
      std::memcpy(&bytes[first * sectorSize], &start[offset], wanted);
      first = last + 1;
      continue;
    }
    if (!file.ReadAt(offset, &bytes[first * sectorSize], wanted, read) || read != wanted) {
      bytes.resize(first * sectorSize + (read < wanted ? read : 0));
      return bytes;
    }
    first = last + 1;
  }
  return bytes;
}

CStringBase<char> CFileStructure::ReadAllocationTable() {
  const uint32_t perSector = sectorSize / 4;
  // Only the table's sectors that cover sectors of the file can be reached by a chain.
  uint32_t needed = static_cast<uint32_t>((static_cast<uint64_t>(sectorCount) + perSector - 1) / perSector);
  uint32_t declared = Read32(header + 44);
  uint32_t wanted = declared < needed ? declared : needed;

  std::vector<uint32_t> tableSectors;
  for (uint32_t i = 0; i < kHeaderTableSectors && tableSectors.size() < wanted; ++i)
    tableSectors.push_back(Read32(header + 76 + 4 * i));
  // The extension list: each of its sectors holds table sectors and, last, the next of its own.
  // The service follows it for as many sectors as the header declares.
  tables.emplace_back(sectorCount);
  std::vector<uint8_t> marks(sectorCount, 0);
  uint32_t extension = Read32(header + 68);
  for (uint32_t count = Read32(header + 72); count > 0 && extension < sectorCount; --count) {
    if (marks[extension]) return DamageText("the allocation table's extension list comes back to sector ", extension);
    marks[extension] = 1;
    std::vector<uint8_t> bytes = ReadSectors(std::vector<uint32_t>(1, extension));
    if (bytes.size() < sectorSize) break;
    for (uint32_t i = 0; i + 1 < perSector && tableSectors.size() < wanted; ++i)
      tableSectors.push_back(Read32(&bytes[4 * i]));
    extension = Read32(&bytes[sectorSize - 4]);
  }

  // Table sectors outside the file leave their stretch unknown, which ends a chain there.
  std::vector<uint32_t> present;
  std::vector<uint32_t> firstEntry;
  for (uint32_t i = 0; i < tableSectors.size(); ++i)
    if (tableSectors[i] < sectorCount) {
      present.push_back(tableSectors[i]);
      firstEntry.push_back(i * perSector);
    }
  std::vector<uint8_t> bytes = ReadSectors(present);
  CChainTable& table = tables.back();
  for (size_t i = 0; i < present.size(); ++i)
    for (uint32_t j = 0; j < perSector; ++j) {
      size_t at = (i * perSector + j) * 4;
      size_t entry = static_cast<size_t>(firstEntry[i]) + j;
      if (at + 4 > bytes.size() || entry >= table.Size()) break;
      table.Set(entry, Read32(&bytes[at]));
    }
  return CStringBase<char>();
}

CStringBase<char> CFileStructure::ReadDirectory() {
  std::vector<uint32_t> sectors;
  uint32_t loop = tables[0].Walk(Read32(header + 48), &sectors);
  if (loop != kNoLoop) return DamageText("the directory's chain of sectors comes back to sector ", loop);
  directory = ReadSectors(sectors);
  directory.resize(directory.size() / kEntrySize * kEntrySize);
  return CStringBase<char>();
}

CStringBase<char> CFileStructure::ReadSmallStreamTable() {
  std::vector<uint32_t> sectors;
  uint32_t loop = tables[0].Walk(Read32(header + 60), &sectors);
  if (loop != kNoLoop)
    return DamageText("the small-stream table's chain of sectors comes back to sector ", loop);
  // The container of the small streams is the root entry's stream.
  if (!directory.empty()) {
    loop = tables[0].Walk(EntryField(0, 116));
    if (loop != kNoLoop)
      return DamageText("the small streams' container comes back to sector ", loop);
  }
  std::vector<uint8_t> bytes = ReadSectors(sectors);
  tables.emplace_back(bytes.size() / 4);
  for (size_t i = 0; i < bytes.size() / 4; ++i) tables.back().Set(i, Read32(&bytes[4 * i]));
  return CStringBase<char>();
}

bool CFileStructure::StreamLoops(uint32_t entry) {
  uint64_t size = EntryField(entry, 120);
  if (largeSizes) size |= static_cast<uint64_t>(EntryField(entry, 124)) << 32;
  // An empty stream's chain is never walked.
  if (size == 0) return false;
  CChainTable& table = size < Read32(header + 56) ? tables[1] : tables[0];
  return table.Walk(EntryField(entry, 116)) != kNoLoop;
}

std::vector<std::wstring> CFileStructure::PathOf(uint32_t entry, const std::vector<uint32_t>& parents) const {
  std::vector<std::wstring> path;
  for (; entry != 0; entry = parents[entry]) {
    const wchar_t* name = reinterpret_cast<const wchar_t*>(&directory[static_cast<size_t>(entry) * kEntrySize]);
    size_t length = 0;
    while (length < 32 && name[length] != 0) ++length;
    path.insert(path.begin(), std::wstring(name, length));
  }
  return path;
}

CStringBase<char> CFileStructure::WalkTree(CDamagedStreams& loopingStreams, bool& temporaryElements) {
  uint32_t entries = static_cast<uint32_t>(directory.size() / kEntrySize);
  if (entries == 0) return CStringBase<char>();
  // The storage whose children an entry stands among; kNoEntry until the entry is reached.
  std::vector<uint32_t> parents(entries, kNoEntry);
  parents[0] = 0;
  struct Link {
    uint32_t entry, from, storage;
  };
  std::vector<Link> pending(1, Link{EntryField(0, 76), 0, 0});
  while (!pending.empty()) {
    Link link = pending.back();
    pending.pop_back();
    if (link.entry >= entries) continue;  // no entry, or one past the directory's end
    if (link.entry == link.from)
      return DamageText("the directory links entry ", link.entry) + " to itself";
    if (link.entry == 0)
      return DamageText("the directory links entry ", link.from) + " back to the root";
    if (parents[link.entry] != kNoEntry)
      return DamageText("the directory reaches entry ", link.entry) + " a second time, from entry " +
             NumberToText(link.from);
    parents[link.entry] = link.storage;
    const wchar_t* name = reinterpret_cast<const wchar_t*>(&directory[static_cast<size_t>(link.entry) * kEntrySize]);
    if (IsTemporaryName(name, name[0] != 0 ? 1 : 0)) temporaryElements = true;
    uint8_t type = directory[static_cast<size_t>(link.entry) * kEntrySize + 66];
    pending.push_back(Link{EntryField(link.entry, 68), link.entry, link.storage});
    pending.push_back(Link{EntryField(link.entry, 72), link.entry, link.storage});
    if (type == kStorageType) pending.push_back(Link{EntryField(link.entry, 76), link.entry, link.entry});
    if (type == kStreamType && StreamLoops(link.entry)) loopingStreams.Add(PathOf(link.entry, parents));
  }
  return CStringBase<char>();
}

}  // namespace

void CDamagedStreams::Add(const std::vector<std::wstring>& path) { paths.push_back(Key(path)); }

bool CDamagedStreams::Touches(const std::vector<std::wstring>& path) const {
  CElementPathKey key = Key(path);
  for (const CElementPathKey& stream : paths)
    if (stream.IsAtOrBelow(key)) return true;
  return false;
}

CElementPathKey CDamagedStreams::Key(const std::vector<std::wstring>& path) {
  CElementPathKey key;
  for (const std::wstring& name : path) key.Append(name.data(), name.size());
  return key;
}

bool CCompoundFileCheck::Run(CInputFile& file) {
  std::vector<uint8_t> start(kStartBytes);
  DWORD read = 0;
  if (!file.ReadAt(0, start.data(), kStartBytes, read)) return true;
  start.resize(read);
  uint64_t size = read;
  if (read == kStartBytes && !file.GetSize(size)) return true;
  CFileStructure structure(file, size, start);
  if (!structure.ReadHeader()) return true;
  damage = structure.ReadAllocationTable();
  if (damage.IsEmpty()) damage = structure.ReadDirectory();
  if (damage.IsEmpty()) damage = structure.ReadSmallStreamTable();
  if (damage.IsEmpty()) damage = structure.WalkTree(loopingStreams, temporaryElements);
  return damage.IsEmpty();
}
