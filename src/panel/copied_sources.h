// The sources of one copy into the compound file that landed there whole, each under its own
// element: the only sources that a move may delete afterwards.
#pragma once

#include <string>
#include <vector>

#include "common/file_system.h"
#include "common/strings.h"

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
    size_t elementPathLength;
    bool link;
  };

  // A file now held whole by the element of that name in the current storage. It replaced
  // whatever that element held before, so the sources copied there earlier are no longer in the
  // compound file. Files reached through a folder link are not added: they live elsewhere.
  void Add(const CFileInfo& file, const wchar_t* elementName);
  // Deletes the sources in the order they were copied; false at the first that cannot be.
  bool DeleteAll() const;

 private:
  struct CCopiedFile {
    CStringBase<char> path;
    std::wstring element;
  };
  std::vector<CCopiedFile> files;
  // Relative to the directory current when the copy began; ends with a backslash unless empty.
  CStringBase<char> folderPath;
  // The element names from the current storage of the panel down, each in upper case (the
  // storage service compares names without regard to case) and ended by a zero character.
  std::wstring elementPath;
  int linksEntered = 0;
};
