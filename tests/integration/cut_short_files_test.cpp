// Documents cut short, as a failed download or a full disk leaves them: users open them to save
// what is left. Each opens and lists what olefile lists, or is refused with one box that says
// where the file ends. A directory that links to entries past the file's end is read as far as
// it goes, but not changed: the service's search for a new name could come to such a link and
// never return.
#include <algorithm>
#include <cstring>

#include "compound_file.h"
#include "host_test.h"

namespace {

// The suite's document as the Windows layer writes it, 9,216 bytes: the header, the allocation
// table (sector 0), the directory in sectors 1, 4, 15 and 16, the small-stream table (2) and
// container (3), and WordDocument in sectors 5 to 14.
const size_t kDocumentBytes = 9216;

class CutShortFiles : public HostTest {
 protected:
  void SetUp() override { host.AcknowledgeWarnings(true); }

  // Every element the panel lists, storages entered, with the panel's names turned back into
  // element names as olefile gives them.
  void ListAll(PluginPanel& panel, const ElementPath& below, std::vector<ElementSnapshot>& elements) {
    std::vector<PanelItem> items = panel.Items();
    for (const PanelItem& item : items) {
      ElementPath path = below;
      path.push_back(ElementName(item.name));
      elements.push_back({path, item.IsFolder(), ""});
      if (!item.IsFolder()) continue;
      ASSERT_EQ(panel.SetDirectory(item.name, OPM_SILENT), 1) << item.name;
      ListAll(panel, path, elements);
      ASSERT_EQ(panel.SetDirectory("..", OPM_SILENT), 1);
    }
  }

  // The document's names are plain but for a control character in brackets at the start.
  static std::wstring ElementName(const std::string& panelName) {
    std::wstring name;
    size_t at = 0;
    if (panelName[0] == '[') {
      size_t close = panelName.find(']');
      name += static_cast<wchar_t>(std::stoi(panelName.substr(1, close - 1)));
      at = close + 1;
    }
    for (; at < panelName.size(); ++at) name += static_cast<wchar_t>(static_cast<unsigned char>(panelName[at]));
    return name;
  }
};

TEST_F(CutShortFiles, EachOpensAndListsWhatOlefileListsOrIsRefusedWithOneBox) {
  std::string whole = folder / "document.doc";
  MakeDocumentFile(whole);
  std::string bytes = ReadFileBytes(whole);
  ASSERT_EQ(bytes.size(), kDocumentBytes) << "the layout the cuts below are chosen for";
  const struct {
    const char* name;
    size_t bytes;
    const char* refusal;  // the box's text after "The file is damaged: ", or none: the file opens
  } cases[] = {
      {"the header alone", 512, "it ends at byte 512, before the end of its allocation table's first sector"},
      {"before the directory", 1024, "it ends at byte 1024, before the end of its directory's first sector"},
      {"after the directory's first sector", 1536, nullptr},
      {"after its second", 3072, nullptr},
      {"inside WordDocument, 6 KiB", 6144, nullptr},
      {"after WordDocument, 8 KiB", 8192, nullptr},
      {"after the directory's third sector", 8704, nullptr},
      {"inside the directory's last sector", 9000, nullptr},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    std::string cut = folder / "cut.doc";
    WriteFileBytes(cut, bytes.substr(0, row.bytes));
    size_t boxesBefore = BoxLines().size();
    PluginPanel* panel = host.OpenFile(cut);
    std::vector<std::string> lines = BoxLines();
    std::vector<std::string> boxes(lines.begin() + boxesBefore, lines.end());
    if (row.refusal != nullptr) {
      EXPECT_EQ(panel, nullptr);
      EXPECT_EQ(boxes, std::vector<std::string>{std::string("OpenFilePlugin: The file is damaged: ") + row.refusal});
      continue;
    }
    ASSERT_NE(panel, nullptr);
    std::vector<ElementSnapshot> listed;
    ListAll(*panel, {}, listed);
    panel->Close();
    std::sort(listed.begin(), listed.end(),
              [](const ElementSnapshot& a, const ElementSnapshot& b) { return a.path < b.path; });
    EXPECT_EQ(listed, ListWithIndependentReader(cut));
    EXPECT_TRUE(boxes.empty());
  }
}

// What can be read of a cut document is copied out; a change is refused before the service is
// asked, and the file stays as it was.
TEST_F(CutShortFiles, ACutDocumentIsReadNotChanged) {
  std::string whole = folder / "document.doc", cut = folder / "cut.doc";
  MakeDocumentFile(whole);
  std::string bytes = ReadFileBytes(whole).substr(0, 8192);
  WriteFileBytes(cut, bytes);
  PluginPanel* panel = host.OpenFile(cut);
  ASSERT_NE(panel, nullptr);
  std::string out = folder / "out\\";
  EXPECT_EQ(panel->GetFiles({"1Table", "WordDocument"}, out, false, OPM_SILENT), 1);
  EXPECT_EQ(ReadFileBytes(out + "1Table"), "table");
  EXPECT_EQ(ReadFileBytes(out + "WordDocument"), std::string(5000, 'w'));

  std::string source = folder / "in";
  CreateDirectoryA(source.c_str(), nullptr);
  WriteFileBytes(source + "\\New", "new");
  const std::string kRefusal = "The file is damaged: the directory links entry 7 to entry 10, which it does not hold; "
                               "it can be read, not changed";
  size_t boxesBefore = BoxLines().size();
  EXPECT_EQ(panel->PutFiles(source, {"New"}, false, OPM_SILENT), 0);
  EXPECT_EQ(panel->DeleteFiles({"1Table"}, OPM_SILENT), 0);
  EXPECT_EQ(panel->GetFiles({"1Table"}, folder / "moved\\", true, OPM_SILENT), 0);
  EXPECT_EQ(panel->ProcessKey(VK_F7), 0);
  std::vector<std::string> lines = BoxLines();
  std::vector<std::string> boxes(lines.begin() + boxesBefore, lines.end());
  EXPECT_EQ(boxes, (std::vector<std::string>{"PutFiles: " + kRefusal, "DeleteFiles: " + kRefusal, "GetFiles: " + kRefusal,
                                             "ProcessKey: " + kRefusal}));
  EXPECT_FALSE(PathExists(folder / "moved\\1Table"));
  panel->Close();
  EXPECT_TRUE(ReadFileBytes(cut) == bytes) << "nothing was written";
}

}  // namespace
