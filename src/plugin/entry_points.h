// The entry points the host finds by name; exported through the module-definition files.
#pragma once

#include "host_api/host_interface.h"

extern "C" {
// C linkage leaves the parameter types out of the exported names, so the linker cannot notice a
// signature that disagrees with the host's; the arguments would be misread at run time.
void WINAPI SetStartupInfo(const PluginStartupInfo* info);
void WINAPI GetPluginInfo(PluginInfo* info);
int WINAPI Configure(int itemNumber);
// The handle returned here or by OpenFilePlugin is what the host passes as `plugin` below.
// INVALID_HANDLE_VALUE, not null, means that no panel was opened.
HANDLE WINAPI OpenPlugin(int openFrom, INT_PTR item);
HANDLE WINAPI OpenFilePlugin(char* name, const unsigned char* data, int dataSize);
// Ends the panel's life: no other call may use the handle afterwards.
void WINAPI ClosePlugin(HANDLE plugin);
int WINAPI GetFindData(HANDLE plugin, PluginPanelItem** items, int* itemsNumber, int opMode);
void WINAPI FreeFindData(HANDLE plugin, PluginPanelItem* items, int itemsNumber);
int WINAPI SetDirectory(HANDLE plugin, const char* directory, int opMode);
void WINAPI GetOpenPluginInfo(HANDLE plugin, OpenPluginInfo* info);
int WINAPI GetFiles(HANDLE plugin, PluginPanelItem* items, int itemsNumber, int move,
                    char* destinationPath, int opMode);
int WINAPI PutFiles(HANDLE plugin, PluginPanelItem* items, int itemsNumber, int move, int opMode);
int WINAPI DeleteFiles(HANDLE plugin, PluginPanelItem* items, int itemsNumber, int opMode);
int WINAPI ProcessKey(HANDLE plugin, int key, unsigned int controlState);
}
