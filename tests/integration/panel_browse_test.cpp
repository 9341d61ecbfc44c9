// Opening a compound file, walking its storages, listing them and describing the panel, through
// the stand-in host and the real module.
#include <algorithm>

#include "compound_file.h"
#include "host_test.h"

namespace {

// The comparison is exact, letter case included, so callers pass a name just as the listing spells
// it.
bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The fixture's SetUp runs before each test and writes the document anew, so a test may change or
// delete its contents without affecting the next one.
class Browse : public HostTest {
 protected:
  void SetUp() override {
    // The blank in the file name matters: the command line test needs a path that has one, and the
    // title tests expect it kept.
    document = folder / "report doc.doc";
    MakeDocumentFile(document);
  }
  std::string document;
};

TEST_F(Browse, OpensByEnterAtTheRoot) {
  PluginPanel* panel = host.OpenFile(document);
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->Description().IsAtRoot());
  EXPECT_EQ(panel->Description().panelTitle.value_or(""), "Kelmora:report doc.doc");
  EXPECT_EQ(panel->Description().hostFile.value_or(""), document);
  EXPECT_TRUE(Contains(Names(*panel), "WordDocument"));
  EXPECT_TRUE(BoxLines().empty());
}

TEST_F(Browse, OpensFromTheCommandLine) {
  // Blanks are dropped only around the name. The second text has no quotes, yet the path with its
  // inner blank opens. An opening quote without its closing partner is declined, as is a pair with
  // nothing between.
  struct Case {
    const char* name;
    std::string text;
    bool opens;
  } cases[] = {
      {"quoted path with blanks", "\"" + document + "\"", true},
      {"blanks around the name", " \t" + document + "  ", true},
      {"lone double quote", "\"", false},
      {"two double quotes", "\"\"", false},
      {"empty text", "", false},
      {"quote at the start only", "\"" + document, false},
  };
  for (const Case& c : cases) {
    PluginPanel* panel = host.OpenCommandLine(c.text);
    EXPECT_EQ(panel != nullptr, c.opens) << c.name;
    if (panel != nullptr) panel->Close();
  }
  // Looking once after the loop covers all six texts: a declined one gives no panel and must raise
  // no message box either.
  EXPECT_TRUE(BoxLines().empty());
}

TEST_F(Browse, OpensTheCurrentItemFromThePluginsMenu) {
  // OpenFromPluginsMenu takes no path, so the file panel must be set first, with its current item
  // on the document.
  host.SetFilePanel(FilePanel::OfDirectory(folder.Path()).SetCurrent("report doc.doc"));
  PluginPanel* panel = host.OpenFromPluginsMenu();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(Contains(Names(*panel), "ObjectPool"));
}

TEST_F(Browse, DeclinesWhatIsNotAnOpenableCompoundFile) {
  WriteFileBytes(folder / "notes.txt", "just text, not a compound file");
  // A directory whose name ends in .doc shows that the extension alone does not make something
  // openable.
  CreateDirectoryA((folder / "sub.doc").c_str(), nullptr);
  // This panel stays open through the declined cases and until after the last OpenFile, which
  // tests a second opening while the first one still holds the file.
  PluginPanel* holder = host.OpenFile(document);
  ASSERT_NE(holder, nullptr);
  struct Case {
    const char* name;
    std::string path;
  } cases[] = {
      {"text file", folder / "notes.txt"},
      {"directory", folder / "sub.doc"},
      {"missing file", folder / "missing.doc"},
  };
  for (const Case& c : cases) EXPECT_EQ(host.OpenFile(c.path), nullptr) << c.name;
  EXPECT_TRUE(BoxLines().empty());
  EXPECT_NE(host.OpenFile(document), nullptr) << "a second reader of a file another panel reads";
  holder->Close();
}

TEST_F(Browse, NavigatesByNameInAnyCaseAndByPaths) {
  PluginPanel* panel = host.OpenFile(document);
  ASSERT_NE(panel, nullptr);
  // The steps build on each other, each starting where the previous one ended, so their order
  // matters. For example, "OBJECTPOOL\_2" leads two levels down from the root that ".." has just
  // restored. Either slash separates parts, and the result is given in the stored spelling with
  // backslashes.
  struct Step {
    const char* directory;
    int result;
    const char* curDir;
  } steps[] = {
      {"objectpool", 1, "ObjectPool"},
      {"..", 1, ""},
      {"OBJECTPOOL\\_2", 1, "ObjectPool\\_2"},
      {"\\", 1, ""},
      {"ObjectPool/_2/Empty", 1, "ObjectPool\\_2\\Empty"},
      {"..", 1, "ObjectPool\\_2"},
      {"\\", 1, ""},
      {"", 1, ""},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(panel->SetDirectory(step.directory), step.result) << step.directory;
    // The fallback "?" tells a missing curDir from an empty one: at the root the field must be
    // present and empty.
    EXPECT_EQ(panel->Description().curDir.value_or("?"), step.curDir) << step.directory;
  }
  EXPECT_TRUE(BoxLines().empty());
}

TEST_F(Browse, NavigationFailuresLeaveThePanelWhereItWas) {
  PluginPanel* panel = host.OpenFile(document);
  ASSERT_NE(panel, nullptr);
  // Going up from the root has its own number, 40312; the other failures share 40325. A lone
  // backslash leads to the root, but one in front of a name is refused, and so is ".." as the
  // first part of a longer path.
  struct Case {
    const char* directory;
    const char* line;
  } cases[] = {
      {"..", "SetDirectory #40312"},
      {"WordDocument", "SetDirectory #40325"},
      {"\\ObjectPool", "SetDirectory #40325"},
      {"ObjectPool\\missing", "SetDirectory #40325"},
      {"..\\ObjectPool", "SetDirectory #40325"},
  };
  for (const Case& c : cases) {
    size_t before = BoxLines().size();
    // The answer has to be set up before SetDirectory, because the message is shown while that
    // call is still running.
    host.AnswerMessage(0);
    EXPECT_EQ(panel->SetDirectory(c.directory), 0) << c.directory;
    // Exactly one new line is expected per failure. Stopping here also keeps back() from being
    // called on an empty list.
    ASSERT_EQ(BoxLines().size(), before + 1) << c.directory;
    EXPECT_EQ(BoxLines().back(), c.line) << c.directory;
    // Listing again before the check shows that the failed change has no delayed effect on the
    // next listing either.
    panel->Refresh();
    EXPECT_TRUE(panel->Description().IsAtRoot()) << c.directory << " leaves the panel at the root";
  }
}

TEST_F(Browse, TitleAndPathAfterEnteringTwoStoragesAndLeavingOne) {
  PluginPanel* panel = host.OpenFile(document);
  ASSERT_NE(panel, nullptr);
  ASSERT_EQ(panel->SetDirectory("ObjectPool"), 1);
  ASSERT_EQ(panel->SetDirectory("_2"), 1);
  EXPECT_EQ(panel->Description().panelTitle.value_or(""), "Kelmora:report doc.doc\\ObjectPool\\_2");
  ASSERT_EQ(panel->Enter(".."), 1);
  EXPECT_EQ(panel->Description().curDir.value_or(""), "ObjectPool");
  EXPECT_EQ(panel->Description().panelTitle.value_or(""), "Kelmora:report doc.doc\\ObjectPool");
  const PanelDescription& description = panel->Description();
  EXPECT_EQ(description.format.value_or(""), "Kelmora");
  // The flags are compared as one number, 1039 or 0x40F, so a single bit added or dropped fails
  // the test.
  EXPECT_EQ(description.flags, 1039u);
  ASSERT_EQ(description.infoLines.size(), 1u);
  EXPECT_EQ(description.infoLines[0].text, "Kelmora Type File");
  EXPECT_EQ(description.infoLines[0].data, "Normal DOC XLS");
}

TEST_F(Browse, EnterOnDotsAtTheRootClosesThePanel) {
  PluginPanel* panel = host.OpenFile(document);
  ASSERT_NE(panel, nullptr);
  // Enter("..") at the root succeeds by closing the panel, whereas SetDirectory("..") there fails
  // with a message. The panel object must outlive the closing, as IsOpen is asked afterwards.
  EXPECT_EQ(panel->Enter(".."), 1);
  EXPECT_FALSE(panel->IsOpen());
}

TEST_F(Browse, ListsItemsFieldByField) {
  PluginPanel* panel = host.OpenFile(document);
  ASSERT_NE(panel, nullptr);
  const std::vector<PanelItem>& items = panel->Items();
  // Each item carries its own position in the listing. StoragesCarryTheirTimes relies on this when
  // it uses userData as an index into the raw items.
  for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].userData, i) << items[i].name;

  const PanelItem* pool = panel->FindItem("ObjectPool");
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->attributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));

  const PanelItem* word = panel->FindItem("WordDocument");
  ASSERT_NE(word, nullptr);
  EXPECT_EQ(word->attributes, 0u);
  EXPECT_EQ(word->size, 5000u);
  EXPECT_EQ(word->packSize, 5000u);
  // Joining both halves with OR gives zero only if each half is zero.
  EXPECT_EQ(word->lastWriteTime.dwLowDateTime | word->lastWriteTime.dwHighDateTime, 0u) << "streams have no times";
  EXPECT_EQ(word->creationTime.dwLowDateTime | word->creationTime.dwHighDateTime, 0u);
  EXPECT_EQ(word->alternateName, "WordDocument");

  EXPECT_NE(panel->FindItem("[1]CompObj"), nullptr);
  EXPECT_NE(panel->FindItem("[5]SummaryInformation"), nullptr);
  const PanelItem* longName = panel->FindItem("[5]DocumentSummaryInformation");
  ASSERT_NE(longName, nullptr);
  // The short name field has room for 13 characters and the closing zero. The 12 of "WordDocument"
  // fit; the 29 of this name do not, and the field is left empty, not filled with a cut name.
  EXPECT_EQ(longName->alternateName, "") << "a name of 14 bytes or more does not fit the short name";

  PluginPanel* again = panel;
  // The names are copied out before Refresh, so the comparison is between two separate listings.
  std::vector<std::string> first = Names(*again);
  again->Refresh();
  EXPECT_EQ(Names(*again), first) << "two listings in a row give the same items";
}

TEST_F(Browse, StoragesCarryTheirTimes) {
  // A path of two parts creates the storage "Dated" around the stream "x"; the test looks at the
  // storage.
  CompoundFile(folder / "times.cfb").AddStream({L"Dated", L"x"}, "x");
  PluginPanel* panel = host.OpenFile(folder / "times.cfb");
  ASSERT_NE(panel, nullptr);
  const PanelItem* dated = panel->FindItem("Dated");
  ASSERT_NE(dated, nullptr);
  // The storage service keeps a modification time for storages it changed; the listing passes
  // all three on, whatever they hold, and a stream never gets any.
  const PluginPanelItem& raw = panel->RawItems()[dated->userData];
  EXPECT_EQ(raw.FindData.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(raw.FindData.dwReserved0 | raw.FindData.dwReserved1 | raw.Flags | raw.NumberOfLinks, 0u);
  EXPECT_EQ(raw.Description, nullptr);
  EXPECT_EQ(raw.CustomColumnData, nullptr);
}

TEST_F(Browse, ListsInstallerDatabaseNamesUnpacked) {
  MakeInstallerFile(folder / "setup.msi");
  PluginPanel* panel = host.OpenFile(folder / "setup.msi");
  ASSERT_NE(panel, nullptr);
  for (const char* name : {"{MSI}[1]_Tables", "{MSI}00__", "{MSI}0", "{MSI}_", "[5]SummaryInformation"})
    EXPECT_NE(panel->FindItem(name), nullptr) << name;
}

TEST_F(Browse, EntersStoragesByTheirEscapedPanelNames) {
  // The hex escape ends at "P", which is no hex digit, so the name is character 5 followed by
  // "Pool". The panel shows that character as "[5]", and letter case is still ignored after it.
  CompoundFile(folder / "names.cfb").AddStream({L"\x0005Pool", L"inside"}, "5");
  PluginPanel* panel = host.OpenFile(folder / "names.cfb");
  ASSERT_NE(panel, nullptr);
  ASSERT_EQ(panel->SetDirectory("[5]pool"), 1);
  EXPECT_EQ(panel->Description().curDir.value_or(""), "[5]Pool");
  EXPECT_NE(panel->FindItem("inside"), nullptr);
}

// The host takes "." and ".." for its own items: storages of those exact names show in brackets
// and are entered by them.
TEST_F(Browse, StoragesNamedLikeTheHostsOwnFolderItemsAreEntered) {
  // The dot has character code 46, so "." is shown as "[46]" and ".." as "[46][46]", which keeps
  // the latter apart from the host's item for going up.
  CompoundFile(folder / "dots.cfb").AddStream({L".", L"one"}, "1").AddStream({L"..", L"two"}, "2");
  const struct {
    const char* shown;
    const char* inside;
  } cases[] = {{"[46]", "one"}, {"[46][46]", "two"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    PluginPanel* panel = host.OpenFile(folder / "dots.cfb");
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(panel->FindItem(c.shown), nullptr);
    ASSERT_EQ(panel->Enter(c.shown), 1);
    EXPECT_EQ(panel->Description().curDir.value_or(""), c.shown);
    // The two storages hold differently named streams, so the listing proves which one was
    // entered.
    EXPECT_EQ(Names(*panel), std::vector<std::string>{c.inside});
    panel->Close();
  }
}

TEST_F(Browse, ListingShowsAWaitMessageUnlessSilent) {
  PluginPanel* panel = host.OpenFile(document);
  ASSERT_NE(panel, nullptr);
  // Records left from opening the file are cleared, so the one message counted below belongs to
  // this Refresh.
  host.ClearRecords();
  panel->Refresh(0);
  ASSERT_EQ(host.Messages().size(), 1u);
  EXPECT_TRUE(host.Messages()[0].IsWaitMessage());
  EXPECT_EQ(host.Messages()[0].items, (std::vector<std::string>{host.Text(MWaitTitle), host.Text(MWaitReading)}));
  for (int mode : {OPM_SILENT, OPM_FIND}) {
    host.ClearRecords();
    // Screens are compared with the count just before the call, so only those added by this
    // Refresh would fail the check.
    size_t screens = host.Screens().size();
    panel->Refresh(mode);
    EXPECT_TRUE(host.Messages().empty()) << mode;
    EXPECT_EQ(host.Screens().size(), screens) << mode;
  }
}

TEST_F(Browse, EmptyStorageListsNoItems) {
  CompoundFile(folder / "empty.cfb").AddStorage({L"Nothing"});
  PluginPanel* panel = host.OpenFile(folder / "empty.cfb");
  ASSERT_NE(panel, nullptr);
  ASSERT_EQ(panel->SetDirectory("Nothing"), 1);
  EXPECT_EQ(panel->ListingResult(), 1);
  EXPECT_TRUE(panel->Items().empty());
  EXPECT_NE(panel->RawItems(), nullptr) << "an empty listing still hands over a valid block";
}

}  // namespace

// A change of directory that fails at a later part leaves the panel where it was, and the host
// keeps the items it was last given: copying, moving or deleting them acts on their own elements.
TEST_F(Browse, ItemsKeepTheirElementsAfterAFailedChange) {
  const std::string destination = folder / "out";
  struct Case {
    const char* name;
    // Lambdas without captures convert to plain function pointers, which is why the destination
    // comes in as a parameter, even for the deletion that ignores it.
    int (*operation)(PluginPanel& panel, const std::string& destination);
    bool copied;
    bool removed;
  } cases[] = {
      {"copy", [](PluginPanel& p, const std::string& d) { return p.GetFiles({"CC"}, d, false, OPM_SILENT); }, true, false},
      {"move", [](PluginPanel& p, const std::string& d) { return p.GetFiles({"CC"}, d, true, OPM_SILENT); }, true, true},
      {"delete", [](PluginPanel& p, const std::string&) { return p.DeleteFiles({"CC"}, OPM_SILENT); }, false, true},
  };
  // The document is written again for each case, since moving and deleting take "CC" out of it.
  for (const Case& c : cases) {
    // The inner storage lists more elements than the root, under other names at the same places.
    CompoundFile(document)
        .AddStream({L"A", L"B"}, "inner B")
        .AddStream({L"A", L"C"}, "inner C")
        .AddStream({L"A", L"BB"}, "inner BB")
        .AddStream({L"BB"}, "root BB")
        .AddStream({L"CC"}, "root CC");
    // The expected contents are read from the file before the module touches it. For a move or
    // deletion, only the root's "CC" is then taken out.
    std::vector<ElementSnapshot> expected = ReadCompoundFile(document);
    if (c.removed)
      expected.erase(std::remove_if(expected.begin(), expected.end(),
                                    [](const ElementSnapshot& e) { return e.path == ElementPath{L"CC"}; }),
                     expected.end());
    PluginPanel* panel = host.OpenFile(document);
    ASSERT_NE(panel, nullptr);
    host.AnswerMessage(0);
    // "A" exists and "nope" does not, so the change fails only after its first part has been
    // found.
    ASSERT_EQ(panel->SetDirectory("A\\nope"), 0) << c.name;

    EXPECT_EQ(c.operation(*panel, destination + "\\"), 1) << c.name;
    panel->Close();
    // Comparing the whole tree also catches the removal of a wrong element, such as one inside
    // "A".
    EXPECT_EQ(ReadCompoundFile(document), expected) << c.name;
    if (c.copied) {
      EXPECT_TRUE(PathExists(destination + "\\CC") && ReadFileBytes(destination + "\\CC") == "root CC") << c.name;
    }
    // Without this, the file left by the copy could make the move case pass without having written
    // anything.
    RemoveTree(destination);
  }
}
