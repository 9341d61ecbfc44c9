// Paths longer than the system's 259 characters and storages nested deep enough that the
// panel's path passes the host's 1,024 bytes: texts are cut with their terminator, copies fail
// with one box or succeed, and no file or folder ever lands anywhere but where it belongs.
//
// The system's 8-bit file functions refuse any path of more than 259 characters (the Windows
// layer answers ERROR_FILENAME_EXCED_RANGE, even for paths beginning with \\?\). A relative
// name below a current directory that is already that long still works, but the current
// directory can then no longer be read. The tests build and inspect the deep trees with the
// UTF-16 functions and \\?\ paths, which have no such limit.
#include <algorithm>
#include <cstring>

#include "compound_file.h"
#include "host_test.h"

namespace {

const int kDestinationDialogOk = 4;
const size_t kLongestPath = 259;
const size_t kHostTextBuffer = 1024;

std::wstring LongForm(const std::string& path) { return L"\\\\?\\" + WidePath(path); }

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Every entry below a folder, by its path relative to the folder; folders end with a backslash.
void CollectTree(const std::string& root, const std::string& relative, std::vector<std::string>& entries) {
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW((LongForm(root + relative) + L"\\*").c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    std::string child = relative + "\\" + Narrow(name);
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      entries.push_back(child.substr(1) + "\\");
      CollectTree(root, child, entries);
    } else {
      entries.push_back(child.substr(1));
    }
  } while (FindNextFileW(search, &data));
  FindClose(search);
}

std::vector<std::string> TreeBelow(const std::string& root) {
  std::vector<std::string> entries;
  CollectTree(root, "", entries);
  std::sort(entries.begin(), entries.end());
  return entries;
}

void RemoveLongTree(const std::string& path) {
  std::wstring wide = LongForm(path);
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW((wide + L"\\*").c_str(), &data);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveLongTree(path + "\\" + Narrow(name));
      else
        DeleteFileW((wide + L"\\" + name).c_str());
    } while (FindNextFileW(search, &data));
    FindClose(search);
  }
  RemoveDirectoryW(wide.c_str());
}

// Creates the folder and every folder above it, at any length.
void MakeLongFolders(const std::string& path) {
  for (size_t end = path.find('\\', 3); ; end = path.find('\\', end + 1)) {
    CreateDirectoryW(LongForm(path.substr(0, end)).c_str(), nullptr);
    if (end == std::string::npos) return;
  }
}

void WriteLongFile(const std::string& path, const std::string& bytes) {
  HANDLE file = CreateFileW(LongForm(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

// A path of exactly the given length below a base folder, made of folder names of at most
// 100 characters.
std::string PathOfLength(const std::string& base, size_t length) {
  std::string path = base;
  while (path.size() < length) {
    size_t room = length - path.size() - 1;
    if (room == 0) {
      path += "q";  // a separator would leave an empty name
      break;
    }
    path += "\\" + std::string(room > 100 ? 100 : room, static_cast<char>('a' + path.size() % 26));
  }
  return path;
}

// Storage names of the longest length a compound file allows, 31 units, one per level.
std::wstring LevelName(int level) {
  wchar_t name[32];
  wsprintfW(name, L"Level%02d", level);
  return std::wstring(name) + std::wstring(31 - 7, L'x');
}

const int kDeepLevels = 35;

class LongPaths : public WriteTest {
 protected:
  void TearDown() override {
    for (const std::string& tree : longTrees) RemoveLongTree(tree);
    WriteTest::TearDown();
  }

  PluginPanel& Open(const std::string& path) {
    PluginPanel* panel = host.OpenFile(path);
    if (panel == nullptr) throw std::runtime_error("the module declined " + path);
    return *panel;
  }

  // A file whose storages go kDeepLevels levels deep, with the stream "Leaf" at the bottom.
  std::string MakeDeepFile() {
    std::string path = folder / "deep.doc";
    ElementPath chain;
    for (int level = 0; level < kDeepLevels; ++level) chain.push_back(LevelName(level));
    chain.push_back(L"Leaf");
    CompoundFile(path).AddStream(chain, "deep");
    return path;
  }

  // The panel path of the first levels, joined as the panel joins them.
  static std::string JoinedLevels(int levels) {
    std::string joined;
    for (int level = 0; level < levels; ++level) joined += (level ? "\\" : "") + Narrow(LevelName(level));
    return joined;
  }

  std::vector<std::string> longTrees;
};

TEST_F(LongPaths, PathAndTitleOfADeepStorageAreCutAndKeepTheirTerminator) {
  std::string file = MakeDeepFile();
  PluginPanel& panel = Open(file);
  ASSERT_EQ(panel.SetDirectory(JoinedLevels(kDeepLevels)), 1) << "a path of 1,119 characters is entered in one call";
  ASSERT_EQ(Names(panel), std::vector<std::string>{"Leaf"});

  // Up one level at a time: the texts are whole up to 1,023 bytes and cut beyond; 32 levels
  // give exactly 1,023 bytes.
  for (int depth = kDeepLevels; depth >= 1; --depth) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    const PanelDescription& description = panel.Description();
    std::string path = JoinedLevels(depth);
    std::string title = "Kelmora:deep.doc\\" + path;
    EXPECT_EQ(description.curDir.value_or("?"), path.substr(0, kHostTextBuffer - 1));
    EXPECT_EQ(description.panelTitle.value_or("?"), title.substr(0, kHostTextBuffer - 1));
    EXPECT_LT(strnlen(description.raw.CurDir, kHostTextBuffer), kHostTextBuffer);
    EXPECT_LT(strnlen(description.raw.PanelTitle, kHostTextBuffer), kHostTextBuffer);
    EXPECT_EQ(description.hostFile.value_or("?"), file) << "the text beside them is untouched";
    ASSERT_EQ(panel.SetDirectory(".."), 1);
  }
  EXPECT_TRUE(panel.Description().IsAtRoot());
  EXPECT_EQ(panel.Description().panelTitle.value_or("?"), "Kelmora:deep.doc");
  EXPECT_TRUE(BoxLines().empty());
}

TEST_F(LongPaths, DeepStoragesWorkLikeShallowOnes) {
  std::string file = MakeDeepFile();
  PluginPanel& panel = Open(file);
  for (int level = 0; level < kDeepLevels; ++level) ASSERT_EQ(panel.Enter(Narrow(LevelName(level))), 1) << level;
  std::string destination = folder / "out";
  ASSERT_EQ(panel.GetFiles({"Leaf"}, destination, false, OPM_SILENT), 1);
  EXPECT_EQ(ReadFileBytes(destination + "\\Leaf"), "deep");

  host.AnswerDialog(DialogAnswer::Press(4).Edit(2, "Fresh"));
  EXPECT_EQ(panel.ProcessKey(VK_F7), 1);
  EXPECT_EQ(panel.CurrentItemName(), "Fresh");

  // Closing this deep releases every storage: the file opens again at once.
  panel.Close();
  PluginPanel& again = Open(file);
  EXPECT_EQ(again.SetDirectory(JoinedLevels(kDeepLevels)), 1);
  std::vector<std::string> names = Names(again);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Fresh", "Leaf"}));
  EXPECT_TRUE(BoxLines().empty());
}

TEST_F(LongPaths, ExtractionPastTheLongestPathFailsWithOneBoxAndWritesNothingElsewhere) {
  std::string document = folder / "short.doc";
  CompoundFile(document)
      .AddStream({L"Data"}, "data")
      .AddStream({L"WordDocument"}, "word")
      .AddStorage({L"Pool", L"EmptyStorageWithALongName"});
  std::string deepFile = MakeDeepFile();
  struct Case {
    const char* name;
    const std::string& file;
    size_t destinationLength;  // with the final backslash that the module adds
    bool throughDialog;
    const char* item;
    bool move;
    bool fits;
  } cases[] = {
      {"stream that fits", document, 255, false, "Data", false, true},
      {"stream name past the limit", document, 250, false, "WordDocument", false, false},
      {"longest destination the host passes", document, 260, false, "Data", false, false},
      {"destination typed in the dialog", document, 400, true, "Data", false, false},
      {"empty storage past the limit", document, 240, false, "Pool", false, false},
      {"move of an empty storage past the limit", document, 240, false, "Pool", true, false},
      {"storages nested past the limit", deepFile, 40, false, "Level00xxxxxxxxxxxxxxxxxxxxxxxx", true, false},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string root = folder / ("case" + std::to_string(++number));
    longTrees.push_back(root);
    std::string destination = PathOfLength(root, c.destinationLength - 1) + "\\";
    ASSERT_EQ(destination.size(), c.destinationLength);
    std::vector<ElementSnapshot> original = ReadCompoundFile(c.file);
    PluginPanel& panel = Open(c.file);
    host.ClearRecords();
    int result;
    if (c.throughDialog) {
      host.AnswerDialog(DialogAnswer::Press(kDestinationDialogOk).Edit(2, destination));
      if (!c.fits) host.AnswerMessage(0);
      result = panel.GetFiles({c.item}, root, c.move, 0);
    } else {
      if (!c.fits) host.AnswerMessage(0);
      result = panel.GetFiles({c.item}, destination.substr(0, destination.size() - 1), c.move, OPM_SILENT);
    }
    panel.Close();

    std::vector<std::string> written = TreeBelow(root);
    if (c.fits) {
      EXPECT_EQ(result, 1);
      EXPECT_TRUE(BoxLines().empty());
      EXPECT_EQ(ReadFileBytes(destination + c.item), "data");
      continue;
    }
    EXPECT_EQ(result, 0);
    ASSERT_EQ(BoxLines().size(), 1u);
    EXPECT_EQ(BoxLines()[0].rfind("GetFiles: ", 0), 0u) << BoxLines()[0];
    EXPECT_EQ(ReadCompoundFile(c.file), original) << "a move that failed deletes nothing";
    // What stays behind are folders on the way, each named in full: no file, no cut name.
    std::string requested = destination + c.item + "\\";
    if (c.file == deepFile) requested = destination + JoinedLevels(kDeepLevels) + "\\Leaf\\";
    for (const std::string& entry : written) {
      EXPECT_EQ(entry.back(), '\\') << entry << " is a file";
      EXPECT_EQ(requested.rfind(root + "\\" + entry, 0), 0u) << entry << " is not on the requested path";
    }
  }
}

TEST_F(LongPaths, CopyInBelowFoldersPastTheLongestPath) {
  // The copy enters each folder by its relative name, which works below a current directory of
  // any length; entering a folder from there fails, because the current directory that has to
  // be restored afterwards can no longer be read.
  std::string source = folder / "in";
  longTrees.push_back(source);
  // Folder names of 31 characters, the longest an element name can be, down past the limit;
  // "near.txt" in the last folder within it, "far.txt" in the first beyond it.
  ElementPath storages = {L"top"};
  std::string withinLimit, pastLimit = source + "\\top";
  while (pastLimit.size() <= kLongestPath) {
    withinLimit = pastLimit;
    storages.push_back(std::wstring(31, static_cast<wchar_t>(L'a' + storages.size())));
    pastLimit += "\\" + Narrow(storages.back());
  }
  MakeLongFolders(pastLimit);
  WriteLongFile(withinLimit + "\\near.txt", "near");
  WriteLongFile(pastLimit + "\\far.txt", "far");
  std::vector<ElementSnapshot> expected;
  for (size_t level = 1; level <= storages.size(); ++level)
    expected.push_back({ElementPath(storages.begin(), storages.begin() + level), true, ""});
  ElementPath nearStream(storages.begin(), storages.end() - 1), farStream = storages;
  nearStream.push_back(L"near.txt");
  farStream.push_back(L"far.txt");
  expected.push_back({nearStream, false, "near"});
  expected.push_back({farStream, false, "far"});
  std::sort(expected.begin(), expected.end(),
            [](const ElementSnapshot& a, const ElementSnapshot& b) { return a.path < b.path; });

  std::string document = folder / "target.doc";
  struct Case {
    const char* name;
    bool withFolderPastTheLimit;
  } cases[] = {{"only files past the limit", false}, {"a folder past the limit", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.withFolderPastTheLimit) {
      MakeLongFolders(pastLimit + "\\deeper");
      WriteLongFile(pastLimit + "\\deeper\\farthest.txt", "farthest");
    }
    CompoundFile{document};
    PluginPanel& panel = Open(document);
    host.ClearRecords();

    // Called directly, so that the current directory the module leaves behind can be seen.
    char before[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, before);
    ASSERT_TRUE(SetCurrentDirectoryA(source.c_str()));
    PluginPanelItem item = {};
    item.FindData.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    std::strcpy(item.FindData.cFileName, "top");
    if (c.withFolderPastTheLimit) host.AnswerMessage(0);
    int result = host.Exports().PutFiles(panel.Handle(), &item, 1, 0, 0);
    char after[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, after);
    SetCurrentDirectoryA(before);
    panel.Close();

    EXPECT_EQ(std::string(after), source) << "the current directory is restored";
    std::vector<ElementSnapshot> copied = ReadCompoundFile(document);
    if (!c.withFolderPastTheLimit) {
      EXPECT_EQ(result, 1);
      EXPECT_TRUE(BoxLines().empty());
      EXPECT_EQ(copied, expected);
      continue;
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(BoxLines(), std::vector<std::string>{"PutFiles: Can not read the current directory"});
    // What was copied before the failure is where it belongs.
    for (const ElementSnapshot& element : copied) {
      EXPECT_NE(std::find(expected.begin(), expected.end(), element), expected.end()) << ::testing::PrintToString(element);
    }
  }
}

}  // namespace
