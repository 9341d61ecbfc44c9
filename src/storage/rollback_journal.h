// The rollback journal of one write operation: the original bytes of every page of the document
// that the operation overwrites, kept in a hidden file beside the document until the operation's
// changes are on the disk.
//
// The file layer keeps these rules with it (see file_lock_bytes.h):
// - a page that existed when the operation began is overwritten only once its original bytes are
//   in the journal and the journal is on the disk;
// - the journal goes only once the document holds the whole operation on the disk.
// So at every instant the document is whole after the operation, or becomes whole as it was
// before the operation when a journal beside it is played back.
//
// Format, little-endian. A header of 512 bytes: the signature "KELMORA JOURNAL\n", the format's
// version, the page size, a random number, the document's size before the operation, the
// document's identity (volume serial number and file index), and a checksum of these. Then
// records of one size: a tag (8 bytes), a body of one page, and a checksum of both seeded with
// the random number. The tag of an original page's record is the page's number, and its body the
// page's original bytes. A record tagged kWrittenPagesTag lists pages as they are about to be
// written over their originals: the count (4 bytes), then per page its number (8 bytes) and a
// checksum of each of its 512-byte sectors; it is on the disk before those writes are. A record
// whose checksum fails ends the journal: it was written after the journal's last flush, so its
// page was never overwritten (and a record of an earlier journal of the same name carries another
// random number). A journal whose header is not whole, or names another file, is never applied: no
// page of the document was overwritten before its header was on the disk.
//
// The identity names the file, not its bytes: copying a backup over the document keeps the file
// index. So before a journal is played back, every journalled page that the document holds whole
// must hold, in each sector, either the original (the journal's) or a version the operation wrote
// (the written-pages records); a sector the disk tore in a power cut is one or the other. A
// journal that fails this was written for bytes the document no longer holds, and is left alone.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "storage/document_file.h"

const uint32_t kJournalPageSize = 4096;
// The unit a disk writes whole, or not at all, when the power fails.
const uint32_t kJournalSectorSize = 512;
typedef std::array<uint32_t, kJournalPageSize / kJournalSectorSize> CSectorChecksums;

// The journal's name for the document at `documentPath`: hidden, beside it, its name derived from
// the document's.
std::string JournalPathFor(const std::string& documentPath);

// The journal being written by a write operation. Records are gathered and written in large runs;
// Flush puts everything appended so far on the disk.
class CJournalWriter {
 public:
  CJournalWriter() = default;
  ~CJournalWriter() { file.Close(); }
  CJournalWriter(const CJournalWriter&) = delete;
  CJournalWriter& operator=(const CJournalWriter&) = delete;

  // Makes the journal (replacing a file of that name, which the caller has found to be none of
  // a hot journal's) with its header; nothing is on the disk before Flush.
  bool Create(const std::string& path, uint64_t originalSize, const CDocumentIdentity& identity);
  bool IsOpen() const { return file.IsOpen(); }
  // Adds the original bytes of one page (kJournalPageSize bytes).
  bool Append(uint64_t page, const uint8_t* bytes);
  // Records what a page that existed at the start is about to become; on the disk with the
  // next Flush, which must come before the page is written.
  void NoteWritten(uint64_t page, const uint8_t* bytes);
  // Hands what was gathered to the system, without waiting for the disk.
  bool WriteGathered() { return WritePending(); }
  bool Flush();
  // The pages in the journal, in the order appended, and one page's original bytes.
  const std::vector<uint64_t>& Pages() const { return pages; }
  bool ReadPage(size_t record, uint8_t* bytes);
  // Closes the journal and leaves it where it is.
  void Close() { file.Close(); }
  // Closes and removes the journal, then puts the folder's change on the disk.
  bool Delete();
  // Holds disk space for `bytes` more of the journal; see CDocumentFile::ReserveSpace.
  void ReserveSpace(uint64_t bytes);

 private:
  bool WritePending();
  void AppendRecord(uint64_t tag, const uint8_t* body);
  void AppendWrittenRecord();

  CDocumentFile file;
  std::string path;
  uint64_t nonce = 0;
  uint64_t written = 0;  // bytes in the file, header included
  std::vector<uint8_t> pending;
  std::vector<uint64_t> pages;
  std::vector<uint64_t> pageOffsets;     // where each page's original lies in the journal file
  std::vector<uint8_t> writtenEntries;  // the written-pages record being gathered
  bool unflushed = false;
  bool folderFlushed = false;
};

// A journal found beside a document.
struct CJournalContents {
  // kTorn: a journal of ours that is not whole, or that was written for another file (the name
  // now holds another document); kForeign: a file of that name that is no journal of ours.
  enum class State { kNone, kHot, kTorn, kForeign };
  State state = State::kNone;
  uint64_t originalSize = 0;
  // The whole records, in order: the page and where its bytes lie in the journal file.
  std::vector<std::pair<uint64_t, uint64_t>> records;
  // Per page the operation wrote over its original, the checksums of each version's sectors.
  std::vector<std::pair<uint64_t, CSectorChecksums>> written;
};

// Reads the journal at `path` for the document open in `document`: the state, and for a hot
// journal every record up to the first that is not whole. The document's identity is asked only
// where a journal of ours is there to be matched: the Windows layer answers it through its mount
// manager, which costs more than the rest of an opening. A document whose identity cannot be had
// matches no journal.
CJournalContents ReadJournal(const std::string& path, CDocumentFile& document);
// Whether the document (open for reading) holds what the hot journal was written for; see above.
// False also when the document or the journal cannot be read.
bool JournalFitsDocument(CDocumentFile& document, const std::string& journalPath, const CJournalContents& journal);
// Reads one page of a journal's record from an open journal.
bool ReadJournalPage(CDocumentFile& journal, uint64_t offset, uint8_t* bytes);
// Writes the journal's pages back into the document (held for writing), sets its size as it was
// and puts it on the disk. The journal itself stays; its caller deletes it.
bool PlayBackJournal(CDocumentFile& document, const std::string& journalPath, const CJournalContents& journal);
// Removes a journal that has been played back, and puts that on the disk.
bool DeleteJournal(const std::string& journalPath);
