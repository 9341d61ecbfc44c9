// Compound files for the tests, built and read back through the system's storage service.
// Element names may hold any character (even '/' and '\'), so an element is addressed by the
// list of names from the root down to it.
#pragma once

#include <objbase.h>

#include <ostream>
#include <string>
#include <vector>

typedef std::vector<std::wstring> ElementPath;

// Creates (or replaces) a compound file; storages on the way to an element are created as
// needed. Everything is closed when the object ends, so the file can be opened again.
class CompoundFile {
 public:
  explicit CompoundFile(const std::string& path);
  // A file of 512- or 4096-byte sectors.
  CompoundFile(const std::string& path, unsigned sectorSize);
  ~CompoundFile();
  CompoundFile(const CompoundFile&) = delete;
  CompoundFile& operator=(const CompoundFile&) = delete;

  CompoundFile& AddStorage(const ElementPath& path);
  CompoundFile& AddStream(const ElementPath& path, const std::string& bytes);
  // The class id of the storage at the path (the root for an empty one), created where missing.
  CompoundFile& SetClass(const ElementPath& storage, const CLSID& id);
  // Destroys the element as the service does, which leaves its bytes where they were.
  CompoundFile& DestroyElement(const ElementPath& path);

 private:
  IStorage* root;
};

// One element of a compound file as the tests compare it.
struct ElementSnapshot {
  ElementPath path;
  bool isStorage;
  std::string bytes;  // a stream's contents; empty for a storage

  bool operator==(const ElementSnapshot& other) const {
    return path == other.path && isStorage == other.isStorage && bytes == other.bytes;
  }
};
void PrintTo(const ElementSnapshot& element, std::ostream* out);

// Every element of the file, storages and streams, sorted by path.
std::vector<ElementSnapshot> ReadCompoundFile(const std::string& path);
std::wstring WidePath(const std::string& path);
void SetReadOnly(const std::string& path, bool readOnly);

// A word-processor document: root streams whose names begin with control characters, a
// "WordDocument" stream and an "ObjectPool" storage with nested storages and streams.
void MakeDocumentFile(const std::string& path);
// A file of 512- or 4096-byte sectors with class ids on the root and the storage "Pool", streams
// in both kinds of sector, an empty storage, and two destroyed streams whose bytes the service
// left in the file: "GoneBig" (20,000 bytes of "KELMORA-DELETED-MARKER-" repeated) and "GoneSmall"
// (300 bytes of "KELMORA-SMALL-MARKER-" repeated).
void MakeFileWithDeletedStreams(const std::string& path, unsigned sectorSize);
// An installer database: packed element names from the band 0x3800 to 0x4840, among them the
// table marker name, beside a plain "\x05SummaryInformation" stream.
void MakeInstallerFile(const std::string& path);
// Names that would reach outside a folder if they were used on disk as they stand.
void MakeHostileNamesFile(const std::string& path);
extern const std::vector<std::wstring> hostileNames;
// Streams and a storage named in Cyrillic, Greek, Japanese and accented Latin letters, some of
// which no 8-bit code page holds; each stream holds "content of " and its name in UTF-8.
void MakeScriptNamesFile(const std::string& path);
// A storage H that holds storages named ".." and ".", each with a stream inside.
void MakeDotStoragesFile(const std::string& path);
