#include "storage/file_lock_bytes.h"

#include "storage/entry_metadata.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

const uint64_t kPage = kJournalPageSize;
const uint32_t kSmallestWindow = 64 << 10;
const uint32_t kLargestWindow = 1 << 20;
// A read this large is already a bulk read of its caller's (the loop check reads spans of
// sectors): it goes to the file as it is, and never widens into the window.
const uint32_t kLargestWindowedRead = 16 << 10;
// The page cache writes its new pages out past this many bytes, and flushes the journal to write
// out original pages too past the second bound.
const size_t kCacheBound = 16u << 20;
const size_t kOriginalsBound = 8u << 20;
// Cached pages are written out in runs of at most this many bytes.
const size_t kLongestRun = 1u << 20;

uint64_t PagesOf(uint64_t bytes) { return (bytes + kPage - 1) / kPage; }

// Past the file's end, up to the size the service gave it, the bytes are zeros.
bool ZeroPast(uint8_t* buffer, uint32_t read, uint32_t count) {
  if (read < count) std::memset(buffer + read, 0, count - read);
  return true;
}

}  // namespace

bool CFileLockBytes::Open(const char* path, bool readOnly, CInterfaceRef<CFileLockBytes>& bytes) {
  CFileLockBytes* opened = new (std::nothrow) CFileLockBytes;
  if (opened == nullptr) return false;
  if (!opened->OpenFile(path, !readOnly)) {
    DWORD error = GetLastError();
    opened->Release();
    SetLastError(error);
    return false;
  }
  *bytes.OutPointer() = opened;
  return true;
}

bool CFileLockBytes::OpenFile(const char* documentPath, bool mayWrite) {
  path = documentPath;
  readOnly = !mayWrite || !MayWriteFile(documentPath);
  if (!OpenBesideOtherReaders([&] { return file.OpenForReading(documentPath); })) return false;
  std::string journalPath = JournalPathFor(path);
  CJournalContents journal = ReadJournal(journalPath, file);
  bool hot = journal.state == CJournalContents::State::kHot;
  // A journal written for other bytes than the file holds (a copy put over the document since)
  // is left alone: played back, it would mix the two. A write is refused while it is there.
  if (hot && !JournalFitsDocument(file, journalPath, journal)) hot = false;
  if (hot) {
    // Played back in place, the file alone for writing; where it cannot be, read as played back.
    CDocumentFile writer;
    bool playedBack = false;
    if (!readOnly) {
      file.Close();
      if (writer.OpenForWritingAlone(documentPath)) {
        playedBack = PlayBackJournal(writer, journalPath, journal) && DeleteJournal(journalPath);
        writer.Close();
      }
      if (!file.OpenForReading(documentPath)) return false;
    }
    if (!playedBack) {
      if (!viewJournal.OpenForReading(journalPath.c_str())) return false;
      readOnly = true;
      for (const auto& record : journal.records) viewPages.emplace(record.first, record.second);
      size = physicalSize = 0;
      if (!file.GetSize(physicalSize)) return false;
      size = journal.originalSize;
      return true;
    }
  }
  if (!file.GetSize(physicalSize)) return false;
  size = physicalSize;
  return true;
}

HRESULT CFileLockBytes::QueryInterface(REFIID id, void** object) {
  if (object == nullptr) return E_POINTER;
  if (id != IID_IUnknown && id != IID_ILockBytes) {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  *object = static_cast<ILockBytes*>(this);
  AddRef();
  return S_OK;
}

ULONG CFileLockBytes::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&references)); }

ULONG CFileLockBytes::Release() {
  LONG left = InterlockedDecrement(&references);
  if (left == 0) {
    // A transaction still open when the last holder goes is undone, as a crash would be.
    if (inTransaction) Rollback();
    delete this;
  }
  return static_cast<ULONG>(left);
}

// -- Reading

HRESULT CFileLockBytes::ReadAt(ULARGE_INTEGER offset, void* buffer, ULONG count, ULONG* bytesRead) {
  uint32_t read = 0;
  HRESULT result = ReadBelowSize(offset.QuadPart, buffer, count, read, ReadAhead::kForRuns);
  if (bytesRead != nullptr) *bytesRead = read;
  return result;
}

HRESULT CFileLockBytes::ReadScattered(uint64_t offset, void* buffer, uint32_t count, uint32_t& read) {
  return ReadBelowSize(offset, buffer, count, read, ReadAhead::kNever);
}

HRESULT CFileLockBytes::ReadBelowSize(uint64_t offset, void* buffer, uint32_t count, uint32_t& read,
                                      ReadAhead readAhead) {
  read = 0;
  if (offset >= size || count == 0) return S_OK;
  uint32_t wanted = static_cast<uint32_t>(std::min<uint64_t>(count, size - offset));
  if (!ReadBytes(offset, static_cast<uint8_t*>(buffer), wanted, readAhead)) return STG_E_READFAULT;
  read = wanted;
  return S_OK;
}

bool CFileLockBytes::ReadBytes(uint64_t offset, uint8_t* buffer, uint32_t count, ReadAhead readAhead) {
  if (cache.empty() && viewPages.empty()) return ReadFromDisk(offset, buffer, count, readAhead);
  while (count != 0) {
    uint64_t page = offset / kPage;
    uint32_t inPage = static_cast<uint32_t>(offset % kPage);
    uint32_t part = static_cast<uint32_t>(std::min<uint64_t>(count, kPage - inPage));
    auto cached = cache.find(page);
    auto viewed = viewPages.find(page);
    if (cached != cache.end()) {
      std::memcpy(buffer, cached->second.get() + inPage, part);
    } else if (viewed != viewPages.end()) {
      uint8_t original[kJournalPageSize];
      if (!ReadJournalPage(viewJournal, viewed->second, original)) return false;
      std::memcpy(buffer, original + inPage, part);
    } else {
      // As far as the next page that the cache or the view holds, in one read.
      uint64_t next = page + 1;
      uint64_t end = offset + count;
      while (next * kPage < end && cache.count(next) == 0 && viewPages.count(next) == 0) ++next;
      part = static_cast<uint32_t>(std::min<uint64_t>(end, next * kPage) - offset);
      if (!ReadFromDisk(offset, buffer, part, readAhead)) return false;
    }
    buffer += part;
    offset += part;
    count -= part;
  }
  return true;
}

bool CFileLockBytes::ReadFromDisk(uint64_t offset, uint8_t* buffer, uint32_t count, ReadAhead readAhead) {
  uint64_t end = offset + count;
  if (windowLength != 0 && offset >= windowStart && end <= windowStart + windowLength) {
    std::memcpy(buffer, window.get() + (offset - windowStart), count);
    if (readAhead == ReadAhead::kForRuns) lastReadEnd = end;
    return true;
  }
  uint32_t read = 0;
  if (readAhead == ReadAhead::kNever) return file.ReadAt(offset, buffer, count, read) && ZeroPast(buffer, read, count);
  // A read that goes on from the last one starts a run: the window is filled from there.
  bool goesOn = windowLength != 0 && offset == windowStart + windowLength;
  bool sequential = offset == lastReadEnd || goesOn;
  lastReadEnd = end;
  if (sequential && count < kLargestWindowedRead && offset < physicalSize) {
    uint32_t wanted = goesOn ? std::min(2 * windowCapacity, kLargestWindow) : kSmallestWindow;
    if (wanted < count) wanted = kLargestWindow;
    if (wanted > windowCapacity) {
      window.reset(new (std::nothrow) uint8_t[wanted]);
      windowCapacity = window ? wanted : 0;
    }
    uint32_t fill = static_cast<uint32_t>(std::min<uint64_t>(wanted, physicalSize - offset));
    windowLength = 0;
    if (windowCapacity < fill) return file.ReadAt(offset, buffer, count, read) && ZeroPast(buffer, read, count);
    if (!file.ReadAt(offset, window.get(), fill, read)) return false;
    windowStart = offset;
    windowLength = read;
    read = std::min(read, count);
    std::memcpy(buffer, window.get(), read);
  } else if (!file.ReadAt(offset, buffer, count, read)) {
    return false;
  }
  return ZeroPast(buffer, read, count);
}

bool CFileLockBytes::ReadTableSector(uint64_t offset, uint8_t* buffer, uint32_t sectorSize) {
  uint32_t read = 0;
  if (ReadScattered(offset, buffer, sectorSize, read) != S_OK || read == 0) return false;
  if (read < sectorSize) ZeroMemory(buffer + read, sectorSize - read);
  return true;
}

HRESULT CFileLockBytes::Stat(STATSTG* record, DWORD) {
  if (record == nullptr) return STG_E_INVALIDPOINTER;
  ZeroMemory(record, sizeof(*record));
  record->type = STGTY_LOCKBYTES;
  record->cbSize.QuadPart = size;
  record->grfMode = (readOnly ? STGM_READ : STGM_READWRITE) | STGM_SHARE_DENY_WRITE;
  return S_OK;
}

// -- Writing

HRESULT CFileLockBytes::Failure() const {
  return lastError == ERROR_DISK_FULL || lastError == ERROR_HANDLE_DISK_FULL ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
}

HRESULT CFileLockBytes::WriteAt(ULARGE_INTEGER offset, const void* buffer, ULONG count, ULONG* bytesWritten) {
  if (bytesWritten != nullptr) *bytesWritten = 0;
  if (readOnly || !inTransaction) return STG_E_ACCESSDENIED;
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  uint64_t at = offset.QuadPart;
  for (ULONG left = count; left != 0;) {
    uint64_t page = at / kPage;
    uint32_t inPage = static_cast<uint32_t>(at % kPage);
    uint32_t part = static_cast<uint32_t>(std::min<uint64_t>(left, kPage - inPage));
    uint8_t* cached = PageToChange(page);
    if (cached == nullptr) return Failure();
    std::memcpy(cached + inPage, bytes, part);
    bytes += part;
    at += part;
    left -= part;
  }
  if (at > size) size = at;
  if (!KeepLimits()) return Failure();
  if (bytesWritten != nullptr) *bytesWritten = count;
  return S_OK;
}

uint8_t* CFileLockBytes::PageToChange(uint64_t page) {
  auto cached = cache.find(page);
  if (cached != cache.end() && (restoring || page * kPage >= savepointSize || savepointImages.Holds(page)))
    return cached->second.get();
  std::unique_ptr<uint8_t[]> bytes;
  if (cached != cache.end()) {
    bytes.reset(new uint8_t[kPage]);
    std::memcpy(bytes.get(), cached->second.get(), kPage);
  } else {
    bytes.reset(new uint8_t[kPage]());
    uint64_t start = page * kPage;
    if (start < physicalSize && !ReadFromDisk(start, bytes.get(), static_cast<uint32_t>(kPage), ReadAhead::kForRuns)) {
      lastError = GetLastError();
      return nullptr;
    }
    if (JournalCovers(page) && journalled.count(page) == 0) {
      // Not written since the transaction began: the file holds the original.
      if (!EnsureJournal() || !journal.Append(page, bytes.get())) {
        lastError = GetLastError();
        return nullptr;
      }
      journalled.insert(page);
      unflushed.insert(page);
    }
    // The file's bytes past the size the service gave it are none of its own.
    if (start + kPage > size) {
      uint64_t kept = start < size ? size - start : 0;
      std::memset(bytes.get() + kept, 0, static_cast<size_t>(kPage - kept));
    }
  }
  if (!restoring && page * kPage < savepointSize && !savepointImages.Holds(page) &&
      !savepointImages.Keep(page, bytes.get())) {
    lastError = GetLastError();
    return nullptr;
  }
  if (cached != cache.end()) return cached->second.get();
  uint8_t* pointer = bytes.get();
  cache.emplace(page, std::move(bytes));
  return pointer;
}

bool CFileLockBytes::EnsureJournal() {
  if (journal.IsOpen()) return true;
  // The file held alone for writing: the journal names the file this transaction writes.
  CDocumentIdentity identity;
  if (!file.GetIdentity(identity) || !journal.Create(JournalPathFor(path), originalSize, identity)) return false;
  return true;
}

bool CFileLockBytes::KeepLimits() {
  if (cache.size() * kPage <= kCacheBound) return true;
  if (!WriteOut(false)) return false;
  if (cache.size() * kPage <= kOriginalsBound) return true;
  return WriteOut(true);
}

bool CFileLockBytes::WriteOut(bool all) {
  // A page that existed at the start goes out only after a journal flush that holds its original
  // and what it becomes, so that the next opening can tell this document from another one.
  if (all) {
    bool overwrites = !unflushed.empty();
    for (const auto& page : cache) {
      if (!JournalCovers(page.first)) continue;
      journal.NoteWritten(page.first, page.second.get());
      overwrites = true;
    }
    if (overwrites && !journal.Flush()) {
      lastError = GetLastError();
      return false;
    }
    unflushed.clear();
  }
  // The journal's header is in the system's hands before any byte past the old end is: a process
  // that ends now leaves a journal that cuts the file back.
  if (!cache.empty() && (!EnsureJournal() || !journal.WriteGathered())) {
    lastError = GetLastError();
    return false;
  }
  windowLength = 0;
  std::vector<uint8_t> run;
  uint64_t runStart = 0;
  auto writeRun = [&]() {
    if (run.empty()) return true;
    uint64_t length = std::min<uint64_t>(run.size(), size > runStart ? size - runStart : 0);
    if (length != 0 && !file.WriteAt(runStart, run.data(), static_cast<uint32_t>(length))) return false;
    physicalSize = std::max(physicalSize, runStart + length);
    run.clear();
    return true;
  };
  for (auto page = cache.begin(); page != cache.end();) {
    if (!all && JournalCovers(page->first)) {
      ++page;
      continue;
    }
    uint64_t start = page->first * kPage;
    if (!run.empty() && (runStart + run.size() != start || run.size() >= kLongestRun) && !writeRun()) {
      lastError = GetLastError();
      return false;
    }
    if (run.empty()) runStart = start;
    run.insert(run.end(), page->second.get(), page->second.get() + kPage);
    page = cache.erase(page);
  }
  if (!writeRun()) {
    lastError = GetLastError();
    return false;
  }
  return true;
}

HRESULT CFileLockBytes::Flush() { return S_OK; }

HRESULT CFileLockBytes::SetSize(ULARGE_INTEGER newSize) {
  if (readOnly || !inTransaction) return STG_E_ACCESSDENIED;
  return Resize(newSize.QuadPart) ? S_OK : Failure();
}

bool CFileLockBytes::Resize(uint64_t newSize) {
  // Growing writes nothing: the bytes past the file's end read as zeros until written.
  if (newSize >= size) {
    size = newSize;
    return true;
  }
  // Every page that loses bytes is kept as it stands at the savepoint, and journalled.
  for (uint64_t page = newSize / kPage; page < PagesOf(size); ++page)
    if ((JournalCovers(page) || page * kPage < savepointSize) && PageToChange(page) == nullptr) return false;
  uint64_t keptPages = PagesOf(newSize);
  cache.erase(cache.lower_bound(keptPages), cache.end());
  for (auto page = unflushed.begin(); page != unflushed.end();)
    page = *page >= keptPages ? unflushed.erase(page) : std::next(page);
  auto last = cache.find(newSize / kPage);
  if (last != cache.end() && newSize % kPage != 0)
    std::memset(last->second.get() + newSize % kPage, 0, kPage - newSize % kPage);
  if (physicalSize > newSize) {
    // Original bytes go from the file only once the journal that holds them is on the disk, with
    // what the page cut in two becomes on the disk.
    if (newSize < originalSize &&
        (!EnsureJournal() || (newSize % kPage != 0 && !NoteCutPage(newSize)) || !journal.Flush())) {
      lastError = GetLastError();
      return false;
    }
    if (newSize < originalSize) unflushed.clear();
    windowLength = 0;
    if (!file.SetSize(newSize)) {
      lastError = GetLastError();
      return false;
    }
    physicalSize = newSize;
  }
  size = newSize;
  return true;
}

bool CFileLockBytes::NoteCutPage(uint64_t newSize) {
  uint8_t bytes[kJournalPageSize] = {};
  uint64_t start = newSize / kPage * kPage;
  if (!ReadFromDisk(start, bytes, static_cast<uint32_t>(newSize - start), ReadAhead::kForRuns)) {
    lastError = GetLastError();
    return false;
  }
  journal.NoteWritten(newSize / kPage, bytes);
  return true;
}

// Any other opening is kept out by the sharing the file is held with.
HRESULT CFileLockBytes::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_INVALIDFUNCTION; }

HRESULT CFileLockBytes::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_INVALIDFUNCTION; }

// -- Transactions

bool CFileLockBytes::BeginTransaction(uint64_t growth) {
  refusal = Refusal::kNone;
  if (readOnly) {
    refusal = Refusal::kReadOnly;
    return false;
  }
  if (inTransaction) {
    refusal = Refusal::kSystem;
    return false;
  }
  // A file of the journal's name that is none of ours is not ours to replace. One of ours that is
  // not whole never covered a change of the document, and gives way to the new journal; a hot
  // one (another process ended half-way since this one opened the file) is refused too.
  CJournalContents::State found = ReadJournal(JournalPathFor(path), file).state;
  if (found == CJournalContents::State::kHot) {
    refusal = Refusal::kJournalInTheWay;
    return false;
  }
  if (found == CJournalContents::State::kForeign) {
    refusal = Refusal::kJournalInTheWay;
    return false;
  }
  file.Close();
  windowLength = 0;
  if (!file.OpenForWritingAlone(path.c_str())) {
    DWORD error = GetLastError();
    refusal = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ? Refusal::kHeld : Refusal::kSystem;
    file.OpenForReading(path.c_str());
    SetLastError(error);
    return false;
  }
  if (!file.GetSize(physicalSize)) {
    refusal = Refusal::kSystem;
    EndTransaction();
    return false;
  }
  size = originalSize = savepointSize = physicalSize;
  originalPages = PagesOf(originalSize);
  inTransaction = true;
  if (growth != 0) reserved = file.ReserveSpace(originalSize + growth);
  return true;
}

void CFileLockBytes::SetSavepoint() {
  savepointImages.Clear();
  savepointSize = size;
}

bool CFileLockBytes::RollbackToSavepoint() {
  if (!inTransaction) return false;
  restoring = true;
  bool restored = true;
  uint8_t bytes[kJournalPageSize];
  for (uint64_t page : savepointImages.Pages()) {
    uint8_t* cached = nullptr;
    restored = restored && savepointImages.Read(page, bytes) && (cached = PageToChange(page)) != nullptr;
    if (restored) std::memcpy(cached, bytes, kPage);
  }
  if (restored && size < savepointSize) size = savepointSize;
  restored = restored && Resize(savepointSize);
  restoring = false;
  savepointImages.Clear();
  return restored;
}

bool CFileLockBytes::RestoreEntryMetadata() {
  const std::vector<uint64_t>& pages = journal.Pages();
  if (pages.empty()) return true;
  std::unordered_map<uint64_t, size_t> recordOf;
  for (size_t record = 0; record < pages.size(); ++record) recordOf.emplace(pages[record], record);
  CByteReader before = [&](uint64_t offset, uint8_t* buffer, uint32_t count) {
    while (count != 0) {
      uint64_t page = offset / kPage;
      uint32_t inPage = static_cast<uint32_t>(offset % kPage);
      uint32_t part = static_cast<uint32_t>(std::min<uint64_t>(count, kPage - inPage));
      auto record = recordOf.find(page);
      if (record == recordOf.end()) {
        // Never written in this transaction: as it was.
        if (!ReadBytes(offset, buffer, part, ReadAhead::kForRuns)) return false;
      } else {
        uint8_t original[kJournalPageSize];
        if (!journal.ReadPage(record->second, original)) return false;
        std::memcpy(buffer, original + inPage, part);
      }
      buffer += part;
      offset += part;
      count -= part;
    }
    return true;
  };
  CByteReader now = [&](uint64_t offset, uint8_t* buffer, uint32_t count) {
    return offset + count <= size && ReadBytes(offset, buffer, count, ReadAhead::kForRuns);
  };
  CByteWriter write = [&](uint64_t offset, const uint8_t* buffer, uint32_t count) {
    ULARGE_INTEGER at;
    at.QuadPart = offset;
    ULONG written = 0;
    return WriteAt(at, buffer, count, &written) == S_OK;
  };
  restoring = true;
  bool restored = ::RestoreEntryMetadata(before, now, write, originalSize);
  restoring = false;
  return restored;
}

bool CFileLockBytes::Commit() {
  if (!inTransaction) return false;
  if (!RestoreEntryMetadata() || !WriteOut(true) || (physicalSize != size && !file.SetSize(size)) || !file.Flush()) {
    lastError = GetLastError();
    return false;
  }
  physicalSize = size;
  // The document holds the transaction on the disk: the journal is not needed any more. Where it
  // cannot be removed, the next opening would undo the transaction; the caller hears of it.
  bool removed = journal.Delete();
  EndTransaction();
  return removed;
}

bool CFileLockBytes::Rollback() {
  if (!inTransaction) return false;
  cache.clear();
  unflushed.clear();
  savepointImages.Clear();
  windowLength = 0;
  bool restored = true;
  const std::vector<uint64_t>& pages = journal.Pages();
  uint8_t bytes[kJournalPageSize];
  for (size_t record = 0; restored && record < pages.size(); ++record)
    restored = journal.ReadPage(record, bytes) && file.WriteAt(pages[record] * kPage, bytes, kJournalPageSize);
  restored = restored && file.SetSize(originalSize) && file.Flush();
  if (restored) {
    journal.Delete();
  } else {
    // Left for the next opening to play back.
    journal.Flush();
  }
  size = physicalSize = originalSize;
  EndTransaction();
  return restored;
}

void CFileLockBytes::Abandon() {
  journal.WriteGathered();
  journal.Close();
  inTransaction = false;
  file.Close();
}

void CFileLockBytes::EndTransaction() {
  ReleaseReservation();
  inTransaction = false;
  journalled.clear();
  unflushed.clear();
  cache.clear();
  savepointImages.Clear();
  windowLength = 0;
  lastReadEnd = UINT64_MAX;
  file.Close();
  // Should another program take the file in this instant, the next read fails and says so.
  file.OpenForReading(path.c_str());
}

void CFileLockBytes::ReleaseReservation() {
  if (!reserved) return;
  // Setting the end where it is gives back the space held past it.
  file.ReserveSpace(physicalSize);
  file.SetSize(physicalSize);
  reserved = false;
}
