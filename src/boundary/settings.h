// The one persistent setting, the host's menus and the configuration dialog.
#pragma once

#include "boundary/host_interface.h"

void LoadSettings();
void FillPluginInfo(PluginInfo* info);
int ShowConfigurationDialog();
