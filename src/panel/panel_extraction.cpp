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
const char kCannotCreateFile[] = "Can not create the file ";
const char kCannotCreateFolder[] = "Can not create the folder ";

// The second of two elements whose disk names meet is refused before it replaces the first.
void NoteDiskName(CNamesWritten& names, const CStringBase<char>& diskName, const CStringBase<char>& path) {
  if (!names.Add(FileSystemName(diskName))) throw CStringBase<char>(kSameDiskName) + path;
}

// Throws unless the files on disk took the step; `refusal` is what the system's refusal says.
void RequireDone(CDurableOutput::Outcome outcome, const CDurableOutput& files, const char* refusal) {
  if (outcome == CDurableOutput::Outcome::kWrittenByThisCopy)
    throw CStringBase<char>(kSameDiskName) + files.FailedPath();
  if (outcome != CDurableOutput::Outcome::kDone) throw CStringBase<char>(refusal) + files.FailedPath();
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
  for (int i = 0; i < itemsNumber; ++i) CopyElementToDirectory(path, ElementOfItem(items[i]), operation);
  // A move deletes nothing until every file it wrote is on the disk under its name.
  RequireDone(operation.files.Finish(), operation.files, kCannotCreateFile);
  if (move && DeleteFiles(items, itemsNumber, opMode) == 0) return 0;
  screen.Restore();
  return 1;
}

void CStoragePanel::CopyElementToDirectory(const CStringBase<char>& directory,
                                           const CElementInfo& element, CCopyOperation& operation) {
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
  // delete the storage. A file of the folder's name counts as no folder: nothing could be copied
  // below it.
  RequireDone(operation.files.MakeFolder(directory, diskName), operation.files, kCannotCreateFolder);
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
  // Reported here, so that an empty stream whose file cannot be made does not pass for copied.
  RequireDone(operation.files.BeginFile(directory, diskName), operation.files, kCannotCreateFile);
  CopyInChunks(
      size,
      [&](unsigned char* chunk, uint32_t count) {
        ULONG bytesRead = 0;
        if (stream->Read(chunk, count, &bytesRead) != S_OK) throw "Can not read from the stream";
        if (bytesRead != count) throw "Can not read specified number of bytes from the stream";
      },
      [&](const unsigned char* chunk, uint32_t count) {
        if (!operation.files.Write(chunk, count)) throw "Write to file error";
      });
  RequireDone(operation.files.EndFile(), operation.files, kCannotCreateFile);
}
