// The exact names of a compound file's elements, read by the front end itself before the module
// opens the file (the module then holds it for itself alone). The panel's 8-bit names do not
// tell every stored name apart: "[1]x" is the panel name of a stream "\x01x" and of one named
// "[1]x" itself. These do, and so they give each element an address that no sibling shares.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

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
// `recursive`. The file's path is in the code page of the file functions. Throws
// StoredNamesError when the file cannot be read, or no storage answers to a part.
StoredElement ReadStoredNames(const std::string& file, const std::vector<std::string>& path, bool recursive);

// A JSON string literal of the name's UTF-16 units: a unit that is half of no pair as \uXXXX.
std::string JsonUnits(const std::wstring& name);
