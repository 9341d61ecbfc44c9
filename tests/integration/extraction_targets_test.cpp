// What stands on disk where a copy out writes: a file where a storage's folder goes, a file that
// another element of the same copy reached by another name, a link at the target.
#include "compound_file.h"
#include "host_test.h"
#include "linux_host.h"

namespace {

class ExtractionTargets : public HostTest {
 protected:
  PluginPanel& Open(const std::string& path) {
    PluginPanel* panel = host.OpenFile(path);
    if (panel == nullptr) throw std::runtime_error("the module declined " + path);
    return *panel;
  }
};

// A file of the storage's name is no folder to copy into: one box, result 0, and a move deletes
// nothing.
TEST_F(ExtractionTargets, AStorageWhereAFileOfItsNameStands) {
  struct Case {
    const char* name;
    const char* storage;
    bool move;
  } cases[] = {
      {"copy of a storage with elements", "ObjectPool", false},
      {"move of a storage with elements", "ObjectPool", true},
      {"move of an empty storage", "Empty", true},
  };
  std::string document = folder / "report.doc";
  std::string destination = folder / "out";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompoundFile(document).AddStream({L"WordDocument"}, "w").AddStorage({L"Empty"}).AddStream({L"ObjectPool", L"_1", L"Data"}, "d");
    std::vector<ElementSnapshot> before = ReadCompoundFile(document);
    CreateDirectoryA(destination.c_str(), nullptr);
    WriteFileBytes(destination + "\\" + c.storage, "a file");
    PluginPanel& panel = Open(document);
    host.ClearRecords();
    host.AnswerMessage(0);
    EXPECT_EQ(panel.GetFiles({c.storage}, destination + "\\", c.move, OPM_SILENT), 0);
    panel.Close();
    EXPECT_EQ(BoxLines(), std::vector<std::string>{"GetFiles: Can not create the folder " + destination + "\\" +
                                                   c.storage + "\\"});
    EXPECT_EQ(ReadFileBytes(destination + "\\" + c.storage), "a file");
    EXPECT_EQ(ReadCompoundFile(document), before) << "nothing deleted";
    RemoveTree(destination);
  }
}

// The file system's short name of a long name, as it would give it to a file of that name.
std::string ShortAlias(const std::string& folderPath, const std::string& longName, bool isFolder) {
  std::string path = folderPath + "\\" + longName;
  if (isFolder)
    CreateDirectoryA(path.c_str(), nullptr);
  else
    WriteFileBytes(path, "");
  char buffer[MAX_PATH] = {};
  GetShortPathNameA(path.c_str(), buffer, MAX_PATH);
  if (isFolder)
    RemoveDirectoryA(path.c_str());
  else
    DeleteFileA(path.c_str());
  std::string shortPath = buffer;
  return shortPath.substr(shortPath.find_last_of('\\') + 1);
}

// An element named as another's short alias reaches the other's file on disk: the second of
// the two is refused before it writes, and a move deletes nothing.
TEST_F(ExtractionTargets, TwoElementsThatReachOneFileByItsLongAndShortName) {
  std::string scratch = folder / "scratch";
  CreateDirectoryA(scratch.c_str(), nullptr);
  struct Case {
    const char* name;
    std::string longName;
    bool isFolder;
    bool move;
  } cases[] = {
      {"streams, copied", "longfilename.txt", false, false},
      {"streams, moved", "longfilename.txt", false, true},
      {"storages, moved", "longfoldername", true, true},
  };
  std::string document = folder / "names.doc";
  std::string destination = folder / "out";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string alias = ShortAlias(scratch, c.longName, c.isFolder);
    ASSERT_NE(alias, c.longName) << "the file system gives short names";
    std::wstring longElement(c.longName.begin(), c.longName.end()), aliasElement(alias.begin(), alias.end());
    {
      CompoundFile file(document);
      if (c.isFolder) {
        file.AddStream({longElement, L"Data"}, "first").AddStream({aliasElement, L"Data"}, "second");
      } else {
        file.AddStream({longElement}, "first").AddStream({aliasElement}, "second");
      }
    }
    std::vector<ElementSnapshot> before = ReadCompoundFile(document);
    PluginPanel& panel = Open(document);
    host.ClearRecords();
    host.AnswerMessage(0);
    EXPECT_EQ(panel.GetFiles({c.longName, alias}, destination + "\\", c.move, OPM_SILENT), 0);
    panel.Close();
    std::string second = destination + "\\" + alias + (c.isFolder ? "\\" : "");
    EXPECT_EQ(BoxLines(), std::vector<std::string>{"GetFiles: Another element of this copy has the same name on disk: " +
                                                   second});
    EXPECT_EQ(ReadFileBytes(destination + "\\" + c.longName + (c.isFolder ? "\\Data" : "")), "first");
    EXPECT_EQ(ReadCompoundFile(document), before) << "nothing deleted";
    RemoveTree(destination);
  }
}

// A symbolic link at the target is replaced by the copy; the file it points to stays as it was.
TEST_F(ExtractionTargets, ALinkAtTheTargetIsReplacedNotWrittenThrough) {
  std::string document = folder / "report.doc";
  MakeDocumentFile(document);
  std::string outside = folder / "outside.txt";
  WriteFileBytes(outside, "outside");
  std::string destination = folder / "out";
  CreateDirectoryA(destination.c_str(), nullptr);
  std::string reason;
  if (!RunLinuxCommand("ln -s " + LinuxPath(outside) + " " + LinuxPath(destination) + "/WordDocument", reason))
    GTEST_SKIP() << "no link can be made: " << reason;
  PluginPanel& panel = Open(document);
  EXPECT_EQ(panel.GetFiles({"WordDocument"}, destination + "\\", false, OPM_SILENT), 1);
  panel.Close();
  EXPECT_EQ(ReadFileBytes(outside), "outside");
  EXPECT_EQ(ReadFileBytes(destination + "\\WordDocument"), std::string(5000, 'w'));
  EXPECT_EQ(GetFileAttributesA((destination + "\\WordDocument").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u)
      << "a plain file now";
}

}  // namespace
