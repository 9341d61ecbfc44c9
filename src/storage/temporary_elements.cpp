/*
 * Gives elements marked names while they are being replaced or removed, and tidies up what an
 * interrupted write left under such names. The first character tells the kinds apart: the discard
 * mark is for contents that may be thrown away, the two aside marks for old contents that may have
 * to come back. FinishInterruptedWrites walks the tree from the root, settles the aside elements
 * of a storage first, then destroys the discarded ones and goes down into the ordinary storages.
 * It returns the paths of the marked elements it still finds.
 */
#include "storage/temporary_elements.h"

#include <windows.h>

#include <unordered_set>
#include <vector>

#include "common/text_conversion.h"
#include "storage/interface_ref.h"

namespace {

const wchar_t kDiscardMark = L'\x1B';
const wchar_t kAsideMark = L'\x1C';
// The aside mark of a 31-character name, whose first character the replacement keeps.
const wchar_t kAsideMarkWithoutFirst = L'\x1D';
const size_t kLongestName = 31;
const wchar_t kRandomCharacters[] = L"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

wchar_t RandomCharacter() {
  static unsigned state = 0;
  // The shifts below would keep a zero state at zero for good, so the lowest bit is set.
  if (state == 0) state = (GetTickCount() ^ (GetCurrentProcessId() << 16) ^ 0x9E3779B9u) | 1u;
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  // The 1 leaves out the terminating zero, so the index runs from 0 to 35.
  return kRandomCharacters[state % (sizeof(kRandomCharacters) / sizeof(wchar_t) - 1)];
}

struct Element {
  std::wstring name;
  bool isStorage;
};

// The elements of one storage; the listing stops at the first name it has given already, as the
// panel's does on a damaged directory.
std::vector<Element> ListElements(IStorage* storage) {
  // The names are gathered before the caller renames or destroys anything, so the enumeration does
  // not run over a changing directory. If it cannot start, the list is empty.
  std::vector<Element> elements;
  CElementEnum enumerator;
  if (storage->EnumElements(0, nullptr, 0, enumerator.OutPointer()) != S_OK) return elements;
  std::unordered_set<std::wstring> seen;
  for (;;) {
    STATSTG record = {};
    if (enumerator->Next(1, &record, nullptr) != S_OK) return elements;
    std::wstring name = record.pwcsName != nullptr ? record.pwcsName : L"";
    CoTaskMemFree(record.pwcsName);
    if (!seen.insert(name).second) return elements;
    elements.push_back({name, record.type == STGTY_STORAGE});
  }
}

bool HasElement(const std::vector<Element>& elements, const std::wstring& name) {
  // Compound files match names without regard to case, so both sides are folded before they are
  // compared.
  std::wstring folded = FoldNameCase(name.data(), name.size());
  for (const Element& element : elements)
    if (FoldNameCase(element.name.data(), element.name.size()) == folded) return true;
  return false;
}

// The name an aside element had, or empty when it cannot be told.
std::wstring OwnName(const std::vector<Element>& elements, const std::wstring& asideName) {
  // The short form carries the whole name after its mark: the mark followed by "Report" gives
  // "Report".
  if (asideName[0] == kAsideMark) return asideName.substr(1);
  // The replacement's temporary name keeps the first character until the replacement is named.
  for (const Element& element : elements)
    if (element.name.size() == kLongestName && element.name[0] == kDiscardMark)
      return element.name.substr(1, 1) + asideName.substr(1);
  return L"";
}

void FinishInStorage(IStorage* storage, CElementPath& path, std::vector<CElementPath>& left) {
  std::vector<Element> elements = ListElements(storage);
  for (const Element& element : elements) {
    if (element.name.empty() || (element.name[0] != kAsideMark && element.name[0] != kAsideMarkWithoutFirst))
      continue;
    std::wstring ownName = OwnName(elements, element.name);
    if (ownName.empty()) {
      // The replacement took the name: the old contents are not needed any more.
      storage->DestroyElement(element.name.c_str());
    } else if (HasElement(elements, ownName)) {
      // An element already bears the name, so the replacement is in place and the old contents can
      // go.
      storage->DestroyElement(element.name.c_str());
    } else {
      // Nothing bears the name, so the write stopped before the replacement was named, and the old
      // contents get their name back.
      storage->RenameElement(element.name.c_str(), ownName.c_str());
    }
  }
  // Must follow the loop above, as OwnName reads the first character of a 31-character name from a
  // discarded element.
  for (const Element& element : elements)
    if (!element.name.empty() && element.name[0] == kDiscardMark) storage->DestroyElement(element.name.c_str());
  // Listed afresh, because the results of the calls above are not looked at: what still has a mark
  // could not be dealt with.
  for (const Element& element : ListElements(storage)) {
    if (IsTemporaryName(element.name.c_str(), element.name.size())) {
      path.push_back(element.name);
      left.push_back(path);
      path.pop_back();
    }
  }
  for (const Element& element : elements) {
    if (!element.isStorage || IsTemporaryName(element.name.c_str(), element.name.size())) continue;
    CStorageRef child;
    // A storage that cannot be opened is passed over together with what it holds.
    if (storage->OpenStorage(element.name.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                             child.OutPointer()) == S_OK) {
      path.push_back(element.name);
      FinishInStorage(child.Get(), path, left);
      path.pop_back();
    }
  }
}

}  // namespace

bool IsTemporaryName(const wchar_t* name, size_t length) {
  return length != 0 && (name[0] == kDiscardMark || name[0] == kAsideMark || name[0] == kAsideMarkWithoutFirst);
}

// Keeps the length of the final name: "Data" gives the mark and three random characters. A
// 31-character name gives the mark, its own first character and 29 random ones.
std::wstring TemporaryNameFor(const std::wstring& finalName) {
  std::wstring name(1, kDiscardMark);
  if (finalName.size() >= kLongestName) name += finalName[0];
  while (name.size() < finalName.size()) name += RandomCharacter();
  return name;
}

// A name in a compound file has at most 31 characters. One of 30 still has room for the mark in
// front; one of 31 must give up its first character for it.
std::wstring AsideName(const std::wstring& name) {
  if (name.size() < kLongestName) return kAsideMark + name;
  return kAsideMarkWithoutFirst + name.substr(1);
}

// Renames before destroying, so that a removal that stops halfway leaves nothing under the real
// name. A new random name is tried only when the last was taken; any other failure is returned at
// once, with the element still under its own name.
HRESULT DestroyOutOfSight(IStorage* storage, const std::wstring& name) {
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    std::wstring temporary = TemporaryNameFor(name);
    HRESULT result = storage->RenameElement(name.c_str(), temporary.c_str());
    if (result == STG_E_FILEALREADYEXISTS) continue;
    if (FAILED(result)) return result;
    // Left behind when this fails, it is removed at the next opening for writing.
    return storage->DestroyElement(temporary.c_str());
  }
  return STG_E_FILEALREADYEXISTS;
}

// The root must be open for writing, since elements are renamed and destroyed. Each path returned
// runs from the root's child down to the marked element, whose name comes last.
std::vector<CElementPath> FinishInterruptedWrites(IStorage* root) {
  CElementPath path;
  std::vector<CElementPath> left;
  FinishInStorage(root, path, left);
  return left;
}
