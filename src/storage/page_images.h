// Pages of the document as they stood at a savepoint, kept until the savepoint is rolled back to
// or dropped: in memory up to a bound, in a scratch file past it (the 32-bit host's address
// space is small, and a replace can overwrite as many pages as the old stream had).
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "storage/document_file.h"

class CPageImages {
 public:
  explicit CPageImages(uint32_t pageSize) : pageSize(pageSize) {}
  bool Holds(uint64_t page) const { return where.count(page) != 0; }
  // Keeps the page's bytes; false when the scratch file cannot take them.
  bool Keep(uint64_t page, const uint8_t* bytes);
  bool Read(uint64_t page, uint8_t* bytes);
  // The pages kept, in no particular order.
  std::vector<uint64_t> Pages() const;
  // Forgets everything and ends the scratch file.
  void Clear();

 private:
  static const size_t kMemoryBound = 8u << 20;

  uint32_t pageSize;
  // Each page's place: an index into `memory`, or past it an offset in the scratch file.
  struct CPlace {
    bool inMemory;
    uint64_t at;
  };
  std::unordered_map<uint64_t, CPlace> where;
  std::vector<std::unique_ptr<uint8_t[]>> memory;
  CDocumentFile scratch;
  uint64_t scratchSize = 0;
};
