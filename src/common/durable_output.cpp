#include "common/durable_output.h"

#include <ntsecapi.h>

#include <cstdint>
#include <deque>

#include "common/file_system.h"
#include "common/text_conversion.h"

namespace {

// Files are named in batches of this many: a folder of temporary files stays small (the Windows
// layer reads a whole folder to look up a name it does not find), and few handles are held.
const size_t kBatchFiles = 64;

const wchar_t kTemporaryMark[] = L"~kelmora-";
const wchar_t kTemporaryEnd[] = L".tmp";
const int kTemporaryAttempts = 16;
const int kLongestPath = 259;

// A file of these attributes stays as it is, as the system's plain create refuses it; moving a
// file over it would succeed and drop them.
const DWORD kNotReplaced =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;

bool ExistsError(DWORD error) { return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS; }

std::wstring Wide(const CStringBase<char>& text) {
  CStringBase<wchar_t> wide = FileSystemName(text);
  return std::wstring(wide.Text(), static_cast<size_t>(wide.Length()));
}

std::wstring Folded(const std::wstring& name) { return FoldNameCase(name.data(), name.size()); }

// Sixteen hexadecimal digits from the system's random source.
std::wstring RandomDigits() {
  static uint32_t fallback = 0;
  uint64_t value = 0;
  if (!RtlGenRandom(&value, sizeof(value)))
    value = (static_cast<uint64_t>(GetTickCount()) << 32) ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 12) ^
            ++fallback;
  std::wstring digits(16, L'0');
  for (int i = 15; i >= 0; --i, value >>= 4) digits[i] = L"0123456789abcdef"[value & 15];
  return digits;
}

// The "\\?\" form of a folder's full path, with a final backslash: no length limit applies to it.
// Empty when the path cannot be made full.
std::wstring LongFormOfFolder(const CStringBase<char>& directory) {
  CStringBase<char> full;
  if (!GetFullPath(directory.IsEmpty() ? CStringBase<char>(".\\") : directory, full)) return std::wstring();
  std::wstring wide = Wide(full);
  if (wide.empty()) return wide;
  if (wide.back() != L'\\') wide += L'\\';
  if (wide.compare(0, 4, L"\\\\?\\") == 0 || wide.compare(0, 4, L"\\\\.\\") == 0) return wide;
  if (wide.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + wide.substr(2);
  return L"\\\\?\\" + wide;
}

// Files flushed side by side: the system has no flush of many files at once for a user, but
// flushes that wait together let the disk's journal put their files in one commit. Each worker
// only flushes handles it is given, and all are joined before this returns.
const int kFlushWorkers = 8;

struct CFlushWork {
  const std::vector<HANDLE>* files;
  std::vector<char> flushed;
  LONG next = -1;
};

DWORD WINAPI FlushFiles(void* parameter) {
  CFlushWork& work = *static_cast<CFlushWork*>(parameter);
  for (LONG i = InterlockedIncrement(&work.next); i < static_cast<LONG>(work.files->size());
       i = InterlockedIncrement(&work.next))
    work.flushed[i] = FlushFileBuffers((*work.files)[i]) != 0;
  return 0;
}

// Whether each file is on the disk.
std::vector<char> FlushTogether(const std::vector<HANDLE>& files) {
  CFlushWork work;
  work.files = &files;
  work.flushed.assign(files.size(), 0);
  std::vector<HANDLE> workers;
  for (size_t i = 1; i < files.size() && workers.size() + 1 < kFlushWorkers; ++i) {
    HANDLE worker = CreateThread(nullptr, 0, FlushFiles, &work, 0, nullptr);
    if (worker == nullptr) break;
    workers.push_back(worker);
  }
  FlushFiles(&work);
  if (!workers.empty()) WaitForMultipleObjects(static_cast<DWORD>(workers.size()), workers.data(), TRUE, INFINITE);
  for (HANDLE worker : workers) CloseHandle(worker);
  return work.flushed;
}

}  // namespace

std::wstring MarkedTemporaryName() { return kTemporaryMark + RandomDigits() + kTemporaryEnd; }

struct CDurableOutput::CEntry {
  std::wstring name;
  DWORD attributes = 0;
  // To be replaced, made or merged into by this copy.
  bool written = false;
  // Written by this copy and standing under its name now.
  bool named = false;
};

class CDurableOutput::CFolder {
 public:
  // A folder made by this copy is empty; any other is read when first looked into.
  CFolder(const CStringBase<char>& path, bool madeEmpty) : path(path), longPath(LongFormOfFolder(path)) {
    listed = madeEmpty || Read();
  }
  ~CFolder() { RemoveTemporaryFolder(); }

  // The entry that a name reaches (a short alias reaches its long name's entry); null when none.
  CEntry* Find(const std::wstring& name) {
    auto found = byName.find(Folded(name));
    if (found != byName.end()) return found->second;
    if (listed) return nullptr;
    // A folder that could not be read: the disk answers for it, and one of its entries is taken
    // for written when the file system gives it the identity of one that this copy wrote.
    DWORD attributes = GetFileAttributesW((longPath + name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return nullptr;
    CEntry& entry = Add(name, attributes);
    entry.written = WrittenByThisCopy(longPath + name);
    return &entry;
  }

  CEntry& Add(const std::wstring& name, DWORD attributes) {
    entries.push_back(CEntry{name, attributes, false, false});
    byName[Folded(name)] = &entries.back();
    return entries.back();
  }

  // Whether the file or folder at the path is one that this copy named in this folder under
  // another name.
  bool WrittenByThisCopy(const std::wstring& target) const {
    CFileIdentity identity, other;
    if (!GetFileIdentity(target, identity)) return false;
    for (const CEntry& entry : entries)
      if (entry.named && GetFileIdentity(longPath + entry.name, other) && other == identity) return true;
    return false;
  }

  // A new, empty file for writing under a temporary name.
  HANDLE MakeTemporaryFile(std::wstring& temporary) {
    if (temporaryFolder.empty()) MakeTemporaryPlace();
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
      temporary = temporaryFolder + temporaryPrefix + std::to_wstring(++temporaryCount) + temporaryEnd;
      HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE || !ExistsError(GetLastError())) return file;
    }
    return INVALID_HANDLE_VALUE;
  }

  void RemoveTemporaryFolder() {
    if (madeTemporaryFolder && RemoveDirectoryW(temporaryFolder.c_str())) {
      madeTemporaryFolder = false;
      temporaryFolder.clear();
    }
  }

  CStringBase<char> path;
  std::wstring longPath;
  // Received a name or a new folder since it was last flushed.
  bool flush = false;

 private:
  bool Read() {
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW((longPath + L"*").c_str(), &data);
    // A drive's root holds no dot entries: an empty one gives no match at all.
    if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
      std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      CEntry& entry = Add(name, data.dwFileAttributes);
      if (data.cAlternateFileName[0] != 0) byName[Folded(data.cAlternateFileName)] = &entry;
    } while (FindNextFileW(search, &data));
    FindClose(search);
    return true;
  }

  // A folder of the copy's own inside this one; where none can be made, the files carry the
  // mark themselves.
  void MakeTemporaryPlace() {
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
      std::wstring folder = longPath + MarkedTemporaryName();
      if (CreateDirectoryW(folder.c_str(), nullptr)) {
        temporaryFolder = folder + L"\\";
        madeTemporaryFolder = true;
        return;
      }
      if (!ExistsError(GetLastError())) break;
    }
    temporaryFolder = longPath;
    temporaryPrefix = kTemporaryMark + RandomDigits() + L"-";
    temporaryEnd = kTemporaryEnd;
  }

  bool listed = false;
  // Stable addresses: the index points into it.
  std::deque<CEntry> entries;
  std::unordered_map<std::wstring, CEntry*> byName;
  std::wstring temporaryFolder;
  std::wstring temporaryPrefix;
  std::wstring temporaryEnd;
  bool madeTemporaryFolder = false;
  unsigned temporaryCount = 0;
};

CDurableOutput::CDurableOutput() = default;

CDurableOutput::~CDurableOutput() {
  DiscardCurrent();
  if (!batch.empty()) CommitBatch();
  // The folders' destructors remove the temporary folders, now empty.
}

CDurableOutput::CFolder* CDurableOutput::FolderOf(const CStringBase<char>& directory) {
  std::string key(directory.Text(), static_cast<size_t>(directory.Length()));
  std::unique_ptr<CFolder>& folder = folders[key];
  if (!folder) folder.reset(new CFolder(directory, false));
  return folder.get();
}

CDurableOutput::Outcome CDurableOutput::Fail(const CStringBase<char>& path, Outcome outcome) {
  failedPath = path;
  return outcome;
}

CDurableOutput::Outcome CDurableOutput::MakeFolder(const CStringBase<char>& directory, const CStringBase<char>& name) {
  CStringBase<char> path = directory + name;
  CStringBase<char> pathWithSeparator = path + "\\";
  if (pathWithSeparator.Length() > kLongestPath) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return Fail(pathWithSeparator);
  }
  CFolder* folder = FolderOf(directory);
  std::wstring wide = Wide(name);
  CEntry* entry = folder->Find(wide);
  if (entry == nullptr) {
    if (CreateSingleDirectory(path)) {
      CEntry& made = folder->Add(wide, FILE_ATTRIBUTE_DIRECTORY);
      made.written = made.named = true;
      MarkForFlush(folder);
      folders[std::string(pathWithSeparator.Text(), static_cast<size_t>(pathWithSeparator.Length()))].reset(
          new CFolder(pathWithSeparator, true));
      return Outcome::kDone;
    }
    // A folder that has appeared since this one was read: one this copy made, reached by its
    // short alias, or another program's, which is merged into as any existing folder.
    if (GetLastError() != ERROR_ALREADY_EXISTS || !DirectoryExists(path)) return Fail(pathWithSeparator);
    if (folder->WrittenByThisCopy(folder->longPath + wide)) return Fail(pathWithSeparator, Outcome::kWrittenByThisCopy);
    entry = &folder->Add(wide, FILE_ATTRIBUTE_DIRECTORY);
  } else if (entry->written) {
    return Fail(pathWithSeparator, Outcome::kWrittenByThisCopy);
  } else if ((entry->attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return Fail(pathWithSeparator);
  }
  entry->written = entry->named = true;
  return Outcome::kDone;
}

CDurableOutput::Outcome CDurableOutput::BeginFile(const CStringBase<char>& directory, const CStringBase<char>& name) {
  DiscardCurrent();
  CStringBase<char> target = directory + name;
  // The system's 8-bit functions reach no file past the longest path, nor would the user.
  if (target.Length() > kLongestPath) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return Fail(target);
  }
  CFolder* folder = FolderOf(directory);
  if (folder->longPath.empty()) return Fail(target);
  std::wstring wide = Wide(name);
  CEntry* entry = folder->Find(wide);
  bool replace = entry != nullptr;
  if (entry == nullptr) {
    entry = &folder->Add(wide, FILE_ATTRIBUTE_NORMAL);
  } else if (entry->written) {
    return Fail(target, Outcome::kWrittenByThisCopy);
  } else if ((entry->attributes & kNotReplaced) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return Fail(target);
  }
  entry->written = true;
  HANDLE file = folder->MakeTemporaryFile(current.temporary);
  if (file == INVALID_HANDLE_VALUE) return Fail(target);
  current.handle = file;
  current.target = folder->longPath + wide;
  current.targetText = target;
  current.folder = folder;
  current.entry = entry;
  current.replace = replace;
  return Outcome::kDone;
}

bool CDurableOutput::Write(const void* buffer, DWORD count) {
  DWORD written = 0;
  return WriteFile(current.handle, buffer, count, &written, nullptr) && written == count;
}

CDurableOutput::Outcome CDurableOutput::EndFile() {
  batch.push_back(current);
  current = CPendingFile();
  return batch.size() < kBatchFiles ? Outcome::kDone : CommitBatch();
}

CDurableOutput::Outcome CDurableOutput::Finish() {
  Outcome outcome = batch.empty() ? Outcome::kDone : CommitBatch();
  // Folders made for storages that held no file.
  FlushFolders();
  for (auto& folder : folders) folder.second->RemoveTemporaryFolder();
  return outcome;
}

CDurableOutput::Outcome CDurableOutput::CommitBatch() {
  Outcome outcome = Outcome::kDone;
  // Every file on the disk before any takes its name; a file the system cannot flush ends the
  // copy there, and neither it nor any after it is named.
  std::vector<HANDLE> handles;
  for (const CPendingFile& file : batch) handles.push_back(file.handle);
  std::vector<char> flushed = FlushTogether(handles);
  for (size_t i = 0; i < batch.size(); ++i) {
    bool whole = CloseHandle(batch[i].handle) && flushed[i];
    batch[i].handle = INVALID_HANDLE_VALUE;
    if (!whole && outcome == Outcome::kDone) outcome = Fail(batch[i].targetText);
  }
  bool naming = outcome == Outcome::kDone;
  for (CPendingFile& file : batch) {
    if (naming) {
      outcome = RenameIntoPlace(file);
      naming = outcome == Outcome::kDone;
      if (naming) continue;
    }
    DeleteFileW(file.temporary.c_str());
  }
  batch.clear();
  FlushFolders();
  return outcome;
}

CDurableOutput::Outcome CDurableOutput::RenameIntoPlace(const CPendingFile& file) {
  // A name the folder did not hold when it was read is never replaced: what holds it now is a
  // file this copy wrote, reached by its short alias, or another program's.
  if (MoveFileExW(file.temporary.c_str(), file.target.c_str(), file.replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
    file.entry->named = true;
    MarkForFlush(file.folder);
    return Outcome::kDone;
  }
  DWORD error = GetLastError();
  if (!file.replace && ExistsError(error) && file.folder->WrittenByThisCopy(file.target))
    return Fail(file.targetText, Outcome::kWrittenByThisCopy);
  SetLastError(error);
  return Fail(file.targetText);
}

void CDurableOutput::MarkForFlush(CFolder* folder) {
  if (folder->flush) return;
  folder->flush = true;
  foldersToFlush.push_back(folder);
}

void CDurableOutput::FlushFolders() {
  for (CFolder* folder : foldersToFlush) {
    FlushFolder(folder->longPath);
    folder->flush = false;
  }
  foldersToFlush.clear();
}

void CDurableOutput::DiscardCurrent() {
  if (current.handle == INVALID_HANDLE_VALUE) return;
  CloseHandle(current.handle);
  DeleteFileW(current.temporary.c_str());
  current = CPendingFile();
}
