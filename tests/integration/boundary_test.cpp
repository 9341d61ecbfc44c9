// The module as the host sees it: loaded by its exports, declining what it cannot open without
// a word, and turning every failure of an entry point into exactly one warning box.
#include <gtest/gtest.h>
#include <objbase.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host_api/message_ids.h"
#include "stand_in_host.h"
#include "temporary_directory.h"

namespace {

using Texts = std::vector<std::string>;

// A small compound file: a storage "Sub" holding a stream "Inner", and a stream "Data".
void WriteCompoundFile(const std::string& path) {
  // Each byte is widened by itself, so the path must be plain ASCII.
  std::wstring name(path.begin(), path.end());
  CoInitialize(nullptr);
  IStorage* root = nullptr;
  HRESULT result =
      StgCreateDocfile(name.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &root);
  if (SUCCEEDED(result)) {
    IStorage* sub = nullptr;
    IStream* stream = nullptr;
    // Elements inside a storage must be opened with exclusive sharing; the service refuses other
    // modes.
    if (SUCCEEDED(root->CreateStorage(L"Sub", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &sub))) {
      if (SUCCEEDED(
              sub->CreateStream(L"Inner", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream)))
        stream->Release();
      sub->Release();
    }
    if (SUCCEEDED(
            root->CreateStream(L"Data", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream))) {
      // Eight bytes are the letters alone, without the terminating zero.
      stream->Write("compound", 8, nullptr);
      stream->Release();
    }
    // The file was created in direct mode, so no Commit is needed. Releasing the root ends the
    // exclusive hold on the file, and the module can open it afterwards.
    root->Release();
  }
  CoUninitialize();
  // Thrown only after CoUninitialize, so that the COM calls stay paired on the failing path too.
  if (FAILED(result)) throw std::runtime_error("cannot create the compound file " + path);
}

// Gives each test a new host with a root key of its own, and holds every test to the same closing
// checks. Tests count boxes from the last ClearRecords.
class BoundaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostOptions options;
    options.rootKey = "Software\\KelmoraStandIn\\BoundaryTest";
    host = std::make_unique<StandInHost>(options);
  }
  // Runs after a failed test as well. An answer prepared for a box that never came counts as a
  // failure here, so a test prepares one only where it expects a box.
  void TearDown() override {
    EXPECT_EQ(host->Violations(), Texts());
    EXPECT_EQ(host->UnrestoredScreens(), 0);
    EXPECT_EQ(host->UnusedAnswers(), 0u);
  }

  // The line of the one box shown since the records were last cleared, or why there is none.
  std::string OnlyBoxLine() const {
    // Problems come back as text instead of failing here, so the caller's comparison prints them:
    // with no box shown, the expected line is compared with "0 boxes".
    std::vector<MessageCall> boxes = host->Boxes();
    if (boxes.size() != 1) return std::to_string(boxes.size()) + " boxes";
    const MessageCall& box = boxes[0];
    // The three items are the title, the line and the one button. The flags are compared whole, so
    // any further flag also disqualifies the box.
    if (box.items.size() != 3 || box.items[0] != host->Text(MErrorTitle) || box.items[2] != host->Text(MOk) ||
        box.buttonsNumber != 1 || box.flags != FMSG_WARNING)
      return "a box that is no error box";
    return box.items[1];
  }

  // Declared before the host and therefore destroyed after it: the host is gone before the
  // folder's turn comes.
  TemporaryDirectory folder;
  std::unique_ptr<StandInHost> host;
};

TEST(ModuleLoading, ModuleWithoutTheEntryPointsIsRefusedByName) {
  char system[MAX_PATH];
  GetSystemDirectoryA(system, MAX_PATH);
  HostOptions options;
  // A library that is present on every Windows and loads, but has no SetStartupInfo among its
  // exports. So the refusal comes from the search for entry points, not from a missing file.
  options.modulePath = std::string(system) + "\\kernel32.dll";
  std::string programFolder = DefaultModulePath();
  // Keeps the last backslash, so the language file's name can be appended directly.
  programFolder.erase(programFolder.find_last_of('\\') + 1);
  options.languageFile = programFolder + "KelmoraEng.lng";
  try {
    StandInHost host(options);
    FAIL() << "the host loaded a module without entry points";
  } catch (const std::runtime_error& failure) {
    EXPECT_NE(std::string(failure.what()).find("does not export SetStartupInfo"), std::string::npos)
        << failure.what();
  }
}

TEST_F(BoundaryTest, DecliningIsSilent) {
  WriteFileBytes(folder / "notes.txt", "not a compound file");
  std::string missing = folder / "missing.doc";
  std::string folderPath = folder.Path();
  // The openings are stored as functions, so that each runs inside the loop, after the records
  // were cleared for it.
  struct Case {
    const char* name;
    std::function<PluginPanel*()> open;
  } cases[] = {
      {"disk menu", [&] { return host->OpenPlugin(OPEN_DISKMENU, 0); }},
      {"find list", [&] { return host->OpenPlugin(OPEN_FINDLIST, 0); }},
      {"shortcut", [&] { return host->OpenPlugin(OPEN_SHORTCUT, 0); }},
      {"editor", [&] { return host->OpenPlugin(OPEN_EDITOR, 0); }},
      {"viewer", [&] { return host->OpenPlugin(OPEN_VIEWER, 0); }},
      {"empty command line", [&] { return host->OpenCommandLine(""); }},
      {"command line naming a missing file", [&] { return host->OpenCommandLine(missing); }},
      {"text file", [&] { return host->OpenFile(folder / "notes.txt"); }},
      {"folder", [&] { return host->OpenFile(folderPath); }},
      {"missing file", [&] { return host->OpenFile(missing); }},
  };
  for (const Case& c : cases) {
    host->ClearRecords();
    EXPECT_EQ(c.open(), nullptr) << c.name;
    // Checks the module's own result as well as the host's: declining means this handle value, not
    // merely the lack of a panel.
    EXPECT_EQ(host->LastOpenResult(), INVALID_HANDLE_VALUE) << c.name;
    EXPECT_EQ(host->Messages().size(), 0u) << c.name;
  }
}

TEST_F(BoundaryTest, ClosingANullHandleDoesNothing) {
  // Calls the export directly, without any panel in between.
  host->Exports().ClosePlugin(nullptr);
  EXPECT_EQ(host->Messages().size(), 0u);
}

TEST_F(BoundaryTest, PluginsMenuOnAnEmptyPanelNamesTheFailure) {
  struct Case {
    const char* name;
    FilePanel filePanel;
    std::string line;
  } cases[] = {
      {"panel without items", FilePanel(), "OpenPlugin: There are no items"},
      {"panel information refused", FilePanel::Refused(), "OpenPlugin #142134"},
  };
  for (const Case& c : cases) {
    host->ClearRecords();
    host->SetFilePanel(c.filePanel);
    // Must come before the opening, because the box is answered while that call is still running.
    host->AnswerMessage(0);
    EXPECT_EQ(host->OpenFromPluginsMenu(), nullptr) << c.name;
    EXPECT_EQ(OnlyBoxLine(), c.line) << c.name;
  }
}

// Failures that need a panel on an open compound file.
class BoundaryWithPanelTest : public BoundaryTest {
 protected:
  // The base part goes first, since it creates the host used below. When the assertion fails,
  // googletest skips the test's body but still runs TearDown.
  void SetUp() override {
    BoundaryTest::SetUp();
    path = folder / "boundary.doc";
    WriteCompoundFile(path);
    panel = host->OpenFile(path);
    ASSERT_NE(panel, nullptr) << "the module opens a compound file";
    host->ClearRecords();
  }

  std::string path;
  PluginPanel* panel = nullptr;
};

TEST_F(BoundaryWithPanelTest, UpFromTheRootFailsWithItsCodeInEveryMode) {
  // The silent and find modes are included because neither may suppress the box.
  for (int opMode : {0, static_cast<int>(OPM_SILENT), static_cast<int>(OPM_FIND)}) {
    host->ClearRecords();
    host->AnswerMessage(0);
    EXPECT_EQ(panel->SetDirectory("..", opMode), 0) << opMode;
    EXPECT_EQ(OnlyBoxLine(), "SetDirectory #40312") << opMode;
    EXPECT_EQ(host->Boxes()[0].moduleNumber, host->ModuleNumber()) << opMode;
  }
  panel->Refresh();
  // The refused moves must leave the panel where it was.
  EXPECT_TRUE(panel->Description().IsAtRoot());
}

TEST_F(BoundaryWithPanelTest, NameOfNoStorageFailsWithItsCode) {
  // "Data" exists but is a stream, so it must fail with the same code as a name that is not there.
  for (const char* name : {"NoSuchStorage", "Data"}) {
    host->ClearRecords();
    host->AnswerMessage(0);
    EXPECT_EQ(panel->SetDirectory(name), 0) << name;
    EXPECT_EQ(OnlyBoxLine(), "SetDirectory #40325") << name;
  }
}

TEST_F(BoundaryWithPanelTest, CopyThatCannotWriteShowsOneBoxAndFails) {
  // A file where the destination folder should be: nothing can be created below it.
  WriteFileBytes(folder / "blocked", "");
  host->AnswerMessage(0);
  EXPECT_EQ(panel->GetFiles({"Data"}, folder / "blocked\\", false, OPM_SILENT), 0);
  // rfind from position 0 tests only the beginning: it gives 0 for a line starting with "GetFiles:
  // " and npos otherwise. The text after the prefix is left open.
  EXPECT_EQ(OnlyBoxLine().rfind("GetFiles: ", 0), 0u) << OnlyBoxLine();
}

TEST_F(BoundaryWithPanelTest, DeletionInAReadOnlyFileShowsOneBoxAndFails) {
  std::string readOnly = folder / "read-only.doc";
  WriteCompoundFile(readOnly);
  // Set only after the file is written, and before the module opens it.
  SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY);
  PluginPanel* readOnlyPanel = host->OpenFile(readOnly);
  // Opening must still succeed; only the deletion may fail.
  ASSERT_NE(readOnlyPanel, nullptr);
  host->ClearRecords();
  host->AnswerMessage(0);
  EXPECT_EQ(readOnlyPanel->DeleteFiles({"Data"}, OPM_SILENT), 0);
  EXPECT_EQ(OnlyBoxLine().rfind("DeleteFiles: ", 0), 0u) << OnlyBoxLine();
  readOnlyPanel->Close();
  // Windows does not delete a file that is marked read-only, so the mark is taken off before the
  // temporary folder goes.
  SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
