// The sources of one copy into the compound file that landed there whole, each under its own
// element: the only sources that a move may delete afterwards.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/file_system.h"
#include "common/strings.h"
#include "storage/element_path_key.h"

class CCopiedSources {
 public:
  // A folder whose entries are being copied: until the scope ends, names are inside it.
  class CFolderScope {
   public:
    CFolderScope(CCopiedSources& sources, const CFileInfo& folder, const wchar_t* elementName);
    ~CFolderScope();
    CFolderScope(const CFolderScope&) = delete;
    CFolderScope& operator=(const CFolderScope&) = delete;

   private:
    CCopiedSources& sources;
    int folderPathLength;
    size_t wideFolderPathLength;
    size_t elementPathLength;
    bool link;
    bool exact;
  };

  // A file now held whole by the element of that name in the current storage. It replaced
  // whatever that element held before, so the sources copied there earlier are no longer in the
  // compound file. Files reached through a folder link are not added: they live elsewhere.
  void Add(const CFileInfo& file, const wchar_t* elementName);
  // Deletes the sources in the order they were copied; false at the first that cannot be.
  bool DeleteAll() const;

 private:
  struct CCopiedFile {
    // The 8-bit path names the file only where every name on it is exact; the wide one always.
    CStringBase<char> path;
    std::wstring widePath;
    bool exact;
    bool replaced;  // a later copy replaced its element, or the storage above it
  };
  std::vector<CCopiedFile> files;
  // Each element that holds a copied file, to the file's place in `files`.
  std::map<CElementPathKey, size_t> fileOfElement;
  // Relative to the directory current when the copy began; ends with a backslash unless empty.
  CStringBase<char> folderPath;
  std::wstring wideFolderPath;
  int inexactFolders = 0;  // folders on the way whose 8-bit names do not name them
  // From the current storage of the panel down.
  CElementPathKey elementPath;
  int linksEntered = 0;
};
