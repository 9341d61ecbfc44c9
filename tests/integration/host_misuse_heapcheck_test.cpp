// A host that calls the entry points in ways the interface does not plan for: counts of 0,
// handles that are no panel, items that no listing made, panels closed deep inside a file,
// and several panels at once. Each misuse gets its failure value and at most one box; nothing
// is copied, deleted or lost. Runs with the Windows layer's heap checks.
#include <algorithm>
#include <cstring>
#include <functional>

#include "compound_file.h"
#include "host_test.h"

namespace {

// Streams "Data" and "L1\L2\L3\L4\L5\Inner", and the empty storage "Empty".
void MakeNestedFile(const std::string& path) {
  // The root holds three elements, Data, L1 and Empty; tests below count on that number, and on
  // Data being a single stream whose removal takes exactly one element away.
  CompoundFile(path)
      .AddStream({L"Data"}, "data")
      .AddStream({L"L1", L"L2", L"L3", L"L4", L"L5", L"Inner"}, "inner")
      .AddStorage({L"Empty"});
}

// Gives each test a fresh nested file and a snapshot of it to compare with afterwards. The
// destination is only named here, not created, so a test can take its absence as proof that
// nothing was extracted.
class HostMisuse : public HostTest {
 protected:
  void SetUp() override {
    file = folder / "nested.doc";
    MakeNestedFile(file);
    before = ReadCompoundFile(file);
    destination = folder / "out";
  }

  // Throws instead of asserting: a fatal assertion needs a function that returns void, and this
  // one has to return a reference.
  PluginPanel& Open(const std::string& path) {
    PluginPanel* panel = host.OpenFile(path);
    if (panel == nullptr) throw std::runtime_error("the module declined " + path);
    return *panel;
  }

  std::string file;
  std::vector<ElementSnapshot> before;
  std::string destination;
};

TEST_F(HostMisuse, CountsOfZeroOrLessDoNothing) {
  PluginPanel& panel = Open(file);
  // A real item behind the pointer, which a count of 0 must keep the module from reading.
  PluginPanelItem item = panel.Select({"Data"})[0];
  const ModuleExports& module = host.Exports();
  HANDLE handle = panel.Handle();
  // Still empty while the table below is built. The lambdas capture it by reference, so the calls
  // see the folder name that is copied in, with its terminator, before the loop runs.
  std::vector<char> target(MAX_PATH, 0);
  struct Case {
    const char* name;
    std::function<int()> call;
    // With nothing to do, deleting and moving out give 0 while putting gives 1; a negative count
    // gives the same as 0.
    int result;
  } cases[] = {
      {"delete none", [&] { return module.DeleteFiles(handle, &item, 0, 0); }, 0},
      {"delete none silently", [&] { return module.DeleteFiles(handle, &item, 0, OPM_SILENT); }, 0},
      {"delete -1 items", [&] { return module.DeleteFiles(handle, &item, -1, OPM_SILENT); }, 0},
      {"move none out", [&] { return module.GetFiles(handle, &item, 0, 1, target.data(), OPM_SILENT); }, 0},
      {"move -1 items out", [&] { return module.GetFiles(handle, &item, -1, 1, target.data(), OPM_SILENT); }, 0},
      {"put none", [&] { return module.PutFiles(handle, &item, 0, 0, 0); }, 1},
      {"move none in", [&] { return module.PutFiles(handle, &item, 0, 1, 0); }, 1},
      {"put -1 items", [&] { return module.PutFiles(handle, &item, -1, 0, 0); }, 1},
      {"put none from a null array", [&] { return module.PutFiles(handle, nullptr, 0, 0, 0); }, 1},
  };
  // Moving out with nothing selected: the destination buffer names a folder, as the host's does.
  std::memcpy(target.data(), destination.c_str(), destination.size() + 1);
  for (const Case& c : cases) {
    host.ClearRecords();
    EXPECT_EQ(c.call(), c.result) << c.name;
    EXPECT_TRUE(host.Boxes().empty()) << c.name << ": no question and no error";
  }
  EXPECT_FALSE(PathExists(destination + "\\Data")) << "nothing was extracted";
  panel.Close();
  EXPECT_EQ(ReadCompoundFile(file), before);
}

TEST_F(HostMisuse, HandlesThatAreNoPanelFailWithOneBox) {
  // The cast gives both list elements the type HANDLE; with a bare nullptr the list would have no
  // common type to deduce.
  for (HANDLE handle : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
    const ModuleExports& module = host.Exports();
    PluginPanelItem* items = nullptr;
    // Neither this value nor the null pointer above could come from a listing of real items, so
    // the checks after the loop show that a refused GetFindData leaves both outputs untouched.
    int itemsNumber = -7;
    OpenPluginInfo info = {};
    PluginPanelItem item = {};
    std::strcpy(item.FindData.cFileName, "Data");
    char target[MAX_PATH] = "C:\\";
    struct Case {
      const char* entryPoint;
      // The lambdas for FreeFindData and GetOpenPluginInfo yield 0 through the comma operator
      // whatever happens, so for those two only the box proves the refusal.
      std::function<int()> call;
      int failure;
    } cases[] = {
        {"GetFindData", [&] { return module.GetFindData(handle, &items, &itemsNumber, 0); }, 0},
        {"FreeFindData", [&] { return module.FreeFindData(handle, nullptr, 0), 0; }, 0},
        {"SetDirectory", [&] { return module.SetDirectory(handle, "L1", 0); }, 0},
        {"GetOpenPluginInfo", [&] { return module.GetOpenPluginInfo(handle, &info), 0; }, 0},
        {"GetFiles", [&] { return module.GetFiles(handle, &item, 1, 0, target, OPM_SILENT); }, 0},
        {"PutFiles", [&] { return module.PutFiles(handle, &item, 1, 0, 0); }, 0},
        {"DeleteFiles", [&] { return module.DeleteFiles(handle, &item, 1, OPM_SILENT); }, 0},
        {"ProcessKey", [&] { return module.ProcessKey(handle, VK_F7, 0); }, 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.entryPoint) + (handle == nullptr ? " with a null handle" : " with -1"));
      host.ClearRecords();
      host.AnswerMessage(0);
      EXPECT_EQ(c.call(), c.failure);
      EXPECT_EQ(BoxLines(), std::vector<std::string>{std::string(c.entryPoint) + ": Invalid plugin handle"});
      EXPECT_TRUE(host.Dialogs().empty());
    }
    EXPECT_EQ(items, nullptr);
    EXPECT_EQ(itemsNumber, -7);

    // ClosePlugin takes a null handle for nothing at all; -1 is no panel and gets its box.
    host.ClearRecords();
    // An answer is prepared only for -1, since the null handle is expected to raise no box that
    // would use it.
    if (handle != nullptr) host.AnswerMessage(0);
    module.ClosePlugin(handle);
    EXPECT_EQ(BoxLines().size(), handle == nullptr ? 0u : 1u);
  }
}

TEST_F(HostMisuse, ItemsNoListingMadeAreRefusedBeforeAnythingHappens) {
  PluginPanel& panel = Open(file);
  // UserData serves as an index into the listing, so the count itself is the first value out of
  // range.
  const DWORD_PTR count = panel.Items().size();
  struct Value {
    const char* name;
    // The values aim at different mistakes in a range check. 0x80000000 becomes negative when
    // narrowed to an int and would pass a check of the upper bound alone; 1 << 32 becomes 0 when
    // cut to 32 bits, which is a valid index.
    DWORD_PTR userData;
  } values[] = {
      {"the count", count},
      {"far past the count", 0x7FFFFFFF},
      {"all bits set", ~static_cast<DWORD_PTR>(0)},
      {"negative as an int", 0x80000000u},
#ifdef _WIN64
      {"a valid index in the low word only", (static_cast<DWORD_PTR>(1) << 32) | 0},
#endif
  };
  struct Operation {
    const char* name;
    // The items are taken by value, so an operation works on its own copy of the altered
    // selection.
    std::function<int(std::vector<PluginPanelItem>)> call;
  } operations[] = {
      {"copy out", [&](std::vector<PluginPanelItem> items) { return panel.GetFilesWithItems(items, destination, false, OPM_SILENT); }},
      {"move out", [&](std::vector<PluginPanelItem> items) { return panel.GetFilesWithItems(items, destination, true, OPM_SILENT); }},
      {"delete", [&](std::vector<PluginPanelItem> items) { return panel.DeleteFilesWithItems(items, OPM_SILENT); }},
      {"delete after a question", [&](std::vector<PluginPanelItem> items) { return panel.DeleteFilesWithItems(items, 0); }},
  };
  // One panel serves every combination, 5 values by 4 operations on 64 bits and 4 by 4 otherwise,
  // so a refusal must also leave the panel fit for the next call.
  for (const Value& value : values) {
    for (const Operation& operation : operations) {
      SCOPED_TRACE(std::string(operation.name) + " with UserData " + value.name);
      // The first item is a good one: it is neither copied nor deleted either.
      std::vector<PluginPanelItem> items = panel.Select({"Data", "L1"});
      // The bad item comes second on purpose. A module that checked each item only as it reached
      // it would already have copied or deleted "Data" by then.
      items[1].UserData = value.userData;
      host.ClearRecords();
      host.AnswerMessage(0);
      EXPECT_EQ(operation.call(items), 0);
      EXPECT_EQ(BoxLines().size(), 1u);
      // The last operation runs without OPM_SILENT and would normally ask first; a question before
      // the refusal would make two boxes.
      EXPECT_EQ(host.Boxes().size(), 1u) << "no question before the refusal";
    }
  }
  EXPECT_FALSE(PathExists(destination)) << "nothing was extracted";
  panel.Close();
  EXPECT_EQ(ReadCompoundFile(file), before);
}

TEST_F(HostMisuse, ListingsOfNothingAreHandedBack) {
  PluginPanel& panel = Open(file);
  ASSERT_EQ(panel.Enter("Empty"), 1);
  host.ClearRecords();
  const ModuleExports& module = host.Exports();
  PluginPanelItem* items = nullptr;
  int itemsNumber = -1;
  // Calls the export directly, so the test sees the raw block and has to hand it back itself. The
  // count starts at -1, so the 0 checked below must have been written by the module.
  ASSERT_EQ(module.GetFindData(panel.Handle(), &items, &itemsNumber, OPM_SILENT), 1);
  EXPECT_EQ(itemsNumber, 0);
  EXPECT_NE(items, nullptr) << "an empty listing still gets a block";
  // A count of 0 must be accepted both with the block of an empty listing and with a null pointer,
  // without a message.
  module.FreeFindData(panel.Handle(), items, 0);
  module.FreeFindData(panel.Handle(), nullptr, 0);
  EXPECT_TRUE(host.Messages().empty());
  EXPECT_EQ(panel.Refresh(), 1) << "the panel goes on working";
}

TEST_F(HostMisuse, ClosingFiveLevelsDownReleasesEveryStorage) {
  PluginPanel& panel = Open(file);
  // Each step is asserted, because every name exists only inside the level before it.
  for (const char* level : {"L1", "L2", "L3", "L4", "L5"}) ASSERT_EQ(panel.Enter(level), 1) << level;
  ASSERT_EQ(panel.Description().curDir.value_or("?"), "L1\\L2\\L3\\L4\\L5");
  panel.Close();
  // The file is opened for exclusive use: only a file whose every storage was released opens.
  PluginPanel* again = host.OpenFile(file);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Names(*again).size(), 3u);
  again->Close();
  EXPECT_EQ(ReadCompoundFile(file), before);
}

TEST_F(HostMisuse, TwoPanelsOnTwoFilesWorkIndependently) {
  std::string second = folder / "second.doc";
  MakeNestedFile(second);
  PluginPanel& first = Open(file);
  PluginPanel& other = Open(second);
  // The calls alternate between the panels: the first goes into L1, the second deletes at its own
  // root, then the first copies out of L1. A current folder or open file shared by the two would
  // send one of these to the wrong place.
  ASSERT_EQ(first.Enter("L1"), 1);
  ASSERT_EQ(other.DeleteFiles({"Data"}, OPM_SILENT), 1);
  ASSERT_EQ(first.GetFiles({"L2"}, destination, false, OPM_SILENT), 1);
  first.Refresh();
  other.Refresh();

  EXPECT_EQ(first.Description().curDir.value_or("?"), "L1");
  EXPECT_EQ(first.Description().hostFile.value_or("?"), file);
  EXPECT_EQ(first.Description().panelTitle.value_or("?"), "Kelmora:nested.doc\\L1");
  EXPECT_TRUE(other.Description().IsAtRoot());
  EXPECT_EQ(other.Description().hostFile.value_or("?"), second);
  EXPECT_EQ(other.Description().panelTitle.value_or("?"), "Kelmora:second.doc");
  std::vector<std::string> names = Names(other);
  // Sorted so that the check does not depend on the order of the listing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Empty", "L1"}));
  // The path on disk starts at the selected element, L2, and not at the root of the file, so L1
  // does not appear in it.
  EXPECT_EQ(ReadFileBytes(destination + "\\L2\\L3\\L4\\L5\\Inner"), "inner");

  first.Close();
  EXPECT_EQ(other.Enter("L1"), 1) << "the other panel outlives the first";
  other.Close();
  EXPECT_EQ(ReadCompoundFile(file), before);
  // Only the stream Data is gone from the second file, while the first file, compared above, is
  // unchanged.
  EXPECT_EQ(ReadCompoundFile(second).size(), before.size() - 1);
  EXPECT_TRUE(BoxLines().empty());
}

// Two panels read one file at once; a write takes it alone, and is refused with one box, nothing
// changed, while the other panel has it open.
TEST_F(HostMisuse, TwoPanelsReadOneFileAndAWriteWaitsForTheOtherToClose) {
  PluginPanel& panel = Open(file);
  PluginPanel* other = host.OpenFile(file);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(Names(*other), Names(panel));
  std::string source = folder / "in";
  CreateDirectoryA(source.c_str(), nullptr);
  WriteFileBytes(source + "\\added.bin", "added");
  host.ClearRecords();
  host.AnswerMessage(0);
  EXPECT_EQ(panel.PutFiles(source, {"added.bin"}), 0);
  ASSERT_EQ(host.Boxes().size(), 1u);
  // Looks for the sentence inside the line, since the box text holds more than this sentence.
  EXPECT_NE(BoxLines()[0].find("Another program or panel has the file open; nothing was changed"), std::string::npos)
      << BoxLines()[0];
  other->Close();
  EXPECT_EQ(ReadCompoundFile(file), before);
  // The same panel repeats the same call without being reopened, so the earlier refusal must have
  // left it working, and the other panel was the only obstacle.
  EXPECT_EQ(panel.PutFiles(source, {"added.bin"}), 1) << "once the other panel is closed";
  panel.Close();
  EXPECT_EQ(ReadCompoundFile(file).size(), before.size() + 1);
}

}  // namespace
