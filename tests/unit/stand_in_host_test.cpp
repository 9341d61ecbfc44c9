// The stand-in host's own rules: how it reads a language file, which calls it refuses as the
// real host would not survive them, and how it answers the calls that wait for the user.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "language_file.h"
#include "stand_in_services.h"
#include "temporary_directory.h"

namespace {

using Texts = std::vector<std::string>;

// A line is a message only when its first character is a quote, and its text ends at the last
// quote of the line: "Say "hi" now" trailing gives Say "hi" now. An indented quoted line is
// skipped, while an empty pair of quotes still counts as a message with no text.
TEST(LanguageFile, MessagesAreTheQuotedLinesInOrder) {
  struct Case {
    const char* name;
    std::string content;
    Texts messages;
  } cases[] = {
      {"one message per quoted line",
       ".Language=English,English\n\"OK\"\n\"Cancel\"\n",
       {"OK", "Cancel"}},
      {"other lines carry no message",
       ".Language=English,English\n\n// note\n  \"indented\"\n\"OK\"\n",
       {"OK"}},
      {"text runs to the last quote",
       ".Language=English,English\n\"Say \"hi\" now\" trailing\n",
       {"Say \"hi\" now"}},
      {"carriage returns are not text",
       ".Language=English,English\r\n\"OK\"\r\n\"\"\r\n",
       {"OK", ""}},
  };
  TemporaryDirectory folder;
  for (const Case& c : cases) {
    // All cases share one file name, so each write replaces the content of the case before.
    WriteFileBytes(folder / "test.lng", c.content);
    EXPECT_EQ(ReadLanguageFile(folder / "test.lng"), c.messages) << c.name;
  }
}

// The first file has a valid message but no .Language line, which is why every case above starts
// with one. A missing file is refused with the same exception type.
TEST(LanguageFile, FileThatIsNoLanguageFileIsRefused) {
  TemporaryDirectory folder;
  WriteFileBytes(folder / "test.lng", "\"OK\"\n");
  EXPECT_THROW(ReadLanguageFile(folder / "test.lng"), std::runtime_error);
  EXPECT_THROW(ReadLanguageFile(folder / "missing.lng"), std::runtime_error);
}

class StandInServicesTest : public ::testing::Test {
 protected:
  StandInServices host;
  // Refers into host, so host has to be declared before it: members are initialized in the order
  // of their declaration.
  const PluginStartupInfo& record = host.StartupInfo();
  INT_PTR number = host.ModuleNumber();
};

// Each case makes one bad call and expects exactly one violation. The call has to return normally,
// as nothing here catches an exception.
TEST_F(StandInServicesTest, CallsTheRealHostWouldNotSurviveAreViolations) {
  static const char* const kTitleLineButton[] = {"Title", "Line", "OK"};
  static const char* const kNullLine[] = {"Title", nullptr, "OK"};
  struct Case {
    const char* name;
    std::function<void(StandInServices&, const PluginStartupInfo&)> call;
    std::string violation;  // a part of the one violation's text
  } cases[] = {
      {"null item within the count",
       [](StandInServices&, const PluginStartupInfo& r) {
         // Items are counted from 0, so the null second entry is reported as item 1.
         r.Message(r.ModuleNumber, 0, nullptr, kNullLine, 3, 1);
       },
       "item 1 of 3 is null"},
      {"more buttons than items after the title",
       [](StandInServices&, const PluginStartupInfo& r) {
         // The buttons are the last items of the array. Three items less the title leave two, so
         // three buttons do not fit.
         r.Message(r.ModuleNumber, 0, nullptr, kTitleLineButton, 3, 3);
       },
       "3 buttons but only 3 items"},
      {"box that waits without a scripted answer",
       [](StandInServices&, const PluginStartupInfo& r) {
         // The call itself is well formed, but a box with a button waits for the user and no
         // answer was scripted.
         r.Message(r.ModuleNumber, 0, nullptr, kTitleLineButton, 3, 1);
       },
       "not scripted"},
      {"dialog text without a terminator",
       [](StandInServices& host, const PluginStartupInfo& r) {
         // The answer is scripted so that the missing terminator is the only thing wrong;
         // otherwise a second violation could hide which rule was met.
         host.AnswerDialog(DialogAnswer::Escape());
         FarDialogItem item = {};
         // Fills the array to its last byte, leaving no room for a terminating zero.
         std::memset(item.Data, 'x', sizeof(item.Data));
         r.Dialog(r.ModuleNumber, -1, -1, 76, 8, nullptr, &item, 1);
       },
       "no terminator"},
      {"dialog without a scripted answer",
       [](StandInServices&, const PluginStartupInfo& r) {
         FarDialogItem item = {};
         r.Dialog(r.ModuleNumber, -1, -1, 76, 8, nullptr, &item, 1);
       },
       "not scripted"},
      {"restore of a handle never saved",
       [](StandInServices&, const PluginStartupInfo& r) {
         r.RestoreScreen(reinterpret_cast<HANDLE>(12));
       },
       "never gave"},
      {"second restore of one screen",
       [](StandInServices&, const PluginStartupInfo& r) {
         // The first restore is valid and uses the handle up, so only the second one breaks the
         // rule.
         HANDLE screen = r.SaveScreen(0, 0, -1, -1);
         r.RestoreScreen(screen);
         r.RestoreScreen(screen);
       },
       "twice"},
      {"unknown message id",
       [](StandInServices&, const PluginStartupInfo& r) { r.GetMsg(r.ModuleNumber, 1000); },
       "message 1000"},
      {"another module's number",
       [](StandInServices&, const PluginStartupInfo& r) { r.GetMsg(r.ModuleNumber + 1, 0); },
       "module number"},
      {"unknown panel command",
       [](StandInServices&, const PluginStartupInfo& r) {
         r.Control(INVALID_HANDLE_VALUE, 2, nullptr);
       },
       "unknown command 2"},
  };
  for (const Case& c : cases) {
    // One host serves all cases, so the list is emptied to make the count below belong to this
    // case alone.
    host.ClearViolations();
    c.call(host, record);
    // An assertion rather than an expectation, because the next check reads element 0.
    ASSERT_EQ(host.Violations().size(), 1u) << c.name;
    EXPECT_NE(host.Violations()[0].find(c.violation), std::string::npos)
        << c.name << ": " << host.Violations()[0];
  }
  host.ClearViolations();
}

// A box without buttons returns 0 at once and must leave the scripted 1 for the question after it.
// In the question, four items with two buttons split into the title, one line and the buttons
// "Delete" and "Cancel".
TEST_F(StandInServicesTest, WaitMessageReturnsAtOnceWithoutUsingTheScript) {
  const char* const wait[] = {"Kelmora", "Reading the storage elements..."};
  const char* const question[] = {"Delete", "Do you wish to delete x?", "Delete", "Cancel"};
  host.AnswerMessage(1);

  EXPECT_EQ(record.Message(number, 0, nullptr, wait, 2, 0), 0);
  EXPECT_EQ(record.Message(number, FMSG_WARNING, nullptr, question, 4, 2), 1);

  EXPECT_EQ(host.UnusedAnswers(), 0u);
  ASSERT_EQ(host.Messages().size(), 2u);
  EXPECT_EQ(host.Messages()[1].Lines(), Texts{"Do you wish to delete x?"});
  EXPECT_EQ(host.Messages()[1].Buttons(), (Texts{"Delete", "Cancel"}));
  EXPECT_EQ(host.Violations(), Texts());
}

// The answer names items by index: 3 is the pressed button and the return value, 1 the edit and 2
// the check box. The edits have to land in the caller's own array, as with the real host.
TEST_F(StandInServicesTest, DialogAnswerWritesTheEditsBack) {
  host.AnswerDialog(DialogAnswer::Press(3).Edit(1, "C:\\Target\\").Check(2, false));
  FarDialogItem items[4] = {};
  items[0].Type = DI_DOUBLEBOX;
  items[1].Type = DI_EDIT;
  std::strcpy(items[1].Data, "C:\\Old\\");
  items[2].Type = DI_CHECKBOX;
  items[2].Selected = 1;
  items[3].Type = DI_BUTTON;

  EXPECT_EQ(record.Dialog(number, -1, -1, 76, 8, "ExtractKelmora", items, 4), 3);

  EXPECT_STREQ(items[1].Data, "C:\\Target\\");
  EXPECT_EQ(items[2].Selected, 0);
  ASSERT_EQ(host.Dialogs().size(), 1u);
  // The host records the dialog as it was shown, before the answer is applied, so the old path is
  // still here while the caller's item has the new one.
  EXPECT_EQ(host.Dialogs()[0].items[1].data, "C:\\Old\\");
  EXPECT_EQ(host.Dialogs()[0].helpTopic, std::string("ExtractKelmora"));
  EXPECT_EQ(host.Violations(), Texts());
}

TEST_F(StandInServicesTest, ActivePanelIsTheDescribedFilePanel) {
  host.SetFilePanel(
      FilePanel().Add("..", FILE_ATTRIBUTE_DIRECTORY).Add("report.doc").SetCurrent("report.doc"));
  PanelInfo info;
  ASSERT_EQ(record.Control(INVALID_HANDLE_VALUE, FCTL_GETPANELINFO, &info), 1);
  ASSERT_EQ(info.ItemsNumber, 2);
  // Goes through CurrentItem and compares the name, so an index left on ".." would fail.
  EXPECT_STREQ(info.PanelItems[info.CurrentItem].FindData.cFileName, "report.doc");

  // A refused panel is an ordinary answer of the host: the call returns 0 and no violation is
  // recorded.
  host.SetFilePanel(FilePanel::Refused());
  EXPECT_EQ(record.Control(INVALID_HANDLE_VALUE, FCTL_GETPANELINFO, &info), 0);
  EXPECT_EQ(host.Violations(), Texts());
}

}  // namespace
