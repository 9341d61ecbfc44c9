// The fourteen entry points the host calls. Each runs its body inside the one error boundary.
#include "boundary/entry_points.h"

#include "boundary/error_boundary.h"
#include "boundary/host_services.h"

// Hands the host's calls to RunInBoundary, each under its own name as text. Startup passes the
// host's record on to hostServices; the other bodies touch none of their arguments. Where a result
// is due, the value given beside the name equals the one the body returns, so keep the two in step
// when changing either.
void WINAPI SetStartupInfo(const PluginStartupInfo* info) {
  RunInBoundary("SetStartupInfo", [&] { hostServices.Initialize(info, CStringBase<char>("Kelmora")); });
}

// Writes nothing to info, so its fields stay as the caller set them.
void WINAPI GetPluginInfo(PluginInfo* info) {
  RunInBoundary("GetPluginInfo", [&] {});
}

int WINAPI Configure(int itemNumber) {
  return RunInBoundary("Configure", 0, [&] { return 0; });
}

// INVALID_HANDLE_VALUE is -1, not null, so a null test does not recognise this result.
HANDLE WINAPI OpenPlugin(int openFrom, INT_PTR item) {
  return RunInBoundary("OpenPlugin", INVALID_HANDLE_VALUE, [&] { return INVALID_HANDLE_VALUE; });
}

HANDLE WINAPI OpenFilePlugin(char* name, const unsigned char* data, int dataSize) {
  return RunInBoundary("OpenFilePlugin", INVALID_HANDLE_VALUE, [&] { return INVALID_HANDLE_VALUE; });
}

void WINAPI ClosePlugin(HANDLE plugin) {
  RunInBoundary("ClosePlugin", [&] {});
}

// Returns 0 with items and itemsNumber unwritten.
int WINAPI GetFindData(HANDLE plugin, PluginPanelItem** items, int* itemsNumber, int opMode) {
  return RunInBoundary("GetFindData", 0, [&] { return 0; });
}

// Releases nothing, which matches GetFindData allocating nothing; an array allocated there would
// need its release here.
void WINAPI FreeFindData(HANDLE plugin, PluginPanelItem* items, int itemsNumber) {
  RunInBoundary("FreeFindData", [&] {});
}

int WINAPI SetDirectory(HANDLE plugin, const char* directory, int opMode) {
  return RunInBoundary("SetDirectory", 0, [&] { return 0; });
}

void WINAPI GetOpenPluginInfo(HANDLE plugin, OpenPluginInfo* info) {
  RunInBoundary("GetOpenPluginInfo", [&] {});
}

int WINAPI GetFiles(HANDLE plugin, PluginPanelItem* items, int itemsNumber, int move,
                    char* destinationPath, int opMode) {
  return RunInBoundary("GetFiles", 0, [&] { return 0; });
}

int WINAPI PutFiles(HANDLE plugin, PluginPanelItem* items, int itemsNumber, int move, int opMode) {
  return RunInBoundary("PutFiles", 0, [&] { return 0; });
}

int WINAPI DeleteFiles(HANDLE plugin, PluginPanelItem* items, int itemsNumber, int opMode) {
  return RunInBoundary("DeleteFiles", 0, [&] { return 0; });
}

// Gives 0 for every key and controlState.
int WINAPI ProcessKey(HANDLE plugin, int key, unsigned int controlState) {
  return RunInBoundary("ProcessKey", 0, [&] { return 0; });
}
