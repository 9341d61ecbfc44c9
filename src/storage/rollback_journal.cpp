/*
 * Writes, reads, checks and plays back the journal that can undo one write operation. The writer
 * gathers the header, original pages and lists of sector checksums in `pending`, appends them to
 * the file in runs, and makes them durable in Flush. On the way back, ReadJournal parses the file
 * into a list of offsets and checksums, JournalFitsDocument compares these with the document's
 * present bytes, and PlayBackJournal copies the originals over them. The last two open the journal
 * again by its path, so it must stay unchanged between the calls.
 */
#include "storage/rollback_journal.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace {

const char kSignature[16] = {'K', 'E', 'L', 'M', 'O', 'R', 'A', ' ', 'J', 'O', 'U', 'R', 'N', 'A', 'L', '\n'};
const uint32_t kFormatVersion = 2;
const uint32_t kHeaderSize = 512;
// The header's checksum covers bytes 0 to 55 and is stored at 56. Bytes 44 to 47 are unused zeros,
// which the checksum covers too.
const uint32_t kHeaderChecked = 56;
const uint32_t kRecordSize = 8 + kJournalPageSize + 4;
// Records are written in runs of about this many bytes.
const size_t kLongestRun = 1 << 20;
// A written-pages record: its tag, and per page its number and the checksums of its sectors.
const uint64_t kWrittenPagesTag = UINT64_MAX;
const uint32_t kWrittenEntrySize = 8 + sizeof(CSectorChecksums);
// An entry takes 8 + 8 * 4 = 40 bytes, so (4096 - 4) / 40 gives 102 entries; the 12 bytes left
// over in the body stay zero.
const uint32_t kWrittenEntriesPerRecord = (kJournalPageSize - 4) / kWrittenEntrySize;

void Put32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, 4); }
void Put64(uint8_t* at, uint64_t value) { std::memcpy(at, &value, 8); }
uint32_t Get32(const uint8_t* at) {
  uint32_t value;
  std::memcpy(&value, at, 4);
  return value;
}
uint64_t Get64(const uint8_t* at) {
  uint64_t value;
  std::memcpy(&value, at, 8);
  return value;
}

// CRC-32 (the polynomial of zip and PNG), seeded so that each journal's records differ.
uint32_t Checksum(uint32_t seed, const uint8_t* bytes, size_t count) {
  // The table is filled on the first call. With a seed of 0 the register starts with every bit
  // set, which gives the ordinary CRC-32; another seed changes the starting value.
  static uint32_t table[256];
  static bool made = false;
  if (!made) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t value = i;
      for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? 0xEDB88320u ^ (value >> 1) : value >> 1;
      table[i] = value;
    }
    made = true;
  }
  uint32_t crc = ~seed;
  for (size_t i = 0; i < count; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Folds both halves of the nonce into the 32-bit seed and covers the tag and the body, but not the
// four checksum bytes that follow them.
uint32_t RecordChecksum(uint64_t nonce, const uint8_t* record) {
  return Checksum(static_cast<uint32_t>(nonce) ^ static_cast<uint32_t>(nonce >> 32), record, 8 + kJournalPageSize);
}

CSectorChecksums SectorChecksumsOf(const uint8_t* page) {
  CSectorChecksums sums;
  for (size_t sector = 0; sector < sums.size(); ++sector)
    sums[sector] = Checksum(0, page + sector * kJournalSectorSize, kJournalSectorSize);
  return sums;
}

uint64_t RandomNumber() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  uint64_t value = static_cast<uint64_t>(counter.QuadPart) ^ (static_cast<uint64_t>(now.dwHighDateTime) << 32) ^
                   now.dwLowDateTime ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 40);
  // One step of a 64-bit mixer, so that close instants give far-apart numbers.
  value ^= value >> 33;
  value *= 0xFF51AFD7ED558CCDull;
  value ^= value >> 33;
  return value;
}

}  // namespace

// Puts a dot before the file name and the suffix after it: "C:\docs\plan.dat" gives
// "C:\docs\.plan.dat.kelmora-journal". A path without a separator is treated as a name alone.
std::string JournalPathFor(const std::string& documentPath) {
  size_t separator = documentPath.find_last_of("\\/");
  size_t nameStart = separator == std::string::npos ? 0 : separator + 1;
  return documentPath.substr(0, nameStart) + "." + documentPath.substr(nameStart) + ".kelmora-journal";
}

bool CJournalWriter::Create(const std::string& journalPath, uint64_t originalSize, const CDocumentIdentity& identity) {
  path = journalPath;
  if (!file.Create(path.c_str(), CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN)) return false;
  nonce = RandomNumber();
  uint8_t header[kHeaderSize] = {};
  std::memcpy(header, kSignature, sizeof(kSignature));
  Put32(header + 16, kFormatVersion);
  Put32(header + 20, kJournalPageSize);
  Put64(header + 24, nonce);
  Put64(header + 32, originalSize);
  Put32(header + 40, identity.volume);
  Put64(header + 48, identity.index);
  Put32(header + kHeaderChecked, Checksum(0, header, kHeaderChecked));
  // The header waits in memory like any record, and goes out at offset 0 with the first run.
  pending.assign(header, header + kHeaderSize);
  written = 0;
  pages.clear();
  pageOffsets.clear();
  writtenEntries.clear();
  return true;
}

bool CJournalWriter::Append(uint64_t page, const uint8_t* bytes) {
  // Taken before the record is added, because adding it makes `pending` longer. The 8 skips the
  // tag: straight after the header the first page lies at 512 + 8 = 520, and a page appended next
  // at 520 + 4108 = 4628.
  pageOffsets.push_back(written + pending.size() + 8);
  AppendRecord(page, bytes);
  pages.push_back(page);
  // Counting the header, 255 page records make 1,048,052 bytes and still wait; the 256th passes
  // 1,048,576 and sends the run out.
  if (pending.size() >= kLongestRun) return WritePending();
  return true;
}

void CJournalWriter::AppendRecord(uint64_t tag, const uint8_t* body) {
  size_t at = pending.size();
  pending.resize(at + kRecordSize);
  Put64(&pending[at], tag);
  std::memcpy(&pending[at + 8], body, kJournalPageSize);
  Put32(&pending[at + 8 + kJournalPageSize], RecordChecksum(nonce, &pending[at]));
}

void CJournalWriter::NoteWritten(uint64_t page, const uint8_t* bytes) {
  uint8_t entry[kWrittenEntrySize];
  Put64(entry, page);
  CSectorChecksums sums = SectorChecksumsOf(bytes);
  std::memcpy(entry + 8, sums.data(), sizeof(sums));
  writtenEntries.insert(writtenEntries.end(), entry, entry + kWrittenEntrySize);
  // A full list becomes a record at once, so the list can never outgrow one body. A shorter list
  // waits for WritePending.
  if (writtenEntries.size() == kWrittenEntriesPerRecord * kWrittenEntrySize) AppendWrittenRecord();
}

void CJournalWriter::AppendWrittenRecord() {
  if (writtenEntries.empty()) return;
  uint8_t body[kJournalPageSize] = {};
  Put32(body, static_cast<uint32_t>(writtenEntries.size() / kWrittenEntrySize));
  std::memcpy(body + 4, writtenEntries.data(), writtenEntries.size());
  AppendRecord(kWrittenPagesTag, body);
  writtenEntries.clear();
}

bool CJournalWriter::WritePending() {
  // Comes before the test for an empty `pending`, since a partly filled list may be the only thing
  // left to write.
  AppendWrittenRecord();
  if (pending.empty()) return true;
  // On failure `pending` and `written` stay as they were, so a later call writes the same bytes at
  // the same offset.
  if (!file.WriteAt(written, pending.data(), static_cast<uint32_t>(pending.size()))) return false;
  written += pending.size();
  pending.clear();
  unflushed = true;
  return true;
}

bool CJournalWriter::Flush() {
  if (!WritePending() || !file.Flush()) return false;
  unflushed = false;
  // The new file's name must be on the disk too before the document relies on it. Where the
  // system keeps no separate folder entries to flush, asking costs nothing.
  if (!folderFlushed) {
    FlushFolderOf(path);
    folderFlushed = true;
  }
  return true;
}

// `record` is an index into Pages() and is not checked here. Runs leave memory whole, so a page
// lies either entirely in the file or entirely in `pending`.
bool CJournalWriter::ReadPage(size_t record, uint8_t* bytes) {
  uint64_t offset = pageOffsets[record];
  if (offset >= written) {
    // Still gathered in memory.
    size_t inPending = static_cast<size_t>(offset - written);
    if (inPending + kJournalPageSize > pending.size()) return false;
    std::memcpy(bytes, &pending[inPending], kJournalPageSize);
    return true;
  }
  return ReadJournalPage(file, offset, bytes);
}

bool CJournalWriter::Delete() {
  // After Close there is no open file, so this returns true and leaves the journal on the disk.
  if (!file.IsOpen()) return true;
  // The handle goes first, as an open one can keep DeleteFileA from removing the name.
  file.Close();
  pending.clear();
  pages.clear();
  pageOffsets.clear();
  writtenEntries.clear();
  folderFlushed = false;
  return DeleteJournal(path);
}

void CJournalWriter::ReserveSpace(uint64_t bytes) { file.ReserveSpace(written + pending.size() + bytes); }

CJournalContents ReadJournal(const std::string& path, CDocumentFile& document) {
  CJournalContents contents;
  CDocumentFile file;
  if (!file.OpenForReading(path.c_str())) {
    DWORD error = GetLastError();
    // Only a missing file or folder means that there is no journal. A file that is there but
    // cannot be opened, for instance because another process holds it, is reported as kForeign.
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) contents.state = CJournalContents::State::kForeign;
    return contents;
  }
  contents.state = CJournalContents::State::kForeign;
  uint8_t header[kHeaderSize] = {};
  uint32_t read = 0;
  if (!file.ReadAt(0, header, kHeaderSize, read)) return contents;
  // Cut short inside the header: ours when what there is begins as ours does.
  if (read < kHeaderSize) {
    // Only the bytes that were read are compared, so an empty file also counts as torn.
    if (std::memcmp(header, kSignature, std::min<size_t>(read, sizeof(kSignature))) == 0)
      contents.state = CJournalContents::State::kTorn;
    return contents;
  }
  if (std::memcmp(header, kSignature, sizeof(kSignature)) != 0) return contents;
  // The signature makes it ours, but it stays torn until the version, page size, checksum and
  // identity have matched.
  contents.state = CJournalContents::State::kTorn;
  if (Get32(header + 16) != kFormatVersion || Get32(header + 20) != kJournalPageSize ||
      Get32(header + kHeaderChecked) != Checksum(0, header, kHeaderChecked))
    return contents;
  CDocumentIdentity named;
  named.volume = Get32(header + 40);
  named.index = Get64(header + 48);
  CDocumentIdentity identity;
  if (!document.GetIdentity(identity) || !(named == identity)) return contents;
  uint64_t nonce = Get64(header + 24);
  contents.originalSize = Get64(header + 32);
  contents.state = CJournalContents::State::kHot;
  // Holds 64 records, 262,912 bytes. As this is a whole number of records, each full read ends on
  // a record boundary and the next starts on one.
  std::vector<uint8_t> run(kRecordSize * 64);
  for (uint64_t offset = kHeaderSize;;) {
    if (!file.ReadAt(offset, run.data(), static_cast<uint32_t>(run.size()), read)) return contents;
    // A record cut off by the end of the file is left out by the division.
    uint32_t whole = read / kRecordSize;
    for (uint32_t i = 0; i < whole; ++i) {
      const uint8_t* record = &run[static_cast<size_t>(i) * kRecordSize];
      // Nothing after the first bad record is looked at, even if a later checksum would match.
      if (Get32(record + 8 + kJournalPageSize) != RecordChecksum(nonce, record)) return contents;
      if (Get64(record) != kWrittenPagesTag) {
        // Stores where the page's bytes lie, past the tag, and not the bytes themselves; this is
        // the offset that ReadJournalPage expects.
        contents.records.emplace_back(Get64(record), offset + static_cast<uint64_t>(i) * kRecordSize + 8);
        continue;
      }
      // The count is held to what one body can carry, so the entries read below stay inside the
      // record.
      uint32_t count = std::min(Get32(record + 8), kWrittenEntriesPerRecord);
      for (uint32_t entry = 0; entry < count; ++entry) {
        const uint8_t* at = record + 8 + 4 + entry * kWrittenEntrySize;
        CSectorChecksums sums;
        std::memcpy(sums.data(), at + 8, sizeof(sums));
        contents.written.emplace_back(Get64(at), sums);
      }
    }
    if (read < run.size()) return contents;
    offset += read;
  }
}

bool JournalFitsDocument(CDocumentFile& document, const std::string& journalPath, const CJournalContents& journal) {
  uint64_t documentSize = 0;
  CDocumentFile file;
  if (!document.GetSize(documentSize) || !file.OpenForReading(journalPath.c_str())) return false;
  // A page may have been written several times in one operation, so it can have several versions.
  // The pointers lead into `journal.written`, which must outlive this map.
  std::multimap<uint64_t, const CSectorChecksums*> writtenOf;
  for (const auto& entry : journal.written) writtenOf.emplace(entry.first, &entry.second);
  std::vector<uint8_t> original(kJournalPageSize), now(kJournalPageSize);
  std::set<uint64_t> checked;
  for (const auto& record : journal.records) {
    uint64_t page = record.first;
    // A page cut off or not yet whole in the document may be any mix: the journal restores it.
    if ((page + 1) * kJournalPageSize > documentSize || !checked.insert(page).second) continue;
    uint32_t read = 0;
    if (!ReadJournalPage(file, record.second, original.data()) ||
        !document.ReadAt(page * kJournalPageSize, now.data(), kJournalPageSize, read) || read != kJournalPageSize)
      return false;
    CSectorChecksums before = SectorChecksumsOf(original.data()), found = SectorChecksumsOf(now.data());
    auto versions = writtenOf.equal_range(page);
    // Each sector is matched on its own, so one page may mix the original with several written
    // versions. A single sector that matches none of them rejects the whole journal.
    for (size_t sector = 0; sector < found.size(); ++sector) {
      bool known = found[sector] == before[sector];
      for (auto version = versions.first; !known && version != versions.second; ++version)
        known = found[sector] == (*version->second)[sector];
      if (!known) return false;
    }
  }
  return true;
}

bool ReadJournalPage(CDocumentFile& journal, uint64_t offset, uint8_t* bytes) {
  uint32_t read = 0;
  return journal.ReadAt(offset, bytes, kJournalPageSize, read) && read == kJournalPageSize;
}

// Writes the same bytes to the same places each time, so after a failure part of the way it can be
// run again from the start while the journal is there.
bool PlayBackJournal(CDocumentFile& document, const std::string& journalPath, const CJournalContents& journal) {
  CDocumentFile file;
  if (!file.OpenForReading(journalPath.c_str())) return false;
  std::vector<uint8_t> page(kJournalPageSize);
  // Later records of one page never differ from the first (it is journalled once), so the order
  // does not matter; the first is taken.
  for (const auto& record : journal.records) {
    if (!ReadJournalPage(file, record.second, page.data()) ||
        !document.WriteAt(record.first * kJournalPageSize, page.data(), kJournalPageSize))
      return false;
  }
  // The size is set after the pages, which cuts off what the operation added at the end. The flush
  // must succeed before the caller may delete the journal, as until then the journal is the
  // durable copy of the originals.
  return document.SetSize(journal.originalSize) && document.Flush();
}

// Returns false as well when there is no such file. The folder is flushed so that the journal does
// not come back after a power cut.
bool DeleteJournal(const std::string& journalPath) {
  if (!DeleteFileA(journalPath.c_str())) return false;
  FlushFolderOf(journalPath);
  return true;
}
