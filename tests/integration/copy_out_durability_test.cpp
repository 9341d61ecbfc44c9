// What a crash or a power cut can find of a copy out, watched through the module's own calls: no
// cut-short file under a target's name at any write, near the longest path too, and no element
// deleted by a move before the files it wrote are flushed and named.
#include <atomic>
#include <functional>
#include <vector>

#include "compound_file.h"
#include "hand_made_compound_file.h"
#include "host_test.h"
#include "import_hook.h"

namespace {

// An open file's path on its volume, upper-cased, so that paths can be compared as prefixes.
// (The Windows layer gives no final path past 259 characters; this form has no such limit.)
std::wstring PathOnVolume(HANDLE file) {
  std::vector<char> buffer(sizeof(FILE_NAME_INFO) + 65536);
  auto* information = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
  if (!GetFileInformationByHandleEx(file, FileNameInfo, information, static_cast<DWORD>(buffer.size())))
    return std::wstring();
  std::wstring path(information->FileName, information->FileNameLength / sizeof(wchar_t));
  CharUpperBuffW(&path[0], static_cast<DWORD>(path.size()));
  return path;
}

std::wstring PathOnVolumeOfFolder(const std::string& folder) {
  HANDLE handle = CreateFileA(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  std::wstring path = PathOnVolume(handle);
  CloseHandle(handle);
  return path + L"\\";
}

bool IsFolder(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information = {};
  return GetFileInformationByHandle(file, &information) && (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The module's writes and flushes while the object lives: each write and each flush is handed
// to `onWrite` or counted, with whether its file lies in the destination folder.
class WatchedCalls {
 public:
  WatchedCalls(const std::string& destination, std::function<void(bool inDestination)> onWrite)
      : destination(PathOnVolumeOfFolder(destination)),
        onWrite(std::move(onWrite)),
        writeHook(GetModuleHandleA("Kelmora.dll"), "WriteFile", reinterpret_cast<void*>(&Write)),
        flushHook(GetModuleHandleA("Kelmora.dll"), "FlushFileBuffers", reinterpret_cast<void*>(&Flush)) {
    watching = this;
  }
  ~WatchedCalls() { watching = nullptr; }

  bool Hooked() const { return writeHook.Hooked() && flushHook.Hooked(); }
  // Flushes of files (not folders) in the destination folder so far, from whichever thread.
  std::atomic<int> fileFlushes{0};

 private:
  bool InDestination(HANDLE file) const { return PathOnVolume(file).compare(0, destination.size(), destination) == 0; }

  static BOOL WINAPI Write(HANDLE file, const void* buffer, DWORD count, DWORD* written, OVERLAPPED* overlapped) {
    watching->onWrite(watching->InDestination(file));
    return reinterpret_cast<decltype(&WriteFile)>(watching->writeHook.Original())(file, buffer, count, written,
                                                                                  overlapped);
  }
  static BOOL WINAPI Flush(HANDLE file) {
    if (watching->InDestination(file) && !IsFolder(file)) ++watching->fileFlushes;
    return reinterpret_cast<decltype(&FlushFileBuffers)>(watching->flushHook.Original())(file);
  }

  static WatchedCalls* watching;
  std::wstring destination;
  std::function<void(bool)> onWrite;
  ImportHook writeHook;
  ImportHook flushHook;
};
WatchedCalls* WatchedCalls::watching = nullptr;

class CopyOutDurability : public WriteTest {
 protected:
  PluginPanel& Open(const std::string& path) {
    PluginPanel* panel = host.OpenFile(path);
    if (panel == nullptr) throw std::runtime_error("the module declined " + path);
    return *panel;
  }
};

// A move's deletions write to the document (or to whatever the module keeps beside it): by the
// first such write, every file of the move has been flushed and holds its whole bytes under its
// name.
TEST_F(CopyOutDurability, AMoveDeletesNothingBeforeItsFilesAreOnTheDisk) {
  std::string document = folder / "moved.doc";
  struct Target {
    std::string path;
    std::string bytes;
  };
  std::string destination = folder / "out";
  CreateDirectoryA(destination.c_str(), nullptr);
  const std::vector<Target> targets = {{destination + "\\One", std::string(100, '1')},
                                       {destination + "\\Two", std::string(5000, '2')},
                                       {destination + "\\Pool\\Three", "three"}};
  CompoundFile(document)
      .AddStream({L"One"}, targets[0].bytes)
      .AddStream({L"Two"}, targets[1].bytes)
      .AddStream({L"Pool", L"Three"}, targets[2].bytes);
  PluginPanel& panel = Open(document);
  bool deletionBegun = false;
  int flushesBeforeDeletion = -1;
  std::vector<std::string> missingBeforeDeletion;
  int result;
  {
    WatchedCalls calls(destination, [&](bool inDestination) {
      if (inDestination || deletionBegun) return;
      deletionBegun = true;
      for (const Target& target : targets)
        if (!PathExists(target.path) || ReadFileBytes(target.path) != target.bytes)
          missingBeforeDeletion.push_back(target.path);
    });
    ASSERT_TRUE(calls.Hooked());
    result = panel.GetFiles({"One", "Two", "Pool"}, destination + "\\", true, OPM_SILENT);
    flushesBeforeDeletion = calls.fileFlushes;
  }
  panel.Close();
  EXPECT_EQ(result, 1);
  ASSERT_TRUE(deletionBegun) << "the move deleted its elements";
  EXPECT_GE(flushesBeforeDeletion, 3) << "each file flushed before the first deletion";
  EXPECT_TRUE(missingBeforeDeletion.empty()) << "not whole under its name before the deletion: "
                                             << ::testing::PrintToString(missingBeforeDeletion);
  EXPECT_TRUE(ReadCompoundFile(document).empty());
}

// A stream of 300,000 bytes, or one whose chain of sectors ends after 266,752 of them, so that
// its copy fails after the first chunk of 262,144 bytes is written.
std::string StreamDocument(bool cutShort) {
  HandMadeCompoundFile file;
  uint32_t data = file.AddStream(0, L"Data", std::string(300000, 'd'));
  std::string bytes = file.Write();
  if (cutShort) file.SetNextSector(bytes, file.FirstSector(data) + 520, HandMadeCompoundFile::kEndOfChain);
  return bytes;
}

// Whatever write the copy is at, no file stands under the target's name; after a copy that
// failed part-way nothing at all is left in the folder, whatever room the folder's path leaves.
TEST_F(CopyOutDurability, NoCutShortFileUnderTheTargetsNameNearTheLongestPathToo) {
  struct Case {
    const char* name;
    size_t folderLength;  // with the final backslash; the target is that and "Data"
    bool cutShort;
  } cases[] = {
      {"a short path", 0, false},
      {"a short path, the stream fails part-way", 0, true},
      {"the longest path", 255, false},
      {"the longest path, the stream fails part-way", 255, true},
  };
  int number = 0;
  // Damaged documents stay out of the folder whose compound files the fixture reads at its end.
  TemporaryDirectory documents;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string document = documents / ("stream" + std::to_string(++number) + ".doc");
    WriteFileBytes(document, StreamDocument(c.cutShort));
    std::string root = folder / ("case" + std::to_string(number));
    CreateDirectoryA(root.c_str(), nullptr);
    std::string destination = c.folderLength == 0 ? root : MakeFolderOfLength(root, c.folderLength);
    std::string target = destination + "\\Data";
    ASSERT_LE(target.size(), 259u);
    PluginPanel& panel = Open(document);
    host.ClearRecords();
    if (c.cutShort) host.AnswerMessage(0);
    int writes = 0, writesBesideATarget = 0;
    int result;
    {
      WatchedCalls calls(destination, [&](bool inDestination) {
        if (!inDestination) return;
        ++writes;
        if (PathExists(target)) ++writesBesideATarget;
      });
      ASSERT_TRUE(calls.Hooked());
      result = panel.GetFiles({"Data"}, destination + "\\", false, OPM_SILENT);
    }
    panel.Close();
    EXPECT_GT(writes, 0);
    EXPECT_EQ(writesBesideATarget, 0) << "a file under the target's name while it was written";
    if (c.cutShort) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(BoxLines().size(), 1u);
      EXPECT_TRUE(NamesIn(destination).empty()) << "left in the folder: " << ::testing::PrintToString(NamesIn(destination));
    } else {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(ReadFileBytes(target), std::string(300000, 'd'));
    }
  }
}

}  // namespace
