// Copying out, copying in, deleting and creating storages, through the stand-in host and the
// real module.
#include <algorithm>

#include "compound_file.h"
#include "host_test.h"

namespace {

const int kDestinationDialogOk = 4;

std::string Bytes(size_t count, unsigned seed) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
  return bytes;
}

class Copy : public WriteTest {
 protected:
  void SetUp() override {
    document = folder / "report.doc";
    MakeDocumentFile(document);
    destination = folder / "out";
  }
  // Opens a file, failing the test when the module declines it.
  PluginPanel& Open(const std::string& path) {
    PluginPanel* panel = host.OpenFile(path);
    if (panel == nullptr) throw std::runtime_error("the module declined " + path);
    return *panel;
  }
  std::string document;
  std::string destination;
};

TEST_F(Copy, WholeFileOutAndBackInGivesTheSameTree) {
  PluginPanel& source = Open(document);
  std::vector<std::string> names = Names(source);
  ASSERT_EQ(source.GetFiles(names, destination + "\\", false, OPM_SILENT), 1);
  source.Close();

  std::string copy = folder / "copy.doc";
  CompoundFile{copy};
  PluginPanel& target = Open(copy);
  ASSERT_EQ(target.PutFiles(destination, names, false, 0), 1);
  target.Close();
  EXPECT_EQ(ReadCompoundFile(copy), ReadCompoundFile(document));
  EXPECT_TRUE(BoxLines().empty());
}

TEST_F(Copy, ExtractionWritesEscapedNamesEmptyFilesAndEmptyFolders) {
  PluginPanel& panel = Open(document);
  ASSERT_EQ(panel.GetFiles({"[1]CompObj", "ObjectPool"}, destination, false, OPM_SILENT), 1);
  EXPECT_TRUE(PathExists(destination + "\\[1]CompObj"));
  EXPECT_EQ(ReadFileBytes(destination + "\\ObjectPool\\_1\\[1]Ole10Native"), "embedded object");
  EXPECT_TRUE(PathExists(destination + "\\ObjectPool\\_2\\Empty")) << "an empty storage becomes an empty folder";
  EXPECT_EQ(panel.Description().curDir.value_or("?"), "") << "the panel still shows the storage it started in";

  CompoundFile(folder / "empty-stream.cfb").AddStream({L"Nothing"}, "").AddStream({L"a?b*c"}, "wild");
  PluginPanel& second = Open(folder / "empty-stream.cfb");
  ASSERT_EQ(second.GetFiles(Names(second), destination + "\\", false, OPM_SILENT), 1);
  EXPECT_EQ(ReadFileBytes(destination + "\\Nothing"), "");
  EXPECT_EQ(ReadFileBytes(destination + "\\a[63]b[42]c"), "wild");
}

TEST_F(Copy, ExtractionOverwritesFilesAndMergesFolders) {
  CreateDirectoryA(destination.c_str(), nullptr);
  CreateDirectoryA((destination + "\\ObjectPool").c_str(), nullptr);
  WriteFileBytes(destination + "\\ObjectPool\\mine.txt", "kept");
  WriteFileBytes(destination + "\\WordDocument", "old");
  PluginPanel& panel = Open(document);
  ASSERT_EQ(panel.GetFiles({"WordDocument", "ObjectPool"}, destination + "\\", false, OPM_SILENT), 1);
  EXPECT_EQ(ReadFileBytes(destination + "\\WordDocument"), std::string(5000, 'w'));
  EXPECT_EQ(ReadFileBytes(destination + "\\ObjectPool\\mine.txt"), "kept");
  EXPECT_EQ(ReadFileBytes(destination + "\\ObjectPool\\_2\\Contents"), "contents");
}

TEST_F(Copy, TheDestinationDialog) {
  PluginPanel& panel = Open(document);
  host.AnswerDialog(DialogAnswer::Escape());
  EXPECT_EQ(panel.GetFiles({"WordDocument"}, destination + "\\"), -1);
  EXPECT_FALSE(PathExists(destination)) << "cancelling creates nothing";

  host.ClearRecords();
  host.AnswerDialog(DialogAnswer::Press(kDestinationDialogOk).Edit(2, destination));
  host.AnswerMessage(0);
  host.AnswerDialog(DialogAnswer::Press(kDestinationDialogOk).Edit(2, "  " + destination + "\\\t"));
  EXPECT_EQ(panel.GetFiles({"WordDocument"}, folder.Path()), 1);
  ASSERT_EQ(host.Dialogs().size(), 2u) << "a path without a final backslash asks again";
  EXPECT_EQ(BoxLines(), std::vector<std::string>{"You must specify directory path"});
  EXPECT_EQ(host.Dialogs()[0].items[2].data, folder.Path() + "\\") << "the host's path with a backslash added";
  EXPECT_EQ(host.Dialogs()[1].items[2].data, destination) << "the trimmed text is offered again";
  EXPECT_EQ(host.Dialogs()[0].helpTopic.value_or(""), "ExtractKelmora");
  EXPECT_TRUE(PathExists(destination + "\\WordDocument"));
  ASSERT_FALSE(host.Messages().empty());
  EXPECT_TRUE(host.Messages()[0].IsWaitMessage());
  EXPECT_EQ(host.Messages()[0].items, (std::vector<std::string>{host.Text(MWaitTitle), host.Text(MWaitCopying)}));
}

TEST_F(Copy, SilentExtractionAddsTheBackslash) {
  PluginPanel& panel = Open(document);
  EXPECT_EQ(panel.GetFiles({"1Table"}, destination, false, OPM_SILENT), 1);
  EXPECT_EQ(ReadFileBytes(destination + "\\1Table"), "table");
  EXPECT_TRUE(host.Dialogs().empty());
}

TEST_F(Copy, MoveOutDeletesAfterCopying) {
  struct Case {
    const char* name;
    int opMode;
    int confirmation;  // -2: none asked
    int result;
    bool deleted;
  } cases[] = {
      {"silent", OPM_SILENT, -2, 1, true},
      {"confirmed", 0, 0, 1, true},
      {"refused", 0, 1, 0, false},
  };
  for (const Case& c : cases) {
    MakeDocumentFile(document);
    PluginPanel& panel = Open(document);
    if (c.opMode == 0) host.AnswerDialog(DialogAnswer::Press(kDestinationDialogOk));
    if (c.confirmation != -2) host.AnswerMessage(c.confirmation);
    EXPECT_EQ(panel.GetFiles({"1Table", "ObjectPool"}, destination + "\\", true, c.opMode), c.result) << c.name;
    EXPECT_TRUE(PathExists(destination + "\\ObjectPool\\_2\\Contents")) << c.name;
    panel.Close();
    std::vector<ElementSnapshot> left = ReadCompoundFile(document);
    bool gone = std::none_of(left.begin(), left.end(), [](const ElementSnapshot& e) { return e.path[0] == L"ObjectPool"; });
    EXPECT_EQ(gone, c.deleted) << c.name;
    RemoveTree(destination);
  }
}

TEST_F(Copy, MoveOutOfNothingReturnsZero) {
  PluginPanel& panel = Open(document);
  EXPECT_EQ(panel.GetFilesWithItems({}, destination + "\\", true, OPM_SILENT), 0);
}

TEST_F(Copy, CopyInReplacesStreamsAndMergesStorages) {
  std::string source = folder / "in";
  CreateDirectoryA(source.c_str(), nullptr);
  CreateDirectoryA((source + "\\ObjectPool").c_str(), nullptr);
  CreateDirectoryA((source + "\\ObjectPool\\Fresh").c_str(), nullptr);
  WriteFileBytes(source + "\\ObjectPool\\new.bin", "new");
  WriteFileBytes(source + "\\1Table", "replaced");
  WriteFileBytes(source + "\\[5]Summary", "");
  PluginPanel& panel = Open(document);
  ASSERT_EQ(panel.PutFiles(source, {"ObjectPool", "1Table", "[5]Summary"}), 1);
  panel.Close();

  std::vector<ElementSnapshot> tree = ReadCompoundFile(document);
  auto find = [&](const ElementPath& path) -> const ElementSnapshot* {
    for (const ElementSnapshot& e : tree)
      if (e.path == path) return &e;
    return nullptr;
  };
  ASSERT_NE(find({L"1Table"}), nullptr);
  EXPECT_EQ(find({L"1Table"})->bytes, "replaced");
  ASSERT_NE(find({L"ObjectPool", L"new.bin"}), nullptr);
  EXPECT_NE(find({L"ObjectPool", L"_1", L"\x0001Ole10Native"}), nullptr) << "the storage keeps what it had";
  ASSERT_NE(find({L"ObjectPool", L"Fresh"}), nullptr);
  EXPECT_TRUE(find({L"ObjectPool", L"Fresh"})->isStorage) << "an empty folder becomes an empty storage";
  ASSERT_NE(find({L"\x0005Summary"}), nullptr) << "bracketed names map back";
  EXPECT_EQ(find({L"\x0005Summary"})->bytes, "");
}

TEST_F(Copy, MoveInEmptiesTheSourceFoldersAndKeepsThem) {
  std::string source = folder / "in";
  CreateDirectoryA(source.c_str(), nullptr);
  CreateDirectoryA((source + "\\Tree").c_str(), nullptr);
  CreateDirectoryA((source + "\\Tree\\Sub").c_str(), nullptr);
  WriteFileBytes(source + "\\Tree\\Sub\\deep.bin", "deep");
  WriteFileBytes(source + "\\loose.bin", "loose");
  SetFileAttributesA((source + "\\loose.bin").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  PluginPanel& panel = Open(document);
  ASSERT_EQ(panel.PutFiles(source, {"Tree", "loose.bin"}, true), 1);
  EXPECT_TRUE(PathExists(source + "\\Tree\\Sub"));
  EXPECT_FALSE(PathExists(source + "\\Tree\\Sub\\deep.bin"));
  EXPECT_FALSE(PathExists(source + "\\loose.bin"));
  panel.Close();
  std::vector<ElementSnapshot> tree = ReadCompoundFile(document);
  EXPECT_TRUE(std::any_of(tree.begin(), tree.end(), [](const ElementSnapshot& e) {
    return e.path == ElementPath{L"Tree", L"Sub", L"deep.bin"} && e.bytes == "deep";
  }));
}

TEST_F(Copy, LargeStreamsCrossChunkBoundariesByteExact) {
  std::string bytes = Bytes(3 * 0x40000 + 17, 1);
  CompoundFile(folder / "large.cfb").AddStream({L"Large"}, bytes);
  PluginPanel& panel = Open(folder / "large.cfb");
  ASSERT_EQ(panel.GetFiles({"Large"}, destination + "\\", false, OPM_SILENT), 1);
  EXPECT_EQ(ReadFileBytes(destination + "\\Large"), bytes);

  WriteFileBytes(destination + "\\Large", Bytes(3 * 0x40000 + 17, 2));
  ASSERT_EQ(panel.PutFiles(destination, {"Large"}), 1);
  panel.Close();
  std::vector<ElementSnapshot> tree = ReadCompoundFile(folder / "large.cfb");
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree[0].bytes, Bytes(3 * 0x40000 + 17, 2));
}

TEST_F(Copy, HostileNamesStayInsideTheDestination) {
  MakeHostileNamesFile(folder / "hostile.cfb");
  std::string inner = folder / "inner";
  CreateDirectoryA(inner.c_str(), nullptr);
  std::string target = inner + "\\dest";
  PluginPanel& panel = Open(folder / "hostile.cfb");
  ASSERT_EQ(panel.GetFiles(Names(panel), target + "\\", false, OPM_SILENT), 1);
  std::vector<std::string> beside;
  WIN32_FIND_DATAA data;
  for (const std::string& where : {folder.Path(), inner}) {
    HANDLE search = FindFirstFileA((where + "\\*").c_str(), &data);
    do {
      std::string name = data.cFileName;
      if (name != "." && name != ".." && name != "inner" && name != "dest" && name != "hostile.cfb" &&
          name != "report.doc")
        beside.push_back(where + "\\" + name);
    } while (FindNextFileA(search, &data));
    FindClose(search);
  }
  EXPECT_TRUE(beside.empty()) << beside.front();
  EXPECT_TRUE(PathExists(target + "\\[46][46]\\..[92]..[92]evil"));
  EXPECT_EQ(ReadFileBytes(target + "\\C[58][92]evil"), "C:\\evil");
}

TEST_F(Copy, DeletionAsksAndStopsAtTheFirstFailure) {
  PluginPanel& panel = Open(document);
  host.AnswerMessage(1);
  EXPECT_EQ(panel.DeleteFiles({"[5]SummaryInformation"}), 0) << "the second button cancels";
  ASSERT_EQ(host.Boxes().size(), 1u);
  EXPECT_EQ(host.Boxes()[0].items[0], host.Text(MDeleteTitle));
  char question[300];
  std::snprintf(question, sizeof(question), host.Text(MDeleteOneQuestion).c_str(), "[5]SummaryInformation");
  EXPECT_EQ(host.Boxes()[0].Lines(), std::vector<std::string>{question});

  host.AnswerMessage(0);
  EXPECT_EQ(panel.DeleteFiles({"1Table", "WordDocument", "ObjectPool"}), 1);
  std::snprintf(question, sizeof(question), host.Text(MDeleteManyQuestion).c_str(), 3);
  EXPECT_EQ(host.Boxes().back().Lines(), std::vector<std::string>{question});
  EXPECT_EQ(panel.DeleteFilesWithItems({}), 0) << "nothing to delete";

  // A stale listing: the second item is already gone when the three are deleted.
  panel.Refresh();
  ASSERT_EQ(panel.DeleteFiles({"[1]CompObj"}, OPM_SILENT), 1);
  host.AnswerMessage(0);
  EXPECT_EQ(panel.DeleteFiles({"[5]SummaryInformation", "[1]CompObj", "[5]DocumentSummaryInformation"}, OPM_SILENT), 0);
  EXPECT_EQ(BoxLines().size(), 1u);
  panel.Refresh();
  EXPECT_EQ(Names(panel), std::vector<std::string>{"[5]DocumentSummaryInformation"});
}

TEST_F(Copy, ItemsFromAnotherListingAreRefusedBeforeAnythingHappens) {
  PluginPanel& panel = Open(document);
  std::vector<PluginPanelItem> items = panel.Select({"1Table", "WordDocument"});
  items[1].UserData = 999;
  host.AnswerMessage(0);
  EXPECT_EQ(panel.DeleteFilesWithItems(items, OPM_SILENT), 0);
  host.AnswerMessage(0);
  EXPECT_EQ(panel.GetFilesWithItems(items, destination + "\\", false, OPM_SILENT), 0);
  ASSERT_EQ(BoxLines().size(), 2u);
  panel.Refresh();
  EXPECT_NE(panel.FindItem("1Table"), nullptr) << "nothing was deleted";
  EXPECT_FALSE(PathExists(destination + "\\1Table")) << "nothing was copied";
}

TEST_F(Copy, NewStorageWithF7) {
  PluginPanel& panel = Open(document);
  host.AnswerDialog(DialogAnswer::Press(4).Edit(2, "  Fresh\t"));
  EXPECT_EQ(panel.ProcessKey(VK_F7), 1);
  EXPECT_EQ(panel.CurrentItemName(), "Fresh") << "the cursor lands on the new storage";
  ASSERT_NE(panel.FindItem("Fresh"), nullptr);
  EXPECT_TRUE(panel.FindItem("Fresh")->IsFolder());

  host.ClearRecords();
  host.AnswerDialog(DialogAnswer::Press(4).Edit(2, "WordDocument"));
  host.AnswerMessage(0);
  host.AnswerDialog(DialogAnswer::Escape());
  EXPECT_EQ(panel.ProcessKey(VK_F7), 0);
  ASSERT_EQ(host.Dialogs().size(), 2u);
  EXPECT_EQ(host.Dialogs()[1].items[2].data, "WordDocument");
  ASSERT_EQ(host.Boxes().size(), 1u);
  EXPECT_EQ(host.Boxes()[0].Lines(), std::vector<std::string>{host.Text(MStorageExists)});

  for (unsigned state : {PKF_SHIFT, PKF_CONTROL, PKF_ALT}) EXPECT_EQ(panel.ProcessKey(VK_F7, state), 0);
  EXPECT_EQ(panel.ProcessKey(VK_F8), 0);
  EXPECT_EQ(host.Dialogs().size(), 2u);
}

// A blank name makes an element that no listing shows and nothing can delete; a backslash one
// that cannot be entered.
TEST_F(Copy, NewStorageWithAnUnusableNameIsRefused) {
  const struct {
    const char* typed;
    std::string box;
  } cases[] = {
      {"", "ProcessKey: The name gives no element name"},
      {"   ", "ProcessKey: The name gives no element name"},
      {"a\\b", "ProcessKey: A storage name can not hold a backslash: a\\b"},
      {"\\", "ProcessKey: A storage name can not hold a backslash: \\"},
  };
  std::vector<ElementSnapshot> before = ReadCompoundFile(document);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    PluginPanel& panel = Open(document);
    host.ClearRecords();
    host.AnswerDialog(DialogAnswer::Press(4).Edit(2, c.typed));
    host.AnswerMessage(0);
    EXPECT_EQ(panel.ProcessKey(VK_F7), 0);
    EXPECT_EQ(BoxLines(), std::vector<std::string>{c.box});
    panel.Close();
    EXPECT_EQ(ReadCompoundFile(document), before);
  }
}

TEST_F(Copy, EveryWriteIntoAReadOnlyFileFailsWithOneBox) {
  std::string source = folder / "in";
  CreateDirectoryA(source.c_str(), nullptr);
  WriteFileBytes(source + "\\new.bin", "new");
  SetReadOnly(document, true);
  std::vector<ElementSnapshot> before = ReadCompoundFile(document);
  PluginPanel& panel = Open(document);

  for (int box = 0; box < 3; ++box) host.AnswerMessage(0);
  EXPECT_EQ(panel.PutFiles(source, {"new.bin"}), 0);
  EXPECT_EQ(panel.DeleteFiles({"1Table"}, OPM_SILENT), 0);
  host.AnswerDialog(DialogAnswer::Press(4).Edit(2, "Fresh"));
  EXPECT_EQ(panel.ProcessKey(VK_F7), 0);
  EXPECT_EQ(BoxLines().size(), 3u);
  panel.Close();
  EXPECT_EQ(ReadCompoundFile(document), before);
  SetReadOnly(document, false);
}

}  // namespace
