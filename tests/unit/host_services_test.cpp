// The module's link to the host: the copied startup record, the key path, the error box, the
// dialog items, the active panel's current item and the screen guard, all against the
// stand-in host's services in this process.
#include "host_api/host_services.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "services_test.h"

namespace {

class HostServicesTest : public ServicesTest {
 protected:
  // Entries are compared whole, so a trace entry with anything besides the call's name is not
  // counted.
  int Count(const std::string& call) const {
    int count = 0;
    for (const std::string& entry : host.Trace())
      if (entry == call) ++count;
    return count;
  }
};

TEST(HostServicesKeyPath, IsTheRootKeyOneBackslashAndTheModuleName) {
  // The join is literal, with nothing trimmed or merged: a root key that ends in a backslash gives
  // two of them before Kelmora, and an empty one gives a path that starts with a backslash.
  struct Case {
    const char* name;
    const char* rootKey;
    const char* keyPath;
  } cases[] = {
      {"plain key", "Software\\Far\\Plugins", "Software\\Far\\Plugins\\Kelmora"},
      {"a final backslash is kept", "Software\\Far\\Plugins\\",
       "Software\\Far\\Plugins\\\\Kelmora"},
      {"blanks are kept", " Software\\Far Manager\\Plugins ",
       " Software\\Far Manager\\Plugins \\Kelmora"},
      {"empty key", "", "\\Kelmora"},
  };
  for (const Case& c : cases) {
    HostOptions options;
    options.rootKey = c.rootKey;
    StandInServices host(options);
    hostServices.Initialize(&host.StartupInfo(), CStringBase<char>("Kelmora"));
    EXPECT_STREQ(hostServices.RootKeyPath().Text(), c.keyPath) << c.name;
  }
}

TEST(HostServicesKeyPath, SecondInitializationStartsAfresh) {
  HostOptions first;
  first.rootKey = "Software\\First";
  HostOptions second;
  second.rootKey = "Software\\Second";
  {
    // This host ends with the block, so the second Initialize runs when the first startup record
    // no longer exists.
    StandInServices host(first);
    hostServices.Initialize(&host.StartupInfo(), CStringBase<char>("Kelmora"));
  }
  StandInServices host(second);
  hostServices.Initialize(&host.StartupInfo(), CStringBase<char>("Kelmora"));
  EXPECT_STREQ(hostServices.RootKeyPath().Text(), "Software\\Second\\Kelmora");
}

TEST_F(HostServicesTest, KeepsACopyOfTheRecordThatCarriesTheModuleNumberBack) {
  // A record of the test's own, so that it can be spoiled below without touching the one the host
  // keeps.
  PluginStartupInfo record = host.StartupInfo();
  hostServices.Initialize(&record, CStringBase<char>("Kelmora"));
  // Anything still read through the caller's record after this is garbage; a four-byte module
  // number, for example, would come out as -1. ShowError can only work from the copy.
  std::memset(&record, 0xFF, sizeof(record));
  host.AnswerMessage(0);

  ShowError("after the host's record is gone");

  // Has to stop the test on failure, since the next lines index the first message.
  ASSERT_EQ(host.Messages().size(), 1u);
  EXPECT_EQ(host.Messages()[0].moduleNumber, host.ModuleNumber());
  EXPECT_EQ(host.Messages()[0].Lines(), Texts{"after the host's record is gone"});
}

TEST_F(HostServicesTest, ErrorBoxHasTitleOneLineAndOneButton) {
  struct Case {
    const char* name;
    std::string line;
  } cases[] = {
      {"short line", "SetDirectory #40312"},
      {"line wider than any screen", std::string(700, 'w')},
      {"empty line", ""},
  };
  for (const Case& c : cases) {
    // Drops the box of the case before, so that the count of one below belongs to this case.
    host.ClearRecords();
    host.AnswerMessage(0);
    ShowError(c.line.c_str());
    ASSERT_EQ(host.Messages().size(), 1u) << c.name;
    const MessageCall& box = host.Messages()[0];
    // The 700-character line must arrive whole: ShowError leaves fitting it to the screen to the
    // host.
    EXPECT_EQ(box.items, ErrorBox(c.line)) << c.name;
    EXPECT_EQ(box.buttonsNumber, 1) << c.name;
    EXPECT_EQ(box.flags, FMSG_WARNING) << c.name;
    EXPECT_FALSE(box.helpTopic.has_value()) << c.name;
  }
}

TEST_F(HostServicesTest, ErrorBoxByIdShowsThatMessageAsItsLine) {
  host.AnswerMessage(0);
  ShowErrorId(MStorageExists);
  ASSERT_EQ(host.Messages().size(), 1u);
  // The expected line comes from the host's own language text, so a change of wording does not
  // break the test.
  EXPECT_EQ(host.Messages()[0].items, ErrorBox(host.Text(MStorageExists)));
}

TEST_F(HostServicesTest, DialogItemsFromDescriptions) {
  // The check on History compares addresses, not characters, so the built item must carry this
  // very pointer and not a copy of the word.
  static const char kHistory[] = "KelmoraPath";
  struct Case {
    const char* name;
    DialogItemDesc description;
    int focus;
    int defaultButton;
    int selected;         // compared when history is null
    const char* history;  // the shared word when not null
    std::string data;
  } cases[] = {
      {"message id selects the language text and ignores Text",
       {DI_BUTTON, 0, 4, 0, 0, false, false, DIF_CENTERGROUP, true, MOk, "ignored", nullptr},
       0, 1, 0, nullptr, host.Text(MOk)},
      {"negative id selects Text",
       {DI_TEXT, 5, 2, 0, 0, false, false, 0, false, -1, "Typed name", nullptr},
       0, 0, 0, nullptr, "Typed name"},
      {"check box keeps its state",
       {DI_CHECKBOX, 5, 2, 0, 0, true, true, 0, false, MConfigEnabled, nullptr, nullptr},
       1, 0, 1, nullptr, host.Text(MConfigEnabled)},
      {"history takes the shared word whatever Selected says",
       {DI_EDIT, 5, 3, 70, 3, true, true, 0, false, -1, "C:\\", kHistory},
       1, 0, 0, kHistory, "C:\\"},
      {"a text longer than the field is cut with its terminator",
       {DI_EDIT, 5, 3, 70, 3, false, false, 0, false, -1, nullptr, nullptr},
       0, 0, 0, nullptr, std::string(511, 'x')},
  };
  // Lives outside the table because the description holds only a pointer, which must stay valid
  // through the loop. Data has room for 512 bytes, so 600 characters are cut to 511 and a
  // terminator.
  std::string longText(600, 'x');
  // The index ties this to the last row; a row added before it means changing the number as well.
  cases[4].description.Text = longText.c_str();

  for (const Case& c : cases) {
    FarDialogItem item;
    // Fills the item with a non-zero pattern, so that a field BuildDialogItems forgets to set
    // shows up instead of passing as a lucky zero.
    std::memset(&item, 0x5A, sizeof(item));
    BuildDialogItems(&c.description, &item, 1);
    EXPECT_EQ(item.Type, c.description.Type) << c.name;
    EXPECT_EQ(item.X1, c.description.X1) << c.name;
    EXPECT_EQ(item.Y1, c.description.Y1) << c.name;
    EXPECT_EQ(item.X2, c.description.X2) << c.name;
    EXPECT_EQ(item.Y2, c.description.Y2) << c.name;
    EXPECT_EQ(item.Flags, c.description.Flags) << c.name;
    EXPECT_EQ(item.Focus, c.focus) << c.name;
    EXPECT_EQ(item.DefaultButton, c.defaultButton) << c.name;
    // History and Selected share the same bytes of the item, so only the one the case has set can
    // be compared.
    if (c.history != nullptr)
      EXPECT_EQ(item.History, c.history) << c.name;
    else
      EXPECT_EQ(item.Selected, c.selected) << c.name;
    // The pattern above holds no zero byte, so without a terminator the string built on the next
    // line would read past the field.
    ASSERT_LT(strnlen(item.Data, sizeof(item.Data)), sizeof(item.Data)) << c.name;
    EXPECT_EQ(std::string(item.Data), c.data) << c.name;
  }
}

TEST_F(HostServicesTest, DialogItemsStopAtTheCount) {
  DialogItemDesc descriptions[] = {
      {DI_DOUBLEBOX, 3, 1, 72, 5, false, false, 0, false, MConfigTitle, nullptr, nullptr},
      {DI_TEXT, 5, 2, 0, 0, false, false, 0, false, MConfigEnabled, nullptr, nullptr},
  };
  // One item more than there are descriptions; the third only shows whether something was written
  // past the count.
  FarDialogItem items[3];
  std::memset(items, 0x5A, sizeof(items));
  FarDialogItem untouched = items[2];

  BuildDialogItems(descriptions, items, 2);

  EXPECT_EQ(std::string(items[0].Data), host.Text(MConfigTitle));
  EXPECT_EQ(std::string(items[1].Data), host.Text(MConfigEnabled));
  EXPECT_EQ(std::memcmp(&items[2], &untouched, sizeof(untouched)), 0);
}

TEST_F(HostServicesTest, CurrentItemOfTheActivePanel) {
  struct Case {
    const char* name;
    FilePanel panel;
    // Folds three different endings into one text: an empty panel throws, a refusal by the host
    // returns false, and otherwise the item is filled in, even when it is the ".." entry.
    std::string outcome;  // the item's name, "refused", or what was thrown
  } cases[] = {
      {"no items at all", FilePanel(), "thrown: There are no items"},
      {"cursor on ..", FilePanel().Add("..", FILE_ATTRIBUTE_DIRECTORY), ".."},
      {"cursor where the host puts it",
       FilePanel()
           .Add("..", FILE_ATTRIBUTE_DIRECTORY)
           .Add("a.doc")
           .Add("b.doc")
           .SetCurrent("b.doc"),
       "b.doc"},
      {"host refuses", FilePanel::Refused(), "refused"},
  };
  for (const Case& c : cases) {
    host.SetFilePanel(c.panel);
    // Cleared for each case, so that a name left by the one before cannot pass for this one's.
    PluginPanelItem item = {};
    std::string outcome;
    try {
      outcome = GetCurrentItem(item) ? item.FindData.cFileName : "refused";
    } catch (const char* text) {
      outcome = std::string("thrown: ") + text;
    }
    EXPECT_EQ(outcome, c.outcome) << c.name;
  }
}

TEST_F(HostServicesTest, ScreenGuardSavesOnceAndRestoresWhatItSaved) {
  struct Case {
    // Traced for "SRS": the first pair saves and restores, the last S saves again, and the guard's
    // end restores that, giving 2 and 2. In "SS" the second Save does nothing, as a screen is
    // already held.
    const char* actions;  // S: Save, R: Restore; the guard then ends
    int saves;
    int restores;
  } cases[] = {
      {"", 0, 0},    {"R", 0, 0},    {"S", 1, 1},   {"SS", 1, 1},
      {"SRR", 1, 1}, {"SRSR", 2, 2}, {"SRS", 2, 2},
  };
  for (const Case& c : cases) {
    host.ClearRecords();
    {
      // The inner block ends the guard before the counts are read, so a restore made by its
      // destructor is included.
      CScreenGuard guard;
      for (const char* action = c.actions; *action != 0; ++action) {
        if (*action == 'S') guard.Save();
        if (*action == 'R') guard.Restore();
      }
    }
    EXPECT_EQ(Count("SaveScreen"), c.saves) << c.actions;
    EXPECT_EQ(Count("RestoreScreen"), c.restores) << c.actions;
  }
  EXPECT_EQ(host.UnrestoredScreens(), 0);
  // The last case saves, so there is a first screen to look at here.
  const ScreenRecord& screen = host.Screens().front();
  EXPECT_EQ((std::vector<int>{screen.x1, screen.y1, screen.x2, screen.y2}),
            (std::vector<int>{0, 0, -1, -1}));
}

}  // namespace
