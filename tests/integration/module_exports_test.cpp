// The module as the host's loader sees it: the host looks up every entry point by its plain name
// and quietly skips a module whose names carry the 32-bit __stdcall decoration.
#include <gtest/gtest.h>
#include <windows.h>

namespace {

TEST(ModuleExports, EveryEntryPointUnderItsPlainName) {
  HMODULE module = LoadLibraryA("Kelmora.dll");
  ASSERT_NE(module, nullptr) << "Kelmora.dll not loadable, error " << GetLastError();
  const char* const entryPoints[] = {
      "SetStartupInfo", "GetPluginInfo", "Configure",    "OpenPlugin",        "OpenFilePlugin",
      "ClosePlugin",    "GetFindData",   "FreeFindData", "SetDirectory",      "GetOpenPluginInfo",
      "GetFiles",       "PutFiles",      "DeleteFiles",  "ProcessKey",
  };
  for (const char* name : entryPoints) EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
  FreeLibrary(module);
}

}  // namespace
