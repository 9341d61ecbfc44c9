// The fourteen entry points the host calls. Each runs its body inside the one error boundary.
#include "plugin/entry_points.h"

#include "host_api/host_services.h"
#include "panel/storage_panel.h"
#include "plugin/error_boundary.h"
#include "plugin/settings.h"

namespace {

// A handle that is not one of ours would be a crash inside the host; it becomes an error box.
CStoragePanel& PanelOf(HANDLE plugin) {
  // The thrown text reaches RunInBoundary, which shows it and returns the failure value. Only null
  // and INVALID_HANDLE_VALUE are recognised here; another value is taken as a panel's address.
  if (plugin == nullptr || plugin == INVALID_HANDLE_VALUE) throw "Invalid plugin handle";
  return *static_cast<CStoragePanel*>(plugin);
}

}  // namespace

void WINAPI SetStartupInfo(const PluginStartupInfo* info) {
  RunInBoundary("SetStartupInfo", [&] {
    // This has to come before LoadSettings, which reads the registry through hostServices and the
    // key path it holds.
    hostServices.Initialize(info, CStringBase<char>("Kelmora"));
    LoadSettings();
  });
}

void WINAPI GetPluginInfo(PluginInfo* info) {
  RunInBoundary("GetPluginInfo", [&] { FillPluginInfo(info); });
}

int WINAPI Configure(int itemNumber) {
  // The item number is not needed, since FillPluginInfo publishes a single configuration entry. A
  // failure gives 0, the same answer as a cancelled dialog.
  return RunInBoundary("Configure", 0, [&] { return ShowConfigurationDialog(); });
}

HANDLE WINAPI OpenPlugin(int openFrom, INT_PTR item) {
  return RunInBoundary("OpenPlugin", INVALID_HANDLE_VALUE,
                       [&] { return OpenPanelFrom(openFrom, item); });
}

HANDLE WINAPI OpenFilePlugin(char* name, const unsigned char* data, int dataSize) {
  return RunInBoundary("OpenFilePlugin", INVALID_HANDLE_VALUE, [&] {
    // With the setting off the file is declined without being opened and without an error box,
    // because nothing is thrown.
    return openOnEnter ? OpenFilePanel(name) : INVALID_HANDLE_VALUE;
  });
}

void WINAPI ClosePlugin(HANDLE plugin) {
  RunInBoundary("ClosePlugin", [&] {
    // Null is ignored, but INVALID_HANDLE_VALUE goes through PanelOf and ends in an error box. The
    // delete runs the panel's destructor inside the boundary, and the handle is dead afterwards.
    if (plugin != nullptr) delete &PanelOf(plugin);
  });
}

int WINAPI GetFindData(HANDLE plugin, PluginPanelItem** items, int* itemsNumber, int opMode) {
  // PanelOf is called inside the body so that its throw for a bad handle is caught too; called
  // before RunInBoundary, it would let the exception out into the host. The entry points below
  // keep the same rule.
  return RunInBoundary("GetFindData", 0,
                       [&] { return PanelOf(plugin).GetFindData(items, itemsNumber, opMode); });
}

void WINAPI FreeFindData(HANDLE plugin, PluginPanelItem* items, int itemsNumber) {
  RunInBoundary("FreeFindData", [&] { PanelOf(plugin).FreeFindData(items, itemsNumber); });
}

int WINAPI SetDirectory(HANDLE plugin, const char* directory, int opMode) {
  return RunInBoundary("SetDirectory", 0,
                       [&] { return PanelOf(plugin).SetDirectory(directory, opMode); });
}

void WINAPI GetOpenPluginInfo(HANDLE plugin, OpenPluginInfo* info) {
  // There is no result to carry a failure: the box is its only sign, and `info` stays as far as
  // the panel had filled it.
  RunInBoundary("GetOpenPluginInfo", [&] { PanelOf(plugin).GetOpenPluginInfo(info); });
}

int WINAPI GetFiles(HANDLE plugin, PluginPanelItem* items, int itemsNumber, int move,
                    char* destinationPath, int opMode) {
  // The type of the failure value fixes the result type of RunInBoundary, so this 0 makes it int,
  // as the panel's method returns.
  return RunInBoundary("GetFiles", 0, [&] {
    return PanelOf(plugin).GetFiles(items, itemsNumber, move, destinationPath, opMode);
  });
}

int WINAPI PutFiles(HANDLE plugin, PluginPanelItem* items, int itemsNumber, int move, int opMode) {
  return RunInBoundary("PutFiles", 0,
                       [&] { return PanelOf(plugin).PutFiles(items, itemsNumber, move, opMode); });
}

int WINAPI DeleteFiles(HANDLE plugin, PluginPanelItem* items, int itemsNumber, int opMode) {
  return RunInBoundary("DeleteFiles", 0,
                       [&] { return PanelOf(plugin).DeleteFiles(items, itemsNumber, opMode); });
}

int WINAPI ProcessKey(HANDLE plugin, int key, unsigned int controlState) {
  return RunInBoundary("ProcessKey", 0,
                       [&] { return PanelOf(plugin).ProcessKey(key, controlState); });
}
