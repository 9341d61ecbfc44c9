// A bounded look at a compound file beside the storage service. The service walks the chains of
// sectors, the directory's tree of entries and the storages' nesting without any bound: on a file
// where one of these loops it never returns, and the host's process freezes with it; destroying
// a stream frees its whole chain, so a chain that runs on into other elements' sectors takes
// them with it. The check reads, at open, only what the service walks to open the file and list
// a storage, and a stream's own chain when the panel first asks about that stream; it remembers
// each outcome for the file's life. Everything else that is wrong with a file is left to the
// service, which fails cleanly on it, and the check never writes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/strings.h"
#include "storage/element_path_key.h"
#include "storage/file_lock_bytes.h"

class CCompoundFileCheck {
 public:
  enum class Chain {
    kSound,
    kLoops,            // reading or destroying it would never end
    kRunsIntoOthers,   // destroying it would free sectors of other elements
  };

  CCompoundFileCheck();
  ~CCompoundFileCheck();
  CCompoundFileCheck(const CCompoundFileCheck&) = delete;
  CCompoundFileCheck& operator=(const CCompoundFileCheck&) = delete;

  // Reads what the service walks to open the file and to list its storages. False when the file
  // must not be given to the service; Damage() then says what loops. A file that cannot be read,
  // or that is not a compound file, passes. The check keeps `bytes` for the queries below.
  bool Run(CFileLockBytes& bytes);
  const CStringBase<char>& Damage() const { return damage; }
  // Where the file ends before what the service reads to open it, for a file that is cut short;
  // empty otherwise. The service refuses such a file, and this says why.
  const CStringBase<char>& CutShort() const { return cutShort; }

  // The first link of the directory to an entry that the service cannot read (past the
  // directory's chain, or past the end of a file cut short); empty when there is none. Such a
  // file is read as far as the service can read it, but the service's search for a name that
  // comes to the link never ends, and every change searches (for the names it creates, renames
  // and destroys): such a file must not be changed.
  const CStringBase<char>& UnreadableLink() const;
  // Whether the service's search for `name` among the elements of the storage at `storagePath`
  // ends, as the directory held them when the file was opened.
  bool SearchEnds(const CElementPath& storagePath, const std::wstring& name);
  // The names of the elements of the storage at `storagePath` whose entries the service can
  // read, in any order: where its listing stops at an entry it cannot read, those it did not
  // give can still be opened by name.
  // Whether the tree of the storage at `storagePath` links to an entry the service cannot read,
  // so that its listing stops there.
  bool ListsShort(const CElementPath& storagePath);
  struct CReadableElement {
    std::wstring name;
    bool isStorage;
  };
  std::vector<CReadableElement> ReadableElements(const CElementPath& storagePath);

  // The worst chain of the stream at `path`, or of the streams at any depth under the storage at
  // `path` (the root for an empty path), as the file's directory held them when the file was
  // opened. An element the file did
  // not hold then was written by the service since, and is sound.
  Chain ElementChain(const CElementPath& path);

  // How much of a stream the file holds: the sectors its size asks for, and how many of them, in
  // the order of its chain, lie whole inside the file before the first that does not (where the
  // chain ends early, leaves its table or leaves the file). The service reads what is missing as
  // zeros, without a word. For a stream whose chain ends (ElementChain is not kLoops); false for
  // a path that names no stream of the directory as it was opened.
  struct CStreamReach {
    uint64_t sectors = 0;
    uint64_t held = 0;
  };
  bool StreamReach(const CElementPath& path, CStreamReach& reach);

  // The elements (streams and storages) that the file's directory holds now directly under the
  // storage at `path`; -1 when the directory holds no storage there.
  int ElementsUnder(const CElementPath& path);

 private:
  class CStructure;
  std::unique_ptr<CStructure> structure;
  CStringBase<char> damage;
  CStringBase<char> cutShort;
  // Outcomes by element path, for the file's life.
  std::unordered_map<CElementPathKey, Chain, CElementPathKeyHash> outcomes;
};

// The key under which an element's outcome is kept.
CElementPathKey ElementPathKey(const CElementPath& path);
