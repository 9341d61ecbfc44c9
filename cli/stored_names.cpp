/*
 * Reads element names from the compound file itself and pairs them with the panel's listing, for
 * names that the panel's text cannot give back exactly. StoredNames::Of() reads the file only when
 * PanelNamesAreExact() says no. Matching() reads it once, keeps the tree, and accepts a storage
 * only if its elements agree with the panel's in number, order and panel name. Without a match,
 * Of() and ReadIfWhole() warn, while Read() throws. JsonUnits() writes such names as JSON without
 * losing a unit.
 */
#include "stored_names.h"

#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <iostream>
#include <unordered_set>
#include <utility>

#include "code_pages.h"
#include "json_text.h"
#include "messages.h"
#include "common/text_conversion.h"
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
    // The service allocates the name and the caller frees it, so it is copied first.
    CoTaskMemFree(record.pwcsName);
    // The first name has nothing to be compared with. A repeated name compares as 0 and ends the
    // listing too.
    if (!first && CompareElementNames(name, last) <= 0) break;
    last = name;
    StoredElement element;
    element.name = name;
    element.isStorage = record.type == STGTY_STORAGE;
    into.elements.push_back(element);
  }
  if (!recursive) return;
  // Descends only after the list is complete: children are filled in through references to these
  // elements, which a growing vector would invalidate.
  for (StoredElement& element : into.elements) {
    if (!element.isStorage) continue;
    CStorageRef child;
    // The service opens a storage inside another only with STGM_SHARE_EXCLUSIVE.
    if (FAILED(storage->OpenStorage(element.name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                    child.OutPointer())))
      throw StoredNamesError("cannot open a storage");
    ReadElements(child.Get(), true, element);
  }
}

}  // namespace

StoredElement ReadStoredNames(const std::string& file, const std::vector<std::string>& path, bool recursive,
                              std::string& damage) {
  CComInitGuard service;
  // One handle for the loop check and the service, as the panel opens a file: the service never
  // comes back from a file whose structures loop.
  CInterfaceRef<CFileLockBytes> bytes;
  if (!CFileLockBytes::Open(file.c_str(), true, bytes)) throw StoredNamesError("cannot open the file for reading");
  CCompoundFileCheck check;
  if (!check.Run(*bytes.Get())) throw StoredNamesError(check.Damage().Text());
  // Passed to the caller instead of thrown, since the reading goes on. Matching() gives it as the
  // reason if the listings then differ.
  damage = check.UnreadableLink().Text();
  CStorageRef root;
  if (!OpenCompoundFile(bytes.Get(), root, true)) throw StoredNamesError("not a compound file");
  // Keeps every storage on the way open while a deeper one is in use. `current` points to the
  // storage itself, not to a slot here, so it survives the vector's growth.
  std::vector<CStorageRef> opened;
  IStorage* current = root.Get();
  StoredElement storage;
  storage.isStorage = true;
  for (const std::string& part : path) {
    StoredElement level;
    ReadElements(current, false, level);
    CTypedNameMatch match{CStringBase<char>(part.c_str())};
    // An exact match ends the search at once. Otherwise all storages of the level are offered and
    // the best match is taken.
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

// One doubtful name is enough to make the whole listing inexact.
bool PanelNamesAreExact(const std::vector<PanelItem>& items) {
  std::unordered_set<std::wstring> folded;
  for (const PanelItem& item : items) {
    std::wstring name = OemToWide(item.name);
    if (name.find_first_of(L"[?\\/") != std::wstring::npos || name.compare(0, 5, L"{MSI}") == 0) return false;
    // The name must survive the way back: its panel name has to equal the one the panel showed.
    if (ElementNameToPanelName(name.c_str()) != item.name.c_str()) return false;
    // Two items whose names fold to the same text cannot be told apart, so insert() reporting a
    // repeat rejects the listing.
    if (!folded.insert(FoldElementName(name.data(), name.size())).second) return false;
  }
  return true;
}

std::vector<std::wstring> NamesThePanelNamesGiveBack(const std::vector<PanelItem>& items) {
  std::vector<std::wstring> names;
  for (const PanelItem& item : items) {
    // A name whose conversion throws is taken over by code page alone, so the result still has one
    // name per item.
    try {
      CBstr name(PanelNameToElementName(CStringBase<char>(item.name.c_str())));
      names.emplace_back(name.Get(), SysStringLen(name.Get()));
    } catch (const char*) {
      names.push_back(OemToWide(item.name));
    }
  }
  return names;
}

// Only notes what to read; the file is not opened until a call needs it.
StoredNames::StoredNames(std::string file, std::vector<std::string> path, bool recursive)
    : file(std::move(file)), path(std::move(path)), recursive(recursive) {}

std::vector<std::wstring> StoredNames::Of(const std::vector<PanelItem>& items, const std::vector<std::wstring>& below) {
  std::vector<std::wstring> names;
  if (!PanelNamesAreExact(items)) {
    std::string why;
    if (const StoredElement* storage = Matching(items, below, why)) {
      // Matching() has already checked the number and order, so these line up with `items` by
      // position.
      for (const StoredElement& element : storage->elements) names.push_back(element.name);
      return names;
    }
    Warn(below, why);
  }
  return NamesThePanelNamesGiveBack(items);
}

// The reference points into the tree kept by this object and is valid only as long as the object
// is.
const StoredElement& StoredNames::Read(const std::vector<PanelItem>& items) {
  std::string why;
  const StoredElement* storage = Matching(items, {}, why);
  if (storage == nullptr) throw Failure{OemToWide("cannot read the names of " + file + ": " + why)};
  return *storage;
}

const StoredElement* StoredNames::ReadIfWhole(const std::vector<PanelItem>& items) {
  std::string why;
  const StoredElement* storage = Matching(items, {}, why);
  if (storage == nullptr) Warn({}, why);
  return storage;
}

const StoredElement* StoredNames::Matching(const std::vector<PanelItem>& items, const std::vector<std::wstring>& below,
                                           std::string& why) {
  if (!read) {
    // Set before the attempt, so that a failed reading is not repeated; its text stays in
    // `failure` for later calls.
    read = true;
    try {
      tree = ReadStoredNames(file, path, recursive, damage);
    } catch (const StoredNamesError& error) {
      failure = error.what();
    }
  }
  if (!tree) {
    why = "the front end cannot read the names itself: " + failure;
    return nullptr;
  }
  const StoredElement* storage = &*tree;
  for (const std::wstring& name : below) {
    const StoredElement* inside = nullptr;
    for (const StoredElement& element : storage->elements)
      if (element.isStorage && element.name == name) inside = &element;
    if (inside == nullptr) break;
    storage = inside;
  }
  // The sizes are compared first, which keeps the index in range for both lists: three items
  // against two elements differ without a name being looked at.
  bool same = storage->elements.size() == items.size();
  for (size_t i = 0; same && i < items.size(); ++i)
    same = ElementNameToPanelName(storage->elements[i].name.c_str()) == items[i].name.c_str();
  if (same) return storage;
  why = damage.empty() ? "the module lists other elements than the front end reads" : damage;
  return nullptr;
}

// The place is the starting path followed by the storages below it: A and then B are shown as A\B,
// and nothing at all as the root.
void StoredNames::Warn(const std::vector<std::wstring>& below, const std::string& why) const {
  std::string where;
  for (const std::string& part : path) where += (where.empty() ? "" : "\\") + part;
  for (const std::wstring& name : below)
    where += (where.empty() ? "" : "\\") + std::string(ElementNameToExactName(name.c_str()).Text());
  std::cerr << "kelmora: warning: " << Shown(file) << ": " << Shown(why) << "; the names in "
            << (where.empty() ? "the root" : Shown(Quoted(where))) << " are as the panel gives them\n";
}

// Stored names may hold half of a surrogate pair, which is no valid character. Such a unit is
// written as an escape, and everything else goes through JsonString().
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
    // JsonString() puts quotes around each piece; they are cut off here because the whole name
    // gets one pair.
    json += one.substr(1, one.size() - 2);
    if (paired) ++i;
  }
  return json + "\"";
}
