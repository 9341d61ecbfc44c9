// A copy of a compound file without some of its elements, which takes the file's name only once
// it is whole and on the disk. The storage service walks a stream's chain of sectors before it
// frees it, and frees a large stream's chain from its end before it writes the stream's entry:
// when the process ends in between, the entry leads into freed sectors, and the service refuses
// every later call on that stream, its destruction too. A temporary stream left so goes only
// with a copy of everything else, which the service makes.
#pragma once

#include <objbase.h>

#include <vector>

#include "common/strings.h"
#include "storage/element_path_key.h"

class CCompoundFileRewrite {
 public:
  CCompoundFileRewrite() = default;
  // Deletes the copy unless it took the file's name.
  ~CCompoundFileRewrite();
  CCompoundFileRewrite(const CCompoundFileRewrite&) = delete;
  CCompoundFileRewrite& operator=(const CCompoundFileRewrite&) = delete;

  // Writes the elements of `root`, the compound file at `path`, except those at `leftOut` (paths
  // from the root), to a new file beside it, and puts that file on the disk. False when any step
  // fails; nothing is then left beside the file.
  bool Write(const CStringBase<char>& path, IStorage* root, const std::vector<CElementPath>& leftOut);

  // Once nothing holds the file open any more: the copy takes the file's name and attributes.
  // False when the system refuses; the file is then as it was.
  bool Replace();

 private:
  CStringBase<char> target;
  CStringBase<char> written;
  bool replaced = false;
};
