// Extraction: streams become files and storages become folders below a destination directory.
#include "common/error_codes.h"
#include "common/text_conversion.h"
#include "host_api/host_services.h"
#include "host_api/message_ids.h"
#include "names/element_names.h"
#include "panel/copy_operation.h"
#include "panel/storage_panel.h"
#include "panel/text_dialog.h"

namespace {

const char kNeedDirectory[] = "You must specify directory path";
const char kSameDiskName[] = "Another element of this copy has the same name on disk: ";

// The name as the file system reads it, for comparing names as it compares them.
CStringBase<wchar_t> FileSystemName(const CStringBase<char>& name) {
  return MultiByteToWide(name, AreFileApisANSI() ? CP_ACP : CP_OEMCP);
}

// The second of two elements whose disk names meet is refused before it replaces the first.
void NoteDiskName(CNamesWritten& names, const CStringBase<char>& diskName, const CStringBase<char>& path) {
  if (!names.Add(FileSystemName(diskName))) throw CStringBase<char>(kSameDiskName) + path;
}

// A file or folder that this copy wrote already under another name (a long name and its short
// alias) is refused before it is written again.
void RefuseDiskFileWritten(const CNamesWritten& names, const CStringBase<char>& path) {
  CFileIdentity identity;
  if (GetFileIdentity(path, identity) && names.WroteDiskFile(identity))
    throw CStringBase<char>(kSameDiskName) + path;
}

void NoteDiskFile(CNamesWritten& names, const CStringBase<char>& path) {
  CFileIdentity identity;
  if (GetFileIdentity(path, identity)) names.AddDiskFile(identity);
}

// The destination dialog, asked again until the path ends with a backslash; false when the user
// closed it without accepting.
bool AskDestination(CStringBase<char>& path) {
  const TextDialogTexts texts = {MExtractTitle, MExtractPathLabel, MExtractButton, MExtractCancel,
                                 "ExtractKelmora"};
  for (;;) {
    if (!AskText(texts, path)) return false;
    if (EndsWithBackslash(path)) return true;
    ShowError(kNeedDirectory);
  }
}

}  // namespace

int CStoragePanel::GetFiles(PluginPanelItem* items, int itemsNumber, int move,
                            const char* destinationPath, int opMode) {
  CScreenGuard screen;
  ShowWaitMessage(screen, opMode, MWaitCopying);
  if (itemsNumber < 0 || (itemsNumber > 0 && items == nullptr)) itemsNumber = 0;
  CheckItemsFromListing(items, itemsNumber);
  if (move) RefuseChangeToUnsearchableDirectory();

  CStringBase<char> path(destinationPath != nullptr ? destinationPath : "");
  EnsureTrailingBackslash(path);
  if ((opMode & OPM_SILENT) == 0 && !AskDestination(path)) return -1;
  // A directory that cannot be made shows up below as a file that cannot be created.
  CreateDirectoryWithParents(path);

  CCopyOperation operation;
  {
    // A stop ends the copy before the move's deletion, which takes nothing then.
    CConsoleStop stop;
    for (int i = 0; i < itemsNumber; ++i) CopyElementToDirectory(path, ElementOfItem(items[i]), operation);
  }
  if (move && DeleteFiles(items, itemsNumber, opMode) == 0) return 0;
  screen.Restore();
  return 1;
}

void CStoragePanel::CopyElementToDirectory(const CStringBase<char>& directory,
                                           const CElementInfo& element, CCopyOperation& operation) {
  CConsoleStop::ThrowIfStopped();
  if (!element.IsStorage()) {
    CopyStreamToFile(directory, element, operation);
    return;
  }
  CStorageDepthGuard depthGuard(storages);
  storages.OpenChild(element.name);
  CStringBase<char> diskName = ElementNameToDiskName(element.name);
  CStringBase<char> subdirectory = directory + diskName;
  NoteDiskName(operation.namesWritten, diskName, subdirectory);
  CNamesWritten::CPlaceGuard place(operation.namesWritten, FileSystemName(diskName));
  subdirectory += '\\';
  // An empty storage writes no file that could fail below its folder: a folder that cannot be
  // made (a path past the system's longest) would pass for copied, and a move would then
  // delete the storage. A path with an empty part (a doubled backslash) fails to be created
  // even where every folder on it exists.
  // A file of the folder's name counts as no folder: nothing could be copied below it.
  CreateDirectoryWithParents(subdirectory);
  if (!DirectoryExists(subdirectory)) throw CStringBase<char>("Can not create the folder ") + subdirectory;
  RefuseDiskFileWritten(operation.namesWritten, subdirectory);
  NoteDiskFile(operation.namesWritten, subdirectory);
  COwningVector<CElementInfo> children;
  bool complete = ReadElements(children);
  for (int i = 0; i < children.Size(); ++i) CopyElementToDirectory(subdirectory, children[i], operation);
  // What could be read is on disk; a move must still not delete the storage.
  if (!complete)
    throw CStringBase<char>("Not every element of the storage could be read, its copy is incomplete: ") +
        subdirectory;
  // The service's listing can end early without a word (entries out of name order, a repeated
  // or an empty name): the file's own directory says what the storage holds.
  if (check && check->ElementsUnder(PathOfCurrentStorage()) > children.Size())
    throw CStringBase<char>("The storage holds more elements than its listing gives; the copy is incomplete "
                            "and the storage was kept: ") +
        subdirectory;
}

void CStoragePanel::CopyStreamToFile(const CStringBase<char>& directory,
                                     const CElementInfo& element, CCopyOperation& operation) {
  RefuseDamagedStream(element, StreamUse::kRead);
  CStreamRef stream;
  storages.OpenStream(element.name, stream);
  uint64_t size = GetStreamSize(stream);
  if ((size >> 32) != 0) throw kStreamTooLarge;
  EnsureCopyBufferHoldsAChunk();

  CStringBase<char> diskName = ElementNameToDiskName(element.name);
  CStringBase<char> target = directory + diskName;
  NoteDiskName(operation.namesWritten, diskName, target);
  RefuseDiskFileWritten(operation.namesWritten, target);
  CWholeOutputFile file;
  // Reported here, so that an empty stream whose file cannot be made does not pass for copied.
  if (!file.Create(directory, diskName)) throw CStringBase<char>("Can not create the file ") + target;
  CopyInChunks(
      size,
      [&](unsigned char* chunk, uint32_t count) {
        ULONG bytesRead = 0;
        if (stream->Read(chunk, count, &bytesRead) != S_OK) throw "Can not read from the stream";
        if (bytesRead != count) throw "Can not read specified number of bytes from the stream";
      },
      [&](const unsigned char* chunk, uint32_t count) {
        DWORD bytesWritten = 0;
        if (!file.Write(chunk, count, bytesWritten) || bytesWritten != count)
          throw "Write to file error";
      });
  if (!file.Commit()) throw CStringBase<char>("Can not create the file ") + target;
  NoteDiskFile(operation.namesWritten, target);
}
