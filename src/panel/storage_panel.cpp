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
#include "storage/compound_file_rewrite.h"
#include "storage/element_order.h"
#include "storage/file_lock_bytes.h"
#include "storage/interface_ref.h"
#include "storage/temporary_elements.h"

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

  bool readOnly = (info.attributes & FILE_ATTRIBUTE_READONLY) != 0;
  CInterfaceRef<CFileLockBytes> bytes;
  std::unique_ptr<CCompoundFileCheck> check;
  CStorageRef root;
  for (bool mayRewrite = true;; mayRewrite = false) {
    if (!CFileLockBytes::Open(fullPath, readOnly, bytes)) {
      // Read-only media and files the user may read but not write are opened for reading, as a
      // file with the read-only attribute is; a file held by another program is not.
      DWORD error = GetLastError();
      if (readOnly || (error != ERROR_ACCESS_DENIED && error != ERROR_WRITE_PROTECT)) return INVALID_HANDLE_VALUE;
      readOnly = true;
      if (!CFileLockBytes::Open(fullPath, readOnly, bytes)) return INVALID_HANDLE_VALUE;
    }
    // The service never returns on a file whose structures loop: such a file is refused here.
    check.reset(new CCompoundFileCheck);
    if (!check->Run(*bytes.Get())) throw check->Damage();
    if (!OpenCompoundFile(bytes.Get(), root, readOnly)) {
      // A compound file cut short is the user's document damaged, not a file of another kind.
      if (!check->CutShort().IsEmpty()) throw check->CutShort();
      return INVALID_HANDLE_VALUE;
    }
    // A write that was cut short (the host ended half-way) left elements under temporary names.
    // Finishing it renames and destroys, which a directory the service cannot search forbids.
    if (readOnly || !check->HoldsTemporaryElements() || !check->UnreadableLink().IsEmpty()) break;
    std::vector<CElementPath> left = FinishInterruptedWrites(root.Get());
    // What the service refuses to remove goes with a copy of the rest, which the service reads
    // whole: only where no stream's chain loops. The file is then opened anew, whichever file
    // holds its name.
    CCompoundFileRewrite rewrite;
    if (left.empty() || !mayRewrite || check->ElementChain({}) == CCompoundFileCheck::Chain::kLoops ||
        !rewrite.Write(fullPath, root.Get(), left))
      break;
    // Every hold on the file ends first: the check keeps the file's bytes too.
    root.Release();
    check.reset();
    bytes.Release();
    rewrite.Replace();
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
  // The first storage whose panel name is the part; nothing is kept of the others.
  std::wstring name;
  bool found = false;
  VisitElements([&](const STATSTG& record) {
    if (record.type != STGTY_STORAGE) return true;
    // The name as typed is the usual case, and cheaper to see than one without regard to case.
    CStringBase<char> panelName = ElementNameToPanelName(record.pwcsName);
    found = panelName == part.Text() || OemTextEqualNoCase(panelName, part);
    if (found) name = record.pwcsName;
    return !found;
  });
  if (!found) throw kNoSuchStorage;
  storages.OpenChild(name.c_str());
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
    // What a write has under way, or left when it was cut short, is not the user's.
    if (IsTemporaryName(record.pwcsName, length)) continue;
    if (!visit(record)) return true;
  }
}

void CStoragePanel::VisitByName(const CElementPath& path, const std::function<bool(const STATSTG&)>& visit) {
  IStorage* storage = storages.Current();
  for (const CCompoundFileCheck::CReadableElement& element : check->ReadableElements(path)) {
    const std::wstring& name = element.name;
    if (IsTemporaryName(name.data(), name.size()) || !check->SearchEnds(path, name)) continue;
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

void CStoragePanel::CWriteOperation::Finish() {
  finished = true;
  if (!panel.WriteToDisk()) throw "Can not write the changes to the compound file";
}

bool CStoragePanel::WriteToDisk() {
  if (storages.IsReadOnly() || fileBytes.IsEmpty()) return true;
  bool committed = storages.CommitRoot();
  return fileBytes->FlushToDisk() && committed;
}

void CStoragePanel::EnsureCopyBufferHoldsAChunk() {
  if (copyBuffer.Size() < kCopyChunkSize) copyBuffer.Grow(kCopyChunkSize - copyBuffer.Size());
}
