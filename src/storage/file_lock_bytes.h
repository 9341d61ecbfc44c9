// A disk file's bytes as the storage service reads and writes them, and the one layer that owns
// their durability. The panel opens the file once, lets the loop check read it and hands the same
// object to the service.
//
// Holding. The file is held for reading, shared with other readers, from its opening; a write
// operation takes it alone for writing (BeginTransaction) and gives it back for reading when it
// ends. Outside a transaction every write and every change of size is refused.
//
// Transactions. Everything between BeginTransaction and Commit is one transaction:
// - the size at its start is recorded; pages past it are new and need no journal;
// - before a page that existed at the start is first overwritten, its original bytes go to the
//   rollback journal (rollback_journal.h), and that page is written to the disk only once the
//   journal is flushed: until then the new bytes wait in memory, as in a database's page cache,
//   and are written out in large ordered runs; each time such a page is written, the journal
//   flushed before holds what it becomes, so a journal is never played over another file's bytes;
// - Commit puts back the metadata of directory entries the service rewrote without meaning to
//   (entry_metadata.h), writes every page out, flushes the document, then deletes the journal;
// - Rollback puts back every original page and the size, then deletes the journal; a process that
//   dies instead leaves the journal, which the next opening plays back.
// A savepoint keeps the pages as they stood at it, so that one item of an operation can be undone
// whole while the earlier items stay.
//
// Reading. Runs of reads that follow one another go through a window that grows to 1 MiB, so
// that the service's sector-sized reads cost a system call a window instead of one each.
#pragma once

#include <objbase.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "storage/document_file.h"
#include "storage/interface_ref.h"
#include "storage/page_images.h"
#include "storage/rollback_journal.h"

class CFileLockBytes : public ILockBytes {
 public:
  // Opens the file at `path` for reading, shared with other readers. A journal left by a write
  // that did not end is played back first: in place where the file may be written (unless
  // `readOnly`) and nobody else holds it; otherwise the bytes are read as the journal rolls them
  // back, the file is left as it is, and the object is read-only. A journal written for other
  // bytes than the file holds is left alone, and BeginTransaction refuses while it is there. False when the system refuses
  // the file (another program writing it, among others), with the system's error set.
  static bool Open(const char* path, bool readOnly, CInterfaceRef<CFileLockBytes>& bytes);

  bool IsReadOnly() const { return readOnly; }

  // Why BeginTransaction refused.
  enum class Refusal { kNone, kReadOnly, kHeld, kJournalInTheWay, kSystem };
  // Takes the file alone for writing and starts a transaction. `growth` bytes of disk space are
  // held for the document and the journal, so that a disk another program fills meanwhile cannot
  // stop the service half-way. False, with nothing changed, when the file cannot be taken.
  bool BeginTransaction(uint64_t growth);
  Refusal LastRefusal() const { return refusal; }
  bool InTransaction() const { return inTransaction; }
  // Marks the state to which RollbackToSavepoint returns.
  void SetSavepoint();
  // Back to the bytes and size of the last savepoint (of the transaction's start without one).
  bool RollbackToSavepoint();
  // Puts the transaction on the disk and ends it; false when that fails, the transaction then
  // still open (Rollback is the way out).
  bool Commit();
  // Undoes the whole transaction and ends it; false when the file could not be put back, whose
  // journal then stays for the next opening.
  bool Rollback();
  // Lets go of the file as a process that dies does: the document and the journal stay as the
  // system holds them, for the next opening to play back. The object reads nothing afterwards.
  void Abandon();

  // For a reader that jumps about the file, such as the loop check: the bytes ReadAt gives, but
  // no read-ahead is started for them, nor the service's run of reads broken. Two neighbouring
  // sectors would otherwise start a window, and a few sectors here and there cost a window each.
  HRESULT ReadScattered(uint64_t offset, void* buffer, uint32_t count, uint32_t& read);
  // A sector of the allocation table or its extension list as the service takes it: read through
  // ReadScattered, and where the file ends inside the sector the rest reads as
  // zeros, as the service fills it. False when the read fails or the file holds none of the
  // sector, which the service takes as a sector that cannot be read.
  bool ReadTableSector(uint64_t offset, uint8_t* buffer, uint32_t size);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE ReadAt(ULARGE_INTEGER offset, void* buffer, ULONG count, ULONG* bytesRead) override;
  HRESULT STDMETHODCALLTYPE WriteAt(ULARGE_INTEGER offset, const void* buffer, ULONG count,
                                    ULONG* bytesWritten) override;
  // The service asks for a flush after each of its calls; the transaction's end flushes once.
  HRESULT STDMETHODCALLTYPE Flush() override;
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override;
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) override;
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) override;
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* record, DWORD flags) override;

 private:
  CFileLockBytes() : savepointImages(kJournalPageSize) {}
  virtual ~CFileLockBytes() = default;

  bool OpenFile(const char* path, bool mayWrite);
  void EndTransaction();
  // Whether a read may start or grow the window: the service's reads may, a scattered reader's
  // never do.
  enum class ReadAhead { kForRuns, kNever };
  HRESULT ReadBelowSize(uint64_t offset, void* buffer, uint32_t count, uint32_t& read, ReadAhead readAhead);
  // Reads what the file holds below the size, through the page cache, the journal's view and
  // the window; false on a failed system read.
  bool ReadBytes(uint64_t offset, uint8_t* buffer, uint32_t count, ReadAhead readAhead);
  bool ReadFromDisk(uint64_t offset, uint8_t* buffer, uint32_t count, ReadAhead readAhead);
  // The page in the cache, ready to be changed: its original journalled and its state at the
  // savepoint kept first. Null when the journal or the scratch file refuses.
  uint8_t* PageToChange(uint64_t page);
  bool Resize(uint64_t newSize);
  // Writes cached pages to the file: the new ones, or every one after a journal flush (which
  // records what the original ones become) when `all`.
  bool WriteOut(bool all);
  // Before the first write past the journal's start: the journal's header in the system's hands.
  bool JournalCovers(uint64_t page) const { return page < originalPages; }
  bool EnsureJournal();
  // Records in the journal what the page that a cut at `newSize` divides holds after the cut.
  bool NoteCutPage(uint64_t newSize);
  bool KeepLimits();
  // Puts back the metadata the service dropped from entries it rewrote (entry_metadata.h).
  bool RestoreEntryMetadata();
  void ReleaseReservation();
  HRESULT Failure() const;

  std::string path;
  CDocumentFile file;
  bool readOnly = false;
  LONG references = 1;
  uint64_t size = 0;          // as the service sees it
  uint64_t physicalSize = 0;  // as the file holds it
  DWORD lastError = 0;

  // The journal's view, for a file that cannot be written: its original pages and size.
  CDocumentFile viewJournal;
  std::unordered_map<uint64_t, uint64_t> viewPages;

  // The read window: it starts small and doubles with each fill that goes on from the last, so
  // that an opening that reads a few sectors neither reads nor takes a whole window.
  std::unique_ptr<uint8_t[]> window;
  uint32_t windowCapacity = 0;
  uint64_t windowStart = 0;
  uint32_t windowLength = 0;
  uint64_t lastReadEnd = UINT64_MAX;

  // The transaction.
  bool inTransaction = false;
  Refusal refusal = Refusal::kNone;
  uint64_t originalSize = 0;
  uint64_t originalPages = 0;
  bool reserved = false;
  CJournalWriter journal;
  std::unordered_set<uint64_t> journalled;
  std::map<uint64_t, std::unique_ptr<uint8_t[]>> cache;
  // Pages whose journal record is not on the disk yet: they stay in the cache.
  std::unordered_set<uint64_t> unflushed;
  uint64_t savepointSize = 0;
  CPageImages savepointImages;
  bool restoring = false;
};
