// An independent reader of compound files: Debian's python3-olefile, run on the Linux side. The
// tests compare what it reads with what the test expects, element by element.
#pragma once

#include <string>
#include <vector>

#include "compound_file.h"

// One line per element, sorted: "a/b/" for a storage, "a/b size crc32" for a stream; names are
// printed as ASCII with \xNNNN for other units. Empty, with the reason, when olefile cannot be
// run or cannot read the file.
std::string ReadWithOlefile(const std::string& path, std::string& reason);
// The same lines for elements read through the storage service.
std::string OlefileLines(const std::vector<ElementSnapshot>& elements);
