#include "compact_file.h"

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <memory>
#include <cstdio>
#include <functional>
#include <vector>

#include "code_pages.h"
#include "common/durable_output.h"
#include "common/file_system.h"
#include "compound_directory.h"
#include "copy_progress.h"
#include "storage/com_init_guard.h"
#include "storage/compound_file_check.h"
#include "storage/file_lock_bytes.h"
#include "storage/interface_ref.h"
#include "storage/storage_stack.h"

const char kCompactText[] =
    "Rewrites FILE whole, as the storage service copies it, into a new file of the same version\n"
    "and sector size: the bytes of deleted streams and the free sectors are gone; class ids,\n"
    "state bits and times are kept. The new file takes the old one's place only when whole, so a\n"
    "failure leaves FILE as it was. A file with more than one name (hard link) is refused; for a\n"
    "symbolic link, the file it points to is compacted. Needs room for the copy on FILE's disk.\n";

namespace {

const DWORD kReadMode = STGM_READ | STGM_SHARE_EXCLUSIVE;
const DWORD kWriteMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
const ULONG kChunk = 1 << 20;
// The largest file that version 3 of the format holds.
const uint64_t kVersion3Limit = 1ull << 31;
// Streams below this size live in small sectors of 64 bytes.
const uint64_t kSmallStreamLimit = 4096;
const int kTemporaryAttempts = 16;

std::string Bytes(uint64_t count) { return std::to_string(count) + " bytes"; }

void Check(HRESULT result, const std::string& what) {
  if (FAILED(result)) {
    char code[16];
    std::snprintf(code, sizeof(code), "%08lX", static_cast<unsigned long>(result));
    throw CompactError("cannot be compacted: " + what + " (0x" + code + ")");
  }
}

std::string Quoted(const std::wstring& name) { return "`" + WideToUtf8(name) + "`"; }

// The path without its "\\?\" prefix where the rest is an ordinary path.
std::wstring PlainPath(const std::wstring& path) {
  if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\\\" + path.substr(8);
  if (path.compare(0, 4, L"\\\\?\\") == 0) return path.substr(4);
  return path;
}

// The file that the path names once every link on the way is followed. Refused: a folder, a file
// with more than one name (compacting it would part the names: the others would keep the old
// bytes) and a read-only file.
std::wstring ResolvedFile(const std::wstring& typed) {
  HANDLE handle = CreateFileW(typed.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    throw CompactError(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? "does not exist"
                                                                                      : "cannot be read");
  }
  BY_HANDLE_FILE_INFORMATION information = {};
  bool known = GetFileInformationByHandle(handle, &information) != 0;
  std::wstring final(32768, L'\0');
  DWORD length = GetFinalPathNameByHandleW(handle, &final[0], static_cast<DWORD>(final.size()), 0);
  CloseHandle(handle);
  if (!known) throw CompactError("cannot be read");
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) throw CompactError("is a folder, not a compound file");
  if (information.nNumberOfLinks > 1)
    throw CompactError("has " + std::to_string(information.nNumberOfLinks) +
                       " names (hard links): the others would keep the old bytes; compact a copy instead");
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) throw CompactError("is read-only");
  if (length == 0 || length >= final.size())
    throw CompactError("cannot be compacted: the system does not say where its path leads");
  final.resize(length);
  return PlainPath(final);
}

// The path in the code page of the file functions, which the module's file layer takes; its
// short form where a character has no place in that code page.
std::string FileFunctionPath(const std::wstring& path) {
  UINT codePage = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  auto convert = [codePage](const std::wstring& wide, std::string& narrow) {
    int length = WideCharToMultiByte(codePage, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    narrow.assign(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(codePage, 0, wide.c_str(), static_cast<int>(wide.size()), &narrow[0], length, nullptr, nullptr);
    std::wstring back(wide.size(), L'\0');
    int backLength = MultiByteToWideChar(codePage, 0, narrow.c_str(), length, &back[0], static_cast<int>(back.size()));
    return backLength == static_cast<int>(wide.size()) && back == wide;
  };
  std::string narrow;
  if (convert(path, narrow)) return narrow;
  std::wstring shortPath(32768, L'\0');
  DWORD length = GetShortPathNameW(path.c_str(), &shortPath[0], static_cast<DWORD>(shortPath.size()));
  if (length > 0 && length < shortPath.size()) {
    shortPath.resize(length);
    if (convert(shortPath, narrow)) return narrow;
  }
  throw CompactError("cannot be compacted: its path has characters that the code page cannot hold");
}

// What the new file will hold: the bytes of the streams and an estimate of its size.
struct Contents {
  uint64_t streamBytes = 0;
  uint64_t largeSectorBytes = 0;
  uint64_t smallSectorBytes = 0;
  uint64_t entries = 1;
};

uint64_t RoundUp(uint64_t value, uint64_t unit) { return (value + unit - 1) / unit * unit; }

// Hands each element of the storage, with its name, to `visit`, in the service's order.
void VisitElements(IStorage* storage, const std::function<void(const std::wstring&, const STATSTG&)>& visit) {
  CElementEnum elements;
  Check(storage->EnumElements(0, nullptr, 0, elements.OutPointer()), "a storage cannot be listed");
  STATSTG record;
  while (elements->Next(1, &record, nullptr) == S_OK) {
    std::wstring name = record.pwcsName != nullptr ? record.pwcsName : L"";
    CoTaskMemFree(record.pwcsName);
    visit(name, record);
  }
}

void MeasureElements(IStorage* storage, uint32_t sectorSize, Contents& contents) {
  VisitElements(storage, [&](const std::wstring& name, const STATSTG& record) {
    ++contents.entries;
    if (record.type == STGTY_STORAGE) {
      CStorageRef child;
      Check(storage->OpenStorage(name.c_str(), nullptr, kReadMode, nullptr, 0, child.OutPointer()),
            "the storage " + Quoted(name) + " cannot be opened");
      MeasureElements(child.Get(), sectorSize, contents);
      return;
    }
    uint64_t size = record.cbSize.QuadPart;
    contents.streamBytes += size;
    if (size < kSmallStreamLimit)
      contents.smallSectorBytes += RoundUp(size, 64);
    else
      contents.largeSectorBytes += RoundUp(size, sectorSize);
  });
}

// Room enough for the new file: the header, the streams' sectors, the small-stream container and
// its table, the directory and the allocation table, and a margin for the service's own layout.
uint64_t SpaceNeeded(const Contents& contents, uint32_t sectorSize) {
  uint64_t data = sectorSize + contents.largeSectorBytes + RoundUp(contents.smallSectorBytes, sectorSize) +
                  RoundUp(contents.smallSectorBytes / 16, sectorSize) + RoundUp(contents.entries * 128, sectorSize);
  uint64_t table = RoundUp(data / sectorSize * 4, sectorSize);
  return data + table + (data + table) / 64 + 16ull * sectorSize;
}

struct Progress {
  std::vector<char> buffer = std::vector<char>(kChunk);
  std::atomic<uint64_t> bytes{0};
};

void CopyStream(IStream* from, IStream* to, uint64_t size, const std::wstring& name, Progress& progress) {
  for (uint64_t left = size; left > 0;) {
    ULONG count = left < kChunk ? static_cast<ULONG>(left) : kChunk;
    ULONG read = 0, written = 0;
    HRESULT result = from->Read(progress.buffer.data(), count, &read);
    if (SUCCEEDED(result) && read != count) result = STG_E_READFAULT;
    Check(result, "the stream " + Quoted(name) + " cannot be read");
    result = to->Write(progress.buffer.data(), count, &written);
    if (SUCCEEDED(result) && written != count) result = STG_E_WRITEFAULT;
    Check(result, "the stream " + Quoted(name) + " cannot be written");
    left -= count;
    progress.bytes += count;
  }
}

// Every element below `from` into `to`, with the storages' class ids.
void CopyElements(IStorage* from, IStorage* to, Progress& progress) {
  STATSTG self;
  Check(from->Stat(&self, STATFLAG_NONAME), "a storage cannot be read");
  Check(to->SetClass(self.clsid), "a storage's class cannot be written");
  VisitElements(from, [&](const std::wstring& name, const STATSTG& record) {
    if (record.type == STGTY_STORAGE) {
      CStorageRef source, copy;
      Check(from->OpenStorage(name.c_str(), nullptr, kReadMode, nullptr, 0, source.OutPointer()),
            "the storage " + Quoted(name) + " cannot be opened");
      Check(to->CreateStorage(name.c_str(), kWriteMode | STGM_FAILIFTHERE, 0, 0, copy.OutPointer()),
            "the storage " + Quoted(name) + " cannot be written");
      CopyElements(source.Get(), copy.Get(), progress);
      return;
    }
    CStreamRef source, copy;
    Check(from->OpenStream(name.c_str(), nullptr, kReadMode, 0, source.OutPointer()),
          "the stream " + Quoted(name) + " cannot be opened");
    Check(to->CreateStream(name.c_str(), kWriteMode | STGM_FAILIFTHERE, 0, 0, copy.OutPointer()),
          "the stream " + Quoted(name) + " cannot be written");
    CopyStream(source.Get(), copy.Get(), record.cbSize.QuadPart, name, progress);
  });
}

// The new file beside the old one, under a marked temporary name; removed unless kept.
class NewFile {
 public:
  NewFile(const std::wstring& folder, uint32_t sectorSize) {
    STGOPTIONS options = {};
    options.usVersion = 1;
    options.ulSectorSize = sectorSize;
    HRESULT result = E_FAIL;
    for (int attempt = 0; attempt < kTemporaryAttempts && path.empty(); ++attempt) {
      std::wstring candidate = folder + MarkedTemporaryName();
      result = StgCreateStorageEx(candidate.c_str(), kWriteMode | STGM_FAILIFTHERE, STGFMT_DOCFILE, 0, &options,
                                  nullptr, IID_IStorage, reinterpret_cast<void**>(root.OutPointer()));
      if (SUCCEEDED(result)) path = candidate;
      else if (result != STG_E_FILEALREADYEXISTS) break;
    }
    Check(result, "no new file can be made beside it");
  }
  ~NewFile() {
    root.Release();
    if (!kept && !path.empty()) DeleteFileW(path.c_str());
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  const std::wstring& Path() const { return path; }
  IStorage* Root() { return root.Get(); }
  void Close() { root.Release(); }
  void Keep() { kept = true; }

 private:
  std::wstring path;
  CStorageRef root;
  bool kept = false;
};

// The state bits and times that the service dropped in the new file, put back from the old
// file's directory; the new file flushed. Refused past what the version holds.
void RestoreWhatTheServiceDropped(const CompoundDirectory& original, const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw CompactError("cannot be compacted: the new file cannot be opened");
  LARGE_INTEGER size = {};
  GetFileSizeEx(file, &size);
  CompoundDirectory written;
  bool restored =
      written.Read(
          [file](uint64_t offset, void* buffer, uint32_t count) {
            LARGE_INTEGER position;
            position.QuadPart = static_cast<LONGLONG>(offset);
            DWORD read = 0;
            return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) && ReadFile(file, buffer, count, &read, nullptr) &&
                   read == count;
          },
          static_cast<uint64_t>(size.QuadPart)) &&
      RestoreMetadata(original, written, file);
  CloseHandle(file);
  if (!restored) throw CompactError("cannot be compacted: the new file's directory cannot be completed");
  if (original.MajorVersion() == 3 && static_cast<uint64_t>(size.QuadPart) > kVersion3Limit)
    throw CompactError("cannot be compacted: the new file would be " + Bytes(size.QuadPart) +
                       ", past the 2 GiB that version 3 of the format holds");
}

}  // namespace

void CompactCompoundFile(const std::wstring& path) {
  CComInitGuard service;
  std::wstring target = ResolvedFile(path);
  std::wstring folder = target.substr(0, target.find_last_of(L'\\') + 1);
  std::unique_ptr<NewFile> copy;
  CompoundDirectory original;
  {
    // Opened as the module opens a file it may write: a journal that an interrupted write left
    // beside it is played back first, so the copy holds the document as it was before that
    // write, and no journal is left to be played back over the new file later. Where it cannot
    // be played back (another program holds the file), the file layer reads the rolled-back
    // bytes and leaves the journal: the file is then not compacted. Other writers are kept out
    // while the copy is made.
    CInterfaceRef<CFileLockBytes> bytes;
    if (!CFileLockBytes::Open(FileFunctionPath(target).c_str(), false, bytes))
      throw CompactError(GetLastError() == ERROR_SHARING_VIOLATION ? "is open in another program" : "cannot be read");
    if (bytes->IsReadOnly())
      throw CompactError("cannot be compacted now: an interrupted write's journal beside it cannot be played back "
                         "(another program may have the file open), or the file cannot be written");
    CCompoundFileCheck check;
    if (!check.Run(*bytes.Get())) throw CompactError(std::string("cannot be compacted: ") + check.Damage().Text());
    STATSTG size = {};
    CStorageRef root;
    bool readable =
        SUCCEEDED(bytes->Stat(&size, STATFLAG_NONAME)) &&
        original.Read(
            [&bytes](uint64_t offset, void* buffer, uint32_t count) {
              ULARGE_INTEGER at;
              at.QuadPart = offset;
              ULONG read = 0;
              return SUCCEEDED(bytes->ReadAt(at, buffer, count, &read)) && read == count;
            },
            size.cbSize.QuadPart) &&
        OpenCompoundFile(bytes.Get(), root, true);
    if (!readable) throw CompactError("is not a compound file");

    Contents contents;
    MeasureElements(root.Get(), original.SectorSize(), contents);
    uint64_t needed = SpaceNeeded(contents, original.SectorSize());
    if (original.MajorVersion() == 3 && needed > kVersion3Limit)
      throw CompactError("cannot be compacted: it holds " + Bytes(contents.streamBytes) +
                         ", more than the 2 GiB that version 3 of the format holds");
    ULARGE_INTEGER free = {};
    if (!GetDiskFreeSpaceExW(folder.c_str(), &free, nullptr, nullptr))
      throw CompactError("cannot be compacted: the free space on its disk cannot be read");
    if (free.QuadPart < needed)
      throw CompactError("needs " + Bytes(needed) + " free on its disk for the compacted copy; " + Bytes(free.QuadPart) +
                         " are free");

    copy.reset(new NewFile(folder, original.SectorSize()));
    Progress progress;
    {
      CopyProgress shown(contents.streamBytes, [&progress] { return progress.bytes.load(); });
      CopyElements(root.Get(), copy->Root(), progress);
    }
    Check(copy->Root()->Commit(STGC_DEFAULT), "the new file cannot be written");
    copy->Close();
  }
  RestoreWhatTheServiceDropped(original, copy->Path());
  if (!ReplaceFileW(target.c_str(), copy->Path().c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
    DWORD error = GetLastError();
    // The system may have let the old file go and failed to put the new one in its place: the
    // new one, whole, is then all there is of the document and must stay.
    if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) {
      copy->Keep();
      if (!MoveFileExW(copy->Path().c_str(), target.c_str(), 0))
        throw CompactError("was removed by the system, and its compacted copy could not take its name: it is " +
                           WideToUtf8(copy->Path()));
    } else {
      char code[16];
      std::snprintf(code, sizeof(code), "%lu", error);
      throw CompactError(std::string("cannot be replaced by its compacted copy (system error ") + code + ")");
    }
  }
  copy->Keep();
  FlushFolder(folder);
}
