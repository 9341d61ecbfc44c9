// The module's one link to the host: a copy of the host's startup record, the module's
// registry key path, and thin wrappers over the six host services the module calls.
#pragma once

#include "common/strings.h"
#include "host_api/host_interface.h"

class CRegistryKey;

// The module's compact description of one dialog item.
struct DialogItemDesc {
  int Type;
  int X1, Y1, X2, Y2;
  bool Focus;
  bool Selected;
  DWORD Flags;
  bool DefaultButton;
  int MessageId;  // a negative id selects Text
  const char* Text;
  const char* History;
};

class CHostServices {
 public:
  void Initialize(const PluginStartupInfo* info, const CStringBase<char>& moduleName);

  const char* GetMsg(int messageId) const;
  int Message(DWORD flags, const char* helpTopic, const char* const* items, int itemsNumber,
              int buttonsNumber) const;
  int Dialog(int x1, int y1, int x2, int y2, const char* helpTopic, FarDialogItem* items,
             int itemsNumber) const;
  bool Control(HANDLE plugin, int command, void* param) const;
  HANDLE SaveScreen(int x1, int y1, int x2, int y2) const;
  void RestoreScreen(HANDLE screen) const;

  // The one bool setting in the module's own key below the given root key.
  LONG CreatePluginKey(HKEY rootKey, CRegistryKey& key) const;
  LONG OpenPluginKey(HKEY rootKey, CRegistryKey& key) const;
  void SaveBoolSetting(HKEY rootKey, const char* valueName, bool value) const;
  bool ReadBoolSetting(HKEY rootKey, const char* valueName, bool defaultValue) const;

  const PluginStartupInfo& StartupInfo() const { return startupInfo; }
  const CStringBase<char>& RootKeyPath() const { return rootKeyPath; }

 private:
  PluginStartupInfo startupInfo = {};
  CStringBase<char> rootKeyPath;
};

extern CHostServices hostServices;

int ShowDialog(int width, int height, const char* helpTopic, FarDialogItem* items, int itemsNumber);
bool GetActivePanelInfo(PanelInfo& info);
bool GetCurrentItem(PluginPanelItem& item);
int ShowError(const char* text);
int ShowErrorId(int messageId);
void BuildDialogItems(const DialogItemDesc* descriptions, FarDialogItem* items, int count);

// Saves the whole screen before a wait message and puts it back on every way out.
class CScreenGuard {
 public:
  CScreenGuard() : saved(false), handle(nullptr) {}
  CScreenGuard(const CScreenGuard&) = delete;
  CScreenGuard& operator=(const CScreenGuard&) = delete;
  ~CScreenGuard() { Restore(); }
  void Save();
  void Restore();

 private:
  bool saved;
  HANDLE handle;
};

// The wait message of an operation the user started, over a saved screen that the guard puts
// back on every way out; a silent or find-time call shows nothing and saves nothing.
void ShowWaitMessage(CScreenGuard& screen, int opMode, int lineId);
