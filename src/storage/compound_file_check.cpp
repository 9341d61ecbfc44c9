// The check of a compound file, read through the same bytes the service reads. Every walk is
// bounded: a chain marks each sector it passes, so it ends at the latest when it comes back to
// one, and remembers each sector whose chain ends, so that chains which join one another are
// walked once between them; a tree walk marks each entry it reaches. What the service would read
// cleanly as an error (an entry past the directory's end, a table sector the file does not hold)
// ends a walk quietly.
#include "storage/compound_file_check.h"
#include "common/text_conversion.h"
#include "storage/element_name_order.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

const char kSignature[8] = {'\xD0', '\xCF', '\x11', '\xE0', '\xA1', '\xB1', '\x1A', '\xE1'};
const uint32_t kHeaderSize = 512;
const uint32_t kHeaderTableSectors = 109;
const uint32_t kEntrySize = 128;
// Chain values from here up mark an end, a free sector or a table's own sector, never a sector.
const uint32_t kFirstMark = 0xFFFFFFFA;
const uint32_t kNoEntry = 0xFFFFFFFF;
const uint8_t kStorageType = 1;
const uint8_t kStreamType = 2;
// Sectors close to one another are read in one call, up to this many bytes, with at most this
// many sectors between two of them.
const uint32_t kLongestRead = 0x8000;
const uint32_t kLargestGap = 16;
// The directory is kept in pieces of this many entries, so that a large one is never copied to
// grow.
const uint32_t kEntriesPerPiece = 512;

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

// Raw bytes at `offset`, as many as the file holds of `count`.
uint32_t ReadBytes(CFileLockBytes& bytes, uint64_t offset, uint8_t* buffer, uint32_t count) {
  uint32_t read = 0;
  if (bytes.ReadScattered(offset, buffer, count, read) != S_OK) return 0;
  return read;
}

// A bit for each sector of a table, kept in pages so that only the stretches walked take memory.
class CSectorBits {
 public:
  bool Get(uint32_t sector) {
    const uint64_t* page = Page(sector, false);
    return page != nullptr && ((page[(sector & kPageMask) >> 6] >> (sector & 63)) & 1) != 0;
  }
  void Set(uint32_t sector) { Page(sector, true)[(sector & kPageMask) >> 6] |= uint64_t(1) << (sector & 63); }

 private:
  static const uint32_t kPageShift = 15;
  static const uint32_t kPageMask = (1u << kPageShift) - 1;
  static const uint32_t kPageWords = (1u << kPageShift) / 64;

  // A walk stays within one page for thousands of sectors: the last page found is kept at hand.
  uint64_t* Page(uint32_t sector, bool make) {
    uint32_t number = sector >> kPageShift;
    if (last != nullptr && number == lastNumber) return last;
    auto found = pages.find(number);
    if (found == pages.end()) {
      if (!make) return nullptr;
      found = pages.emplace(number, std::vector<uint64_t>(kPageWords, 0)).first;
    }
    lastNumber = number;
    last = found->second.data();
    return last;
  }

  std::unordered_map<uint32_t, std::vector<uint64_t>> pages;
  uint64_t* last = nullptr;
  uint32_t lastNumber = 0;
};

// One allocation table as the service reads it, one of its sectors at a time, and what the walks
// through it have learnt.
class CChainTable {
 public:
  virtual ~CChainTable() = default;
  // False where the service could not read the entry: a chain ends there, with an error.
  virtual bool Next(uint32_t sector, uint32_t& next) = 0;

  // Walks the chain from `start`. False when it comes back to a sector, which `loop` then names.
  bool Ends(uint32_t start, uint32_t& loop) {
    uint32_t sector = start, next = 0;
    while (sector < kFirstMark && !ends.Get(sector)) {
      if (passed.Get(sector)) {
        loop = sector;
        return false;
      }
      passed.Set(sector);
      if (!Next(sector, next)) break;
      sector = next;
    }
    // The chain ends: so does the chain of every sector on it.
    for (sector = start; sector < kFirstMark && !ends.Get(sector); sector = next) {
      ends.Set(sector);
      if (!Next(sector, next)) break;
    }
    return true;
  }

  // The sectors of a chain that ends, in order; at most `limit` of them.
  std::vector<uint32_t> Sectors(uint32_t start, uint64_t limit = ~uint64_t(0)) {
    std::vector<uint32_t> sectors;
    uint32_t next = 0;
    for (uint32_t sector = start; sector < kFirstMark && sectors.size() < limit; sector = next) {
      sectors.push_back(sector);
      if (!Next(sector, next)) break;
    }
    return sectors;
  }

 private:
  CSectorBits passed;  // by any walk
  CSectorBits ends;    // the chain from here ends
};

// The table of the file's sectors: its sectors are named by the header and the extension list.
class CLargeSectorTable : public CChainTable {
 public:
  CLargeSectorTable(CFileLockBytes& bytes, const uint8_t* header, uint32_t sectorSize)
      : bytes(bytes), sectorSize(sectorSize), perSector(sectorSize / 4), cache(kCachedSectors), extension(sectorSize) {
    declared = Read32(header + 44);
    for (uint32_t i = 0; i < kHeaderTableSectors; ++i) headerSectors.push_back(Read32(header + 76 + 4 * i));
    extensionCount = Read32(header + 72);
    nextExtension = Read32(header + 68);
  }

  bool Next(uint32_t sector, uint32_t& next) override {
    uint32_t index = sector / perSector;
    if (index >= declared) return false;
    CachedSector& cached = cache[index % kCachedSectors];
    if (cached.index != index) {
      uint32_t tableSector = 0;
      cached.index = kNoEntry;
      cached.bytes.resize(sectorSize);
      if (!TableSector(index, tableSector) || !ReadSector(tableSector, cached.bytes.data())) return false;
      cached.index = index;
    }
    next = Read32(&cached.bytes[(sector % perSector) * 4]);
    return true;
  }

 private:
  bool ReadSector(uint32_t sector, uint8_t* buffer) {
    return sector < kFirstMark &&
           bytes.ReadTableSector((static_cast<uint64_t>(sector) + 1) * sectorSize, buffer, sectorSize);
  }

  // Where the table's sector `index` lies: in the header, or in the extension list, which is
  // followed only as far as it is needed and for as many sectors as the header gives.
  bool TableSector(uint32_t index, uint32_t& sector) {
    if (index < kHeaderTableSectors) {
      sector = headerSectors[index];
      return true;
    }
    uint32_t listed = perSector - 1;
    uint32_t position = (index - kHeaderTableSectors) / listed;
    if (position >= extensionCount) return false;
    while (extensionSectors.size() <= position) {
      if (nextExtension >= kFirstMark) return false;
      extensionSectors.push_back(nextExtension);
      if (!ReadSector(nextExtension, extension.data())) return false;
      cachedExtension = static_cast<uint32_t>(extensionSectors.size() - 1);
      nextExtension = Read32(&extension[sectorSize - 4]);
    }
    if (position != cachedExtension) {
      cachedExtension = kNoEntry;
      if (!ReadSector(extensionSectors[position], extension.data())) return false;
      cachedExtension = position;
    }
    sector = Read32(&extension[((index - kHeaderTableSectors) % listed) * 4]);
    return true;
  }

  // The directory's chain, the small streams' table and their container lie in the same stretch
  // of the file and are walked more than once: the table sectors they pass through are kept.
  static const uint32_t kCachedSectors = 32;
  struct CachedSector {
    uint32_t index = kNoEntry;
    std::vector<uint8_t> bytes;
  };

  CFileLockBytes& bytes;
  uint32_t sectorSize, perSector;
  uint32_t declared = 0, extensionCount = 0, nextExtension = 0;
  std::vector<uint32_t> headerSectors, extensionSectors;
  std::vector<CachedSector> cache;
  std::vector<uint8_t> extension;
  uint32_t cachedExtension = kNoEntry;
};

// The small streams' table, a stream of its own: the service reads it as it reads a stream, so
// an entry that the file does not hold whole cannot be read.
class CSmallSectorTable : public CChainTable {
 public:
  CSmallSectorTable(CFileLockBytes& bytes, uint32_t sectorSize, std::vector<uint32_t> sectors)
      : bytes(bytes), sectorSize(sectorSize), sectors(std::move(sectors)), cache(sectorSize) {}

  bool Next(uint32_t sector, uint32_t& next) override {
    uint64_t offset = static_cast<uint64_t>(sector) * 4;
    uint64_t index = offset / sectorSize;
    if (index >= sectors.size()) return false;
    if (index != cachedIndex) {
      cachedBytes = ReadBytes(bytes, (static_cast<uint64_t>(sectors[index]) + 1) * sectorSize, cache.data(), sectorSize);
      cachedIndex = index;
    }
    if (offset % sectorSize + 4 > cachedBytes) return false;
    next = Read32(&cache[offset % sectorSize]);
    return true;
  }

 private:
  CFileLockBytes& bytes;
  uint32_t sectorSize;
  std::vector<uint32_t> sectors;
  std::vector<uint8_t> cache;
  uint64_t cachedIndex = ~uint64_t(0);
  uint32_t cachedBytes = 0;
};

// The directory's entries as read at one moment: what the walks and the finding of names use,
// about a quarter of an entry's bytes. A directory of thousands of entries is read at every
// opening, and memory the system hands out afresh costs more than the reading.
class CDirectory {
 public:
  bool largeSizes = false;  // files of the 4096-byte kind keep 64-bit stream sizes

  // Adds the whole entries among `size` bytes read from the directory.
  void Append(const uint8_t* bytes, size_t size) {
    for (size_t at = 0; at + kEntrySize <= size; at += kEntrySize, ++count) {
      const uint8_t* raw = bytes + at;
      if (count % kEntriesPerPiece == 0) entries.emplace_back().reserve(kEntriesPerPiece);
      Entry entry;
      entry.type = raw[66];
      entry.left = Read32(raw + 68);
      entry.right = Read32(raw + 72);
      entry.child = Read32(raw + 76);
      entry.start = Read32(raw + 116);
      entry.size = Read32(raw + 120);
      if (largeSizes) entry.size |= static_cast<uint64_t>(Read32(raw + 124)) << 32;
      wchar_t name[31];
      while (entry.nameLength < 31 && (name[entry.nameLength] = static_cast<wchar_t>(Read16(raw + 2 * entry.nameLength))) != 0)
        ++entry.nameLength;
      if (names.empty() || names.back().size() + entry.nameLength > kNameUnitsPerPiece)
        names.emplace_back().reserve(kNameUnitsPerPiece);
      entry.name = static_cast<uint32_t>((names.size() - 1) * kNameUnitsPerPiece + names.back().size());
      names.back().insert(names.back().end(), name, name + entry.nameLength);
      entries.back().push_back(entry);
    }
  }
  uint32_t Count() const { return count; }
  uint8_t Type(uint32_t entry) const { return At(entry).type; }
  uint32_t Left(uint32_t entry) const { return At(entry).left; }
  uint32_t Right(uint32_t entry) const { return At(entry).right; }
  uint32_t Child(uint32_t entry) const { return At(entry).child; }
  uint32_t Start(uint32_t entry) const { return At(entry).start; }
  uint64_t Size(uint32_t entry) const { return At(entry).size; }
  std::wstring Name(uint32_t entry) const {
    const Entry& held = At(entry);
    const wchar_t* units = &names[held.name / kNameUnitsPerPiece][held.name % kNameUnitsPerPiece];
    return std::wstring(units, held.nameLength);
  }

  // The service's search for `name` among the elements of `storage`: down the storage's tree by
  // comparing names. At an entry it cannot read, the search keeps the entry it read last and
  // follows the same link again, for ever.
  enum class Search { kFound, kAbsent, kNeverEnds };
  Search SearchName(uint32_t storage, const std::wstring& name, uint32_t& entry) const {
    uint32_t node = Child(storage);
    for (uint32_t steps = 0; node != kNoEntry; ++steps) {
      // A tree that loops is refused at open; a search that went round one would not end either.
      if (node >= Count() || steps > Count()) return Search::kNeverEnds;
      int order = CompareElementNames(name, Name(node));
      if (order == 0) {
        entry = node;
        return Search::kFound;
      }
      node = order < 0 ? Left(node) : Right(node);
    }
    return Search::kAbsent;
  }

  // The entry at `path`, found as the service finds it. False when there is none.
  bool Find(const CElementPath& path, uint32_t& entry) const {
    entry = 0;
    for (const std::wstring& name : path)
      if (Count() == 0 || SearchName(entry, name, entry) != Search::kFound) return false;
    return true;
  }

  // The entries of the tree below `storage`'s child link that the service can read, each once, in
  // any order. False when the tree's left and right links loop; `damage` then says where. A link
  // to an entry that the directory does not hold (past its chain, or past the file's end) ends
  // that branch: `unreadable` then says where the first one is.
  bool Siblings(uint32_t storage, std::vector<uint32_t>& entries, CStringBase<char>* damage = nullptr,
                CStringBase<char>* unreadable = nullptr) {
    if (stamps.size() != Count()) {
      stamps.assign(Count(), 0);
      finished.assign(Count(), 0);
    }
    ++generation;
    struct Step {
      uint32_t entry, from;
      bool finish;
    };
    std::vector<Step> pending(1, Step{Child(storage), storage, false});
    while (!pending.empty()) {
      Step step = pending.back();
      pending.pop_back();
      if (step.finish) {
        finished[step.entry] = generation;
        continue;
      }
      if (step.entry == kNoEntry) continue;
      if (step.entry >= Count()) {
        // The service cannot read such an entry: its listing stops there, and a search for a name
        // that comes to this link reads it again for ever (see SearchName).
        if (unreadable != nullptr && unreadable->IsEmpty())
          *unreadable = DamageText("the directory links entry ", step.from) + " to entry " +
                        NumberToText(step.entry) + ", which it does not hold";
        continue;
      }
      if (stamps[step.entry] == generation) {
        // Reached again: harmless unless it is still being walked, which is a loop.
        if (finished[step.entry] == generation) continue;
        if (damage != nullptr)
          *damage = step.entry == step.from
                        ? DamageText("the directory links entry ", step.entry) + " to itself"
                        : DamageText("the directory reaches entry ", step.entry) + " a second time, from entry " +
                              NumberToText(step.from);
        return false;
      }
      stamps[step.entry] = generation;
      entries.push_back(step.entry);
      pending.push_back(Step{step.entry, step.entry, true});
      pending.push_back(Step{Right(step.entry), step.entry, false});
      pending.push_back(Step{Left(step.entry), step.entry, false});
    }
    return true;
  }

 private:
  struct Entry {
    uint64_t size = 0;
    uint32_t left = 0, right = 0, child = 0, start = 0;
    uint32_t name = 0;  // where its units begin among the names' pieces
    uint8_t type = 0, nameLength = 0;
  };
  static const uint32_t kNameUnitsPerPiece = 4096;

  const Entry& At(uint32_t entry) const { return entries[entry / kEntriesPerPiece][entry % kEntriesPerPiece]; }

  std::vector<std::vector<Entry>> entries;
  std::vector<std::vector<wchar_t>> names;
  uint32_t count = 0;
  std::vector<uint32_t> stamps, finished;
  uint32_t generation = 0;
};

bool IsElement(uint8_t type) { return type == kStorageType || type == kStreamType; }

CCompoundFileCheck::Chain Worse(CCompoundFileCheck::Chain a, CCompoundFileCheck::Chain b) {
  return static_cast<int>(a) > static_cast<int>(b) ? a : b;
}

}  // namespace

class CCompoundFileCheck::CStructure {
 public:
  explicit CStructure(CFileLockBytes& bytes) : bytes(bytes), header(kHeaderSize) { bytes.AddRef(); }
  ~CStructure() { bytes.Release(); }
  CStructure(const CStructure&) = delete;
  CStructure& operator=(const CStructure&) = delete;

  // False when the header is not one that the walks below can follow; the file is then left
  // to the service.
  bool ReadHeader();
  // What the service walks to open the file and list a storage: an empty text, or the damage
  // that refuses the file.
  CStringBase<char> CheckOpen();
  // Where the file ends before a structure that the service reads to open it; empty when the
  // file holds them all.
  CStringBase<char> Shortfall() const;
  // The first link to an entry that the service cannot read; empty when there is none.
  const CStringBase<char>& UnreadableLink() const { return unreadableLink; }
  CDirectory& Directory() { return directory; }
  Chain ElementChain(uint32_t entry);
  // The directory as it is now.
  bool ReadDirectoryNow(CDirectory& now);
  void StreamReach(uint32_t entry, CCompoundFileCheck::CStreamReach& reach);

 private:
  void ReadDirectorySectors(const std::vector<uint32_t>& sectors, CDirectory& into);
  CStringBase<char> CheckNesting();
  Chain StreamChain(uint32_t entry);
  bool RunsIntoOthers(CChainTable& table, bool small, uint32_t tailStart);
  void MarkHeldSectors(bool small, CSectorBits& held);

  CFileLockBytes& bytes;
  std::vector<uint8_t> header;
  uint64_t fileBytes = 0;
  uint32_t sectorSize = 0, smallSectorSize = 0, smallLimit = 0;
  CStringBase<char> unreadableLink;
  std::unique_ptr<CLargeSectorTable> largeTable;
  std::unique_ptr<CSmallSectorTable> smallTable;
  std::vector<uint32_t> directorySectors, smallTableSectors;
  CDirectory directory;
  std::unordered_map<uint32_t, Chain> streamOutcomes;
  // The sectors that the elements' sizes give them, each table's found once when first needed.
  std::unique_ptr<CSectorBits> heldLarge, heldSmall;
};

bool CCompoundFileCheck::CStructure::ReadHeader() {
  if (ReadBytes(bytes, 0, header.data(), kHeaderSize) < kHeaderSize) return false;
  if (std::memcmp(header.data(), kSignature, sizeof(kSignature)) != 0) return false;
  uint16_t shift = Read16(&header[30]);
  uint16_t smallShift = Read16(&header[32]);
  if ((shift != 9 && shift != 12) || smallShift == 0 || smallShift >= shift) return false;
  sectorSize = 1u << shift;
  smallSectorSize = 1u << smallShift;
  smallLimit = Read32(&header[56]);
  directory.largeSizes = Read16(&header[26]) == 4;
  STATSTG record;
  if (bytes.Stat(&record, STATFLAG_NONAME) != S_OK) return false;
  fileBytes = record.cbSize.QuadPart;
  largeTable.reset(new CLargeSectorTable(bytes, header.data(), sectorSize));
  return true;
}

CStringBase<char> CCompoundFileCheck::CStructure::Shortfall() const {
  // Sector n lies after the first sector-sized stretch, which holds the header.
  auto cutOff = [&](uint32_t sector) {
    return sector < kFirstMark && (static_cast<uint64_t>(sector) + 2) * sectorSize > fileBytes;
  };
  const char* missing = nullptr;
  if (cutOff(Read32(&header[76])))
    missing = "before the end of its allocation table's first sector";
  else if (cutOff(Read32(&header[48])))
    missing = "before the end of its directory's first sector";
  if (missing == nullptr) return CStringBase<char>();
  return CStringBase<char>("The file is damaged: it ends at byte ") +
         NumberToText(static_cast<uint32_t>(std::min<uint64_t>(fileBytes, 0xFFFFFFFF))) + ", " + missing;
}

void CCompoundFileCheck::CStructure::ReadDirectorySectors(const std::vector<uint32_t>& sectors, CDirectory& into) {
  std::vector<uint8_t> span;
  for (size_t first = 0; first < sectors.size();) {
    // A file written a little at a time scatters its directory between the streams' sectors: a
    // call for each sector would cost far more than reading what lies between close neighbours.
    size_t last = first;
    while (last + 1 < sectors.size() && sectors[last + 1] > sectors[last] &&
           sectors[last + 1] - sectors[last] <= kLargestGap + 1 &&
           (static_cast<uint64_t>(sectors[last + 1]) - sectors[first] + 1) * sectorSize <= kLongestRead)
      ++last;
    span.resize(static_cast<size_t>(sectors[last] - sectors[first] + 1) * sectorSize);
    uint32_t got = ReadBytes(bytes, (static_cast<uint64_t>(sectors[first]) + 1) * sectorSize, span.data(),
                             static_cast<uint32_t>(span.size()));
    for (size_t i = first; i <= last; ++i) {
      uint32_t at = (sectors[i] - sectors[first]) * sectorSize;
      uint32_t held = got > at ? std::min(got - at, sectorSize) : 0;
      into.Append(&span[at], held);
      // The service reads the directory as a stream: what the file does not hold cannot be read.
      if (held < sectorSize) return;
    }
    first = last + 1;
  }
}

bool CCompoundFileCheck::CStructure::ReadDirectoryNow(CDirectory& now) {
  std::vector<uint8_t> start(kHeaderSize);
  if (ReadBytes(bytes, 0, start.data(), kHeaderSize) < kHeaderSize) return false;
  // The service has written the file since it was opened: its tables are read afresh, and the
  // walk is bounded by the sectors the file can hold.
  CLargeSectorTable table(bytes, start.data(), sectorSize);
  STATSTG record;
  if (bytes.Stat(&record, STATFLAG_NONAME) != S_OK) return false;
  uint64_t fileSectors = record.cbSize.QuadPart / sectorSize;
  std::vector<uint32_t> sectors = table.Sectors(Read32(&start[48]), fileSectors + 1);
  if (sectors.size() > fileSectors) return false;
  now.largeSizes = directory.largeSizes;
  ReadDirectorySectors(sectors, now);
  return true;
}

CStringBase<char> CCompoundFileCheck::CStructure::CheckOpen() {
  // The service reads the allocation table's extension list at open, a sector for each that the
  // header counts, following whatever link it reads (past the file's end it reads none and goes
  // on): a count beyond the file's sectors keeps it reading for minutes, or for ever.
  uint64_t fileSectors = fileBytes > sectorSize ? (fileBytes - 1) / sectorSize : 0;
  uint32_t extensionCount = Read32(&header[72]);
  if (extensionCount > fileSectors)
    return DamageText("the header counts ", extensionCount) + " sectors of the allocation table's extension list, " +
           "more than the file's " + NumberToText(static_cast<uint32_t>(fileSectors));
  uint32_t loop = 0;
  uint32_t directoryStart = Read32(&header[48]);
  if (!largeTable->Ends(directoryStart, loop))
    return DamageText("the directory's chain of sectors comes back to sector ", loop);
  directorySectors = largeTable->Sectors(directoryStart);
  ReadDirectorySectors(directorySectors, directory);

  uint32_t smallTableStart = Read32(&header[60]);
  if (!largeTable->Ends(smallTableStart, loop))
    return DamageText("the small-stream table's chain of sectors comes back to sector ", loop);
  smallTableSectors = largeTable->Sectors(smallTableStart);
  smallTable.reset(new CSmallSectorTable(bytes, sectorSize, smallTableSectors));
  // The container of the small streams is the root entry's stream.
  if (directory.Count() > 0 && !largeTable->Ends(directory.Start(0), loop))
    return DamageText("the small streams' container comes back to sector ", loop);
  return directory.Count() > 0 ? CheckNesting() : CStringBase<char>();
}

// Each storage's tree of entries, then the storages inside one another: the service lists a
// storage by going down its tree, and destroys a storage by destroying what it lists, so a loop
// in either never ends. An entry reached twice without a loop, or a free entry whose zeroed links
// name the root, leads nowhere for ever and is left as it is.
CStringBase<char> CCompoundFileCheck::CStructure::CheckNesting() {
  enum : uint8_t { kUnseen, kOpen, kDone };
  std::vector<uint8_t> state(directory.Count(), kUnseen);
  struct Level {
    uint32_t storage;
    std::vector<uint32_t> storages;
    size_t next;
  };
  std::vector<Level> levels;
  CStringBase<char> damage;
  auto enter = [&](uint32_t storage) {
    std::vector<uint32_t> entries;
    if (!directory.Siblings(storage, entries, &damage, &unreadableLink)) return false;
    Level level{storage, {}, 0};
    for (uint32_t entry : entries)
      if (directory.Type(entry) == kStorageType) level.storages.push_back(entry);
    state[storage] = kOpen;
    levels.push_back(std::move(level));
    return true;
  };
  if (!enter(0)) return damage;
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.storages.size()) {
      state[level.storage] = kDone;
      levels.pop_back();
      continue;
    }
    uint32_t storage = level.storages[level.next++];
    if (state[storage] == kOpen)
      return storage == level.storage
                 ? DamageText("the directory links entry ", storage) + " to itself"
                 : DamageText("the directory places storage ", storage) + " inside itself, from entry " +
                       NumberToText(level.storage);
    if (state[storage] == kUnseen && !enter(storage)) return damage;
  }
  return CStringBase<char>();
}

CCompoundFileCheck::Chain CCompoundFileCheck::CStructure::ElementChain(uint32_t entry) {
  if (entry >= directory.Count()) return Chain::kSound;
  if (directory.Type(entry) == kStreamType) return StreamChain(entry);
  if (directory.Type(entry) != kStorageType && entry != 0) return Chain::kSound;
  // Every stream at any depth, each storage entered once.
  Chain worst = Chain::kSound;
  std::vector<uint8_t> entered(directory.Count(), 0);
  std::vector<uint32_t> storages(1, entry);
  entered[entry] = 1;
  while (!storages.empty() && worst != Chain::kLoops) {
    uint32_t storage = storages.back();
    storages.pop_back();
    std::vector<uint32_t> entries;
    directory.Siblings(storage, entries);
    for (uint32_t child : entries) {
      if (directory.Type(child) == kStreamType) worst = Worse(worst, StreamChain(child));
      if (directory.Type(child) == kStorageType && !entered[child]) {
        entered[child] = 1;
        storages.push_back(child);
      }
    }
  }
  return worst;
}

CCompoundFileCheck::Chain CCompoundFileCheck::CStructure::StreamChain(uint32_t entry) {
  auto known = streamOutcomes.find(entry);
  if (known != streamOutcomes.end()) return known->second;
  Chain outcome = Chain::kSound;
  uint64_t size = directory.Size(entry);
  // An empty stream's chain is never walked.
  if (size != 0) {
    bool small = size < smallLimit;
    CChainTable& table = small ? static_cast<CChainTable&>(*smallTable) : *largeTable;
    uint32_t loop = 0;
    if (!table.Ends(directory.Start(entry), loop)) {
      outcome = Chain::kLoops;
    } else {
      // Destroying the stream frees its whole chain: what lies past its size must be no other
      // element's.
      uint64_t unit = small ? smallSectorSize : sectorSize;
      std::vector<uint32_t> sized = table.Sectors(directory.Start(entry), (size + unit - 1) / unit);
      uint32_t next = 0;
      if (sized.size() == (size + unit - 1) / unit && table.Next(sized.back(), next) && next < kFirstMark &&
          RunsIntoOthers(table, small, next))
        outcome = Chain::kRunsIntoOthers;
    }
  }
  streamOutcomes[entry] = outcome;
  return outcome;
}

bool CCompoundFileCheck::CStructure::RunsIntoOthers(CChainTable& table, bool small, uint32_t tailStart) {
  std::unique_ptr<CSectorBits>& held = small ? heldSmall : heldLarge;
  if (!held) {
    held.reset(new CSectorBits);
    MarkHeldSectors(small, *held);
  }
  // The tail lies past its own stream's size, so a sector of it that is held is another's.
  for (uint32_t sector : table.Sectors(tailStart))
    if (held->Get(sector)) return true;
  return false;
}

void CCompoundFileCheck::CStructure::MarkHeldSectors(bool small, CSectorBits& held) {
  CChainTable& table = small ? static_cast<CChainTable&>(*smallTable) : *largeTable;
  uint64_t unit = small ? smallSectorSize : sectorSize;
  for (uint32_t entry = 0; entry < directory.Count(); ++entry) {
    uint8_t type = directory.Type(entry);
    uint64_t size = directory.Size(entry);
    bool isSmall = entry != 0 && size < smallLimit;
    if ((type != kStreamType && entry != 0) || size == 0 || isSmall != small) continue;
    for (uint32_t sector : table.Sectors(directory.Start(entry), (size + unit - 1) / unit)) held.Set(sector);
  }
  if (small) return;
  for (uint32_t sector : directorySectors) held.Set(sector);
  for (uint32_t sector : smallTableSectors) held.Set(sector);
}

void CCompoundFileCheck::CStructure::StreamReach(uint32_t entry, CCompoundFileCheck::CStreamReach& reach) {
  uint64_t size = directory.Size(entry);
  bool small = size < smallLimit;
  uint64_t unit = small ? smallSectorSize : sectorSize;
  reach.sectors = (size + unit - 1) / unit;
  reach.held = 0;
  if (reach.sectors == 0) return;
  CChainTable& table = small ? static_cast<CChainTable&>(*smallTable) : *largeTable;
  std::vector<uint32_t> chain = table.Sectors(directory.Start(entry), reach.sectors);
  // Small sectors lie in the root's stream, whose own sectors lie in the file.
  std::vector<uint32_t> container;
  if (small) container = largeTable->Sectors(directory.Start(0), (directory.Size(0) + sectorSize - 1) / sectorSize);
  for (size_t i = 0; i < chain.size(); ++i) {
    uint64_t used = i + 1 == reach.sectors && size % unit != 0 ? size % unit : unit;
    uint64_t offset = (static_cast<uint64_t>(chain[i]) + 1) * sectorSize;
    if (small) {
      uint64_t at = static_cast<uint64_t>(chain[i]) * unit;
      if (at / sectorSize >= container.size()) return;
      offset = (static_cast<uint64_t>(container[at / sectorSize]) + 1) * sectorSize + at % sectorSize;
    }
    if (offset + used > fileBytes) return;
    ++reach.held;
  }
}

bool CCompoundFileCheck::StreamReach(const CElementPath& path, CStreamReach& reach) {
  uint32_t entry = 0;
  if (!structure || path.empty() || !structure->Directory().Find(path, entry) ||
      structure->Directory().Type(entry) != kStreamType)
    return false;
  structure->StreamReach(entry, reach);
  return true;
}

CCompoundFileCheck::CCompoundFileCheck() = default;
CCompoundFileCheck::~CCompoundFileCheck() = default;

bool CCompoundFileCheck::Run(CFileLockBytes& bytes) {
  structure.reset(new CStructure(bytes));
  if (!structure->ReadHeader()) {
    structure.reset();
    return true;
  }
  damage = structure->CheckOpen();
  cutShort = structure->Shortfall();
  return damage.IsEmpty();
}

const CStringBase<char>& CCompoundFileCheck::UnreadableLink() const {
  static const CStringBase<char> none;
  return structure ? structure->UnreadableLink() : none;
}

bool CCompoundFileCheck::SearchEnds(const CElementPath& storagePath, const std::wstring& name) {
  if (!structure || structure->UnreadableLink().IsEmpty()) return true;
  CDirectory& directory = structure->Directory();
  uint32_t storage = 0, found = 0;
  if (directory.Count() == 0 || !directory.Find(storagePath, storage)) return true;
  return directory.SearchName(storage, name, found) != CDirectory::Search::kNeverEnds;
}

bool CCompoundFileCheck::ListsShort(const CElementPath& storagePath) {
  if (!structure || structure->UnreadableLink().IsEmpty()) return false;
  CDirectory& directory = structure->Directory();
  uint32_t storage = 0;
  if (directory.Count() == 0 || !directory.Find(storagePath, storage)) return false;
  std::vector<uint32_t> entries;
  CStringBase<char> unreadable;
  directory.Siblings(storage, entries, nullptr, &unreadable);
  return !unreadable.IsEmpty();
}

std::vector<CCompoundFileCheck::CReadableElement> CCompoundFileCheck::ReadableElements(const CElementPath& storagePath) {
  std::vector<CReadableElement> elements;
  if (!structure) return elements;
  CDirectory& directory = structure->Directory();
  uint32_t storage = 0;
  if (directory.Count() == 0 || !directory.Find(storagePath, storage)) return elements;
  std::vector<uint32_t> entries;
  directory.Siblings(storage, entries);
  for (uint32_t entry : entries)
    if (IsElement(directory.Type(entry))) elements.push_back({directory.Name(entry), directory.Type(entry) == kStorageType});
  return elements;
}

CCompoundFileCheck::Chain CCompoundFileCheck::ElementChain(const CElementPath& path) {
  if (!structure) return Chain::kSound;
  // An element the panel has had sound already, or one inside such a storage, is the service's
  // own work since, or as it was.
  CElementPath prefix;
  for (const std::wstring& name : path) {
    prefix.push_back(name);
    auto known = outcomes.find(ElementPathKey(prefix));
    if (known != outcomes.end() && known->second == Chain::kSound) return Chain::kSound;
  }
  CElementPathKey key = ElementPathKey(path);
  auto known = outcomes.find(key);
  if (known != outcomes.end()) return known->second;
  uint32_t entry = 0;
  Chain outcome = structure->Directory().Find(path, entry) ? structure->ElementChain(entry) : Chain::kSound;
  outcomes[key] = outcome;
  return outcome;
}

int CCompoundFileCheck::ElementsUnder(const CElementPath& path) {
  if (!structure) return -1;
  CDirectory now;
  uint32_t storage = 0;
  if (!structure->ReadDirectoryNow(now) || now.Count() == 0 || !now.Find(path, storage)) return -1;
  if (storage != 0 && now.Type(storage) != kStorageType) return -1;
  std::vector<uint32_t> entries;
  now.Siblings(storage, entries);
  int count = 0;
  for (uint32_t entry : entries)
    if (IsElement(now.Type(entry))) ++count;
  return count;
}

CElementPathKey ElementPathKey(const CElementPath& path) {
  CElementPathKey key;
  for (const std::wstring& name : path) key.Append(name.data(), name.size());
  return key;
}
