// A disk that another program fills while a copy in runs: the storage service must never fail
// half-way (it once stopped the whole process, and left a file that every later copy in stopped
// on again), and the document is whole, before or after the copy, with no journal left.
//
// Every case needs a small file system of its own (a tmpfs, mounted as root). Where none can be
// mounted each case is skipped with the reason, and the program is reported as skipped, never as
// passed; it has no other case that a skip would hide. It runs with no other test beside it (the
// name's _alone_test): the filling races the copy, and a loaded machine changes the race.
#include <windows.h>

#include <string>
#include <vector>

#include "compound_file.h"
#include "host_test.h"
#include "independent_reader.h"
#include "linux_host.h"
#include "storage/com_init_guard.h"
#include "storage/file_lock_bytes.h"
#include "storage/rollback_journal.h"
#include "storage/storage_stack.h"

namespace {

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The file layer alone, the filling made at a known instant: after the transaction has begun and
// before the service writes. The service's writes go to memory, so they never fail; the end of
// the transaction either puts the whole copy on the disk or fails, and the rollback leaves the
// file as it was.
TEST(FileLayerOnAFullDisk, FilledBeforeTheServiceWritesTheFileLayerEndsWholeBeforeOrAfter) {
  SmallDisk disk{2048};
  if (!disk.Mounted()) GTEST_SKIP() << "no small file system can be mounted here: " << disk.Reason();
  CComInitGuard com;
  std::string path = disk / "file.doc";
  std::string filler = disk / "filler.bin";
  CompoundFile(path).AddStream({L"Old"}, std::string(20000, 'o'));
  std::vector<ElementSnapshot> before = ReadCompoundFile(path);
  bool committed = false;
  {
    CInterfaceRef<CFileLockBytes> bytes;
    ASSERT_TRUE(CFileLockBytes::Open(path.c_str(), false, bytes));
    ASSERT_TRUE(bytes->BeginTransaction(1200 << 10));
    HANDLE other = CreateFileA(filler.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    std::string block(4096, 'f');
    DWORD written = 1;
    while (WriteFile(other, block.data(), static_cast<DWORD>(block.size()), &written, nullptr) && written != 0) {
    }
    CloseHandle(other);
    {
      CStorageRef root;
      ASSERT_TRUE(OpenCompoundFile(bytes.Get(), root, false));
      IStream* stream = nullptr;
      ASSERT_EQ(root->CreateStream(L"New", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream), S_OK);
      std::string chunk(64 << 10, 'n');
      for (int i = 0; i < 16; ++i) {
        ULONG done = 0;
        EXPECT_EQ(stream->Write(chunk.data(), static_cast<ULONG>(chunk.size()), &done), S_OK) << "write " << i;
      }
      stream->Release();
    }
    committed = bytes->Commit();
    if (!committed) {
      EXPECT_TRUE(bytes->Rollback());
    }
  }
  DeleteFileA(filler.c_str());
  std::vector<ElementSnapshot> after = ReadCompoundFile(path);
  if (committed) {
    EXPECT_EQ(after.size(), before.size() + 1);
  } else {
    EXPECT_EQ(after, before);
  }
  EXPECT_FALSE(Exists(JournalPathFor(path)));
}

// The whole module, with another program (a shell's cat) filling the disk from the side at
// instants spread over the copy: before the free-space check (the copy is refused), during it (the
// copy fails and is undone) or after it. Whatever the instant, the process lives, the document
// holds what it held or that and the whole new stream, the same for olefile, no journal is left,
// and once the disk has room again a copy in works.
class FullDiskPanel : public HostTest {
 protected:
  void SetUp() override {
    if (!disk.Mounted()) GTEST_SKIP() << "no small file system can be mounted here: " << disk.Reason();
    host.AcknowledgeWarnings(true);
  }

  SmallDisk disk{4096};
};

TEST_F(FullDiskPanel, ACopyInWhileAnotherProgramFillsTheDiskEndsWholeBeforeOrAfter) {
  std::string source = folder / "in";
  CreateDirectoryA(source.c_str(), nullptr);
  const std::string newBytes(1 << 20, 'n');
  WriteFileBytes(source + "\\New", newBytes);
  WriteFileBytes(source + "\\Again", "again");
  std::string filler = LinuxPath(disk / "filler");
  ASSERT_FALSE(filler.empty());
  for (const char* delay : {"0", "0.02", "0.05", "0.1", "0.2", "0.3", "0.5", "0.8"}) {
    SCOPED_TRACE(std::string("the disk filled from ") + delay + " s after the copy began");
    std::string document = disk / "file.doc";
    CompoundFile(document).AddStream({L"Old"}, std::string(20000, 'o')).AddStream({L"S", L"Small"}, "small");
    std::vector<ElementSnapshot> before = ReadCompoundFile(document);
    PluginPanel* panel = host.OpenFile(document);
    ASSERT_NE(panel, nullptr);
    std::string reason;
    LinuxCommand other;
    ASSERT_TRUE(other.Start(std::string("sleep ") + delay + "; cat /dev/zero > " + filler, reason)) << reason;
    int copied = panel->PutFiles(source, {"New"}, false);
    other.Wait(reason);  // cat ends when the disk is full, with an error status
    panel->Close();

    std::vector<ElementSnapshot> after = ReadCompoundFile(document);
    if (copied == 1) {
      EXPECT_EQ(after.size(), before.size() + 1);
      bool whole = false;
      for (const ElementSnapshot& element : after)
        if (element.path == ElementPath{L"New"}) whole = element.bytes == newBytes;
      EXPECT_TRUE(whole) << "the new stream is whole";
    } else {
      EXPECT_EQ(after, before);
    }
    EXPECT_EQ(ReadWithIndependentReader(document), after);
    EXPECT_FALSE(Exists(JournalPathFor(document)));

    DeleteFileA((disk / "filler").c_str());
    panel = host.OpenFile(document);
    ASSERT_NE(panel, nullptr);
    host.ClearRecords();
    EXPECT_EQ(panel->PutFiles(source, {"Again"}, false), 1) << "a copy in once the disk has room";
    panel->Close();
    EXPECT_TRUE(BoxLines().empty());
    DeleteFileA(document.c_str());
  }
}

}  // namespace
