// Streams whose chain of sectors loops: the service would never come back from reading or
// destroying them, so the panel refuses them before it asks. Streams whose chain runs on into
// other elements' sectors read well, but destroying them would free those sectors too.
#include <string>
#include <vector>

#include "common/text_conversion.h"
#include "names/element_names.h"
#include "panel/storage_panel.h"

CElementPath CStoragePanel::PathOfCurrentStorage() {
  CElementPath path;
  for (int level = 1; level < storages.Depth(); ++level) {
    CBstr name(storages.GetLevelName(level));
    path.push_back(std::wstring(name.Get(), SysStringLen(name.Get())));
  }
  return path;
}

CElementPath CStoragePanel::PathOfElement(const wchar_t* elementName) {
  CElementPath path = PathOfCurrentStorage();
  // A plain text, not a counted string: names from the panel's listing and from the codec alike.
  path.push_back(std::wstring(elementName));
  return path;
}

void CStoragePanel::RefuseDamagedStream(const CElementInfo& element, StreamUse use) {
  RefuseDamagedElement(element.name, element.IsStorage(), use);
}

void CStoragePanel::RefuseDamagedElement(const wchar_t* elementName, bool isStorage, StreamUse use) {
  if (!check) return;
  CCompoundFileCheck::Chain chain = check->ElementChain(PathOfElement(elementName));
  if (chain == CCompoundFileCheck::Chain::kSound) return;
  if (chain == CCompoundFileCheck::Chain::kRunsIntoOthers && use == StreamUse::kRead) return;
  const char* fault = chain == CCompoundFileCheck::Chain::kLoops ? " form a loop" : " run into other elements";
  CStringBase<char> name = ElementNameToPanelName(elementName);
  if (isStorage) throw "The file is damaged: the sectors of a stream inside " + name + fault;
  throw "The file is damaged: the sectors of the stream " + name + fault;
}
