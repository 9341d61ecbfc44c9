/*
 * Drives one open panel of the module through its exports, noting each call with the host before
 * making it. Refresh fetches the description and the listing, and TakeListing keeps the listing in
 * three forms: items for callers to read, hostItems with an optional ".." for the cursor and the
 * panel record, and rawItems, the module's own array, owed back through FreeFindData. File
 * operations by name pick raw records through Select and give the module an array of copies. Close
 * returns the listing and then the handle, after which RequireOpen makes further operations throw.
 */
#include "plugin_panel.h"

#include <cstring>
#include <stdexcept>

#include "current_directory.h"
#include "file_panel.h"
#include "stand_in_host.h"

namespace {

// Bytes after the destination buffer that the module must leave alone.
const size_t kGuardBytes = 16;
// Fills the buffer before the call, so a guard byte that differs afterwards was written by the
// module.
const char kGuardByte = '\xA5';

}  // namespace

// The first of several equal names wins. The pointer leads into items, so it is good only until
// the next listing is taken. A ".." that the host added itself is not in items and is not found
// here.
const PanelItem* PluginPanel::FindItem(const std::string& name) const {
  for (const PanelItem& item : items)
    if (item.name == name) return &item;
  return nullptr;
}

std::string PluginPanel::CurrentItemName() const {
  // TakeListing and MoveCursor both clamp currentItem, so it is a valid index whenever hostItems
  // is not empty.
  if (hostItems.empty()) return std::string();
  return hostItems[currentItem].FindData.cFileName;
}

void PluginPanel::RequireOpen(const char* operation) const {
  if (!open)
    throw std::logic_error(std::string("stand-in host: ") + operation + " on a closed panel");
}

int PluginPanel::Refresh(int opMode) {
  RequireOpen("Refresh");
  ViolationReport report = [this](const std::string& text) { host.ReportViolation(text); };
  // The description comes first because TakeListing reads its flags to decide on the ".." item. If
  // GetFindData then returns 0, the previous items and raw array stay in place beside the new
  // description.
  OpenPluginInfo info = {};
  host.Note("GetOpenPluginInfo");
  host.Exports().GetOpenPluginInfo(handle, &info);
  description = CopyPanelDescription(info, report);

  PluginPanelItem* newItems = nullptr;
  int newItemsNumber = 0;
  host.Note("GetFindData");
  listingResult = host.Exports().GetFindData(handle, &newItems, &newItemsNumber, opMode);
  if (listingResult != 0) TakeListing(newItems, newItemsNumber);
  return listingResult;
}

void PluginPanel::TakeListing(PluginPanelItem* newItems, int newItemsNumber) {
  ViolationReport report = [this](const std::string& text) { host.ReportViolation(text); };
  int readable = newItemsNumber;
  // A negative count, or a positive one with a null pointer, is reported and read as no items.
  // Null with a count of 0 is a valid empty listing.
  if (newItemsNumber < 0 || (newItemsNumber > 0 && newItems == nullptr)) {
    report("GetFindData gave " + std::to_string(newItemsNumber) + " items at " +
           (newItems == nullptr ? "a null pointer" : "an item array"));
    readable = 0;
  }
  items.clear();
  for (int i = 0; i < readable; ++i) items.push_back(CopyPanelItem(newItems[i], report));

  hostItems.clear();
  if (description.flags & OPIF_ADDDOTS) {
    PluginPanelItem dots = {};
    dots.FindData.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    std::strcpy(dots.FindData.cFileName, "..");
    hostItems.push_back(dots);
  }
  // These are shallow copies, so the pointers inside them still belong to the module. With
  // readable at 0 the range is empty, even for a null newItems.
  hostItems.insert(hostItems.end(), newItems, newItems + readable);
  // The cursor keeps its index across a refresh where it can: at 7 with 5 host items left it moves
  // to 4, and with none left to 0.
  if (currentItem >= static_cast<int>(hostItems.size()))
    currentItem = hostItems.empty() ? 0 : static_cast<int>(hostItems.size()) - 1;

  // The previous array goes back after the new one has arrived.
  ReleaseListing();
  // Pointer and count are kept just as GetFindData gave them, not as readable, since FreeFindData
  // is to get the same pair back.
  rawItems = newItems;
  rawItemsNumber = newItemsNumber;
  holdsListing = true;
}

void PluginPanel::ReleaseListing() {
  // The flag and not the pointer tells whether a listing is owed, so an empty listing at a null
  // pointer is given back too.
  if (!holdsListing) return;
  // Cleared before the export runs, so a release that starts during that call returns at once and
  // the array is not freed twice.
  holdsListing = false;
  host.Note("FreeFindData");
  host.Exports().FreeFindData(handle, rawItems, rawItemsNumber);
  rawItems = nullptr;
  rawItemsNumber = 0;
}

int PluginPanel::SetDirectory(const std::string& directory, int opMode) {
  RequireOpen("SetDirectory");
  host.Note("SetDirectory");
  int result = host.Exports().SetDirectory(handle, directory.c_str(), opMode);
  // The caller gets SetDirectory's result even if the new listing fails; the listing's own result
  // stays in listingResult.
  if (result != 0) Refresh(opMode);
  return result;
}

int PluginPanel::Enter(const std::string& name) {
  RequireOpen("Enter");
  // Going up from the root leaves the file, so the panel closes without asking the module and
  // reports 1 as for a change that worked. The panel takes no further operations after that. Below
  // the root, ".." goes to the module like any other folder name.
  if (name == ".." && description.IsAtRoot()) {
    Close();
    return 1;
  }
  return SetDirectory(name, 0);
}

// One unknown name throws before anything reaches the module, so an operation by name runs on all
// the names or not at all. A name given twice is selected twice.
std::vector<PluginPanelItem> PluginPanel::Select(const std::vector<std::string>& names) const {
  RequireOpen("Select");
  std::vector<PluginPanelItem> selected;
  for (const std::string& name : names) {
    int found = -1;
    for (int i = 0; i < static_cast<int>(items.size()) && found < 0; ++i)
      if (items[i].name == name) found = i;
    if (found < 0) throw std::invalid_argument("stand-in host: the panel lists no item " + name);
    // items and rawItems are parallel, both without the host's own "..", so an index found in one
    // fits the other; an index into hostItems can be one higher. The record is a shallow copy and
    // should be used before the next refresh.
    selected.push_back(rawItems[found]);
  }
  return selected;
}

int PluginPanel::GetFiles(const std::vector<std::string>& names, const std::string& destination,
                          bool move, int opMode) {
  return GetFilesWithItems(Select(names), destination, move, opMode);
}

int PluginPanel::GetFilesWithItems(std::vector<PluginPanelItem> selected,
                                   const std::string& destination, bool move, int opMode) {
  RequireOpen("GetFiles");
  // 259 bytes and their terminator fill the 260 of MAX_PATH exactly, so the copy below does not
  // reach the guard bytes.
  if (destination.size() >= MAX_PATH)
    throw std::length_error("stand-in host: a destination holds at most 259 bytes");
  // The module gets a writable buffer because it may change the destination; what it leaves there
  // ends up in destinationAfter.
  std::vector<char> buffer(MAX_PATH + kGuardBytes, kGuardByte);
  std::memcpy(buffer.data(), destination.c_str(), destination.size() + 1);
  host.Note("GetFiles");
  int result = host.Exports().GetFiles(handle, selected.empty() ? nullptr : selected.data(),
                                       static_cast<int>(selected.size()), move ? 1 : 0,
                                       buffer.data(), opMode);
  for (size_t i = MAX_PATH; i < buffer.size(); ++i) {
    if (buffer[i] != kGuardByte) {
      host.ReportViolation("GetFiles wrote past the end of the destination buffer");
      break;
    }
  }
  // The search for the end stops at MAX_PATH, because the module may have overwritten the
  // terminator. In that case all 260 bytes are kept and the violation is reported.
  size_t length = strnlen(buffer.data(), MAX_PATH);
  if (length == MAX_PATH)
    host.ReportViolation("GetFiles left the destination without a terminator");
  destinationAfter.assign(buffer.data(), length);
  return result;
}

int PluginPanel::PutFiles(const std::string& sourceDirectory, const std::vector<std::string>& names,
                          bool move, int opMode) {
  std::vector<PluginPanelItem> sources;
  for (const std::string& name : names) {
    WIN32_FIND_DATAA data;
    // The search is used only to read the file's data under its name; one match is enough, so the
    // handle is closed at once.
    HANDLE search = FindFirstFileA((sourceDirectory + "\\" + name).c_str(), &data);
    if (search == INVALID_HANDLE_VALUE)
      throw std::invalid_argument("stand-in host: no file " + name + " in " + sourceDirectory);
    FindClose(search);
    PluginPanelItem item = {};
    FarFindData& find = item.FindData;
    find.dwFileAttributes = data.dwFileAttributes;
    find.ftCreationTime = data.ftCreationTime;
    find.ftLastAccessTime = data.ftLastAccessTime;
    find.ftLastWriteTime = data.ftLastWriteTime;
    find.nFileSizeHigh = data.nFileSizeHigh;
    find.nFileSizeLow = data.nFileSizeLow;
    // As the host's own panel lists the file: the 8-bit file functions' spelling of its name
    // (a look-alike, or ? for a character the code page cannot hold) and its short alias, whatever
    // name the caller found it by.
    std::memcpy(find.cFileName, data.cFileName, sizeof(find.cFileName));
    std::memcpy(find.cAlternateFileName, data.cAlternateFileName, sizeof(find.cAlternateFileName));
    // A file on disk is not packed, so its packed size is its plain size.
    item.PackSizeHigh = data.nFileSizeHigh;
    item.PackSize = data.nFileSizeLow;
    sources.push_back(item);
  }
  return PutFilesWithItems(sourceDirectory, std::move(sources), move, opMode);
}

int PluginPanel::PutFilesWithItems(const std::string& sourceDirectory,
                                   std::vector<PluginPanelItem> sources, bool move, int opMode) {
  RequireOpen("PutFiles");
  // The records carry bare names, which the module can open only while the source folder is
  // current. The guard lasts until the export has returned, and a folder that cannot be made
  // current throws before the call.
  CurrentDirectoryGuard directory(sourceDirectory);
  host.Note("PutFiles");
  return host.Exports().PutFiles(handle, sources.empty() ? nullptr : sources.data(),
                                 static_cast<int>(sources.size()), move ? 1 : 0, opMode);
}

int PluginPanel::DeleteFiles(const std::vector<std::string>& names, int opMode) {
  return DeleteFilesWithItems(Select(names), opMode);
}

// Nothing here refreshes the panel, so items and rawItems still show the deleted entries until the
// next Refresh.
int PluginPanel::DeleteFilesWithItems(std::vector<PluginPanelItem> selected, int opMode) {
  RequireOpen("DeleteFiles");
  host.Note("DeleteFiles");
  return host.Exports().DeleteFiles(handle, selected.empty() ? nullptr : selected.data(),
                                    static_cast<int>(selected.size()), opMode);
}

int PluginPanel::ProcessKey(int key, unsigned int controlState) {
  RequireOpen("ProcessKey");
  host.Note("ProcessKey");
  return host.Exports().ProcessKey(handle, key, controlState);
}

// The listing goes back first, while the handle it belongs to is still open. Clearing open before
// ClosePlugin makes a second Close, even one during that call, do nothing.
void PluginPanel::Close() {
  if (!open) return;
  ReleaseListing();
  open = false;
  host.Note("ClosePlugin");
  host.Exports().ClosePlugin(handle);
}

// The record points into hostItems, so it is good only until the next listing is taken.
void PluginPanel::Describe(PanelInfo& info) const {
  DescribePanel(info, hostItems, currentItem, description.curDir.value_or(std::string()), true);
}

// A position outside the list is clamped: with 5 host items, -1 goes to 0 and 9 goes to 4.
void PluginPanel::MoveCursor(const PanelRedrawInfo& redraw) {
  if (hostItems.empty()) return;
  int last = static_cast<int>(hostItems.size()) - 1;
  currentItem =
      redraw.CurrentItem < 0 ? 0 : (redraw.CurrentItem > last ? last : redraw.CurrentItem);
}
