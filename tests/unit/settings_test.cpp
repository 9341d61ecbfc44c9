// The "Enabled" setting, the host's menu entries and the configuration dialog, with the host's
// message and dialog services played by small stand-ins and a registry key of the test's own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_api/host_services.h"
#include "plugin/settings.h"
#include "registry_sandbox.h"

namespace {

const char* WINAPI MessageText(INT_PTR moduleNumber, int messageId) {
  static std::string texts[32];
  texts[messageId] = "message " + std::to_string(messageId);
  return texts[messageId].c_str();
}

const char* WINAPI RefusingMessageText(INT_PTR moduleNumber, int messageId) {
  throw "no texts";
}

// What the dialog stand-in saw, and how it answers: the closing item, after setting the
// check box (item 1) as the user left it.
struct DialogScript {
  int result = -1;
  int checkBoxLeftAs = 0;
  int calls = 0;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  std::string helpTopic;
  std::vector<FarDialogItem> items;
} dialog;

int WINAPI ScriptedDialog(INT_PTR moduleNumber, int x1, int y1, int x2, int y2,
                          const char* helpTopic, FarDialogItem* items, int itemsNumber) {
  ++dialog.calls;
  dialog.x1 = x1;
  dialog.y1 = y1;
  dialog.x2 = x2;
  dialog.y2 = y2;
  dialog.helpTopic = helpTopic != nullptr ? helpTopic : "";
  dialog.items.assign(items, items + itemsNumber);
  if (itemsNumber > 1) items[1].Selected = dialog.checkBoxLeftAs;
  return dialog.result;
}

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PluginStartupInfo info = {};
    info.StructSize = sizeof(info);
    info.RootKey = sandbox.Path().c_str();
    info.GetMsg = MessageText;
    info.Dialog = ScriptedDialog;
    hostServices.Initialize(&info, CStringBase<char>("Kelmora"));
    dialog = DialogScript();
  }

  void StoreEnabled(DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, sandbox.ModuleKeyPath().c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, "Enabled", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                   sizeof(value));
    RegCloseKey(key);
  }

  // The stored "Enabled" value as text: "missing", or its number.
  std::string StoredEnabled() {
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueA(HKEY_CURRENT_USER, sandbox.ModuleKeyPath().c_str(), "Enabled",
                     RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
      return "missing";
    return std::to_string(value);
  }

  RegistrySandbox sandbox;
};

TEST_F(SettingsTest, LoadingTakesTheStoredValueOrTrue) {
  openOnEnter = false;
  LoadSettings();
  EXPECT_TRUE(openOnEnter) << "no module key";

  StoreEnabled(0);
  LoadSettings();
  EXPECT_FALSE(openOnEnter) << "stored 0";
}

TEST_F(SettingsTest, PluginInfoListsTheModuleInBothMenusWithItsPrefix) {
  PluginInfo info;
  std::memset(&info, 0xCC, sizeof(info));

  FillPluginInfo(&info);

  EXPECT_EQ(info.StructSize, static_cast<int>(sizeof(PluginInfo)));
  EXPECT_EQ(info.Flags, 0u);
  EXPECT_EQ(info.DiskMenuStrings, nullptr);
  EXPECT_EQ(info.DiskMenuNumbers, nullptr);
  EXPECT_EQ(info.DiskMenuStringsNumber, 0);
  ASSERT_EQ(info.PluginMenuStringsNumber, 1);
  EXPECT_STREQ(info.PluginMenuStrings[0], "message 21");
  ASSERT_EQ(info.PluginConfigStringsNumber, 1);
  EXPECT_STREQ(info.PluginConfigStrings[0], "message 21");
  EXPECT_STREQ(info.CommandPrefix, "Kelmora");
}

TEST_F(SettingsTest, PluginInfoHasItsFixedFieldsWhenTheTextsFail) {
  PluginStartupInfo info = {};
  info.RootKey = sandbox.Path().c_str();
  info.GetMsg = RefusingMessageText;
  hostServices.Initialize(&info, CStringBase<char>("Kelmora"));
  PluginInfo pluginInfo;
  std::memset(&pluginInfo, 0xCC, sizeof(pluginInfo));

  EXPECT_ANY_THROW(FillPluginInfo(&pluginInfo));

  EXPECT_EQ(pluginInfo.StructSize, static_cast<int>(sizeof(PluginInfo)));
  EXPECT_EQ(pluginInfo.Flags, 0u);
  EXPECT_EQ(pluginInfo.DiskMenuStrings, nullptr);
  EXPECT_EQ(pluginInfo.DiskMenuNumbers, nullptr);
  EXPECT_EQ(pluginInfo.DiskMenuStringsNumber, 0);
}

TEST_F(SettingsTest, DialogOpensCentredWithTheCurrentSetting) {
  for (bool current : {true, false}) {
    openOnEnter = current;

    ShowConfigurationDialog();

    ASSERT_EQ(dialog.items.size(), 5u);
    EXPECT_EQ(dialog.items[1].Type, DI_CHECKBOX);
    EXPECT_EQ(dialog.items[1].Selected, current ? 1 : 0);
    EXPECT_STREQ(dialog.items[1].Data, "message 23");
    EXPECT_STREQ(dialog.items[0].Data, "message 22");
    EXPECT_EQ(dialog.items[3].DefaultButton, 1);
    EXPECT_EQ(std::vector<int>({dialog.x1, dialog.y1, dialog.x2, dialog.y2}),
              std::vector<int>({-1, -1, 76, 7}));
    EXPECT_EQ(dialog.helpTopic, "KelmoraConfig");
  }
}

TEST_F(SettingsTest, OnlyTheConfirmingButtonChangesAndStoresTheSetting) {
  struct Case {
    const char* name;
    bool before;
    int dialogResult;
    int checkBoxLeftAs;
    int expectedResult;
    bool expectedSetting;
    const char* expectedStored;
  } cases[] = {
      {"confirm a cleared box", true, 3, 0, 1, false, "0"},
      {"confirm a set box", false, 3, 1, 1, true, "1"},
      {"cancel button after clearing", true, 4, 0, 0, true, "missing"},
      {"Esc after setting", false, -1, 1, 0, false, "missing"},
  };
  for (const Case& c : cases) {
    RegDeleteTreeA(HKEY_CURRENT_USER, sandbox.Path().c_str());
    openOnEnter = c.before;
    dialog.result = c.dialogResult;
    dialog.checkBoxLeftAs = c.checkBoxLeftAs;

    EXPECT_EQ(ShowConfigurationDialog(), c.expectedResult) << c.name;

    EXPECT_EQ(openOnEnter, c.expectedSetting) << c.name;
    EXPECT_EQ(StoredEnabled(), c.expectedStored) << c.name;
  }
}

}  // namespace
