// The panel instance: opening a compound file, reading a storage's elements and moving between
// storages.
#include "panel/storage_panel.h"

#include <cstring>
#include <cwchar>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "common/error_codes.h"
#include "common/text_conversion.h"
#include "host_api/host_services.h"
#include "names/element_names.h"
#include "storage/element_name_order.h"
#include "storage/file_lock_bytes.h"
#include "storage/interface_ref.h"

namespace {
const char kNotFromListing[] = "The item does not belong to the panel's current listing";
const char kReadNotChanged[] = "; it can be read, not changed";
}  // namespace

HANDLE OpenFilePanel(const char* name) {
  CComInitGuard comGuard;
  if (name == nullptr) return INVALID_HANDLE_VALUE;
  return OpenStoragePanel(name);
}

HANDLE OpenPanelFrom(int openFrom, INT_PTR item) {
  CComInitGuard comGuard;
  if (openFrom == OPEN_COMMANDLINE) {
    const char* text = reinterpret_cast<const char*>(item);
    if (text == nullptr) return INVALID_HANDLE_VALUE;
    CStringBase<char> name(text);
    if (name.IsEmpty()) return INVALID_HANDLE_VALUE;
    int length = name.Length();
    if (length >= 2 && name[0] == '"' && name[length - 1] == '"') name = name.Mid(1, length - 2);
    return OpenStoragePanel(name);
  }
  if (openFrom == OPEN_PLUGINSMENU) {
    PluginPanelItem current;
    if (!GetCurrentItem(current)) throw kNoCurrentItem;
    return OpenStoragePanel(current.FindData.cFileName);
  }
  return INVALID_HANDLE_VALUE;
}

HANDLE OpenStoragePanel(const char* name) {
  CStringBase<char> trimmed(name);
  trimmed.TrimRight();
  trimmed.TrimLeft();
  CStringBase<char> fullPath;
  GetFullPath(trimmed, fullPath);  // without a full path the search below finds nothing
  CFileInfo info;
  if (!FindFileInfo(fullPath, info)) return INVALID_HANDLE_VALUE;

  // The file is held for reading; a journal that a write cut short left beside it is played back
  // first, or read through where the file cannot be written. Nothing else here writes.
  CInterfaceRef<CFileLockBytes> bytes;
  if (!CFileLockBytes::Open(fullPath, (info.attributes & FILE_ATTRIBUTE_READONLY) != 0, bytes))
    return INVALID_HANDLE_VALUE;
  bool readOnly = bytes->IsReadOnly();
  // The service never returns on a file whose structures loop: such a file is refused here.
  std::unique_ptr<CCompoundFileCheck> check(new CCompoundFileCheck);
  if (!check->Run(*bytes.Get())) throw check->Damage();
  CStorageRef root;
  if (!OpenCompoundFile(bytes.Get(), root, readOnly)) {
    // A compound file cut short is the user's document damaged, not a file of another kind.
    if (!check->CutShort().IsEmpty()) throw check->CutShort();
    return INVALID_HANDLE_VALUE;
  }

  std::unique_ptr<CStoragePanel> panel(new (std::nothrow) CStoragePanel);
  if (!panel) return INVALID_HANDLE_VALUE;
  panel->storages.SetReadOnly(readOnly);
  panel->storages.SetRoot(root);
  panel->filePath = fullPath;
  bytes->AddRef();
  *panel->fileBytes.OutPointer() = bytes.Get();
  panel->check = std::move(check);
  return panel.release();
}

CStoragePanel::~CStoragePanel() {
  // From the top down, before the panel's own hold on the storage service ends.
  storages.PopAll();
}

int CStoragePanel::SetDirectory(const char* directory, int opMode) {
  if (directory == nullptr) directory = "";
  if (std::strcmp(directory, "\\") == 0) {
    storages.PopToRoot();
  } else if (std::strcmp(directory, "..") == 0) {
    if (storages.Depth() <= 1) throw kAboveTheRoot;
    storages.Pop();
  } else {
    // A path whose later part fails leaves the panel where it was, so that the stack and
    // currentPath never disagree.
    int startDepth = storages.Depth();
    try {
      COwningVector<CStringBase<char>> parts;
      SplitPathParts(CStringBase<char>(directory), parts);
      for (int i = 0; i < parts.Size(); ++i) EnterStorage(parts[i]);
      currentPath = BuildCurrentPath(storages);
    } catch (...) {
      storages.PopTo(startDepth);
      throw;
    }
    return 1;
  }
  currentPath = BuildCurrentPath(storages);
  return 1;
}

void CStoragePanel::EnterStorage(const CStringBase<char>& part) {
  // The storage of exactly the name the part gives back ends the search; the others only rank.
  CTypedNameMatch match(part);
  VisitElements([&](const STATSTG& record) {
    return record.type != STGTY_STORAGE || match.Offer(record.pwcsName) != CTypedNameMatch::kExact;
  });
  if (match.Best() == CTypedNameMatch::kNone) throw kNoSuchStorage;
  storages.OpenChild(match.BestName().c_str());
}

bool CStoragePanel::ReadElements(COwningVector<CElementInfo>& list) {
  list.Clear();
  return VisitElements([&](const STATSTG& record) {
    CElementInfo element;
    element.Assign(record);
    list.Add(element);
    return true;
  });
}

bool CStoragePanel::VisitElements(const std::function<bool(const STATSTG&)>& visit) {
  // Where the storage's tree links to an entry the service cannot read, its listing stops there
  // or gives what it read last over again; the elements are found by name instead.
  if (check && !check->UnreadableLink().IsEmpty()) {
    CElementPath path = PathOfCurrentStorage();
    if (check->ListsShort(path)) {
      VisitByName(path, visit);
      return false;
    }
  }
  CElementEnum enumerator;
  if (storages.Current()->EnumElements(0, nullptr, 0, enumerator.OutPointer()) != S_OK)
    throw "Can not enumerate storage elements";
  // The service gives a storage's elements in its order of names, each after the last. On a
  // damaged directory it can go on giving the same elements for ever (seen: empty names without
  // end); the walk stops at the first name that does not come after the one before.
  std::wstring last;
  for (bool first = true;; first = false) {
    // A storage service may leave fields it does not fill (Wine's leaves the times): zeros, which
    // the listing shows as no time, rather than whatever the stack held.
    STATSTG record = {};
    HRESULT result = enumerator->Next(1, &record, nullptr);
    // S_FALSE is the end of the listing; anything else is a failure part-way.
    if (result != S_OK) return result == S_FALSE;
    std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> name(record.pwcsName, &CoTaskMemFree);
    if (record.pwcsName == nullptr) record.pwcsName = const_cast<wchar_t*>(L"");
    size_t length = std::wcslen(record.pwcsName);
    if (!first && CompareElementNames(record.pwcsName, length, last.data(), last.size()) <= 0) return false;
    last.assign(record.pwcsName, length);
    if (!visit(record)) return true;
  }
}

void CStoragePanel::VisitByName(const CElementPath& path, const std::function<bool(const STATSTG&)>& visit) {
  IStorage* storage = storages.Current();
  for (const CCompoundFileCheck::CReadableElement& element : check->ReadableElements(path)) {
    const std::wstring& name = element.name;
    if (!check->SearchEnds(path, name)) continue;
    // Opened for the record that a listing gives.
    STATSTG record = {};
    HRESULT result;
    if (element.isStorage) {
      CStorageRef child;
      result = storage->OpenStorage(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                    child.OutPointer());
      if (result == S_OK) result = child->Stat(&record, STATFLAG_DEFAULT);
    } else {
      CStreamRef stream;
      result = storage->OpenStream(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.OutPointer());
      if (result == S_OK) result = stream->Stat(&record, STATFLAG_DEFAULT);
    }
    if (result != S_OK) continue;
    std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> held(record.pwcsName, &CoTaskMemFree);
    if (record.pwcsName == nullptr) continue;
    if (!visit(record)) return;
  }
}

void CStoragePanel::RefuseChangeToUnsearchableDirectory() {
  if (check && !check->UnreadableLink().IsEmpty()) throw check->UnreadableLink() + kReadNotChanged;
}

CStringBase<char> BuildCurrentPath(CStorageStack& stack) {
  CStringBase<char> path;
  for (int level = 1; level < stack.Depth(); ++level) {
    if (level > 1) path += '\\';
    CBstr name(stack.GetLevelName(level));
    path += ElementNameToPanelName(name);
  }
  return path;
}

const CElementInfo& CStoragePanel::ElementOfItem(const PluginPanelItem& item) const {
  if (item.UserData >= static_cast<DWORD_PTR>(elements.Size())) throw kNotFromListing;
  return elements[static_cast<int>(item.UserData)];
}

void CStoragePanel::EnsureCopyBufferHoldsAChunk() {
  if (copyBuffer.Size() < kCopyChunkSize) copyBuffer.Grow(kCopyChunkSize - copyBuffer.Size());
}
