/*
 * Builds a list of panel items in memory, by hand or from a folder on disk, and reports it as a
 * panel record. Each item goes in through Add, which checks the name's length and splits the size
 * into two words. Describe passes the list to DescribePanel, which also serves callers that keep
 * an item array of their own. The record points into that array instead of copying it, so it holds
 * only until the items change or go away.
 */
#include "file_panel.h"

#include <cstring>
#include <stdexcept>

namespace {

// Cuts a longer text to size - 1 bytes, so the terminator always fits; size must not be 0.
void CopyIntoField(char* target, size_t size, const std::string& text) {
  size_t length = text.size() < size ? text.size() : size - 1;
  std::memcpy(target, text.data(), length);
  target[length] = 0;
}

}  // namespace

FilePanel FilePanel::Refused() {
  FilePanel panel;
  panel.refused = true;
  return panel;
}

FilePanel FilePanel::OfDirectory(const std::string& directory) {
  FilePanel panel;
  panel.directory = directory;
  panel.Add("..", FILE_ATTRIBUTE_DIRECTORY);
  WIN32_FIND_DATAA data;
  HANDLE search = FindFirstFileA((directory + "\\*").c_str(), &data);
  if (search == INVALID_HANDLE_VALUE)
    throw std::runtime_error("stand-in host: cannot list the folder " + directory);
  do {
    std::string name = data.cFileName;
    // A drive's root has no dot entries to find, so ".." is added by hand above and the found ones
    // are skipped to avoid a second.
    if (name == "." || name == "..") continue;
    panel.Add(name, data.dwFileAttributes,
              (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  } while (FindNextFileA(search, &data));
  FindClose(search);
  return panel;
}

FilePanel& FilePanel::Add(const std::string& name, DWORD attributes, uint64_t size) {
  if (name.size() >= sizeof(FarFindData::cFileName))
    throw std::length_error("stand-in host: a file name holds at most 259 bytes");
  PluginPanelItem item = {};
  item.FindData.dwFileAttributes = attributes;
  // A size of 0x100000002 is stored as high 1 and low 2.
  item.FindData.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  item.FindData.nFileSizeLow = static_cast<DWORD>(size);
  CopyIntoField(item.FindData.cFileName, sizeof(item.FindData.cFileName), name);
  items.push_back(item);
  return *this;
}

FilePanel& FilePanel::SetCurrent(const std::string& name) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (name == items[i].FindData.cFileName) {
      currentItem = static_cast<int>(i);
      return *this;
    }
  }
  throw std::invalid_argument("stand-in host: the file panel has no item " + name);
}

FilePanel& FilePanel::SetDirectory(const std::string& newDirectory) {
  directory = newDirectory;
  return *this;
}

void FilePanel::Describe(PanelInfo& info) const {
  DescribePanel(info, items, currentItem, directory, false);
}

void DescribePanel(PanelInfo& info, const std::vector<PluginPanelItem>& items, int currentItem,
                   const std::string& directory, bool isPlugin) {
  std::memset(&info, 0, sizeof(info));
  PluginPanelItem* first = items.empty() ? nullptr : const_cast<PluginPanelItem*>(items.data());
  info.PanelType = 0;
  info.Plugin = isPlugin ? 1 : 0;
  info.PanelRect = RECT{0, 1, 39, 22};
  info.PanelItems = first;
  info.ItemsNumber = static_cast<int>(items.size());
  // The selection is a pointer to the item under the cursor, so currentItem must be a valid index
  // whenever the list is not empty.
  info.SelectedItems = first == nullptr ? nullptr : first + currentItem;
  info.SelectedItemsNumber = first == nullptr ? 0 : 1;
  info.CurrentItem = currentItem;
  info.TopPanelItem = 0;
  info.Visible = 1;
  info.Focus = 1;
  info.ViewMode = 2;
  CopyIntoField(info.CurDir, sizeof(info.CurDir), directory);
}
