// The file bytes the panel hands the storage service: read, written and sized at offsets, held
// against every other opening, and never changed when opened for reading.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "counted_flushes.h"
#include "linux_host.h"
#include "storage/file_lock_bytes.h"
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
  for (const Case& c : cases) EXPECT_EQ(ReadAt(*bytes.Get(), c.offset, c.count), c.expected) << c.name;
}

TEST_F(FileLockBytes, WritesAndSizesTheFile) {
  {
    CInterfaceRef<CFileLockBytes> bytes;
    ASSERT_TRUE(CFileLockBytes::Open(path.c_str(), false, bytes));
    ULONG written = 0;
    EXPECT_EQ(bytes->WriteAt(At(12), "ab", 2, &written), S_OK);
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(ReadAt(*bytes.Get(), 9, 8), std::string("9\0\0ab", 5)) << "the gap is zeros";
    EXPECT_EQ(bytes->SetSize(At(5)), S_OK);
    EXPECT_EQ(bytes->Flush(), S_OK);
    STATSTG record;
    ASSERT_EQ(bytes->Stat(&record, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(record.type, static_cast<DWORD>(STGTY_LOCKBYTES));
    EXPECT_EQ(record.cbSize.QuadPart, 5u);
  }
  EXPECT_EQ(ReadFileBytes(path), "01234");
}

TEST_F(FileLockBytes, OpenedForReadingChangesNothing) {
  {
    CInterfaceRef<CFileLockBytes> bytes;
    ASSERT_TRUE(CFileLockBytes::Open(path.c_str(), true, bytes));
    ULONG written = 1;
    EXPECT_EQ(bytes->WriteAt(At(0), "xx", 2, &written), STG_E_ACCESSDENIED);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(bytes->SetSize(At(0)), STG_E_ACCESSDENIED);
  }
  EXPECT_EQ(ReadFileBytes(path), "0123456789");
}

// What the loop check reads is what the service reads: nothing else can open the file between.
TEST_F(FileLockBytes, NothingElseOpensTheFileWhileItIsHeld) {
  for (bool readOnly : {true, false}) {
    CInterfaceRef<CFileLockBytes> bytes;
    ASSERT_TRUE(CFileLockBytes::Open(path.c_str(), readOnly, bytes));
    HANDLE other = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE) << "read-only " << readOnly;
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    bytes.Release();
    other = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(other, INVALID_HANDLE_VALUE) << "released, read-only " << readOnly;
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  }
}

// The service calls Flush after each of its calls; only the end of a write operation goes to the disk.
TEST_F(FileLockBytes, OnlyFlushToDiskReachesTheDisk) {
  CountedFlushes flushes(GetModuleHandleA(nullptr));
  ASSERT_TRUE(flushes.Counting());
  struct Case {
    const char* name;
    bool readOnly;
    int serviceFlushes;
    bool flushToDisk;
    int expected;
  } cases[] = {
      {"the service's flushes", false, 3, false, 0},
      {"the end of a write operation", false, 3, true, 1},
      {"a file opened for reading", true, 1, true, 0},
  };
  for (const Case& c : cases) {
    CInterfaceRef<CFileLockBytes> bytes;
    ASSERT_TRUE(CFileLockBytes::Open(path.c_str(), c.readOnly, bytes));
    flushes.Reset();
    for (int i = 0; i < c.serviceFlushes; ++i) EXPECT_EQ(bytes->Flush(), S_OK) << c.name;
    if (c.flushToDisk) {
      EXPECT_TRUE(bytes->FlushToDisk()) << c.name;
    }
    EXPECT_EQ(flushes.Count(), c.expected) << c.name;
  }
}

// Growing the file takes the space at once: a full disk answers at SetSize, with the file as it
// was, and not at a later write that the service does not check.
TEST(FileLockBytesOnASmallDisk, GrowingReservesTheSpaceOrFailsWithTheFileAsItWas) {
  SmallDisk disk{256};
  if (!disk.Mounted()) GTEST_SKIP() << "no small file system can be mounted here: " << disk.Reason();
  std::string path = disk / "file.bin";
  std::string filler = disk / "filler.bin";
  WriteFileBytes(path, "0123456789");
  struct Case {
    const char* name;
    uint64_t fillerBytes;
    uint64_t newSize;
    HRESULT expected;
  } cases[] = {
      {"within the free space", 0, 128 << 10, S_OK},
      {"far past the free space", 0, 4 << 20, STG_E_MEDIUMFULL},
      {"two pages on a full disk", 252 << 10, 10 + 8192, STG_E_MEDIUMFULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFileA(filler.c_str());
    if (c.fillerBytes != 0) {
      HANDLE file = CreateFileA(filler.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      std::string block(4096, 'f');
      DWORD written = 1;
      for (uint64_t total = 0; total < c.fillerBytes + (1 << 20) && written != 0; total += written)
        if (!WriteFile(file, block.data(), static_cast<DWORD>(block.size()), &written, nullptr)) break;
      CloseHandle(file);
    }
    ULARGE_INTEGER freeBefore;
    ASSERT_TRUE(GetDiskFreeSpaceExA((disk.Path() + "\\").c_str(), &freeBefore, nullptr, nullptr));
    {
      CInterfaceRef<CFileLockBytes> bytes;
      ASSERT_TRUE(CFileLockBytes::Open(path.c_str(), false, bytes));
      EXPECT_EQ(bytes->SetSize(At(c.newSize)), c.expected);
      STATSTG record;
      ASSERT_EQ(bytes->Stat(&record, STATFLAG_NONAME), S_OK);
      EXPECT_EQ(record.cbSize.QuadPart, c.expected == S_OK ? c.newSize : 10u);
      if (c.expected == S_OK) {
        ULARGE_INTEGER freeAfter;
        ASSERT_TRUE(GetDiskFreeSpaceExA((disk.Path() + "\\").c_str(), &freeAfter, nullptr, nullptr));
        // The file's first page was taken before.
        EXPECT_GE(freeBefore.QuadPart - freeAfter.QuadPart, c.newSize - 4096) << "the disk holds the new size";
        EXPECT_EQ(bytes->SetSize(At(10)), S_OK);
      }
    }
    EXPECT_EQ(ReadFileBytes(path), "0123456789");
  }
}

TEST_F(FileLockBytes, AMissingFileIsNotOpened) {
  CInterfaceRef<CFileLockBytes> bytes;
  EXPECT_FALSE(CFileLockBytes::Open((folder / "missing.bin").c_str(), true, bytes));
  EXPECT_TRUE(bytes.IsEmpty());
}

}  // namespace
