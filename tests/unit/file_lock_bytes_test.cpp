// The file bytes the panel hands the storage service: read, written and sized at offsets, held
// against every other opening, and never changed when opened for reading.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>

#include "counted_flushes.h"
#include "import_hook.h"
#include "storage/file_lock_bytes.h"
#include "storage/rollback_journal.h"
#include "temporary_directory.h"

namespace {

ULARGE_INTEGER At(uint64_t offset) {
  ULARGE_INTEGER value;
  value.QuadPart = offset;
  return value;
}

std::string ReadAt(CFileLockBytes& bytes, uint64_t offset, ULONG count, HRESULT expected = S_OK) {
  std::string buffer(count, '\0');
  ULONG read = 12345;
  EXPECT_EQ(bytes.ReadAt(At(offset), &buffer[0], count, &read), expected);
  buffer.resize(read);
  return buffer;
}

// As the loop check reads: the same bytes as ReadAt, with no read-ahead.
std::string ReadScattered(CFileLockBytes& bytes, uint64_t offset, uint32_t count) {
  std::string buffer(count, '\0');
  uint32_t read = 12345;
  EXPECT_EQ(bytes.ReadScattered(offset, &buffer[0], count, read), S_OK);
  buffer.resize(read);
  return buffer;
}

class FileLockBytes : public testing::Test {
 protected:
  void SetUp() override { WriteFileBytes(path, "0123456789"); }

  TemporaryDirectory folder;
  std::string path = folder / "file.bin";
};

TEST_F(FileLockBytes, ReadsAtOffsetsUpToTheEnd) {
  CInterfaceRef<CFileLockBytes> bytes;
  ASSERT_TRUE(CFileLockBytes::Open(path.c_str(), true, bytes));
  struct Case {
    const char* name;
    uint64_t offset;
    ULONG count;
    const char* expected;
  } cases[] = {
      {"inside", 2, 4, "2345"},
      {"across the end", 8, 10, "89"},
      {"at the end", 10, 4, ""},
      {"beyond the end", 4096, 4, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadAt(*bytes.Get(), c.offset, c.count), c.expected) << c.name;
    EXPECT_EQ(ReadScattered(*bytes.Get(), c.offset, c.count), c.expected) << c.name << ", scattered";
  }
}

std::string JournalOf(const std::string& path) { return JournalPathFor(path); }

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

HRESULT Write(CFileLockBytes& bytes, uint64_t offset, const std::string& text) {
  ULONG written = 0;
  return bytes.WriteAt(At(offset), text.data(), static_cast<ULONG>(text.size()), &written);
}

uint64_t SizeOf(CFileLockBytes& bytes) {
  STATSTG record;
  EXPECT_EQ(bytes.Stat(&record, STATFLAG_NONAME), S_OK);
  return record.cbSize.QuadPart;
}

TEST_F(FileLockBytes, OutsideATransactionNothingIsWritten) {
  for (bool readOnly : {true, false}) {
    {
      CInterfaceRef<CFileLockBytes> bytes;
      ASSERT_TRUE(CFileLockBytes::Open(path.c_str(), readOnly, bytes));
      ULONG written = 1;
      EXPECT_EQ(bytes->WriteAt(At(0), "xx", 2, &written), STG_E_ACCESSDENIED);
      EXPECT_EQ(written, 0u);
      EXPECT_EQ(bytes->SetSize(At(0)), STG_E_ACCESSDENIED);
      EXPECT_EQ(bytes->BeginTransaction(0), !readOnly) << "read-only " << readOnly;
    }
    EXPECT_EQ(ReadFileBytes(path), "0123456789");
  }
}

// A transaction's writes are seen by its reads at once, and reach the file whole at Commit or not
// at all; the journal is gone either way.
TEST_F(FileLockBytes, ATransactionReachesTheFileWholeOrNotAtAll) {
  struct Case {
    const char* name;
    std::function<bool(CFileLockBytes&)> end;
    std::string expected;
    bool ended;
  } cases[] = {
      {"committed", [](CFileLockBytes& b) { return b.Commit(); }, std::string("01ab45\0\0cd", 10) + "xyz", true},
      {"rolled back", [](CFileLockBytes& b) { return b.Rollback(); }, "0123456789", true},
      {"released unfinished", [](CFileLockBytes&) { return true; }, "0123456789", false},
      {"back to the savepoint, committed",
       [](CFileLockBytes& b) { return b.RollbackToSavepoint() && b.Commit(); }, "01ab456789", true},
  };
  for (const Case& c : cases) {
    WriteFileBytes(path, "0123456789");
    {
      CInterfaceRef<CFileLockBytes> bytes;
      ASSERT_TRUE(CFileLockBytes::Open(path.c_str(), false, bytes));
      ASSERT_TRUE(bytes->BeginTransaction(0)) << c.name;
      EXPECT_EQ(Write(*bytes.Get(), 2, "ab"), S_OK) << c.name;
      bytes->SetSavepoint();
      EXPECT_EQ(bytes->SetSize(At(6)), S_OK) << c.name;
      EXPECT_EQ(Write(*bytes.Get(), 10, "xyz"), S_OK) << c.name;
      EXPECT_EQ(Write(*bytes.Get(), 8, "cd"), S_OK) << c.name;
      EXPECT_EQ(ReadAt(*bytes.Get(), 0, 20), std::string("01ab45\0\0cdxyz", 13)) << c.name;
      EXPECT_EQ(ReadScattered(*bytes.Get(), 0, 20), std::string("01ab45\0\0cdxyz", 13)) << c.name << ", scattered";
      EXPECT_TRUE(c.end(*bytes.Get())) << c.name;
      if (c.ended) {
        EXPECT_EQ(ReadAt(*bytes.Get(), 0, 20), c.expected) << c.name;
        EXPECT_EQ(SizeOf(*bytes.Get()), c.expected.size()) << c.name;
      }
    }
    EXPECT_EQ(ReadFileBytes(path), c.expected) << c.name;
    EXPECT_FALSE(Exists(JournalOf(path))) << c.name;
  }
}

// Readers share the file; a transaction holds it alone, and gives it back for reading at its end.
TEST_F(FileLockBytes, ReadersShareTheFileAndAWriterHoldsItAlone) {
  CInterfaceRef<CFileLockBytes> first, second;
  ASSERT_TRUE(CFileLockBytes::Open(path.c_str(), false, first));
  ASSERT_TRUE(CFileLockBytes::Open(path.c_str(), false, second)) << "a second reader";
  EXPECT_FALSE(second->BeginTransaction(0)) << "a writer beside a reader";
  EXPECT_EQ(second->LastRefusal(), CFileLockBytes::Refusal::kHeld);
  first.Release();
  ASSERT_TRUE(second->BeginTransaction(0));
  CInterfaceRef<CFileLockBytes> third;
  EXPECT_FALSE(CFileLockBytes::Open(path.c_str(), true, third)) << "a reader beside a writer";
  EXPECT_EQ(Write(*second.Get(), 0, "A"), S_OK);
  ASSERT_TRUE(second->Commit());
  EXPECT_TRUE(CFileLockBytes::Open(path.c_str(), true, third)) << "after the commit";
  EXPECT_EQ(ReadAt(*third.Get(), 0, 3), "A12");
}

// Another reader's opening holds the file for writing for a moment, to learn whether the user may
// write it: a reader that meets that moment still opens; one that meets a writer who holds on
// is refused, with the sharing violation the front end names.
ImportHook* createHook = nullptr;
int sharingViolationsLeft = 0;

HANDLE WINAPI CreateMeetingAWriter(const char* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                                   DWORD disposition, DWORD flags, HANDLE model) {
  if (access == GENERIC_READ && share == FILE_SHARE_READ && sharingViolationsLeft > 0) {
    --sharingViolationsLeft;
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  auto original = reinterpret_cast<decltype(&CreateFileA)>(createHook->Original());
  return original(path, access, share, security, disposition, flags, model);
}

TEST_F(FileLockBytes, AReaderOpensBesideAnotherReadersMomentaryWriteProbe) {
  ImportHook hook(GetModuleHandleA(nullptr), "CreateFileA", reinterpret_cast<void*>(&CreateMeetingAWriter));
  ASSERT_TRUE(hook.Hooked());
  createHook = &hook;
  struct Case {
    const char* name;
    int violations;
    bool opens;
  } cases[] = {
      {"another reader's probe, met twice", 2, true},
      {"a writer that holds on", 1000, false},
  };
  for (const Case& c : cases) {
    sharingViolationsLeft = c.violations;
    CInterfaceRef<CFileLockBytes> bytes;
    EXPECT_EQ(CFileLockBytes::Open(path.c_str(), true, bytes), c.opens) << c.name;
    if (!c.opens) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << c.name;
    }
  }
  sharingViolationsLeft = 0;
}

// The end of a write operation flushes the document once, and the journal once where the
// operation overwrote bytes that were there before; the service's own flushes reach nothing.
TEST_F(FileLockBytes, ATransactionFlushesTheDocumentOnceAndTheJournalOnce) {
  CountedFlushes flushes(GetModuleHandleA(nullptr));
  ASSERT_TRUE(flushes.Counting());
  struct Case {
    const char* name;
    uint64_t offset;
    int expected;  // besides the folder's flushes, which the system may refuse
  } cases[] = {
      {"past the old end's page", 4096, 1},
      {"over old bytes", 0, 2},
  };
  for (const Case& c : cases) {
    WriteFileBytes(path, "0123456789");
    CInterfaceRef<CFileLockBytes> bytes;
    ASSERT_TRUE(CFileLockBytes::Open(path.c_str(), false, bytes));
    ASSERT_TRUE(bytes->BeginTransaction(0));
    flushes.Reset();
    for (int i = 0; i < 100; ++i) {
      EXPECT_EQ(Write(*bytes.Get(), c.offset + i * 512, std::string(512, 'w')), S_OK);
      EXPECT_EQ(bytes->Flush(), S_OK);
    }
    ASSERT_TRUE(bytes->Commit());
    int folderFlushes = flushes.Count() - c.expected;
    EXPECT_GE(folderFlushes, 0) << c.name;
    EXPECT_LE(folderFlushes, 2) << c.name;
  }
}

// What a process that dies in a transaction leaves: the document, and the journal beside it as
// far as the process wrote it. The next opening puts the old bytes back before anything reads
// them, in place where it may write the file, through a view where it may not.
class LeftJournal : public FileLockBytes {
 protected:
  // A document of `pages` pages, each filled with its own letter; a transaction overwrites the
  // whole of it and grows it past the cache's bounds, and the document and its journal are copied
  // as they stand before the transaction ends.
  void LeaveJournal() {
    std::string original;
    for (int page = 0; page < kPages; ++page) original += std::string(4096, static_cast<char>('a' + page % 26));
    WriteFileBytes(path, original);
    originalBytes = original;
    CInterfaceRef<CFileLockBytes> bytes;
    ASSERT_TRUE(CFileLockBytes::Open(path.c_str(), false, bytes));
    ASSERT_TRUE(bytes->BeginTransaction(0));
    std::string chunk(1 << 20, 'N');
    for (uint64_t at = 0; at < original.size() + (4u << 20); at += chunk.size())
      ASSERT_EQ(Write(*bytes.Get(), at, chunk), S_OK);
    bytes->Abandon();
    ASSERT_TRUE(Exists(JournalOf(path)));
    ASSERT_NE(ReadFileBytes(path).substr(0, 4096), original.substr(0, 4096)) << "the cache wrote old pages out";
  }

  static const int kPages = 20 << 8;  // 20 MiB
  // The journal names the file it was written for: the same file, not a copy, is opened again.
  std::string& leftPath = path;
  std::string originalBytes;
};

TEST_F(LeftJournal, IsPlayedBackAtTheNextOpening) {
  LeaveJournal();
  {
    CInterfaceRef<CFileLockBytes> bytes;
    ASSERT_TRUE(CFileLockBytes::Open(leftPath.c_str(), false, bytes));
    EXPECT_FALSE(bytes->IsReadOnly());
  }
  EXPECT_TRUE(ReadFileBytes(leftPath) == originalBytes);
  EXPECT_FALSE(Exists(JournalOf(leftPath)));
}

TEST_F(LeftJournal, IsReadThroughWhereTheFileMayNotBeWritten) {
  LeaveJournal();
  std::string left = ReadFileBytes(leftPath), journal = ReadFileBytes(JournalOf(leftPath));
  SetFileAttributesA(leftPath.c_str(), FILE_ATTRIBUTE_READONLY);
  {
    CInterfaceRef<CFileLockBytes> bytes;
    ASSERT_TRUE(CFileLockBytes::Open(leftPath.c_str(), false, bytes));
    EXPECT_TRUE(bytes->IsReadOnly());
    EXPECT_EQ(SizeOf(*bytes.Get()), originalBytes.size());
    EXPECT_TRUE(ReadAt(*bytes.Get(), 0, static_cast<ULONG>(originalBytes.size())) == originalBytes);
  }
  SetFileAttributesA(leftPath.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(ReadFileBytes(leftPath) == left) << "the file is as it was";
  EXPECT_TRUE(ReadFileBytes(JournalOf(leftPath)) == journal) << "and so is the journal";
}

// A journal cut short inside a record is played back up to that record: the pages after it were
// never overwritten. One whose header is not whole, or that was written for another file, is
// never applied and stays where it is. So is one whose file now holds other bytes than those it
// was written for (a copy put over the document keeps its identity): each journalled page must
// hold, sector by sector, its original or what the transaction wrote. A write is refused while
// a journal that was not applied is a whole one.
TEST_F(LeftJournal, OnlyAWholeJournalOfThisFileIsApplied) {
  LeaveJournal();
  std::string left = ReadFileBytes(leftPath), journal = ReadFileBytes(JournalOf(leftPath));
  std::string otherPath = folder / "other.doc";
  WriteFileBytes(otherPath, left);
  // The page the power cut tore: its first sectors new, the rest old.
  std::string torn = std::string(left).replace(4096 + 2048, 2048, originalBytes.substr(4096 + 2048, 2048));
  std::string olderCopy = std::string(originalBytes).replace(3 * 4096, 4096, 4096, 'Q');
  struct Case {
    const char* name;
    std::string document;
    std::string bytes;
    std::string journal;
    bool applied;
    bool writable;
  } cases[] = {
      {"the last record cut short", leftPath, left, journal.substr(0, journal.size() - 100), true, true},
      {"a page torn between its old and new sectors", leftPath, torn, journal, true, true},
      {"the header cut short", leftPath, left, journal.substr(0, 300), false, true},
      {"a byte of the header changed", leftPath, left, std::string(journal).replace(33, 1, "\x7F"), false, true},
      {"the journal of another file", otherPath, left, journal, false, true},
      {"an older copy put over the document", leftPath, olderCopy, journal, false, false},
      {"another document put over it", leftPath, std::string(left.size(), 'Z'), journal, false, false},
  };
  for (const Case& c : cases) {
    WriteFileBytes(c.document, c.bytes);
    WriteFileBytes(JournalOf(c.document), c.journal);
    {
      CInterfaceRef<CFileLockBytes> bytes;
      ASSERT_TRUE(CFileLockBytes::Open(c.document.c_str(), false, bytes));
      EXPECT_FALSE(bytes->IsReadOnly()) << c.name;
      if (!c.applied && !c.writable) {
        EXPECT_FALSE(bytes->BeginTransaction(0)) << c.name;
        EXPECT_EQ(bytes->LastRefusal(), CFileLockBytes::Refusal::kJournalInTheWay) << c.name;
      }
    }
    std::string after = ReadFileBytes(c.document);
    if (c.applied) {
      EXPECT_TRUE(after == originalBytes) << c.name;
      EXPECT_FALSE(Exists(JournalOf(c.document))) << c.name;
    } else {
      EXPECT_TRUE(after == c.bytes) << c.name;
      EXPECT_TRUE(ReadFileBytes(JournalOf(c.document)) == c.journal) << c.name;
    }
    DeleteFileA(JournalOf(c.document).c_str());
  }
}

TEST_F(FileLockBytes, AMissingFileIsNotOpened) {
  CInterfaceRef<CFileLockBytes> bytes;
  EXPECT_FALSE(CFileLockBytes::Open((folder / "missing.bin").c_str(), true, bytes));
  EXPECT_TRUE(bytes.IsEmpty());
}

}  // namespace
