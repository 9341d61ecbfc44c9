// The module's menu record when the host's texts fail: the setting, the menus and the
// configuration dialog themselves are tested through the real module (the integration tests).
#include "plugin/settings.h"

#include <gtest/gtest.h>

#include <cstring>

#include "services_test.h"

namespace {

const char* WINAPI RefusingMessageText(INT_PTR moduleNumber, int messageId) {
  throw "no texts";
}

using SettingsTest = ServicesTest;

TEST_F(SettingsTest, PluginInfoHasItsFixedFieldsWhenTheTextsFail) {
  PluginStartupInfo record = host.StartupInfo();
  record.GetMsg = RefusingMessageText;
  hostServices.Initialize(&record, CStringBase<char>("Kelmora"));
  PluginInfo pluginInfo;
  std::memset(&pluginInfo, 0xCC, sizeof(pluginInfo));

  EXPECT_ANY_THROW(FillPluginInfo(&pluginInfo));

  EXPECT_EQ(pluginInfo.StructSize, static_cast<int>(sizeof(PluginInfo)));
  EXPECT_EQ(pluginInfo.Flags, 0u);
  EXPECT_EQ(pluginInfo.DiskMenuStrings, nullptr);
  EXPECT_EQ(pluginInfo.DiskMenuNumbers, nullptr);
  EXPECT_EQ(pluginInfo.DiskMenuStringsNumber, 0);
}

}  // namespace
