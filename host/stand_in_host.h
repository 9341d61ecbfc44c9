// The stand-in host: loads a plugin module by its exports, hands it the startup record of its
// services, and opens and drives its panels in the host's call order.
//
// Typical use:
//   StandInHost host;                          // Kelmora.dll next to the program
//   PluginPanel* panel = host.OpenFile(path);  // null when the module declines the file
//   panel->Enter("ObjectPool");
//   panel->GetFiles({"Data"}, target + "\\", false, OPM_SILENT);
//   EXPECT_TRUE(host.Violations().empty());
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "module_library.h"
#include "plugin_panel.h"
#include "stand_in_services.h"

class StandInHost : public StandInServices {
 public:
  // Switches the process's 8-bit file functions to the OEM code page, loads the module and
  // calls SetStartupInfo. Throws std::runtime_error when the module cannot be loaded or lacks
  // an entry point.
  explicit StandInHost(const HostOptions& options = HostOptions());
  // Closes the panels that are still open, newest first, and unloads the module.
  ~StandInHost() override;

  const ModuleExports& Exports() const { return library->Exports(); }

  PluginMenus GetPluginInfo();
  int Configure(int itemNumber = 0);

  // Each opening gives the new panel, already read once (GetOpenPluginInfo and GetFindData),
  // or null when the module declined. LastOpenResult keeps the handle the module returned.
  // Enter on a file: its name as given, with the file's first bytes unless told otherwise.
  PluginPanel* OpenFile(const std::string& path, bool withFirstBytes = true);
  // The command-line prefix: the text after it.
  PluginPanel* OpenCommandLine(const std::string& text);
  // The plugins menu: with the file panel's folder as the current directory for the call.
  PluginPanel* OpenFromPluginsMenu();
  PluginPanel* OpenPlugin(int openFrom, INT_PTR item);
  HANDLE LastOpenResult() const { return lastOpenResult; }

  // The newest open panel, which is the active one; null while none is open.
  PluginPanel* ActivePluginPanel() override;

 protected:
  PluginPanel* FindOpenPanel(HANDLE handle) override;

 private:
  PluginPanel* Adopt(HANDLE handle);

  std::unique_ptr<ModuleLibrary> library;
  std::vector<std::unique_ptr<PluginPanel>> panels;
  HANDLE lastOpenResult = INVALID_HANDLE_VALUE;
};
