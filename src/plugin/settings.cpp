/*
 * Keeps the openOnEnter flag for the running module, reads it from the registry and lets the user
 * change it in a dialog, and fills the record that puts the module into the host's menus.
 * LoadSettings replaces the flag's initial value and needs hostServices initialised first.
 */
#include "plugin/settings.h"

#include "host_api/host_services.h"
#include "host_api/message_ids.h"

bool openOnEnter = true;

namespace {

// An array of static lifetime, because FillPluginInfo hands its address to the host instead of a
// copy.
const char kCommandPrefix[] = "Kelmora";
const char kConfigHelpTopic[] = "KelmoraConfig";
const char kEnabledValueName[] = "Enabled";
const bool kEnabledByDefault = true;

// The host keeps these pointers after GetPluginInfo returns.
const char* pluginMenuStrings[1];
const char* pluginConfigStrings[1];

// Must keep the order of the rows in ShowConfigurationDialog, as the values index `items` and
// identify the closing button.
enum ConfigItem { kFrame, kEnabledCheckBox, kSeparator, kOkButton, kCancelButton, kConfigItemCount };

}  // namespace

void LoadSettings() {
  // A key that cannot be opened or a value that cannot be read gives the default, true.
  openOnEnter =
      hostServices.ReadBoolSetting(HKEY_CURRENT_USER, kEnabledValueName, kEnabledByDefault);
}

void FillPluginInfo(PluginInfo* info) {
  // The fixed fields come first, so that a failure below leaves a record the host can read.
  info->StructSize = sizeof(PluginInfo);
  info->Flags = 0;
  info->DiskMenuStrings = nullptr;
  info->DiskMenuNumbers = nullptr;
  info->DiskMenuStringsNumber = 0;

  pluginMenuStrings[0] = hostServices.GetMsg(MPluginName);
  info->PluginMenuStrings = pluginMenuStrings;
  info->PluginMenuStringsNumber = 1;

  pluginConfigStrings[0] = hostServices.GetMsg(MPluginName);
  info->PluginConfigStrings = pluginConfigStrings;
  info->PluginConfigStringsNumber = 1;

  info->CommandPrefix = kCommandPrefix;
}

int ShowConfigurationDialog() {
  const DialogItemDesc descriptions[kConfigItemCount] = {
      {DI_DOUBLEBOX, 3, 1, 72, 5, false, false, 0, false, MConfigTitle, nullptr, nullptr},
      {DI_CHECKBOX, 5, 2, 0, 0, true, openOnEnter, 0, false, MConfigEnabled, nullptr, nullptr},
      {DI_TEXT, 5, 3, 0, 0, false, false, DIF_BOXCOLOR | DIF_SEPARATOR, false, -1, "", nullptr},
      {DI_BUTTON, 0, 4, 0, 0, false, false, DIF_CENTERGROUP, true, MOk, nullptr, nullptr},
      {DI_BUTTON, 0, 4, 0, 0, false, false, DIF_CENTERGROUP, false, MCancel, nullptr, nullptr},
  };
  FarDialogItem items[kConfigItemCount];
  BuildDialogItems(descriptions, items, kConfigItemCount);
  // Leaving by another way than OK returns before the flag or the registry is touched.
  if (ShowDialog(76, 7, kConfigHelpTopic, items, kConfigItemCount) != kOkButton) return 0;
  // The flag changes before it is saved, so the next OpenFilePlugin call follows the new choice
  // even when the registry write fails.
  openOnEnter = items[kEnabledCheckBox].Selected != 0;
  hostServices.SaveBoolSetting(HKEY_CURRENT_USER, kEnabledValueName, openOnEnter);
  return 1;
}
