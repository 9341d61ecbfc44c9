// What a write operation leaves on the disk: a full disk refuses the operation with the file as
// it was (and readable by an independent reader), each operation reaches the disk with one
// flush, and a file on read-only media opens for reading.
#include <algorithm>
#include <functional>

#include "compound_file.h"
#include "counted_flushes.h"
#include "host_test.h"
#include "linux_host.h"
#include "independent_reader.h"
#include "storage/rollback_journal.h"

namespace {

const std::string kNoFreeSpace = "There is not enough free space on the disk for this change to ";

class DiskWrites : public HostTest {
 protected:
  PluginPanel& Open(const std::string& path) {
    PluginPanel* panel = host.OpenFile(path);
    if (panel == nullptr) throw std::runtime_error("the module declined " + path);
    return *panel;
  }

  // The file holds what it held, as the service and olefile read it.
  void ExpectElements(const std::string& document, const std::vector<ElementSnapshot>& expected) {
    EXPECT_EQ(ReadCompoundFile(document), expected);
    EXPECT_EQ(ReadWithIndependentReader(document), expected);
  }
};

// The disk is filled up to its last block by a file beside the compound file.
void FillDisk(const SmallDisk& disk) {
  HANDLE file = CreateFileA((disk / "filler").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  std::string block(4096, 'f');
  DWORD written = 1;
  while (written != 0 && WriteFile(file, block.data(), static_cast<DWORD>(block.size()), &written, nullptr)) {
  }
  CloseHandle(file);
}

// A compound file of the given sector size whose directory sectors are all taken (a new element
// needs a new sector), on a disk with no block free.
class FullDisk : public DiskWrites {
 protected:
  void SetUp() override {
    if (!disk.Mounted()) GTEST_SKIP() << "no small file system can be mounted here: " << disk.Reason();
  }

  std::string MakeFullFile(unsigned sectorSize) {
    std::string document = disk / ("full-" + std::to_string(sectorSize) + ".doc");
    {
      CompoundFile file(document, sectorSize);
      // Entries are 128 bytes: the root and these fill the directory's first sector.
      unsigned streams = sectorSize / 128 - 1;
      for (unsigned i = 0; i < streams; ++i)
        file.AddStream({L"S" + std::to_wstring(i)}, std::string(i == 0 ? 5000 : 100, static_cast<char>('a' + i % 26)));
    }
    FillDisk(disk);
    return document;
  }

  SmallDisk disk{1024};
};

TEST_F(FullDisk, ACopyInIsRefusedWithTheFileAsItWas) {
  std::string source = folder / "in";
  CreateDirectoryA(source.c_str(), nullptr);
  struct Size {
    const char* name;
    size_t bytes;
  } sizes[] = {{"100 B", 100}, {"64 KiB", 64 << 10}, {"1 MiB", 1 << 20}, {"20 MiB", 20 << 20}};
  for (unsigned sectorSize : {512u, 4096u}) {
    for (const Size& size : sizes) {
      SCOPED_TRACE(std::string(size.name) + ", sectors of " + std::to_string(sectorSize));
      WriteFileBytes(source + "\\New", std::string(size.bytes, 'n'));
      std::string document = MakeFullFile(sectorSize);
      std::vector<ElementSnapshot> before = ReadCompoundFile(document);
      PluginPanel& panel = Open(document);
      host.ClearRecords();
      host.AnswerMessage(0);
      EXPECT_EQ(panel.PutFiles(source, {"New"}, true), 0);
      panel.Close();
      EXPECT_EQ(BoxLines(), std::vector<std::string>{"PutFiles: " + kNoFreeSpace + document});
      ExpectElements(document, before);
      EXPECT_TRUE(PathExists(source + "\\New")) << "the source of the failed move stays";
      RemoveTree(disk.Path());
    }
  }
}

// Even F7 and deleting may need a sector more (a large stream is made small before its entry
// goes): on a full disk they are refused with one box and the file as it was.
TEST_F(FullDisk, NewStorageAndDeleteAreRefusedWithTheFileAsItWas) {
  struct Case {
    const char* name;
    const char* entryPoint;
    std::function<int(PluginPanel&)> operation;
  } cases[] = {
      {"F7", "ProcessKey",
       [&](PluginPanel& p) {
         host.AnswerDialog(DialogAnswer::Press(4).Edit(2, "Fresh"));
         return p.ProcessKey(VK_F7);
       }},
      {"delete a large and a small stream", "DeleteFiles",
       [&](PluginPanel& p) { return p.DeleteFiles({"S0", "S1"}, OPM_SILENT); }},
  };
  for (unsigned sectorSize : {512u, 4096u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", sectors of " + std::to_string(sectorSize));
      std::string document = MakeFullFile(sectorSize);
      std::vector<ElementSnapshot> before = ReadCompoundFile(document);
      PluginPanel& panel = Open(document);
      host.ClearRecords();
      host.AnswerMessage(0);
      EXPECT_EQ(c.operation(panel), 0);
      panel.Close();
      EXPECT_EQ(BoxLines(), std::vector<std::string>{c.entryPoint + (": " + kNoFreeSpace) + document});
      ExpectElements(document, before);
      RemoveTree(disk.Path());
    }
  }
}

// Whether an open file (or folder) is the one at the path.
bool IsFileAt(HANDLE file, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION open = {}, named = {};
  HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  bool known = handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &named) &&
               GetFileInformationByHandle(file, &open);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  return known && open.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
         open.nFileIndexHigh == named.nFileIndexHigh && open.nFileIndexLow == named.nFileIndexLow;
}

// What a write operation flushes: the document, its journal, or the folder that holds them.
bool IsDocumentsOwn(HANDLE file, const std::string& document) {
  return IsFileAt(file, document) || IsFileAt(file, JournalPathFor(document)) ||
         IsFileAt(file, document.substr(0, document.find_last_of('\\')));
}

// The service asks for a flush after each of its calls; an operation reaches the disk once, at
// its end, and an operation that writes nothing into the file does not flush it (a copy out
// flushes the files and folders it writes, in a folder of its own here, not the document's).
TEST_F(DiskWrites, EachWriteOperationFlushesTheFileOnce) {
  std::string source = folder / "in";
  CreateDirectoryA(source.c_str(), nullptr);
  std::vector<std::string> files;
  for (int i = 0; i < 20; ++i) {
    files.push_back("file" + std::to_string(i));
    WriteFileBytes(source + "\\" + files.back(), "small " + std::to_string(i));
  }
  std::string document = folder / "report.doc";
  CreateDirectoryA((folder / "out").c_str(), nullptr);
  struct Case {
    const char* name;
    std::function<int(PluginPanel&)> operation;
    int flushes;
  } cases[] = {
      // The journal, the folder once it holds the journal, the document, the folder once the
      // journal is gone.
      {"copy in 20 files", [&](PluginPanel& p) { return p.PutFiles(source, files, false); }, 4},
      {"move in 20 files", [&](PluginPanel& p) { return p.PutFiles(source, files, true); }, 4},
      {"delete 3 elements", [&](PluginPanel& p) { return p.DeleteFiles({"1Table", "WordDocument", "ObjectPool"}, OPM_SILENT); }, 4},
      {"F7",
       [&](PluginPanel& p) {
         host.AnswerDialog(DialogAnswer::Press(4).Edit(2, "Fresh"));
         return p.ProcessKey(VK_F7);
       },
       4},
      {"copy out", [&](PluginPanel& p) { return p.GetFiles({"ObjectPool"}, folder / "out\\", false, OPM_SILENT); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeDocumentFile(document);
    PluginPanel& panel = Open(document);
    CountedFlushes flushes(GetModuleHandleA("Kelmora.dll"), [&](HANDLE file) { return IsDocumentsOwn(file, document); });
    ASSERT_TRUE(flushes.Counting());
    EXPECT_EQ(c.operation(panel), 1);
    EXPECT_EQ(flushes.Count(), c.flushes);
    panel.Close();
  }
  EXPECT_TRUE(BoxLines().empty());
}

// A file that may be read but not written opens for reading, as a file with the read-only
// attribute does: everything can be copied out, and every change is refused with one box.
TEST_F(DiskWrites, AFileOnReadOnlyMediaOpensForReading) {
  SmallDisk disk{1024};
  if (!disk.Mounted()) GTEST_SKIP() << "no small file system can be mounted here: " << disk.Reason();
  std::string document = disk / "report.doc";
  MakeDocumentFile(document);
  std::vector<ElementSnapshot> before = ReadCompoundFile(document);
  std::string reason;
  ASSERT_TRUE(disk.RemountReadOnly(reason)) << reason;

  PluginPanel* panel = host.OpenFile(document);
  ASSERT_NE(panel, nullptr) << "the file is opened";
  EXPECT_NE(panel->FindItem("WordDocument"), nullptr);
  EXPECT_EQ(panel->GetFiles({"WordDocument"}, folder / "out\\", false, OPM_SILENT), 1);
  EXPECT_EQ(ReadFileBytes(folder / "out\\WordDocument"), std::string(5000, 'w'));
  host.AnswerMessage(0);
  EXPECT_EQ(panel->DeleteFiles({"WordDocument"}, OPM_SILENT), 0);
  panel->Close();
  EXPECT_EQ(BoxLines().size(), 1u);
  EXPECT_EQ(ReadCompoundFile(document), before);
}

}  // namespace
