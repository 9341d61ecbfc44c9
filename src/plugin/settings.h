// The one persistent setting, the host's menus and the configuration dialog.
#pragma once

#include "host_api/host_interface.h"

// Whether Enter on a file offers it to the module; replaced from the registry at start-up.
extern bool openOnEnter;

void LoadSettings();
void FillPluginInfo(PluginInfo* info);
int ShowConfigurationDialog();
