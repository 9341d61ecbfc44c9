// The panel's description for the host: flags, file, current path, title and info line.
#include <cstring>

#include "panel/storage_panel.h"

namespace {

const char kFormat[] = "Kelmora";
const char kTitlePrefix[] = "Kelmora:";
const DWORD kPanelFlags = OPIF_USEFILTER | OPIF_USESORTGROUPS | OPIF_USEHIGHLIGHTING |
                          OPIF_ADDDOTS | OPIF_COMPAREFATTIME;

}  // namespace

void CStoragePanel::GetOpenPluginInfo(OpenPluginInfo* info) {
  info->StructSize = sizeof(OpenPluginInfo);
  info->Flags = kPanelFlags;
  // A deep storage path can outgrow the host's text buffers: the texts are cut, never overrun.
  CopyTextToField(hostFileText, sizeof(hostFileText), filePath);
  info->HostFile = hostFileText;
  CopyTextToField(curDirText, sizeof(curDirText), currentPath);
  info->CurDir = curDirText;
  info->Format = kFormat;

  // filePath was resolved when the panel was opened, so this gives back the file's own name.
  CStringBase<char> fullPath;
  int fileNameIndex = 0;
  GetFullPath(filePath, fullPath, fileNameIndex);
  panelTitle = CStringBase<char>(kTitlePrefix) + fullPath.Mid(fileNameIndex);
  if (!currentPath.IsEmpty()) {
    panelTitle += '\\';
    panelTitle += currentPath;
  }
  CopyTextToField(panelTitleText, sizeof(panelTitleText), panelTitle);
  info->PanelTitle = panelTitleText;

  std::memset(&infoLine, 0, sizeof(infoLine));
  std::strcpy(infoLine.Text, "Kelmora Type File");
  std::strcpy(infoLine.Data, "Normal DOC XLS");
  infoLine.Separator = 0;
  info->InfoLines = &infoLine;
  info->InfoLinesNumber = 1;

  info->DescrFiles = nullptr;
  info->DescrFilesNumber = 0;
  info->PanelModesArray = nullptr;
  info->PanelModesNumber = 0;
  info->StartPanelMode = 0;
  info->StartSortMode = 0;
  info->KeyBar = nullptr;
  info->ShortcutData = nullptr;
}
