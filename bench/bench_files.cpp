/*
 * Makes compound files on disk in two ways. The first group asks the storage service for a root,
 * adds storages and streams, and releases what it opened, which closes the file. The second group
 * works out how many sectors each structure needs, fills one zeroed buffer with header, allocation
 * table and directory, and writes it in a single call. Sector counts have to be settled first
 * there, since each start number follows from the sizes before it. One maker joins both: it
 * overwrites header fields of a file that the service made. Failures surface as
 * std::runtime_error.
 */
#include "bench_files.h"

#include <objbase.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <functional>
#include <stdexcept>

namespace {

const DWORD kCreateMode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
// Without STGM_CREATE a name that is already present makes CreateStorage fail instead of being
// replaced. The service demands exclusive sharing for elements inside a storage.
const DWORD kChildMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

// Replaces a file already at the path. The caller owns the returned reference, and the file stays
// locked until it is released.
IStorage* CreateFile(const std::string& path) {
  IStorage* root = nullptr;
  Check(StgCreateDocfile(Wide(path).c_str(), kCreateMode, 0, &root), "StgCreateDocfile");
  return root;
}

// Size 0 gives an empty chunk and no pass of the loop, so the stream exists with no bytes. A size
// of 600,000 goes out as 262,144, 262,144 and 75,712 bytes.
void WriteStream(IStorage* parent, const std::wstring& name, uint64_t size) {
  IStream* stream = nullptr;
  Check(parent->CreateStream(name.c_str(), kCreateMode, 0, 0, &stream), "CreateStream");
  // No more than the stream takes: a file of many small streams is made in seconds.
  std::vector<char> chunk(static_cast<size_t>(size < 0x40000 ? size : 0x40000));
  // The size shifts the pattern: a stream of 100 bytes starts 100, 107, 114.
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 7 + size);
  for (uint64_t left = size; left > 0;) {
    ULONG count = static_cast<ULONG>(left < chunk.size() ? left : chunk.size());
    ULONG written = 0;
    Check(stream->Write(chunk.data(), count, &written), "Write");
    left -= count;
  }
  stream->Release();
}

// The fixed fields of a version-3 header: signature, minor and major version, byte order,
// 512-byte sectors and 64-byte small sectors.
void PutVersion3Header(std::vector<uint8_t>& bytes) {
  const uint16_t fields[] = {0x3E, 3, 0xFFFE, 9, 6};
  const uint8_t signature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::copy(std::begin(signature), std::end(signature), bytes.begin());
  const auto* fieldBytes = reinterpret_cast<const uint8_t*>(fields);
  // The ten bytes land at offsets 24 to 33, in the machine's little-endian order that the format
  // wants. Sector sizes are stored as powers of two: 9 for 512, 6 for 64.
  std::copy(fieldBytes, fieldBytes + sizeof(fields), bytes.begin() + 24);
}

}  // namespace

// Widens char by char with no code page, so the text has to be ASCII.
std::wstring Wide(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

// Only failure codes throw; S_FALSE and other success codes pass.
void Check(HRESULT result, const char* what) {
  if (FAILED(result)) throw std::runtime_error(std::string(what) + " failed");
}

void MakeFlatFile(const std::string& path, int streams) {
  IStorage* root = CreateFile(path);
  for (int i = 0; i < streams; ++i) WriteStream(root, L"Stream" + std::to_wstring(i), 64);
  root->Release();
}

void MakeBalancedFlatFile(const std::string& path, int streams) {
  std::vector<std::wstring> names;
  for (int i = 0; i < streams; ++i) names.push_back(L"Stream" + std::to_wstring(i));
  // The service orders names by length, then by their upper-case units.
  std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
    // This has to match the service's own order, or the middle name would not be the middle of its
    // tree. By length first, Stream9 comes before Stream10.
    return a.size() != b.size() ? a.size() < b.size() : _wcsicmp(a.c_str(), b.c_str()) < 0;
  });
  IStorage* root = CreateFile(path);
  // Takes the half-open range [from, to) and writes its middle name before either half, so each
  // parent exists before its children. Seven names go in as indexes 3, 1, 0, 2, 5, 4, 6.
  std::function<void(size_t, size_t)> insert = [&](size_t from, size_t to) {
    if (from >= to) return;
    size_t middle = from + (to - from) / 2;
    WriteStream(root, names[middle], 64);
    insert(from, middle);
    insert(middle + 1, to);
  };
  insert(0, names.size());
  root->Release();
}

void MakeDeepFile(const std::string& path, int depth) {
  IStorage* root = CreateFile(path);
  std::vector<IStorage*> chain{root};
  for (int level = 1; level <= depth; ++level) {
    IStorage* child = nullptr;
    Check(chain.back()->CreateStorage((L"Level" + std::to_wstring(level)).c_str(), kChildMode, 0, 0, &child),
          "CreateStorage");
    WriteStream(child, L"Data", 16);
    chain.push_back(child);
  }
  // Innermost first and the root last: a child storage is no longer usable once its parent has
  // been released.
  for (auto storage = chain.rbegin(); storage != chain.rend(); ++storage) (*storage)->Release();
}

void MakeManyElementsFile(const std::string& path, int storages, int streamsEach, uint64_t largeBytes) {
  IStorage* root = CreateFile(path);
  for (int s = 0; s < storages; ++s) {
    IStorage* storage = nullptr;
    Check(root->CreateStorage((L"Storage" + std::to_wstring(s)).c_str(), kChildMode, 0, 0, &storage), "CreateStorage");
    // Sizes rise by one byte from 100, so 100 streams take 100 to 199 bytes each.
    for (int i = 0; i < streamsEach; ++i) WriteStream(storage, L"Stream" + std::to_wstring(i), 100 + i);
    storage->Release();
  }
  WriteStream(root, L"Large", largeBytes);
  root->Release();
}

// The total is checked between streams, and the last one is written whole, so the result can pass
// totalBytes. A full branch holds 12,956,740 bytes; for 64 MiB, five full branches and a sixth
// ending at S8 give 69,351,832, plus RootStream. A total of 0 leaves RootStream alone.
uint64_t MakeMixedTree(const std::string& path, uint64_t totalBytes) {
  // Sizes from empty to 8 MiB, spread over three levels of storages.
  const uint64_t sizes[] = {0, 1, 100, 4095, 4096, 65536, 300000, 1 << 20, 3 << 20, 8 << 20};
  IStorage* root = CreateFile(path);
  uint64_t written = 0;
  for (int branch = 0; written < totalBytes; ++branch) {
    IStorage* storage = nullptr;
    Check(root->CreateStorage((L"Branch" + std::to_wstring(branch)).c_str(), kChildMode, 0, 0, &storage),
          "CreateStorage");
    IStorage* inner = nullptr;
    Check(storage->CreateStorage(L"Inner", kChildMode, 0, 0, &inner), "CreateStorage");
    for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]) && written < totalBytes; ++i) {
      // Even indexes go to the branch and odd ones to Inner, so both levels get small and large
      // streams.
      IStorage* target = (i % 2 == 0) ? storage : inner;
      WriteStream(target, L"S" + std::to_wstring(i), sizes[i]);
      written += sizes[i];
    }
    inner->Release();
    storage->Release();
  }
  WriteStream(root, L"RootStream", 12345);
  root->Release();
  return written + 12345;
}

void MakeWideFile(const std::string& path, uint32_t streams) {
  const uint32_t sectorSize = 512, perSector = sectorSize / 4, none = 0xFFFFFFFF, endOfChain = 0xFFFFFFFE;
  // Four 128-byte entries fit a sector; the root takes one entry and the 3 rounds up.
  uint32_t directorySectors = (streams + 1 + 3) / 4;
  // The table's sectors, the extension list's and the directory's; the table names them all.
  uint32_t tableSectors = 1, extensionSectors = 0;
  // The table also describes its own sectors and the extension's, so the counts are recomputed
  // until they stop changing. For 100,000 streams the directory takes 25,001 sectors; the table
  // goes from 1 to 196 to 197, with one extension sector.
  for (;;) {
    uint32_t total = tableSectors + extensionSectors + directorySectors;
    uint32_t table = (total + perSector - 1) / perSector;
    // The header names the first 109 table sectors. Each extension sector names 127 more and keeps
    // its last slot for the link to the next.
    uint32_t extension = table <= 109 ? 0 : (table - 109 + perSector - 2) / (perSector - 1);
    if (table == tableSectors && extension == extensionSectors) break;
    tableSectors = table;
    extensionSectors = extension;
  }
  uint32_t directoryStart = tableSectors + extensionSectors, sectors = directoryStart + directorySectors;
  std::vector<uint8_t> bytes((static_cast<size_t>(sectors) + 1) * sectorSize, 0);
  auto put16 = [&](size_t at, uint16_t value) { std::memcpy(&bytes[at], &value, 2); };
  auto put32 = [&](size_t at, uint32_t value) { std::memcpy(&bytes[at], &value, 4); };
  // The header fills the first 512 bytes, so sector 0 starts at offset 512.
  auto sector = [&](uint32_t number) { return (static_cast<size_t>(number) + 1) * sectorSize; };
  PutVersion3Header(bytes);
  put32(44, tableSectors);
  put32(48, directoryStart);
  put32(56, 4096);
  put32(60, endOfChain);
  put32(68, extensionSectors > 0 ? tableSectors : endOfChain);
  put32(72, extensionSectors);
  for (uint32_t i = 0; i < 109; ++i) put32(76 + 4 * i, i < tableSectors ? i : none);
  // The table's sectors are adjacent from sector 0, so it is filled as one array. Slots past the
  // last sector stay marked free.
  for (uint32_t i = 0; i < tableSectors * perSector; ++i) {
    uint32_t value = none;
    if (i < tableSectors) value = 0xFFFFFFFD;
    else if (i < directoryStart) value = 0xFFFFFFFC;
    else if (i < sectors) value = i + 1 < sectors ? i + 1 : endOfChain;
    put32(sector(0) + 4 * static_cast<size_t>(i), value);
  }
  for (uint32_t e = 0; e < extensionSectors; ++e) {
    for (uint32_t i = 0; i < perSector - 1; ++i) {
      // With 197 table sectors, the single extension sector lists 109 to 196 in 88 slots and marks
      // the other 39 free.
      uint32_t listed = 109 + e * (perSector - 1) + i;
      put32(sector(tableSectors + e) + 4 * i, listed < tableSectors ? listed : none);
    }
    put32(sector(tableSectors + e) + 4 * (perSector - 1), e + 1 < extensionSectors ? tableSectors + e + 1 : endOfChain);
  }
  // Entry i + 1 holds the name S<i>; one length, so the service orders them as written.
  std::vector<uint32_t> left(streams + 1, none), right(streams + 1, none);
  // Returns the entry number of the subtree's top, or none for an empty range. For seven streams
  // the top is entry 4, with entries 2 and 6 below it.
  std::function<uint32_t(uint32_t, uint32_t)> build = [&](uint32_t first, uint32_t end) -> uint32_t {
    if (first >= end) return none;
    uint32_t middle = first + (end - first) / 2;
    left[middle + 1] = build(first, middle);
    right[middle + 1] = build(middle + 1, end);
    return middle + 1;
  };
  uint32_t top = build(0, streams);
  // Runs over the unused entries of the last sector too: their links must be none, because a zero
  // would point at entry 0, the root.
  for (uint32_t id = 0; id < directorySectors * 4; ++id) {
    size_t at = sector(directoryStart) + 128 * static_cast<size_t>(id);
    put32(at + 68, none);
    put32(at + 72, none);
    put32(at + 76, none);
    if (id > streams) continue;
    wchar_t name[16];
    if (id == 0) {
      std::wcscpy(name, L"Root Entry");
    } else {
      std::swprintf(name, 16, L"S%06u", id - 1);
    }
    size_t length = std::wcslen(name);
    std::memcpy(&bytes[at], name, length * 2);
    // The length is in bytes and counts the terminator, which the zeroed buffer already supplies:
    // S000000 gives 16.
    put16(at + 64, static_cast<uint16_t>((length + 1) * 2));
    bytes[at + 66] = id == 0 ? 5 : 2;
    bytes[at + 67] = 1;
    if (id == 0) {
      put32(at + 76, top);
    } else {
      put32(at + 68, left[id]);
      put32(at + 72, right[id]);
    }
    // An empty stream has no first sector, and its size field stays zero. The root likewise has no
    // small-stream container.
    put32(at + 116, endOfChain);
  }
  std::ofstream file(path.c_str(), std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

void MakeCraftedCountFile(const std::string& path, uint32_t extensionSectors) {
  MakeFlatFile(path, 20);
  // Opening for both reading and writing without trunc keeps the rest of the file. MakeFlatFile
  // has released its root by now, so the exclusive lock is gone.
  std::fstream file(path.c_str(), std::ios::binary | std::ios::in | std::ios::out);
  const uint32_t values[2] = {0xFFFFFFFF, extensionSectors};
  // The two values replace the eight bytes from offset 68: the extension list's start, then its
  // count.
  file.seekp(68);
  file.write(reinterpret_cast<const char*>(values), sizeof(values));
  if (!file) throw std::runtime_error("cannot write " + path);
}

void MakeSharedChainFile(const std::string& path, uint32_t entries, uint32_t chainSectors) {
  const uint32_t sectorSize = 512, perSector = sectorSize / 4, endOfChain = 0xFFFFFFFE, none = 0xFFFFFFFF;
  uint32_t directorySectors = (entries + 1 + 3) / 4;
  uint32_t smallTableSectors = (chainSectors + perSector - 1) / perSector;
  uint32_t others = directorySectors + smallTableSectors + 1;
  // A table sector has 128 slots and spends one on itself, leaving 127 for the others. With 8,000
  // entries and 400,000 small sectors, 2,001 + 3,125 + 1 others need 41 table sectors.
  uint32_t tableSectors = (others + perSector - 2) / (perSector - 1);
  // Only the header's 109 slots are used here, as this layout has no extension sectors.
  if (tableSectors > 109) throw std::runtime_error("shared chain file too large");
  uint32_t directoryStart = tableSectors, smallTableStart = directoryStart + directorySectors;
  uint32_t container = smallTableStart + smallTableSectors, sectors = container + 1;

  std::vector<uint8_t> bytes((static_cast<size_t>(sectors) + 1) * sectorSize, 0);
  auto put16 = [&](size_t at, uint16_t value) { std::memcpy(&bytes[at], &value, 2); };
  auto put32 = [&](size_t at, uint32_t value) { std::memcpy(&bytes[at], &value, 4); };
  auto sector = [&](uint32_t number) { return (static_cast<size_t>(number) + 1) * sectorSize; };
  PutVersion3Header(bytes);
  put32(44, tableSectors);
  put32(48, directoryStart);
  put32(56, 4096);
  put32(60, smallTableStart);
  put32(64, smallTableSectors);
  put32(68, endOfChain);
  for (uint32_t i = 0; i < 109; ++i) put32(76 + 4 * i, i < tableSectors ? i : none);
  // The table: its own sectors, then one chain for each of the directory, the small-stream table
  // and the container; the rest free.
  for (uint32_t i = 0; i < tableSectors * perSector; ++i) put32(sector(0) + 4 * i, none);
  for (uint32_t i = 0; i < tableSectors; ++i) put32(sector(0) + 4 * i, 0xFFFFFFFD);
  // Links a run of adjacent sectors, each to the next, and ends the last. It must follow the fill
  // with none, which would erase the links.
  auto chain = [&](uint32_t first, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) put32(sector(0) + 4 * (first + i), i + 1 < count ? first + i + 1 : endOfChain);
  };
  chain(directoryStart, directorySectors);
  chain(smallTableStart, smallTableSectors);
  chain(container, 1);
  for (uint32_t i = 0; i < smallTableSectors * perSector; ++i)
    put32(sector(smallTableStart) + 4 * i, i + 1 < chainSectors ? i + 1 : (i < chainSectors ? endOfChain : none));

  for (uint32_t id = 0; id < directorySectors * 4; ++id) {
    size_t at = sector(directoryStart) + 128 * static_cast<size_t>(id);
    put32(at + 68, none);
    put32(at + 72, none);
    put32(at + 76, none);
    if (id > entries) continue;
    std::wstring name = id == 0 ? L"Root Entry" : L"S" + std::to_wstring(100000 + id);
    std::memcpy(&bytes[at], name.data(), name.size() * 2);
    put16(at + 64, static_cast<uint16_t>((name.size() + 1) * 2));
    bytes[at + 66] = id == 0 ? 5 : 2;
    bytes[at + 67] = 1;
    // Names of one length in rising order, each the next one's parent in the tree.
    if (id == 0) put32(at + 76, entries > 0 ? 1 : none);
    if (id > 0 && id < entries) put32(at + 72, id + 1);
    // The root starts at its one container sector, while each stream starts at small sector 0. At
    // 100 bytes a stream spans two small sectors, however long the chain is.
    put32(at + 116, id == 0 ? container : 0);
    put32(at + 120, id == 0 ? 64 : 100);
  }
  std::ofstream file(path.c_str(), std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}
