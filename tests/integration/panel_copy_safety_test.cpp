// Copies that cannot finish must not lose anything: a move deletes only what landed whole, the
// deletion after a move never reaches through a folder link, and a write that fails half-way
// (a full disk) leaves no truncated element or file under the real name.
#include <algorithm>
#include <cstring>

#include "compound_file.h"
#include "host_test.h"
#include "linux_host.h"

namespace {

const uint32_t kOutOfRangeEntry = 100000;

std::vector<std::string> FilesBelow(const std::string& folder, const std::string& relative = "") {
  std::vector<std::string> names;
  WIN32_FIND_DATAA data;
  HANDLE search = FindFirstFileA((folder + relative + "\\*").c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = data.cFileName;
    if (name == "." || name == "..") continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      std::vector<std::string> inner = FilesBelow(folder, relative + "\\" + name);
      names.insert(names.end(), inner.begin(), inner.end());
    } else {
      names.push_back((relative + "\\" + name).substr(1));
    }
  } while (FindNextFileA(search, &data));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

// The offset of the directory entry with this name; entries are 128 bytes, after the header.
size_t EntryOffset(const std::string& bytes, const std::wstring& name) {
  for (size_t at = 512; at + 128 <= bytes.size(); at += 128) {
    uint16_t length = 0;
    std::memcpy(&length, &bytes[at + 64], 2);
    if (length == (name.size() + 1) * 2 && std::memcmp(&bytes[at], name.c_str(), name.size() * 2) == 0) return at;
  }
  throw std::runtime_error("no directory entry for the name");
}

class CopySafety : public WriteTest {
 protected:
  PluginPanel& Open(const std::string& path) {
    PluginPanel* panel = host.OpenFile(path);
    if (panel == nullptr) throw std::runtime_error("the module declined " + path);
    return *panel;
  }
};

// "Box" holds three streams, but its listing breaks after the first: the entry of the smallest
// name points to an entry that does not exist, where the next name is searched. A search for a
// name that comes to such a link never ends in the service, so the file is read but not changed:
// a copy out takes what can be read and says that it is incomplete, and a move is refused before
// anything is copied or deleted.
TEST_F(CopySafety, AMoveOutOfAStorageWhoseListingBreaksDeletesNothing) {
  std::string document = folder / "damaged.doc";
  CompoundFile(document)
      .AddStream({L"Plain"}, "plain")
      .AddStream({L"Box", L"Aa"}, "first")
      .AddStream({L"Box", L"Bbb"}, "second")
      .AddStream({L"Box", L"Ccc"}, "third");
  std::vector<ElementSnapshot> whole = ReadCompoundFile(document);
  std::string healthy = ReadFileBytes(document);
  std::string damaged = healthy;
  uint32_t link = kOutOfRangeEntry;
  std::memcpy(&damaged[EntryOffset(damaged, L"Aa") + 72], &link, 4);
  WriteFileBytes(document, damaged);

  PluginPanel& panel = Open(document);
  std::string destination = folder / "out";
  host.AnswerMessage(0);
  EXPECT_EQ(panel.GetFiles({"Box"}, destination + "\\", false, OPM_SILENT), 0);
  EXPECT_EQ(BoxLines(), std::vector<std::string>{"GetFiles: Not every element of the storage could be read, its "
                                                 "copy is incomplete: " + destination + "\\Box\\"});
  EXPECT_EQ(ReadFileBytes(destination + "\\Box\\Aa"), "first") << "what could be read is copied";
  struct Case {
    const char* name;
    std::vector<std::string> items;
  } cases[] = {{"the damaged storage alone", {"Box"}}, {"a healthy stream before it", {"Plain", "Box"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.ClearRecords();
    host.AnswerMessage(0);
    EXPECT_EQ(panel.GetFiles(c.items, folder / "moved\\", true, OPM_SILENT), 0);
    std::vector<std::string> lines = BoxLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("GetFiles: The file is damaged: the directory links entry ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" to entry 100000, which it does not hold; it can be read, not changed"), std::string::npos)
        << lines[0];
    EXPECT_FALSE(PathExists(folder / "moved")) << "nothing was copied";
  }
  panel.Close();
  EXPECT_TRUE(ReadFileBytes(document) == damaged) << "nothing was deleted";
  WriteFileBytes(document, healthy);
  EXPECT_EQ(ReadCompoundFile(document), whole);
}

// A path with an empty part cannot be created folder by folder; extracting again over folders
// that exist already must still work.
TEST_F(CopySafety, ExtractionAgainIntoAPathWithADoubledBackslash) {
  std::string document = folder / "report.doc";
  MakeDocumentFile(document);
  PluginPanel& panel = Open(document);
  ASSERT_EQ(panel.GetFiles({"ObjectPool"}, folder / "out\\", false, OPM_SILENT), 1);
  for (const std::string& destination : {folder / "out\\\\", folder.Path() + "\\\\out\\"}) {
    SCOPED_TRACE(destination);
    WriteFileBytes(folder / "out\\ObjectPool\\_2\\Contents", "stale");
    EXPECT_EQ(panel.GetFiles({"ObjectPool"}, destination, false, OPM_SILENT), 1);
    EXPECT_EQ(ReadFileBytes(folder / "out\\ObjectPool\\_2\\Contents"), "contents");
  }
  EXPECT_TRUE(BoxLines().empty());
}

// Two disk names that the name codec maps to one element: whichever copy lands last replaces
// the other's bytes, so a move may delete at most one of the two sources, and only one whose
// bytes are in the element. (Whether the module copies both or refuses the second is not the
// point here.)
TEST_F(CopySafety, AMoveInDeletesOnlySourcesWhoseBytesAreInTheFile) {
  std::string source = folder / "in";
  CreateDirectoryA(source.c_str(), nullptr);
  CreateDirectoryA((source + "\\Tree").c_str(), nullptr);
  const std::pair<const char*, const char*> files[] = {{"[65]x", "first"}, {"Ax", "second"}};
  for (const auto& file : files) WriteFileBytes(source + "\\Tree\\" + file.first, file.second);
  std::string document = folder / "target.doc";
  CompoundFile{document};
  PluginPanel& panel = Open(document);
  host.AcknowledgeWarnings(true);
  panel.PutFiles(source, {"Tree"}, true, 0);
  panel.Close();
  std::string stored = "(no element)";
  for (const ElementSnapshot& e : ReadCompoundFile(document))
    if (e.path == ElementPath{L"Tree", L"Ax"}) stored = e.bytes;
  for (const auto& file : files) {
    if (!PathExists(source + "\\Tree\\" + file.first)) {
      EXPECT_EQ(stored, file.second) << file.first << " was deleted, so its bytes must be in the file";
    }
  }
}

// A folder link (a Linux symbolic link, which the Windows layer shows as a reparse point) inside
// a moved folder: its content is copied in, but nothing behind it is deleted.
TEST_F(CopySafety, AMoveInNeverDeletesWhatLiesBehindAFolderLink) {
  std::string outside = folder / "elsewhere";
  CreateDirectoryA(outside.c_str(), nullptr);
  CreateDirectoryA((outside + "\\deep").c_str(), nullptr);
  WriteFileBytes(outside + "\\kept.txt", "kept");
  WriteFileBytes(outside + "\\deep\\also.txt", "also");
  std::string source = folder / "in";
  CreateDirectoryA(source.c_str(), nullptr);
  CreateDirectoryA((source + "\\Tree").c_str(), nullptr);
  WriteFileBytes(source + "\\Tree\\own.txt", "own");
  std::string reason;
  if (!RunLinuxCommand("ln -s " + LinuxPath(outside) + " " + LinuxPath(source + "\\Tree\\Link") + " && ln -s " +
                           LinuxPath(outside) + " " + LinuxPath(source + "\\TopLink"),
                       reason))
    GTEST_SKIP() << "no folder link can be made: " << reason;
  ASSERT_NE(GetFileAttributesA((source + "\\Tree\\Link").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);

  std::string document = folder / "target.doc";
  CompoundFile{document};
  PluginPanel& panel = Open(document);
  EXPECT_EQ(panel.PutFiles(source, {"Tree", "TopLink"}, true, 0), 1);
  panel.Close();
  std::vector<std::string> left = FilesBelow(outside);
  RunLinuxCommand("rm " + LinuxPath(source + "\\Tree\\Link") + " " + LinuxPath(source + "\\TopLink"), reason);

  EXPECT_EQ(left, (std::vector<std::string>{"deep\\also.txt", "kept.txt"})) << "everything behind the links is there";
  EXPECT_FALSE(PathExists(source + "\\Tree\\own.txt")) << "the folder's own file is moved";
  std::vector<ElementSnapshot> tree = ReadCompoundFile(document);
  for (const ElementPath& path : {ElementPath{L"Tree", L"Link", L"kept.txt"}, ElementPath{L"TopLink", L"deep", L"also.txt"},
                                  ElementPath{L"Tree", L"own.txt"}})
    EXPECT_TRUE(std::any_of(tree.begin(), tree.end(), [&](const ElementSnapshot& e) { return e.path == path; }))
        << "copied through the link: " << std::string(path.back().begin(), path.back().end());
}

// Replacing is for streams: a file copied or moved in under a storage's name, or a folder under a
// stream's, in the name's own letter case or another, is refused with one box; the file stays as
// it was and a move deletes nothing.
TEST_F(CopySafety, AFileNeverReplacesAStorageNorAFolderAStream) {
  const struct {
    const char* name;
    bool folder;  // the source is a folder holding one file
    const char* box;
  } cases[] = {
      {"ObjectPool", false, "PutFiles: A file can not replace the storage ObjectPool"},
      {"objectPOOL", false, "PutFiles: A file can not replace the storage objectPOOL"},
      {"WordDocument", true, "PutFiles: A folder can not replace the stream WordDocument"},
      {"WORDDOCUMENT", true, "PutFiles: A folder can not replace the stream WORDDOCUMENT"},
  };
  std::string document = folder / "report.doc";
  std::string source = folder / "in";
  for (const auto& c : cases) {
    for (bool move : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (move ? ", move" : ", copy"));
      MakeDocumentFile(document);
      std::vector<ElementSnapshot> before = ReadCompoundFile(document);
      CreateDirectoryA(source.c_str(), nullptr);
      std::string file = source + "\\" + c.name;
      if (c.folder) {
        CreateDirectoryA(file.c_str(), nullptr);
        file += "\\inside.txt";
      }
      WriteFileBytes(file, "new bytes");
      PluginPanel& panel = Open(document);
      host.ClearRecords();
      host.AnswerMessage(0);
      EXPECT_EQ(panel.PutFiles(source, {c.name}, move), 0);
      panel.Close();
      EXPECT_EQ(BoxLines(), std::vector<std::string>{c.box});
      EXPECT_EQ(ReadCompoundFile(document), before);
      EXPECT_EQ(ReadFileBytes(file), "new bytes") << "the source stays";
      RemoveTree(source);
    }
  }
}

// A file link (a Linux symbolic link, which the Windows layer shows as a plain file, and whose
// deletion there removes the file behind it) moved in: its bytes are copied in, and neither the
// link nor the file behind it is deleted, while the moved folder's own files are.
TEST_F(CopySafety, AMoveInNeverDeletesTheFileBehindAFileLink) {
  const struct {
    const char* name;
    std::string selected;       // the item moved in
    std::string link;           // the link, below the source folder
    ElementPath element;        // where the link's bytes land
  } cases[] = {
      {"inside a moved folder", "Tree", "Tree\\link.txt", {L"Tree", L"link.txt"}},
      {"moved itself", "top.txt", "top.txt", {L"top.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string outside = folder / "outside.txt";
    WriteFileBytes(outside, "outside");
    std::string source = folder / "in";
    CreateDirectoryA(source.c_str(), nullptr);
    CreateDirectoryA((source + "\\Tree").c_str(), nullptr);
    WriteFileBytes(source + "\\Tree\\own.txt", "own");
    std::string reason;
    if (!RunLinuxCommand("ln -s " + LinuxPath(outside) + " " + LinuxPath(source + "\\" + c.link), reason))
      GTEST_SKIP() << "no file link can be made: " << reason;

    std::string document = folder / "target.doc";
    CompoundFile{document};
    PluginPanel& panel = Open(document);
    EXPECT_EQ(panel.PutFiles(source, {c.selected}, true, 0), 1);
    panel.Close();
    bool linkKept = PathExists(source + "\\" + c.link);
    RunLinuxCommand("rm -f " + LinuxPath(source + "\\" + c.link), reason);

    EXPECT_EQ(ReadFileBytes(outside), "outside") << "the file behind the link is there";
    EXPECT_TRUE(linkKept);
    EXPECT_EQ(PathExists(source + "\\Tree\\own.txt"), c.selected != "Tree") << "the folder's own file is moved";
    std::vector<ElementSnapshot> tree = ReadCompoundFile(document);
    EXPECT_TRUE(std::any_of(tree.begin(), tree.end(), [&](const ElementSnapshot& e) {
      return e.path == c.element && e.bytes == "outside";
    })) << "copied through the link";
    RemoveTree(source);
    DeleteFileA(outside.c_str());
  }
}

// A disk of 256 KiB, filled by a copy of 1 MiB: in the compound file when it lives on that disk,
// in the destination folder when that is there.
class DiskFull : public CopySafety {
 protected:
  void SetUp() override {
    if (!disk.Mounted()) GTEST_SKIP() << "no small file system can be mounted here: " << disk.Reason();
  }
  SmallDisk disk{256};
  const std::string big = std::string(1 << 20, 'b');
};

TEST_F(DiskFull, CopyInLeavesNoTruncatedStreamAndKeepsTheOldOne) {
  std::string source = folder / "in";
  CreateDirectoryA(source.c_str(), nullptr);
  WriteFileBytes(source + "\\WordDocument", big);
  WriteFileBytes(source + "\\Fresh", big);
  for (const char* name : {"WordDocument", "Fresh"}) {
    SCOPED_TRACE(name);
    std::string document = disk / "report.doc";
    MakeDocumentFile(document);
    std::vector<ElementSnapshot> before = ReadCompoundFile(document);
    PluginPanel& panel = Open(document);
    host.ClearRecords();
    host.AnswerMessage(0);
    EXPECT_EQ(panel.PutFiles(source, {name}, true), 0);
    panel.Close();
    EXPECT_EQ(BoxLines().size(), 1u);
    EXPECT_EQ(ReadCompoundFile(document), before);
    EXPECT_TRUE(PathExists(source + "\\" + name)) << "the source of the failed move stays";
    DeleteFileA(document.c_str());
  }
}

TEST_F(DiskFull, CopyOutLeavesNoTruncatedFileAndKeepsTheOldOne) {
  std::string document = folder / "big.doc";
  CompoundFile(document).AddStream({L"Big"}, big).AddStream({L"Small"}, "small");
  struct Case {
    const char* name;
    const char* before;  // nullptr: no file there
  } cases[] = {{"new file", nullptr}, {"existing file", "old"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before != nullptr) WriteFileBytes(disk / "Big", c.before);
    PluginPanel& panel = Open(document);
    host.ClearRecords();
    host.AnswerMessage(0);
    EXPECT_EQ(panel.GetFiles({"Small", "Big"}, disk.Path() + "\\", true, OPM_SILENT), 0);
    panel.Close();
    EXPECT_EQ(BoxLines(), std::vector<std::string>{"GetFiles: Write to file error"});
    std::vector<std::string> expected = {"Small"};
    if (c.before != nullptr) {
      expected.insert(expected.begin(), "Big");
      EXPECT_EQ(ReadFileBytes(disk / "Big"), c.before);
    }
    EXPECT_EQ(FilesBelow(disk.Path()), expected) << "nothing cut short, no temporary file";
    EXPECT_EQ(ReadCompoundFile(document).size(), 2u) << "the failed move deletes nothing";
    RemoveTree(disk.Path());
  }
}

}  // namespace
