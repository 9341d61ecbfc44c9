#include "panel/copied_sources.h"

CCopiedSources::CFolderScope::CFolderScope(CCopiedSources& sources, const CFileInfo& folder,
                                           const wchar_t* elementName)
    : sources(sources),
      folderPathLength(sources.folderPath.Length()),
      elementPathLength(sources.elementPath.Length()),
      link(folder.IsReparsePoint()) {
  sources.folderPath += folder.name;
  sources.folderPath += '\\';
  sources.elementPath.Append(elementName);
  if (link) ++sources.linksEntered;
}

CCopiedSources::CFolderScope::~CFolderScope() {
  // Shortening in place: a clean-up that allocated could throw on its way out of a failure.
  int added = sources.folderPath.Length() - folderPathLength;
  if (added > 0) sources.folderPath.Delete(folderPathLength, added);
  sources.elementPath.Truncate(elementPathLength);
  if (link) --sources.linksEntered;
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
  files.push_back({folderPath + file.name, false});
}

bool CCopiedSources::DeleteAll() const {
  for (const CCopiedFile& file : files) {
    // A link to a file elsewhere stays, and so does that file: only the link was copied from.
    if (file.replaced || !IsOwnFileOfItsFolder(file.path)) continue;
    if (!DeleteFileForced(file.path)) return false;
  }
  return true;
}
