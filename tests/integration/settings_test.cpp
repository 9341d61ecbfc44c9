// The "Enabled" setting, the menus and the configuration dialog, through the stand-in host and
// the real module, against the Windows layer's own registry. Each test names its own plugin
// root key, and starts the host after it has stored what the module should find there.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "compound_file.h"
#include "host_api/message_ids.h"
#include "registry_sandbox.h"
#include "stand_in_host.h"
#include "temporary_directory.h"

namespace {

// Both ReadValue and WriteValue use this one name, so what a test stores and what it reads back
// are the same value.
const char kEnabled[] = "Enabled";

// A registry value as it is stored, or its absence.
struct StoredValue {
  // An absent value keeps REG_NONE and no bytes, so two absent values compare equal. The cases
  // that store nothing rely on this.
  bool exists = false;
  DWORD type = REG_NONE;
  std::vector<BYTE> bytes;

  bool operator==(const StoredValue& other) const {
    return exists == other.exists && type == other.type && bytes == other.bytes;
  }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StoredValue. Failed comparisons then show content: Dword(5) prints as "type 4 bytes {5,0,0,0}".
void PrintTo(const StoredValue& value, std::ostream* out) {
  if (!value.exists) {
    *out << "no value";
    return;
  }
  *out << "type " << value.type << " bytes {";
  // Without the cast to int a BYTE would be printed as a character.
  for (size_t i = 0; i < value.bytes.size(); ++i) *out << (i ? "," : "") << int(value.bytes[i]);
  *out << "}";
}

StoredValue Dword(DWORD number) {
  const BYTE* bytes = reinterpret_cast<const BYTE*>(&number);
  return {true, REG_DWORD, std::vector<BYTE>(bytes, bytes + sizeof(number))};
}

// A missing key and a key without the value give the same result here. Tests that care about the
// difference ask RegistryKeyExists as well.
StoredValue ReadValue(const std::string& keyPath) {
  StoredValue value;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return value;
  // Room for 64 bytes; the longest value these tests store has 7. The query replaces size with the
  // number of bytes it really wrote, and only those are kept.
  BYTE data[64];
  DWORD size = sizeof(data);
  if (RegQueryValueExA(key, kEnabled, nullptr, &value.type, data, &size) == ERROR_SUCCESS) {
    value.exists = true;
    value.bytes.assign(data, data + size);
  }
  RegCloseKey(key);
  return value;
}

// The key is created even when the value does not exist, which is how a test gets a key without
// the value. The ASSERT leaves only this function, so the calling test goes on after a failure.
void WriteValue(const std::string& keyPath, const StoredValue& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, keyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  if (value.exists) {
    EXPECT_EQ(RegSetValueExA(key, kEnabled, 0, value.type, value.bytes.data(),
                             static_cast<DWORD>(value.bytes.size())),
              ERROR_SUCCESS);
  }
  RegCloseKey(key);
}

// Turns an item into one line, so that a failed comparison shows all its fields at once. The
// pointer member, nullptr in the expected records, is not part of the line. The item's text is
// appended outside the buffer, so its length cannot cut anything off.
std::string Describe(const DialogItemRecord& item) {
  char text[160];
  std::snprintf(text, sizeof(text), "type %d at %d,%d-%d,%d focus %d selected %d flags 0x%lx default %d",
                item.type, item.x1, item.y1, item.x2, item.y2, item.focus, item.selected,
                static_cast<unsigned long>(item.flags), item.defaultButton);
  return std::string(text) + " \"" + item.data + "\"";
}

class Settings : public ::testing::Test {
 protected:
  // No host is started here: the module reads the setting when it is loaded, so each test first
  // prepares the registry and then calls StartHost.
  void SetUp() override {
    document = folder / "memo.doc";
    MakeDocumentFile(document);
  }

  void TearDown() override { CheckHost(); }

  // A fresh host, which loads the module and so reads the setting from the sandbox.
  StandInHost& StartHost() {
    // The old host's records end with it, so they are checked before it is destroyed. TearDown
    // checks the last host.
    if (host) CheckHost();
    // Ended explicitly, because a plain assignment would construct the new host while the old one
    // still lives.
    host.reset();
    HostOptions options;
    options.rootKey = sandbox.Path();
    host = std::make_unique<StandInHost>(options);
    return *host;
  }

  // Uses only non-fatal checks, so one problem does not hide the others. A scripted answer left
  // over is a failure too: a test must not queue an answer for a dialog that never opens.
  void CheckHost() {
    if (!host) return;
    for (const std::string& violation : host->Violations()) ADD_FAILURE() << "host interface: " << violation;
    EXPECT_EQ(host->UnusedAnswers(), 0u) << "every scripted answer was asked for";
    EXPECT_TRUE(host->Boxes().empty()) << "no box: settings never report anything";
  }

  // Closes the panel at once, so it can be called repeatedly on one host.
  bool EnterOpens() {
    PluginPanel* panel = host->OpenFile(document);
    if (panel != nullptr) panel->Close();
    return panel != nullptr;
  }

  // What the dialog's check box shows when it opens; the dialog is then closed with Esc.
  bool DialogShowsEnabled() {
    // The answer has to be queued before Configure, which runs the dialog to its end before it
    // returns.
    host->AnswerDialog(DialogAnswer::Escape());
    EXPECT_EQ(host->Configure(), 0);
    // Guards the access to item 1, the check box, which needs at least two items.
    if (host->Dialogs().empty() || host->Dialogs().back().items.size() < 2) {
      ADD_FAILURE() << "no configuration dialog";
      return false;
    }
    return host->Dialogs().back().items[1].selected != 0;
  }

  // The result is ignored, since a key that is already missing is the wanted state. Call it before
  // StartHost; a module already loaded has read its setting.
  void ResetSandbox() { RegDeleteTreeA(HKEY_CURRENT_USER, sandbox.Path().c_str()); }

  RegistrySandbox sandbox;
  TemporaryDirectory folder;
  std::string document;
  std::unique_ptr<StandInHost> host;  // last: it ends before the folder and the sandbox
};

TEST_F(Settings, WithoutAKeyEnterOpensAndNothingIsCreated) {
  StartHost();
  host->GetPluginInfo();

  EXPECT_TRUE(EnterOpens());
  EXPECT_TRUE(DialogShowsEnabled());
  // Checked last, after the menus, an opening and the dialog have each had the chance to create
  // the key.
  EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, sandbox.Path()));
}

TEST_F(Settings, ConfirmingAClearedBoxStoresZeroAndLeavesOnlyEnterToTheHost) {
  StartHost();
  // Items count from 0: 1 is the check box and 3 the OK button, as the last test lists them.
  host->AnswerDialog(DialogAnswer::Press(3).Check(1, false));

  EXPECT_EQ(host->Configure(), 1);

  // Compares the type as well, so a zero stored as anything but a REG_DWORD fails.
  EXPECT_EQ(ReadValue(sandbox.ModuleKeyPath()), Dword(0));
  EXPECT_FALSE(EnterOpens()) << "the running module";
  EXPECT_EQ(host->LastOpenResult(), INVALID_HANDLE_VALUE);
  PluginPanel* byCommandLine = host->OpenCommandLine("\"" + document + "\"");
  EXPECT_NE(byCommandLine, nullptr) << "command line";
  if (byCommandLine != nullptr) byCommandLine->Close();
  host->SetFilePanel(FilePanel::OfDirectory(folder.Path()).SetCurrent("memo.doc"));
  EXPECT_NE(host->OpenFromPluginsMenu(), nullptr) << "plugins menu";

  // A new host loads the module again, so the answer now comes from the registry and not from the
  // memory of the running module.
  StartHost();
  EXPECT_FALSE(EnterOpens()) << "after a restart";
  EXPECT_FALSE(DialogShowsEnabled()) << "after a restart";
}

TEST_F(Settings, ConfirmingASetBoxStoresOneAndEnterOpensAgain) {
  WriteValue(sandbox.ModuleKeyPath(), Dword(0));
  StartHost();
  // Shows that the stored 0 took effect; otherwise the opening at the end would not prove a
  // change.
  ASSERT_FALSE(EnterOpens());
  host->AnswerDialog(DialogAnswer::Press(3).Check(1, true));

  EXPECT_EQ(host->Configure(), 1);

  EXPECT_EQ(ReadValue(sandbox.ModuleKeyPath()), Dword(1));
  EXPECT_TRUE(EnterOpens());
}

// Each case leaves the box opposite to the stored state, so a module that took it over despite the
// cancel would change both the registry and what Enter does.
TEST_F(Settings, CancelAndEscapeWriteNothingEvenWithTheBoxChanged) {
  struct Case {
    const char* name;
    StoredValue stored;
    int closingItem;  // 4 is the cancelling button, -1 is Esc
    bool leftChecked;
    bool enterOpens;
  } cases[] = {
      {"cancel button after clearing, no value", StoredValue(), 4, false, true},
      {"Esc after clearing, no value", StoredValue(), -1, false, true},
      {"cancel button after setting, stored 0", Dword(0), 4, true, false},
      {"Esc after setting, stored 0", Dword(0), -1, true, false},
  };
  for (const Case& c : cases) {
    ResetSandbox();
    if (c.stored.exists) WriteValue(sandbox.ModuleKeyPath(), c.stored);
    StartHost();
    DialogAnswer answer = c.closingItem < 0 ? DialogAnswer::Escape() : DialogAnswer::Press(c.closingItem);
    host->AnswerDialog(answer.Check(1, c.leftChecked));

    EXPECT_EQ(host->Configure(), 0) << c.name;

    EXPECT_EQ(ReadValue(sandbox.ModuleKeyPath()), c.stored) << c.name;
    if (!c.stored.exists) {
      // Without a stored value not even the root key may appear, which ReadValue alone could not
      // tell.
      EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, sandbox.Path())) << c.name;
    }
    EXPECT_EQ(EnterOpens(), c.enterOpens) << c.name;
  }
}

TEST_F(Settings, StoredValuesDecideWhetherEnterOpens) {
  struct Case {
    const char* name;
    StoredValue stored;
    bool enabled;
  } cases[] = {
      {"5 reads true", Dword(5), true},
      {"0 reads false", Dword(0), false},
      {"a value of 7 bytes reads as the default", {true, REG_BINARY, {0, 0, 0, 0, 0, 0, 0}}, true},
      {"a key without the value reads as the default", StoredValue(), true},
  };
  for (const Case& c : cases) {
    ResetSandbox();
    WriteValue(sandbox.ModuleKeyPath(), c.stored);
    StartHost();

    EXPECT_EQ(EnterOpens(), c.enabled) << c.name;
    EXPECT_EQ(DialogShowsEnabled(), c.enabled) << c.name;
    // Comes after the opening and the dialog, so that a rewrite by either would be seen.
    EXPECT_EQ(ReadValue(sandbox.ModuleKeyPath()), c.stored) << c.name << ": reading rewrites nothing";
  }
}

TEST_F(Settings, PluginInfoListsTheModuleInBothMenusWithItsPrefix) {
  StartHost();

  PluginMenus menus = host->GetPluginInfo();

  EXPECT_EQ(menus.structSize, static_cast<int>(sizeof(PluginInfo)));
  EXPECT_EQ(menus.flags, 0u);
  EXPECT_EQ(menus.raw.DiskMenuStrings, nullptr);
  EXPECT_EQ(menus.raw.DiskMenuNumbers, nullptr);
  EXPECT_EQ(menus.raw.DiskMenuStringsNumber, 0);
  EXPECT_EQ(menus.pluginMenuStrings, std::vector<std::string>{host->Text(MPluginName)});
  EXPECT_EQ(menus.pluginConfigStrings, std::vector<std::string>{host->Text(MPluginName)});
  EXPECT_EQ(menus.commandPrefix.value_or("(none)"), "Kelmora");

  // The host reads the menu arrays again whenever it draws a menu, long after the call.
  EXPECT_TRUE(EnterOpens());
  EXPECT_TRUE(DialogShowsEnabled());
  // Fatal, because the lines below index the arrays, which must hold an entry.
  ASSERT_EQ(menus.raw.PluginMenuStringsNumber, 1);
  ASSERT_EQ(menus.raw.PluginConfigStringsNumber, 1);
  EXPECT_STREQ(menus.raw.PluginMenuStrings[0], host->Text(MPluginName).c_str());
  EXPECT_STREQ(menus.raw.PluginConfigStrings[0], host->Text(MPluginName).c_str());
}

TEST_F(Settings, DialogShowsFiveItemsWithItsHelpTopic) {
  for (bool enabled : {true, false}) {
    ResetSandbox();
    if (!enabled) WriteValue(sandbox.ModuleKeyPath(), Dword(0));
    StartHost();
    host->AnswerDialog(DialogAnswer::Escape());

    host->Configure();

    // Each round has its own host, so exactly one dialog is recorded.
    ASSERT_EQ(host->Dialogs().size(), 1u);
    const DialogCall& dialog = host->Dialogs()[0];
    EXPECT_EQ(std::vector<int>({dialog.x1, dialog.y1, dialog.x2, dialog.y2}),
              std::vector<int>({-1, -1, 76, 7}))
        << "centred, 76 by 7";
    EXPECT_EQ(dialog.helpTopic.value_or("(none)"), "KelmoraConfig");
    DialogItemRecord expected[] = {
        {3, 3, 1, 72, 5, 0, 0, nullptr, 0, 0, host->Text(MConfigTitle)},
        {8, 5, 2, 0, 0, 1, enabled ? 1 : 0, nullptr, 0, 0, host->Text(MConfigEnabled)},
        {0, 5, 3, 0, 0, 0, 0, nullptr, 0x10200, 0, ""},
        {7, 0, 4, 0, 0, 0, 0, nullptr, 0x4000, 1, host->Text(MOk)},
        {7, 0, 4, 0, 0, 0, 0, nullptr, 0x4000, 0, host->Text(MCancel)},
    };
    // Fatal, because the loop runs over the dialog's items and would read past the five expected
    // records if there were more.
    ASSERT_EQ(dialog.items.size(), 5u);
    for (size_t i = 0; i < dialog.items.size(); ++i)
      EXPECT_EQ(Describe(dialog.items[i]), Describe(expected[i])) << "item " << i << ", enabled " << enabled;
  }
}

}  // namespace
