// The exact names of a compound file's elements. The panel's 8-bit names do not tell every
// stored name apart: "[1]x" is the panel name of a stream "\x01x" and of one named "[1]x" itself.
// Where a listing's panel names give their elements back alone, they are the stored names;
// otherwise the front end reads the names itself, beside the module, which holds the file for
// reading only while nothing is written. These give each element an address that no sibling
// shares.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugin_panel.h"

struct StoredElement {
  std::wstring name;
  bool isStorage = false;
  // A storage's elements in the panel's order; read only for the storages asked for.
  std::vector<StoredElement> elements;
};

class StoredNamesError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The storage that the path's parts lead to (each part in the module's code page, found among
// the storages as the panel finds it), with its elements, and with everything below them when
// `recursive`. The file's path is in the code page of the file functions. `damage` says what the
// loop check found wrong with the directory that the module lists around (empty for none).
// Throws StoredNamesError when the file cannot be read, or no storage answers to a part.
StoredElement ReadStoredNames(const std::string& file, const std::vector<std::string>& path, bool recursive,
                              std::string& damage);

// Whether the panel names give their elements back by themselves: none holds a bracket form
// (a "[" or a leading "{MSI}"), a "?" or a path separator, each maps back to exactly the name it
// came from, and no two are one name to the storage service.
bool PanelNamesAreExact(const std::vector<PanelItem>& items);
// The element names that the panel names give back, each by itself (a name the codec cannot take
// back stands for itself).
std::vector<std::wstring> NamesThePanelNamesGiveBack(const std::vector<PanelItem>& items);

// The stored names of the panel's listings of one open file, read from the file only for a
// listing whose panel names are not exact, and then once for all the listings asked for.
class StoredNames {
 public:
  // The storage at `path` (typed, as the panel was taken there) of `file`, and everything below
  // it when `recursive`.
  StoredNames(std::string file, std::vector<std::string> path, bool recursive);

  // The stored names of `items`, the panel's listing of the storage reached from the one at the
  // path through the storages `below` (each by its stored name). Where the front end's own
  // reading cannot be had, or lists other elements than the panel (a damaged directory), the
  // names the panel's names give back, after a warning on the error stream.
  std::vector<std::wstring> Of(const std::vector<PanelItem>& items, const std::vector<std::wstring>& below = {});

  // The front end's own reading of the storage at the path, whose listing is `items`, with
  // everything below it when `recursive`, read whatever the panel names are. Throws Failure
  // saying why where it cannot be had or lists other elements.
  const StoredElement& Read(const std::vector<PanelItem>& items);
  // The same reading where it can be had and lists the same elements; otherwise null, after a
  // warning on the error stream.
  const StoredElement* ReadIfWhole(const std::vector<PanelItem>& items);

 private:
  // The reading of the storage `below` the path where it lists the same elements as `items`;
  // otherwise null, and `why` says why.
  const StoredElement* Matching(const std::vector<PanelItem>& items, const std::vector<std::wstring>& below,
                                std::string& why);
  void Warn(const std::vector<std::wstring>& below, const std::string& why) const;

  std::string file;
  std::vector<std::string> path;
  bool recursive;
  bool read = false;
  std::optional<StoredElement> tree;
  std::string damage;
  std::string failure;  // why the reading could not be had
};

// A JSON string literal of the name's UTF-16 units: a unit that is half of no pair as \uXXXX.
std::string JsonUnits(const std::wstring& name);
