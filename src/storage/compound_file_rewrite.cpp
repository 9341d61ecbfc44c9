#include "storage/compound_file_rewrite.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <string>

#include "common/file_system.h"
#include "storage/file_lock_bytes.h"
#include "storage/interface_ref.h"

namespace {

const DWORD kCreateMode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

// Copies `source` into `target` except the elements at `leftOut`, paths from `source`. The
// service copies each storage whole, its class with it; a storage that holds an element left
// out is made anew and copied the same way, without that element.
HRESULT CopyWithout(IStorage* source, IStorage* target, const std::vector<CElementPath>& leftOut) {
  std::vector<std::wstring> excluded;
  std::map<std::wstring, std::vector<CElementPath>> entered;
  for (const CElementPath& path : leftOut) {
    if (path.empty()) continue;
    if (std::find(excluded.begin(), excluded.end(), path[0]) == excluded.end()) excluded.push_back(path[0]);
    if (path.size() > 1) entered[path[0]].push_back(CElementPath(path.begin() + 1, path.end()));
  }
  for (const CElementPath& path : leftOut)
    if (path.size() == 1) entered.erase(path[0]);
  std::vector<wchar_t*> names;
  for (std::wstring& name : excluded) names.push_back(&name[0]);
  names.push_back(nullptr);
  HRESULT result = source->CopyTo(0, nullptr, names.size() > 1 ? names.data() : nullptr, target);
  for (auto level = entered.begin(); SUCCEEDED(result) && level != entered.end(); ++level) {
    CStorageRef from, to;
    result = source->OpenStorage(level->first.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                 from.OutPointer());
    if (SUCCEEDED(result)) result = target->CreateStorage(level->first.c_str(), kCreateMode, 0, 0, to.OutPointer());
    if (SUCCEEDED(result)) result = CopyWithout(from.Get(), to.Get(), level->second);
  }
  return result;
}

}  // namespace

CCompoundFileRewrite::~CCompoundFileRewrite() {
  if (!replaced && !written.IsEmpty()) DeleteFileA(written.Text());
}

bool CCompoundFileRewrite::Write(const CStringBase<char>& path, IStorage* root, const std::vector<CElementPath>& leftOut) {
  int nameIndex = 0;
  if (!GetFullPath(path, target, nameIndex)) return false;
  CInterfaceRef<CFileLockBytes> bytes;
  if (!CreateUnderTemporaryName(target.Left(nameIndex),
                                [&](const char* name) { return CFileLockBytes::Create(name, bytes); }, written))
    return false;
  HRESULT result;
  {
    CStorageRef copy;
    result = StgCreateDocfileOnILockBytes(bytes.Get(), kCreateMode, 0, copy.OutPointer());
    if (SUCCEEDED(result)) result = CopyWithout(root, copy.Get(), leftOut);
    if (SUCCEEDED(result)) result = copy->Commit(STGC_DEFAULT);
  }
  // The copy must be on the disk before it takes the file's name, or a power cut could leave
  // the name on a file whose bytes never reached the disk.
  if (SUCCEEDED(result) && bytes->FlushToDisk()) return true;
  bytes.Release();
  DeleteFileA(written.Text());
  written = CStringBase<char>();
  return false;
}

bool CCompoundFileRewrite::Replace() {
  if (written.IsEmpty()) return false;
  DWORD attributes = GetFileAttributesA(target.Text());
  if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesA(written.Text(), attributes);
  if (!MoveFileExA(written.Text(), target.Text(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return false;
  replaced = true;
  return true;
}
