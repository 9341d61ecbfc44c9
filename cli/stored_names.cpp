#include "stored_names.h"

#include <windows.h>
#include <objbase.h>

#include <cstdio>

#include "code_pages.h"
#include "json_text.h"
#include "names/element_names.h"
#include "storage/com_init_guard.h"
#include "storage/compound_file_check.h"
#include "storage/file_lock_bytes.h"
#include "storage/interface_ref.h"
#include "storage/storage_stack.h"
#include "storage/element_name_order.h"

namespace {

// The elements as the module lists them: a listing ends at the first name that does not come
// after the one before it in the service's order, as the module's does.
void ReadElements(IStorage* storage, bool recursive, StoredElement& into) {
  CElementEnum elements;
  if (FAILED(storage->EnumElements(0, nullptr, 0, elements.OutPointer())))
    throw StoredNamesError("cannot list the elements");
  std::wstring last;
  for (bool first = true;; first = false) {
    STATSTG record = {};
    if (elements->Next(1, &record, nullptr) != S_OK) break;
    std::wstring name = record.pwcsName != nullptr ? record.pwcsName : L"";
    CoTaskMemFree(record.pwcsName);
    if (!first && CompareElementNames(name, last) <= 0) break;
    last = name;
    StoredElement element;
    element.name = name;
    element.isStorage = record.type == STGTY_STORAGE;
    into.elements.push_back(element);
  }
  if (!recursive) return;
  for (StoredElement& element : into.elements) {
    if (!element.isStorage) continue;
    CStorageRef child;
    if (FAILED(storage->OpenStorage(element.name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                    child.OutPointer())))
      throw StoredNamesError("cannot open a storage");
    ReadElements(child.Get(), true, element);
  }
}

}  // namespace

StoredElement ReadStoredNames(const std::string& file, const std::vector<std::string>& path, bool recursive) {
  CComInitGuard service;
  // One handle for the loop check and the service, as the panel opens a file: the service never
  // comes back from a file whose structures loop.
  CInterfaceRef<CFileLockBytes> bytes;
  if (!CFileLockBytes::Open(file.c_str(), true, bytes)) throw StoredNamesError("cannot open the file for reading");
  CCompoundFileCheck check;
  if (!check.Run(*bytes.Get())) throw StoredNamesError(check.Damage().Text());
  CStorageRef root;
  if (!OpenCompoundFile(bytes.Get(), root, true)) throw StoredNamesError("not a compound file");
  std::vector<CStorageRef> opened;
  IStorage* current = root.Get();
  StoredElement storage;
  storage.isStorage = true;
  for (const std::string& part : path) {
    StoredElement level;
    ReadElements(current, false, level);
    CTypedNameMatch match{CStringBase<char>(part.c_str())};
    for (const StoredElement& element : level.elements)
      if (element.isStorage && match.Offer(element.name.c_str()) == CTypedNameMatch::kExact) break;
    if (match.Best() == CTypedNameMatch::kNone) throw StoredNamesError("no storage " + part);
    opened.emplace_back();
    if (FAILED(current->OpenStorage(match.BestName().c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                    opened.back().OutPointer())))
      throw StoredNamesError("cannot open the storage " + part);
    current = opened.back().Get();
    storage.name = match.BestName();
  }
  ReadElements(current, recursive, storage);
  // Children before their parents.
  while (!opened.empty()) opened.pop_back();
  return storage;
}

std::string JsonUnits(const std::wstring& name) {
  std::string json = "\"";
  for (size_t i = 0; i < name.size(); ++i) {
    wchar_t unit = name[i];
    bool high = unit >= 0xD800 && unit <= 0xDBFF, low = unit >= 0xDC00 && unit <= 0xDFFF;
    bool paired = high && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF;
    if ((high && !paired) || low) {
      char escape[8];
      std::snprintf(escape, sizeof(escape), "\\u%04x", static_cast<unsigned>(unit));
      json += escape;
      continue;
    }
    std::string one = JsonString(name.substr(i, paired ? 2 : 1));
    json += one.substr(1, one.size() - 2);
    if (paired) ++i;
  }
  return json + "\"";
}
