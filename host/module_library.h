// A plugin module loaded as the host loads it: by its path and the plain names of its exports.
#pragma once

#include <string>

#include "host_api/host_interface.h"

struct ModuleExports {
  void(WINAPI* SetStartupInfo)(const PluginStartupInfo* info);
  void(WINAPI* GetPluginInfo)(PluginInfo* info);
  int(WINAPI* Configure)(int itemNumber);
  HANDLE(WINAPI* OpenPlugin)(int openFrom, INT_PTR item);
  HANDLE(WINAPI* OpenFilePlugin)(char* name, const unsigned char* data, int dataSize);
  void(WINAPI* ClosePlugin)(HANDLE plugin);
  int(WINAPI* GetFindData)(HANDLE plugin, PluginPanelItem** items, int* itemsNumber, int opMode);
  void(WINAPI* FreeFindData)(HANDLE plugin, PluginPanelItem* items, int itemsNumber);
  int(WINAPI* SetDirectory)(HANDLE plugin, const char* directory, int opMode);
  void(WINAPI* GetOpenPluginInfo)(HANDLE plugin, OpenPluginInfo* info);
  int(WINAPI* GetFiles)(HANDLE plugin, PluginPanelItem* items, int itemsNumber, int move,
                        char* destinationPath, int opMode);
  int(WINAPI* PutFiles)(HANDLE plugin, PluginPanelItem* items, int itemsNumber, int move,
                        int opMode);
  int(WINAPI* DeleteFiles)(HANDLE plugin, PluginPanelItem* items, int itemsNumber, int opMode);
  int(WINAPI* ProcessKey)(HANDLE plugin, int key, unsigned int controlState);
};

class ModuleLibrary {
 public:
  // Loads the module and finds all fourteen entry points; throws std::runtime_error naming the
  // path and the first missing export otherwise.
  explicit ModuleLibrary(const std::string& path);
  ~ModuleLibrary();
  ModuleLibrary(const ModuleLibrary&) = delete;
  ModuleLibrary& operator=(const ModuleLibrary&) = delete;

  const std::string& Path() const { return path; }
  const ModuleExports& Exports() const { return exports; }

 private:
  std::string path;
  HMODULE module = nullptr;
  ModuleExports exports = {};
};

// Kelmora.dll in the folder of the running program.
std::string DefaultModulePath();
