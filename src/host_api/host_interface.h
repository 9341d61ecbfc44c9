// Our declarations of the host's ANSI plugin interface, generation 1.x.
// The 32-bit host packs every record to 2 bytes; the 64-bit build uses natural alignment.
#pragma once

#include <windows.h>
#include <cstddef>
#include <cstdint>

#ifndef _WIN64
#pragma pack(push, 2)
#endif

// The host's own find-data record: 318 bytes packed, unlike the system's 320-byte one.
struct FarFindData {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  // The two halves form one 64-bit size: high 1 and low 5 mean 4294967301 bytes.
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  char cFileName[MAX_PATH];
  char cAlternateFileName[14];
};

struct PluginPanelItem {
  // Embedded by value, so its packed 318 bytes put the next field at offset 318 in the 32-bit
  // build, which is not a multiple of four.
  FarFindData FindData;
  DWORD PackSizeHigh;
  DWORD PackSize;
  DWORD Flags;
  DWORD NumberOfLinks;
  char* Description;
  char* Owner;
  char** CustomColumnData;
  int CustomColumnNumber;
  // Pointer-sized. In the 64-bit build the fields before it end at 364, and four bytes of padding
  // move it to 368.
  DWORD_PTR UserData;
  DWORD Reserved[3];
};

struct FarDialogItem {
  int Type;
  int X1, Y1, X2, Y2;
  int Focus;
  // Both members share one slot, so an item carries either a history name or a check state.
  // BuildDialogItems writes History when the description has one, else Selected.
  union {
    int Selected;
    const char* History;
  };
  DWORD Flags;
  int DefaultButton;
  // Stored inside the record and terminated, which leaves 511 bytes for the text.
  char Data[512];
};

struct PanelRedrawInfo {
  int CurrentItem;
  int TopPanelItem;
};

struct PanelInfo {
  int PanelType;
  int Plugin;
  RECT PanelRect;
  PluginPanelItem* PanelItems;
  int ItemsNumber;
  PluginPanelItem* SelectedItems;
  int SelectedItemsNumber;
  // An index into PanelItems, as GetCurrentItem uses it; it has no element to point at when
  // ItemsNumber is zero.
  int CurrentItem;
  int TopPanelItem;
  int Visible;
  int Focus;
  int ViewMode;
  char ColumnTypes[80];
  char ColumnWidths[80];
  char CurDir[MAX_PATH];
  int ShortNames;
  int SortMode;
  DWORD Flags;
  DWORD Reserved;
};

struct InfoPanelLine {
  char Text[80];
  char Data[80];
  int Separator;
};

struct PluginInfo {
  int StructSize;
  DWORD Flags;
  const char* const* DiskMenuStrings;
  int* DiskMenuNumbers;
  int DiskMenuStringsNumber;
  const char* const* PluginMenuStrings;
  int PluginMenuStringsNumber;
  const char* const* PluginConfigStrings;
  int PluginConfigStringsNumber;
  const char* CommandPrefix;
};

struct OpenPluginInfo {
  int StructSize;
  DWORD Flags;
  const char* HostFile;
  const char* CurDir;
  const char* Format;
  const char* PanelTitle;
  const InfoPanelLine* InfoLines;
  int InfoLinesNumber;
  const char* const* DescrFiles;
  int DescrFilesNumber;
  const void* PanelModesArray;
  int PanelModesNumber;
  int StartPanelMode;
  int StartSortMode;
  int StartSortOrder;
  const void* KeyBar;
  const char* ShortcutData;
};

// WINAPI matters in these types: on 32-bit Windows the called function clears the stack, so
// another calling convention would unbalance it.
typedef const char*(WINAPI* FarGetMsgFunction)(INT_PTR moduleNumber, int messageId);
// itemsNumber counts all lines, including the buttons at the end. ShowError passes 3 and 1: title,
// text and one button.
typedef int(WINAPI* FarMessageFunction)(INT_PTR moduleNumber, DWORD flags, const char* helpTopic,
                                        const char* const* items, int itemsNumber, int buttonsNumber);
typedef int(WINAPI* FarDialogFunction)(INT_PTR moduleNumber, int x1, int y1, int x2, int y2,
                                       const char* helpTopic, FarDialogItem* items, int itemsNumber);
typedef int(WINAPI* FarControlFunction)(HANDLE plugin, int command, void* param);
typedef HANDLE(WINAPI* FarSaveScreenFunction)(int x1, int y1, int x2, int y2);
typedef void(WINAPI* FarRestoreScreenFunction)(HANDLE screen);
// Services the module never calls: declared only for their place in the record.
typedef void*(WINAPI* FarUnusedFunction)();

// Initialize copies this record whole, so the host's record must be at least as long as this
// declaration. The position of each pointer selects the service: removing or moving a line would
// make later calls reach the wrong function.
struct PluginStartupInfo {
  int StructSize;
  char ModuleName[MAX_PATH];
  INT_PTR ModuleNumber;
  // May be null; Initialize then takes an empty text.
  const char* RootKey;
  // Holds the slot before Dialog, which therefore lies at offset 276 in the 32-bit build and 288
  // in the 64-bit one.
  FarUnusedFunction Menu;
  FarDialogFunction Dialog;
  FarMessageFunction Message;
  FarGetMsgFunction GetMsg;
  FarControlFunction Control;
  FarSaveScreenFunction SaveScreen;
  FarRestoreScreenFunction RestoreScreen;
  FarUnusedFunction GetDirList;
  FarUnusedFunction GetPluginDirList;
  FarUnusedFunction FreeDirList;
  FarUnusedFunction Viewer;
  FarUnusedFunction Editor;
  FarUnusedFunction CmpName;
  FarUnusedFunction CharTable;
  FarUnusedFunction Text;
  FarUnusedFunction EditorControl;
};

#ifndef _WIN64
#pragma pack(pop)
#endif

#ifdef _WIN64
// These checks stop the build when a changed field or packing would shift what the host reads and
// writes. Here the fields add up to 318 bytes, and four-byte alignment rounds that to 320.
static_assert(sizeof(FarFindData) == 320, "find data");
static_assert(sizeof(PluginPanelItem) == 392, "PluginPanelItem");
static_assert(offsetof(PluginPanelItem, UserData) == 368, "PluginPanelItem.UserData");
// 4 + 260 bytes, two 8-byte values and sixteen function pointers: 264 + 16 + 128 = 408.
static_assert(sizeof(PluginStartupInfo) == 408, "PluginStartupInfo");
static_assert(sizeof(FarDialogItem) == 552, "FarDialogItem");
static_assert(sizeof(PluginInfo) == 72, "PluginInfo");
static_assert(sizeof(OpenPluginInfo) == 112, "OpenPluginInfo");
static_assert(sizeof(PanelInfo) == 512, "PanelInfo");
#else
// 4 + 24 + 8 + 8 + 260 + 14 = 318; without the 2-byte packing the compiler would add two bytes.
static_assert(sizeof(FarFindData) == 318, "find data");
// 318 + 16 for four DWORDs, 12 for three pointers, 4 + 4 and 12 for the reserved fields make 366.
static_assert(sizeof(PluginPanelItem) == 366, "PluginPanelItem");
static_assert(sizeof(PluginStartupInfo) == 336, "PluginStartupInfo");
static_assert(sizeof(FarDialogItem) == 548, "FarDialogItem");
static_assert(sizeof(PluginInfo) == 40, "PluginInfo");
static_assert(sizeof(OpenPluginInfo) == 68, "OpenPluginInfo");
static_assert(sizeof(PanelInfo) == 496, "PanelInfo");
#endif
// Holds in both builds, because neither record contains a pointer or needs padding.
static_assert(sizeof(InfoPanelLine) == 164, "InfoPanelLine");
static_assert(sizeof(PanelRedrawInfo) == 8, "PanelRedrawInfo");

// OpenPlugin's OpenFrom.
enum {
  OPEN_DISKMENU = 0,
  OPEN_PLUGINSMENU = 1,
  OPEN_FINDLIST = 2,
  OPEN_SHORTCUT = 3,
  OPEN_COMMANDLINE = 4,
  OPEN_EDITOR = 5,
  OPEN_VIEWER = 6,
};

// Control commands.
enum {
  FCTL_GETPANELINFO = 1,
  FCTL_UPDATEPANEL = 3,
  FCTL_REDRAWPANEL = 5,
};

// Operation modes.
enum {
  // Single bits that can be combined, so test them with a mask and not for equality.
  OPM_SILENT = 1,
  OPM_FIND = 2,
  OPM_VIEW = 4,
  OPM_EDIT = 8,
  OPM_TOPLEVEL = 16,
};

// ProcessKey control state.
enum {
  // Bits again: Control with Shift arrives as 5.
  PKF_CONTROL = 1,
  PKF_ALT = 2,
  PKF_SHIFT = 4,
};

// Dialog item types and flags.
enum {
  DI_TEXT = 0,
  DI_DOUBLEBOX = 3,
  DI_EDIT = 4,
  DI_BUTTON = 7,
  DI_CHECKBOX = 8,
};
// Unsigned like the Flags fields they go into; combined with |, for example 0x200 and 0x10000 give
// 0x10200.
enum : DWORD {
  DIF_BOXCOLOR = 0x200,
  DIF_CENTERGROUP = 0x4000,
  DIF_SEPARATOR = 0x10000,
};

enum : DWORD { FMSG_WARNING = 1 };

// OpenPluginInfo flags.
enum : DWORD {
  OPIF_USEFILTER = 1,
  OPIF_USESORTGROUPS = 2,
  OPIF_USEHIGHLIGHTING = 4,
  OPIF_ADDDOTS = 8,
  OPIF_COMPAREFATTIME = 1024,
};
