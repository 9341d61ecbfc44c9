/*
 * Puts an empty compound file at a path in two stages: the whole file is first created and flushed
 * under another name in the same folder, then renamed to the target. The checks on the target come
 * first, so a refused path costs no writing. The object holding the temporary name owns that file
 * until the rename has succeeded and Keep() is called. The folder is flushed last, once it holds
 * the new name.
 */
#include "new_file.h"

#include <windows.h>
#include <objbase.h>

#include "common/durable_output.h"
#include "common/file_system.h"
#include "storage/com_init_guard.h"
#include "storage/interface_ref.h"

namespace {

// STGM_FAILIFTHERE makes creation fail on a taken name, which the retry loop below depends on.
const DWORD kNewFileMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_FAILIFTHERE;
const int kTemporaryAttempts = 16;

// An empty compound file written whole in `folder` under a marked temporary name and put on the
// disk; deleted again unless kept.
class WrittenBeside {
 public:
  WrittenBeside(const std::wstring& folder, const char* failure) {
    HRESULT result = E_FAIL;
    // A non-empty path means that a file was created and ends the loop. Only a taken name leads to
    // another try; any other error stops at once.
    for (int attempt = 0; attempt < kTemporaryAttempts && path.empty(); ++attempt) {
      std::wstring candidate = folder + MarkedTemporaryName();
      // Scoped to one turn of the loop, so that it is gone before Flush() opens the file without
      // sharing.
      CStorageRef root;
      result = StgCreateDocfile(candidate.c_str(), kNewFileMode, 0, root.OutPointer());
      if (SUCCEEDED(result)) {
        path = candidate;
        result = root->Commit(STGC_DEFAULT);
      } else if (result != STG_E_FILEALREADYEXISTS) {
        break;
      }
    }
    if (FAILED(result) || !Flush()) throw NewFileError(failure);
  }
  ~WrittenBeside() {
    if (!kept && !path.empty()) DeleteFileW(path.c_str());
  }
  WrittenBeside(const WrittenBeside&) = delete;
  WrittenBeside& operator=(const WrittenBeside&) = delete;

  const std::wstring& Path() const { return path; }
  void Keep() { kept = true; }

 private:
  bool Flush() {
    // FlushFileBuffers needs a handle opened for writing.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool flushed = FlushFileBuffers(file) != 0;
    // CloseHandle stands first so that the handle is closed even when the flush failed.
    return CloseHandle(file) && flushed;
  }

  std::wstring path;
  bool kept = false;
};

// The folder that holds the file at the path, with a final backslash.
std::wstring FolderOf(const std::wstring& path) {
  std::wstring full(32768, L'\0');
  wchar_t* name = nullptr;
  DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), &full[0], &name);
  // No name part, as for a path that ends in a backslash, means there is no file to create.
  if (length == 0 || length >= full.size() || name == nullptr) throw NewFileError("cannot be created");
  // The name pointer lies inside the buffer, so its offset is the folder's length: for C:\a\b.msi
  // it is 5, which gives C:\a\.
  return full.substr(0, static_cast<size_t>(name - full.data()));
}

}  // namespace

void MakeEmptyCompoundFile(const std::wstring& path, bool replace) {
  CComInitGuard service;
  DWORD attributes = GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so the flag tests below count only together with
  // this one.
  bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) throw NewFileError("is a folder");
  if (exists && !replace) throw NewFileError("exists; give --force to replace it");
  if (exists && (attributes & FILE_ATTRIBUTE_READONLY) != 0) throw NewFileError("is read-only");
  std::wstring folder = FolderOf(path);
  WrittenBeside written(folder, exists ? "cannot be replaced: no file can be written beside it" : "cannot be created");
  // Without --force the rename fails rather than replace a file that has appeared since the look
  // above.
  if (!MoveFileExW(written.Path().c_str(), path.c_str(), exists ? MOVEFILE_REPLACE_EXISTING : 0)) {
    // Read before any other call can change it.
    DWORD error = GetLastError();
    if (!exists && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS))
      throw NewFileError("exists; give --force to replace it");
    throw NewFileError(exists ? "cannot be replaced" : "cannot be created");
  }
  written.Keep();
  FlushFolder(folder);
}
