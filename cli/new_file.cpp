#include "new_file.h"

#include <windows.h>
#include <objbase.h>

#include "storage/com_init_guard.h"
#include "storage/interface_ref.h"

namespace {

const DWORD kNewFileMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

// Writes an empty compound file. A file that the service made but could not finish is deleted
// again; a file that was there already is never touched.
void WriteEmptyFile(const std::wstring& path, DWORD creation, const char* failure) {
  HRESULT result;
  {
    CStorageRef root;
    result = StgCreateDocfile(path.c_str(), kNewFileMode | creation, 0, root.OutPointer());
    if (result == STG_E_FILEALREADYEXISTS) throw NewFileError("exists; give --force to replace it");
    if (FAILED(result)) throw NewFileError(failure);
    result = root->Commit(STGC_DEFAULT);
  }
  if (FAILED(result)) {
    DeleteFileW(path.c_str());
    throw NewFileError(failure);
  }
}

// A file beside the target, deleted again unless kept.
class FileBeside {
 public:
  explicit FileBeside(const std::wstring& target) : path(target + L".kelmora-new") {}
  ~FileBeside() {
    if (!kept) DeleteFileW(path.c_str());
  }
  FileBeside(const FileBeside&) = delete;
  FileBeside& operator=(const FileBeside&) = delete;
  const std::wstring& Path() const { return path; }
  void Keep() { kept = true; }

 private:
  std::wstring path;
  bool kept = false;
};

}  // namespace

void MakeEmptyCompoundFile(const std::wstring& path, bool replace) {
  CComInitGuard service;
  DWORD attributes = GetFileAttributesW(path.c_str());
  bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) throw NewFileError("is a folder");
  if (exists && !replace) throw NewFileError("exists; give --force to replace it");
  if (!exists) {
    // Fails rather than replace a file that appeared since the look above.
    WriteEmptyFile(path, STGM_FAILIFTHERE, "cannot be created");
    return;
  }
  FileBeside written(path);
  WriteEmptyFile(written.Path(), STGM_CREATE, "cannot be replaced: no file can be written beside it");
  if (!MoveFileExW(written.Path().c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
    throw NewFileError((attributes & FILE_ATTRIBUTE_READONLY) != 0 ? "is read-only" : "cannot be replaced");
  written.Keep();
}
