#include "panel/copied_sources.h"

CCopiedSources::CFolderScope::CFolderScope(CCopiedSources& sources, const CFileInfo& folder,
                                           const wchar_t* elementName)
    : sources(sources),
      folderPathLength(sources.folderPath.Length()),
      wideFolderPathLength(sources.wideFolderPath.size()),
      elementPathLength(sources.elementPath.Length()),
      link(folder.IsReparsePoint()),
      exact(folder.nameIsExact) {
  sources.folderPath += folder.name;
  sources.folderPath += '\\';
  sources.wideFolderPath += folder.wideName + L"\\";
  sources.elementPath.Append(elementName);
  if (link) ++sources.linksEntered;
  if (!exact) ++sources.inexactFolders;
}

CCopiedSources::CFolderScope::~CFolderScope() {
  // Shortening in place: a clean-up that allocated could throw on its way out of a failure.
  int added = sources.folderPath.Length() - folderPathLength;
  if (added > 0) sources.folderPath.Delete(folderPathLength, added);
  sources.wideFolderPath.resize(wideFolderPathLength);
  sources.elementPath.Truncate(elementPathLength);
  if (link) --sources.linksEntered;
  if (!exact) --sources.inexactFolders;
}

void CCopiedSources::Add(const CFileInfo& file, const wchar_t* elementName) {
  CElementPathKey element = elementPath.Joined(elementName);
  // The same element, or one below it when a storage of that name was replaced.
  auto first = fileOfElement.lower_bound(element);
  auto last = fileOfElement.lower_bound(element.EndOfSubtree());
  for (auto at = first; at != last; ++at) files[at->second].replaced = true;
  fileOfElement.erase(first, last);
  if (linksEntered != 0 || file.IsReparsePoint()) return;
  fileOfElement[element] = files.size();
  files.push_back({folderPath + file.name, wideFolderPath + file.wideName, inexactFolders == 0 && file.nameIsExact, false});
}

bool CCopiedSources::DeleteAll() const {
  for (const CCopiedFile& file : files) {
    // A link to a file elsewhere stays, and so does that file: only the link was copied from.
    if (file.replaced) continue;
    if (file.exact ? !IsOwnFileOfItsFolder(file.path) : !IsOwnFileOfItsFolder(file.widePath)) continue;
    if (file.exact ? !DeleteFileForced(file.path) : !DeleteFileForced(file.widePath)) return false;
  }
  return true;
}
