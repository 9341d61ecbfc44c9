// Names of files and folders copied in, under each code page of the name tests (437, 866 and the
// double-byte 932): the element is named by the file's own name, whole, never by its short alias
// nor by a look-alike, or the copy is refused before anything is written, with one box naming the
// item and the reason. Each row goes copy in, list, copy out and copy in again, and the stored
// names are read by the independent reader.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "common/text_conversion.h"
#include "compound_file.h"
#include "host_test.h"
#include "names/element_names.h"
#include "shown_units.h"

namespace {

struct NameRow {
  const char* name;
  std::wstring source;  // a file, or a folder holding `inner`
  std::wstring inner;
  bool byAlias = false;      // the host gives the short alias as the item's name
  size_t refusedUnits = 0;   // refused as an element name of that many units
};

const std::wstring k31(L"\x00E9" + std::wstring(26, L'n') + L".txt");
const std::wstring k32(L"\x00E9" + std::wstring(27, L'n') + L".txt");

const NameRow kRows[] = {
    {"accented Latin", L"caf\x00E9 r\x00E9sum\x00E9.txt", L"", false, 0},
    {"sharp s", L"Stra\x00DF" L"e.txt", L"", false, 0},
    {"Greek", L"\x0395\x03BB\x03BB\x03B7\x03BD\x03B9\x03BA\x03AC.txt", L"", false, 0},
    {"Cyrillic", L"\x041F\x0440\x0438\x0432\x0435\x0442.txt", L"", false, 0},
    {"double-byte with a trail byte of 0x5C", L"\x8868.txt", L"", false, 0},
    {"double-byte with a trail byte of 0x7C", L"\x0444\x0430\x0439\x043B.txt", L"", false, 0},
    {"a character that no code page holds", L"\xD83D\xDE00x.txt", L"", false, 0},
    {"a folder and a file outside the code page", L"\x041F\x0430\x043F\x043A\x0430 \x30BD\x30D5\x30C8",
     L"\x65E5\x672C.txt", false, 0},
    {"the short alias as the host's name", L"\x041F\x0440\x0438 \x00FC\x03B1.txt", L"", true, 0},
    {"31 units", k31, L"", false, 0},
    {"32 units", k32, L"", false, 32},
    {"32 units inside a folder", L"\x043F\x0430\x043F\x043A\x0430", k32, false, 32},
};

std::wstring Joined(const std::wstring& folder, const std::wstring& name) { return folder + L"\\" + name; }

void MakeFile(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << Show(path);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

// The 8-bit name by which a caller finds the file in the folder: its own where the code page
// holds it, its short alias where not.
std::string FindableName(const std::wstring& folder, const std::wstring& name) {
  char oem[MAX_PATH * 2];
  BOOL lost = FALSE;
  int length = WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS, name.c_str(), static_cast<int>(name.size()), oem,
                                   sizeof(oem), nullptr, &lost);
  if (!lost && length > 0) return std::string(oem, static_cast<size_t>(length));
  wchar_t shortPath[MAX_PATH];
  DWORD shortLength = GetShortPathNameW(Joined(folder, name).c_str(), shortPath, MAX_PATH);
  EXPECT_GT(shortLength, 0u) << "no short alias for " << Show(name);
  std::wstring alias(shortPath, shortLength);
  alias = alias.substr(alias.find_last_of(L'\\') + 1);
  return std::string(alias.begin(), alias.end());
}

// The files and folders directly in a folder, by the names the file system keeps.
std::vector<std::wstring> EntriesOf(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &data));
  FindClose(search);
  return names;
}

std::wstring ElementOfFile(const std::wstring& name) {
  CBstr element(FileNameToElementName(name.c_str()));
  return std::wstring(element.Get(), SysStringLen(element.Get()));
}

bool CodePageHolds(const std::wstring& name) {
  return std::all_of(name.begin(), name.end(), [](wchar_t unit) { return OemHoldsUnit(unit); });
}

class SourceNames : public WriteTest {
 protected:
  void SetUp() override { host.AcknowledgeWarnings(true); }

  // The tree a row makes, as the compound file should hold it.
  std::vector<ElementSnapshot> Expected(const NameRow& row) {
    if (row.inner.empty()) return {{{row.source}, false, "bytes"}};
    return {{{row.source}, true, ""}, {{row.source, row.inner}, false, "bytes"}};
  }

  // Copies the source of the folder into a new compound file, as the host's panel lists it.
  int CopyIn(const std::string& file, const std::wstring& sourceFolder, const std::wstring& name, bool byAlias) {
    { CompoundFile empty(file); }
    PluginPanel* panel = host.OpenFile(file);
    EXPECT_NE(panel, nullptr);
    if (panel == nullptr) return -1;
    std::string listed = FindableName(sourceFolder, name);
    std::string sourceFolder8 = WideToOemForTest(sourceFolder);
    int result;
    if (byAlias) {
      // What a host gives that puts the alias in the item's name itself.
      std::vector<PluginPanelItem> items = ListedItems(sourceFolder8, listed);
      std::memcpy(items[0].FindData.cFileName, listed.c_str(), listed.size() + 1);
      result = panel->PutFilesWithItems(sourceFolder8, items);
    } else {
      result = panel->PutFiles(sourceFolder8, {listed});
    }
    panel->Close();
    return result;
  }

  std::vector<PluginPanelItem> ListedItems(const std::string& folder8, const std::string& name) {
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA((folder8 + "\\" + name).c_str(), &data);
    EXPECT_NE(search, INVALID_HANDLE_VALUE);
    FindClose(search);
    PluginPanelItem item = {};
    item.FindData.dwFileAttributes = data.dwFileAttributes;
    item.FindData.nFileSizeLow = data.nFileSizeLow;
    std::memcpy(item.FindData.cFileName, data.cFileName, sizeof(item.FindData.cFileName));
    std::memcpy(item.FindData.cAlternateFileName, data.cAlternateFileName, sizeof(item.FindData.cAlternateFileName));
    return {item};
  }

  // The test's folders have ASCII paths.
  static std::string WideToOemForTest(const std::wstring& path) { return std::string(path.begin(), path.end()); }
};

TEST_F(SourceNames, EachNameArrivesWholeOrIsRefusedBeforeAnythingIsWritten) {
  for (const NameRow& row : kRows) {
    SCOPED_TRACE(std::string(row.name) + " under code page " + std::to_string(GetOEMCP()));
    std::wstring in = WidePath(folder / "in"), out = WidePath(folder / "out"), again = WidePath(folder / "again");
    CreateDirectoryW(in.c_str(), nullptr);
    if (row.inner.empty()) {
      MakeFile(Joined(in, row.source), "bytes");
    } else {
      ASSERT_TRUE(CreateDirectoryW(Joined(in, row.source).c_str(), nullptr));
      MakeFile(Joined(Joined(in, row.source), row.inner), "bytes");
    }
    std::string file = folder / "names.cfb";
    size_t boxes = BoxLines().size();

    int result = CopyIn(file, in, row.source, row.byAlias);

    if (row.refusedUnits != 0) {
      EXPECT_EQ(result, 0);
      ASSERT_EQ(BoxLines().size(), boxes + 1);
      std::wstring item = row.inner.empty() ? row.source : Joined(row.source, row.inner);
      EXPECT_EQ(BoxLines().back(), "PutFiles: An element name holds at most 31 UTF-16 units, and this name gives " +
                                       std::to_string(row.refusedUnits) + ": " +
                                       TextToOemWithBrackets(item.c_str(), item.size()).Text());
      EXPECT_TRUE(ReadWithIndependentReader(file).empty()) << "nothing of the copy was written";
    } else {
      ASSERT_EQ(result, 1);
      EXPECT_EQ(BoxLines().size(), boxes);
      EXPECT_EQ(ReadWithIndependentReader(file), Expected(row));

      // Listed under a name that gives the element back; copied out under one that does too.
      PluginPanel* panel = host.OpenFile(file);
      ASSERT_NE(panel, nullptr);
      ASSERT_EQ(panel->Items().size(), 1u);
      std::string panelName = panel->Items()[0].name;
      CBstr listed(PanelNameToElementName(CStringBase<char>(panelName.c_str())));
      EXPECT_EQ(std::wstring(listed.Get()), row.source) << "listed as " << panelName;
      ASSERT_EQ(panel->GetFiles({panelName}, WideToOemForTest(out) + "\\", false, OPM_SILENT), 1);
      panel->Close();
      std::vector<std::wstring> written = EntriesOf(out);
      ASSERT_EQ(written.size(), 1u);
      EXPECT_EQ(ElementOfFile(written[0]), row.source) << "copied out as " << Show(written[0]);
      if (CodePageHolds(row.source)) {
        EXPECT_EQ(written[0], row.source) << "a name the code page holds is written as it is";
      }

      // And in again, from what was copied out.
      std::string copy = folder / "again.cfb";
      EXPECT_EQ(CopyIn(copy, out, written[0], false), 1);
      EXPECT_EQ(ReadWithIndependentReader(copy), Expected(row));
      DeleteFileA(copy.c_str());
    }
    DeleteFileA(file.c_str());
    RemoveTree(folder / "in");
    RemoveTree(folder / "out");
  }
}

}  // namespace
