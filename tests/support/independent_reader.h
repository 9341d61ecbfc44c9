// A compound file as an independent reader sees it: olefile, run by the Linux side's own
// Python, reading the directory entries as they stand on disk. Where the Windows layer's storage
// service and olefile disagree about a file the module wrote, another program would misread it.
#pragma once

#include <string>
#include <vector>

#include "compound_file.h"

// Every element of the file as olefile reads it, storages and streams, sorted by path. Each name
// is the directory entry's name as its length field gives it. Throws std::runtime_error, with
// olefile's reason, when olefile refuses the file or cannot be run.
std::vector<ElementSnapshot> ReadWithIndependentReader(const std::string& path);
// The same without the streams' bytes: what olefile lists, also where it cannot read a stream.
std::vector<ElementSnapshot> ListWithIndependentReader(const std::string& path);

// Each storage's tree of elements as olefile reads the directory: the storage (the root has an
// empty path), how many elements it holds, and the depth of their tree (0 for none).
struct StorageTree {
  ElementPath storage;
  unsigned long elements;
  unsigned long depth;
};
std::vector<StorageTree> TreesWithIndependentReader(const std::string& path);

// Adds a test failure for each compound file under the folder (found by its signature, in every
// subfolder) that olefile and the storage service do not read as the same names, types and bytes.
void ExpectIndependentReaderAgreesOnFolder(const std::string& folder);
void ExpectIndependentReaderAgrees(const std::string& path);
