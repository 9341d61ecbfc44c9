// Streams whose chain of sectors loops: the service would never come back from reading or
// destroying them, so the panel refuses them before it asks.
#include <string>
#include <vector>

#include "common/text_conversion.h"
#include "names/element_names.h"
#include "panel/storage_panel.h"

void CStoragePanel::RefuseDamagedStream(const CElementInfo& element) {
  RefuseDamagedElement(element.name, element.IsStorage());
}

void CStoragePanel::RefuseDamagedElement(const wchar_t* elementName, bool isStorage) {
  if (damagedStreams.IsEmpty()) return;
  std::vector<std::wstring> path;
  for (int level = 1; level < storages.Depth(); ++level) {
    CBstr name(storages.GetLevelName(level));
    path.push_back(std::wstring(name.Get(), SysStringLen(name.Get())));
  }
  path.push_back(std::wstring(elementName, SysStringLen(const_cast<BSTR>(elementName))));
  if (!damagedStreams.Touches(path)) return;
  CStringBase<char> name = ElementNameToPanelName(elementName);
  if (isStorage)
    throw "The file is damaged: the sectors of a stream inside " + name + " form a loop";
  throw "The file is damaged: the sectors of the stream " + name + " form a loop";
}
