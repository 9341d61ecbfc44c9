// The records shared with the host, as this program lays them out when it runs: the 32-bit host
// reads them packed to 2 bytes, the 64-bit one with natural alignment, and a field in the wrong
// place is read silently as garbage by the other side.
#include <gtest/gtest.h>

#include <cstddef>

#include "host_api/host_interface.h"

namespace {

// Compares the sizes and field offsets the compiler really produced with fixed numbers, one column
// for each pointer width. Each table row pairs a sizeof or offsetof value with both expected
// numbers, and Expected picks the column for the build that is running. One run therefore checks a
// single column, so a change to a record needs the tests run in both a 32-bit and a 64-bit build.
// A mismatch does not stop the loop, so one run reports all the rows that differ.
struct Layout {
  const char* name;
  size_t actual;
  size_t bytes32;
  size_t bytes64;
};

// The width of a pointer in the running build decides: PluginInfo has to be 40 bytes where a
// pointer takes 4 and 72 where it takes 8.
size_t Expected(const Layout& layout) { return sizeof(void*) == 8 ? layout.bytes64 : layout.bytes32; }

TEST(HostRecords, Sizes) {
  // A size also catches padding at the end, which no offset shows: the find data ends at 318 bytes
  // when packed, and natural alignment rounds that up to 320.
  const Layout layouts[] = {
      {"find data", sizeof(FarFindData), 318, 320},
      {"PluginPanelItem", sizeof(PluginPanelItem), 366, 392},
      {"PluginStartupInfo", sizeof(PluginStartupInfo), 336, 408},
      {"FarDialogItem", sizeof(FarDialogItem), 548, 552},
      {"PluginInfo", sizeof(PluginInfo), 40, 72},
      {"OpenPluginInfo", sizeof(OpenPluginInfo), 68, 112},
      {"InfoPanelLine", sizeof(InfoPanelLine), 164, 164},
      {"PanelInfo", sizeof(PanelInfo), 496, 512},
      {"PanelRedrawInfo", sizeof(PanelRedrawInfo), 8, 8},
  };
  // The row's name goes into the failure text, because two unequal numbers alone would not tell
  // which record changed.
  for (const Layout& layout : layouts) EXPECT_EQ(layout.actual, Expected(layout)) << layout.name;
}

// Fields after the first pointer, union or odd-sized member: where packing and pointer width
// move things.
TEST(HostRecords, FieldOffsets) {
  // Offsets tell where a record starts to shift. PanelItems is at 24 in both builds, but being a
  // pointer it moves ItemsNumber to 28 or to 32.
  const Layout layouts[] = {
      {"find data cFileName", offsetof(FarFindData, cFileName), 44, 44},
      {"PluginPanelItem PackSizeHigh", offsetof(PluginPanelItem, PackSizeHigh), 318, 320},
      {"PluginPanelItem Description", offsetof(PluginPanelItem, Description), 334, 336},
      {"PluginPanelItem CustomColumnNumber", offsetof(PluginPanelItem, CustomColumnNumber), 346, 360},
      {"PluginPanelItem UserData", offsetof(PluginPanelItem, UserData), 350, 368},
      {"PluginPanelItem Reserved", offsetof(PluginPanelItem, Reserved), 354, 376},
      {"PluginStartupInfo ModuleNumber", offsetof(PluginStartupInfo, ModuleNumber), 264, 264},
      {"PluginStartupInfo RootKey", offsetof(PluginStartupInfo, RootKey), 268, 272},
      {"PluginStartupInfo Dialog", offsetof(PluginStartupInfo, Dialog), 276, 288},
      {"PluginStartupInfo GetMsg", offsetof(PluginStartupInfo, GetMsg), 284, 304},
      {"PluginStartupInfo Control", offsetof(PluginStartupInfo, Control), 288, 312},
      {"PluginStartupInfo RestoreScreen", offsetof(PluginStartupInfo, RestoreScreen), 296, 328},
      {"FarDialogItem History", offsetof(FarDialogItem, History), 24, 24},
      {"FarDialogItem Flags", offsetof(FarDialogItem, Flags), 28, 32},
      {"FarDialogItem Data", offsetof(FarDialogItem, Data), 36, 40},
      {"PluginInfo PluginMenuStrings", offsetof(PluginInfo, PluginMenuStrings), 20, 32},
      {"PluginInfo CommandPrefix", offsetof(PluginInfo, CommandPrefix), 36, 64},
      {"OpenPluginInfo InfoLinesNumber", offsetof(OpenPluginInfo, InfoLinesNumber), 28, 48},
      {"OpenPluginInfo StartPanelMode", offsetof(OpenPluginInfo, StartPanelMode), 48, 84},
      {"OpenPluginInfo ShortcutData", offsetof(OpenPluginInfo, ShortcutData), 64, 104},
      {"PanelInfo PanelItems", offsetof(PanelInfo, PanelItems), 24, 24},
      {"PanelInfo ItemsNumber", offsetof(PanelInfo, ItemsNumber), 28, 32},
      {"PanelInfo CurrentItem", offsetof(PanelInfo, CurrentItem), 40, 52},
      {"PanelInfo CurDir", offsetof(PanelInfo, CurDir), 220, 232},
      {"PanelInfo Flags", offsetof(PanelInfo, Flags), 488, 500},
  };
  for (const Layout& layout : layouts) EXPECT_EQ(layout.actual, Expected(layout)) << layout.name;
}

}  // namespace
