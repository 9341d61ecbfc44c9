/*
 * Loads a plugin module and fills a table of function pointers from its exports, through which
 * callers then call it. The constructor either finds every entry point or frees the module and
 * throws, so a finished object has no null pointer in its table. The destructor unloads the
 * module, so no pointer from the table may be called once the object is gone.
 */
#include "module_library.h"

#include <stdexcept>

namespace {

// Function is deduced from the table's field, so the signature is the one declared there;
// GetProcAddress knows only the name.
template <typename Function>
void Find(HMODULE module, const std::string& path, const char* name, Function& function) {
  FARPROC address = GetProcAddress(module, name);
  if (address == nullptr)
    throw std::runtime_error("stand-in host: the module " + path + " does not export " + name +
                             " under its plain name");
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

}  // namespace

ModuleLibrary::ModuleLibrary(const std::string& modulePath) : path(modulePath) {
  module = LoadLibraryA(path.c_str());
  if (module == nullptr)
    throw std::runtime_error("stand-in host: cannot load the module " + path + " (error " +
                             std::to_string(GetLastError()) + ")");
  try {
    Find(module, path, "SetStartupInfo", exports.SetStartupInfo);
    Find(module, path, "GetPluginInfo", exports.GetPluginInfo);
    Find(module, path, "Configure", exports.Configure);
    Find(module, path, "OpenPlugin", exports.OpenPlugin);
    Find(module, path, "OpenFilePlugin", exports.OpenFilePlugin);
    Find(module, path, "ClosePlugin", exports.ClosePlugin);
    Find(module, path, "GetFindData", exports.GetFindData);
    Find(module, path, "FreeFindData", exports.FreeFindData);
    Find(module, path, "SetDirectory", exports.SetDirectory);
    Find(module, path, "GetOpenPluginInfo", exports.GetOpenPluginInfo);
    Find(module, path, "GetFiles", exports.GetFiles);
    Find(module, path, "PutFiles", exports.PutFiles);
    Find(module, path, "DeleteFiles", exports.DeleteFiles);
    Find(module, path, "ProcessKey", exports.ProcessKey);
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the module must be freed here.
    FreeLibrary(module);
    throw;
  }
}

ModuleLibrary::~ModuleLibrary() { FreeLibrary(module); }

std::string DefaultModulePath() {
  char program[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
  // GetModuleFileNameA cuts a path that is too long and returns the buffer's size, so that length
  // counts as a failure.
  if (length == 0 || length >= MAX_PATH)
    throw std::runtime_error("stand-in host: cannot find the running program's path");
  std::string path(program, length);
  return path.substr(0, path.find_last_of("\\/") + 1) + "Kelmora.dll";
}
