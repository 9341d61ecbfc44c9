// A write operation that the user stops is undone whole: the items done before the stop go too,
// where any other failure keeps them. The panel is driven here in the test's own process, so that
// the stop can be asked for as the interrupt would ask for it.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "compound_file.h"
#include "current_directory.h"
#include "panel/operation_stopped.h"
#include "panel/storage_panel.h"
#include "storage/com_init_guard.h"
#include "storage/rollback_journal.h"
#include "temporary_directory.h"

namespace {

// A source as the host's panel hands it: the find data of a file in the current folder.
PluginPanelItem SourceItem(const std::string& folder, const std::string& name) {
  WIN32_FIND_DATAA data;
  HANDLE search = FindFirstFileA((folder + "\\" + name).c_str(), &data);
  EXPECT_NE(search, INVALID_HANDLE_VALUE) << name;
  FindClose(search);
  PluginPanelItem item = {};
  FarFindData& find = item.FindData;
  std::memcpy(find.cFileName, data.cFileName, sizeof(find.cFileName));
  find.dwFileAttributes = data.dwFileAttributes;
  find.nFileSizeHigh = data.nFileSizeHigh;
  find.nFileSizeLow = data.nFileSizeLow;
  return item;
}

// The panel's listing, as the host keeps it between its calls.
std::vector<PluginPanelItem> Listing(CStoragePanel& panel) {
  PluginPanelItem* items = nullptr;
  int count = 0;
  EXPECT_EQ(panel.GetFindData(&items, &count, OPM_SILENT), 1);
  std::vector<PluginPanelItem> listed(items, items + count);
  panel.FreeFindData(items, count);
  return listed;
}

std::vector<std::string> Names(const std::vector<PluginPanelItem>& items) {
  std::vector<std::string> names;
  for (const PluginPanelItem& item : items) names.push_back(item.FindData.cFileName);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(OperationStopped, UndoesTheWholeOperationWithTheItemsDoneBeforeIt) {
  CComInitGuard com;
  TemporaryDirectory folder;
  std::string source = folder / "in";
  CreateDirectoryA(source.c_str(), nullptr);
  std::vector<std::string> files = {"A", "B", "C"};
  for (const std::string& name : files) WriteFileBytes(source + "\\" + name, std::string(70000, name[0]));
  std::vector<PluginPanelItem> sources;
  for (const std::string& name : files) sources.push_back(SourceItem(source, name));

  struct Case {
    const char* name;
    std::function<int(CStoragePanel&)> operation;
  } cases[] = {
      {"copy in of three files",
       [&](CStoragePanel& panel) { return panel.PutFiles(sources.data(), 3, 0, OPM_SILENT); }},
      {"move in of three files",
       [&](CStoragePanel& panel) { return panel.PutFiles(sources.data(), 3, 1, OPM_SILENT); }},
      {"delete of every element, a storage among them",
       [&](CStoragePanel& panel) {
         std::vector<PluginPanelItem> elements = Listing(panel);
         return panel.DeleteFiles(elements.data(), static_cast<int>(elements.size()), OPM_SILENT);
       }},
  };
  for (const Case& c : cases) {
    std::string document = folder / "file.doc";
    CompoundFile(document)
        .AddStream({L"Old"}, std::string(30000, 'o'))
        .AddStream({L"Small"}, "small")
        .AddStream({L"Folder", L"Inside"}, std::string(9000, 'i'))
        .AddStream({L"A"}, "the A that a copy replaces");
    std::string before = ReadFileBytes(document);
    {
      CurrentDirectoryGuard directory(source);
      std::unique_ptr<CStoragePanel> panel(static_cast<CStoragePanel*>(OpenStoragePanel(document.c_str())));
      ASSERT_NE(panel.get(), nullptr) << c.name;
      // The stop comes after the second item: the first, done and kept by an item's failure,
      // must go too.
      int items = 0;
      SetOperationStopCheck([&] { return ++items == 2; });
      EXPECT_THROW(c.operation(*panel), COperationStopped) << c.name;
      SetOperationStopCheck(nullptr);
      EXPECT_EQ(items, 2) << c.name;
      EXPECT_EQ(Names(Listing(*panel)), (std::vector<std::string>{"A", "Folder", "Old", "Small"}))
          << c.name << ": the panel shows the file as it was";
    }
    EXPECT_TRUE(ReadFileBytes(document) == before) << c.name;
    EXPECT_EQ(GetFileAttributesA(JournalPathFor(document).c_str()), INVALID_FILE_ATTRIBUTES) << c.name;
    for (const std::string& name : files) EXPECT_EQ(ReadFileBytes(source + "\\" + name).size(), 70000u) << c.name;
    DeleteFileA(document.c_str());
  }
}

}  // namespace
