// A bounded look at a compound file before the storage service is given it. The service walks
// the sector allocation table's extension list, the directory's chain, the directory's tree of
// entries, the small-stream table's chain and every stream's chain without any bound: on a file
// where one of them loops it never returns, and the host's process freezes with it. The check
// looks for loops only; everything else that is wrong with a file is left to the service, which
// fails cleanly on it, and the check never writes.
#pragma once

#include <string>
#include <vector>

#include "common/file_system.h"
#include "common/strings.h"
#include "storage/element_path_key.h"

// The streams of a file whose own chain of sectors loops, so that the service would never come
// back from reading or destroying them. Each is kept as its path of element names from the root.
class CDamagedStreams {
 public:
  bool IsEmpty() const { return paths.empty(); }
  void Add(const std::vector<std::wstring>& path);
  // Whether the element at `path` is such a stream or a storage that holds one, its names
  // matched as the service matches them.
  bool Touches(const std::vector<std::wstring>& path) const;

 private:
  static CElementPathKey Key(const std::vector<std::wstring>& path);
  std::vector<CElementPathKey> paths;
};

class CCompoundFileCheck {
 public:
  // Reads the open file. False when it must not be given to the service; Damage() then says
  // what loops. A file that cannot be read, or that is not a compound file, passes.
  bool Run(CInputFile& file);
  const CStringBase<char>& Damage() const { return damage; }
  // The streams found with a looping chain; the file itself may still be opened.
  CDamagedStreams& LoopingStreams() { return loopingStreams; }
  // Whether the directory holds an element that a write cut short left under a temporary name,
  // so that an opening for writing need not look through every storage for one.
  bool HoldsTemporaryElements() const { return temporaryElements; }

 private:
  CStringBase<char> damage;
  CDamagedStreams loopingStreams;
  bool temporaryElements = false;
};
