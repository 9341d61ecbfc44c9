#include "panel/copied_sources.h"

#include <windows.h>

namespace {

// The storage service compares names without regard to case over the whole of Unicode, not only
// the letters A to Z.
std::wstring ElementKey(const wchar_t* name) {
  std::wstring key(name);
  if (!key.empty())
    LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, name, static_cast<int>(key.size()), &key[0],
                 static_cast<int>(key.size()));
  key += L'\0';
  return key;
}

}  // namespace

CCopiedSources::CFolderScope::CFolderScope(CCopiedSources& sources, const CFileInfo& folder,
                                           const wchar_t* elementName)
    : sources(sources),
      folderPathLength(sources.folderPath.Length()),
      elementPathLength(sources.elementPath.size()),
      link(folder.IsReparsePoint()) {
  sources.folderPath += folder.name;
  sources.folderPath += '\\';
  sources.elementPath += ElementKey(elementName);
  if (link) ++sources.linksEntered;
}

CCopiedSources::CFolderScope::~CFolderScope() {
  // Shortening in place: a clean-up that allocated could throw on its way out of a failure.
  int added = sources.folderPath.Length() - folderPathLength;
  if (added > 0) sources.folderPath.Delete(folderPathLength, added);
  sources.elementPath.resize(elementPathLength);
  if (link) --sources.linksEntered;
}

void CCopiedSources::Add(const CFileInfo& file, const wchar_t* elementName) {
  std::wstring element = elementPath + ElementKey(elementName);
  // The same element, or one below it when a storage of that name was replaced.
  for (size_t i = files.size(); i-- > 0;)
    if (files[i].element.compare(0, element.size(), element) == 0) files.erase(files.begin() + i);
  if (linksEntered == 0 && !file.IsReparsePoint()) files.push_back({folderPath + file.name, element});
}

bool CCopiedSources::DeleteAll() const {
  for (const CCopiedFile& file : files)
    if (!DeleteFileForced(file.path)) return false;
  return true;
}
