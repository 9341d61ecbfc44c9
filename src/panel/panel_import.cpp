// Import: files become streams and folders become storages of the current storage.
#include <vector>

#include "common/text_conversion.h"
#include "names/element_names.h"
#include "panel/copy_operation.h"
#include "panel/storage_panel.h"
#include "storage/element_name_order.h"

namespace {

const char kEmptyElementName[] = "The name gives no element name: ";
const char kSameElementName[] = "Another source of this copy gives the same element name as ";
const char kFileOverStorage[] = "A file can not replace the storage ";
const char kFolderOverStream[] = "A folder can not replace the stream ";
const char kNameTooLong[] = "An element name holds at most 31 UTF-16 units, and this name gives ";
const char kNameNotPassed[] =
    "The host gives this name with ? for characters its code page cannot hold, and more than one file here "
    "has a name it may stand for: ";
const size_t kLongestElementName = 31;

// The source as the host describes it, under the name the file system keeps for it: the host's
// 8-bit text may be a look-alike of the name or its short alias.
CFileInfo SourceOfItem(const PluginPanelItem& item) {
  const FarFindData& data = item.FindData;
  CFileInfo source;
  source.attributes = data.dwFileAttributes;
  source.creationTime = data.ftCreationTime;
  source.lastAccessTime = data.ftLastAccessTime;
  source.lastWriteTime = data.ftLastWriteTime;
  source.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  source.name = TextOfField(data.cFileName, sizeof(data.cFileName));
  CFileInfo entry;
  bool ambiguous = false;
  if (FindEntryOfHostName(source.name, TextOfField(data.cAlternateFileName, sizeof(data.cAlternateFileName)), entry,
                          ambiguous))
    source.SetWideName(entry.wideName);
  else if (ambiguous)
    throw CStringBase<char>(kNameNotPassed) + source.name;
  else
    // No file answers to the text: it stays as given, and opening it says so.
    source.wideName = std::wstring(MultiByteToWide(source.name, FileApiCodePage()).Text());
  return source;
}

// The sources in the order in which creating their elements leaves the storage's tree balanced
// (see element_name_order.h): the copy's order is the tree's, not the folder's or the selection's.
std::vector<CFileInfo> InCreationOrder(const std::vector<CFileInfo>& sources) {
  return InBalancedCreationOrder(sources, [](const CFileInfo& source) {
    CBstr name(FileNameToElementName(source.wideName.c_str()));
    return std::wstring(name.Get(), SysStringLen(name.Get()));
  });
}

// A source's path below the folder the copy began in, for messages: what the host's code page
// cannot hold in brackets, as the panel writes it.
CStringBase<char> Shown(const std::wstring& path) { return TextToOemWithBrackets(path.c_str(), path.size()); }

// Every source, at every depth, gives an element name that the compound file holds whole, and no
// two sources give one element: checked before anything is written, so that a copy refused for
// a name leaves the compound file as it was.
class CSourceNamesCheck {
 public:
  void Check(const std::wstring& folder, const CFileInfo& source) {
    std::wstring path = folder + source.wideName;
    CBstr elementName(FileNameToElementName(source.wideName.c_str()));
    CStringBase<wchar_t> element(elementName.Get());
    size_t length = static_cast<size_t>(element.Length());
    if (length == 0) throw CStringBase<char>(kEmptyElementName) + Shown(path);
    if (length > kLongestElementName)
      throw CStringBase<char>(kNameTooLong) + NumberToText(static_cast<uint32_t>(length)) + ": " + Shown(path);
    if (!names.Add(element)) throw CStringBase<char>(kSameElementName) + Shown(path);
    if (!source.IsDirectory()) return;
    CNamesWritten::CPlaceGuard place(names, element);
    CFileFinder finder(path + L"\\*");
    CFileInfo entry;
    while (finder.NextEntry(entry)) Check(path + L"\\", entry);
  }

 private:
  CNamesWritten names{NameFold::kStorageService};
};

// The 8-bit file functions where the host's text names the source, the wide ones where it cannot.
bool EnterFolder(const CFileInfo& folder) {
  return folder.nameIsExact ? SetCurrentDirectoryA(folder.name) != 0 : SetCurrentDirectoryW(folder.wideName.c_str()) != 0;
}

bool OpenSource(CInputFile& file, const CFileInfo& source) {
  return source.nameIsExact ? file.Open(source.name) : file.Open(source.wideName.c_str());
}

}  // namespace

int CStoragePanel::PutFiles(PluginPanelItem* items, int itemsNumber, int move, int opMode) {
  if (items == nullptr) itemsNumber = 0;
  RefuseChangeToUnsearchableDirectory();
  std::vector<CFileInfo> sources;
  for (int i = 0; i < itemsNumber; ++i) sources.push_back(SourceOfItem(items[i]));
  {
    CSourceNamesCheck names;
    for (const CFileInfo& source : sources) names.Check(std::wstring(), source);
  }
  uint64_t growth = RefuseChangeBeyondFreeSpace(sources);
  CCopyOperation operation(NameFold::kStorageService);
  {
    CWriteOperation writing(*this, growth);
    for (const CFileInfo& source : InCreationOrder(sources))
      writing.RunItem([&] { CopyDiskItemToStorage(source, operation); });
    // The copies are on the disk before any source is deleted.
    writing.Finish();
  }
  if (!move) return 1;
  // Only files, and only those whose bytes are in the file: folders stay, as do links and
  // whatever lies behind a folder link.
  return operation.copiedSources.DeleteAll() ? 1 : 0;
}

void CStoragePanel::CopyDiskItemToStorage(const CFileInfo& source, CCopyOperation& operation) {
  CConsoleStop::ThrowIfStopped();
  CBstr elementName(FileNameToElementName(source.wideName.c_str()));
  // A stream with an empty name would be listed by nothing and could never be deleted.
  if (SysStringLen(elementName.Get()) == 0) throw CStringBase<char>(kEmptyElementName) + source.name;
  if (!operation.namesWritten.Add(CStringBase<wchar_t>(elementName)))
    throw CStringBase<char>(kSameElementName) + source.name;
  if (source.IsDirectory())
    CopyFolderToStorage(source, elementName, operation);
  else
    CopyFileToStorage(source, elementName, operation);
}

void CStoragePanel::CopyFolderToStorage(const CFileInfo& source, const CBstr& elementName,
                                        CCopyOperation& operation) {
  // Replacing is for streams: the stream would be lost, and a move would delete the folder's files.
  if (storages.HoldsStream(elementName)) throw CStringBase<char>(kFolderOverStream) + source.name;
  CCurrentDirectoryGuard directoryGuard;
  if (!directoryGuard.IsSaved()) throw "Can not read the current directory";
  // Going on in the directory that is current now would copy its entries again, without end.
  if (!EnterFolder(source)) throw CStringBase<char>("Can not enter the folder ") + Shown(source.wideName);
  CStorageDepthGuard depthGuard(storages);
  storages.OpenOrCreateChild(elementName);
  CNamesWritten::CPlaceGuard place(operation.namesWritten, CStringBase<wchar_t>(elementName));
  CCopiedSources::CFolderScope folderScope(operation.copiedSources, source, elementName);
  // The whole folder is read first, so that its entries can be created in the order that keeps
  // the storage's tree balanced.
  std::vector<CFileInfo> entries;
  {
    CFileFinder finder(std::wstring(L"*"));
    CFileInfo entry;
    while (finder.NextEntry(entry)) entries.push_back(entry);
  }
  for (const CFileInfo& entry : InCreationOrder(entries)) CopyDiskItemToStorage(entry, operation);
}

void CStoragePanel::CopyFileToStorage(const CFileInfo& source, const CBstr& elementName,
                                      CCopyOperation& operation) {
  if ((source.size >> 32) != 0) throw "File size must be less than 4GB";
  // Replacing is for streams: the service would destroy the storage and all it holds.
  if (storages.HoldsStorage(elementName)) throw CStringBase<char>(kFileOverStorage) + source.name;
  CInputFile file;
  if (!OpenSource(file, source)) throw "Open Error";
  uint64_t size = 0;
  if (!file.GetSize(size)) throw "Can not get the size of the file";
  // Replacing an element destroys it, and destroying a looping stream walks the loop.
  RefuseDamagedElement(elementName.Get(), false, StreamUse::kDestroy);
  // A stream of that name is replaced: the operation's transaction keeps the old one until the
  // new one is whole, and undoes the item when it is not.
  CStreamRef stream;
  storages.CreateStream(elementName, stream);
  EnsureCopyBufferHoldsAChunk();
  CopyInChunks(
      size,
      [&](unsigned char* chunk, uint32_t count) {
        DWORD bytesRead = 0;
        if (!file.Read(chunk, count, bytesRead) || bytesRead != count) throw "Read from file error";
      },
      [&](const unsigned char* chunk, uint32_t count) {
        ULONG bytesWritten = 0;
        if (stream->Write(chunk, count, &bytesWritten) != S_OK) throw "Can not write to the stream";
        if (bytesWritten != count) throw "Can not write specified number of bytes to the stream ";
      });
  stream.Release();
  operation.copiedSources.Add(source, elementName);
}
