/*
 * Stores copies of document pages and finds them again through one map from page number to place.
 * Keep fills memory up to the bound and then appends to the scratch file, which is made at the
 * first page that needs it. Read follows the recorded place, and Clear empties the store so that
 * it can be filled anew.
 */
#include "storage/page_images.h"

#include <cstring>

namespace {

// A file of the system's temporary folder that goes when its handle closes.
bool CreateScratchFile(CDocumentFile& file) {
  char folder[MAX_PATH + 1];
  char name[MAX_PATH + 1];
  DWORD length = GetTempPathA(sizeof(folder), folder);
  if (length == 0 || length > MAX_PATH || GetTempFileNameA(folder, "kls", 0, name) == 0) return false;
  // GetTempFileNameA, given zero as its number, has already made an empty file of this name, so
  // the file must be opened over an existing one.
  return file.Create(name, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE);
}

}  // namespace

bool CPageImages::Keep(uint64_t page, const uint8_t* bytes) {
  if (memory.size() * pageSize < kMemoryBound) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[pageSize]);
    std::memcpy(copy.get(), bytes, pageSize);
    memory.push_back(std::move(copy));
    where[page] = {true, memory.size() - 1};
    return true;
  }
  if (!scratch.IsOpen() && !CreateScratchFile(scratch)) return false;
  if (!scratch.WriteAt(scratchSize, bytes, pageSize)) return false;
  where[page] = {false, scratchSize};
  // Advanced only after the write succeeded, so a failed page's offset is used again by the next
  // one.
  scratchSize += pageSize;
  return true;
}

bool CPageImages::Read(uint64_t page, uint8_t* bytes) {
  auto found = where.find(page);
  if (found == where.end()) return false;
  if (found->second.inMemory) {
    std::memcpy(bytes, memory[static_cast<size_t>(found->second.at)].get(), pageSize);
    return true;
  }
  uint32_t read = 0;
  return scratch.ReadAt(found->second.at, bytes, pageSize, read) && read == pageSize;
}

std::vector<uint64_t> CPageImages::Pages() const {
  std::vector<uint64_t> pages;
  pages.reserve(where.size());
  for (const auto& entry : where) pages.push_back(entry.first);
  return pages;
}

void CPageImages::Clear() {
  where.clear();
  memory.clear();
  // Closing also deletes the file, so offsets start again from zero.
  scratch.Close();
  scratchSize = 0;
}
