// Names that the file system or the storage service would fold together, rewrite or send to a
// device, copied out and in, and moved both ways, through the stand-in host and the real module:
// whatever happens, every stream's bytes stay in the compound file or land whole under a name
// that maps back to it, and a failure is one box.
#include <windows.h>

#include <algorithm>
#include <map>
#include <set>

#include "common/text_conversion.h"
#include "compound_file.h"
#include "host_test.h"
#include "names/element_names.h"

namespace {

typedef std::vector<std::string> DiskPath;

// Calls the action with the find data of each entry of a folder but "." and "..".
template <typename Action>
void ForEachEntry(const std::string& folder, Action action) {
  WIN32_FIND_DATAA data;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = data.cFileName;
    if (name != "." && name != "..") action(data);
  } while (FindNextFileA(search, &data));
  FindClose(search);
}

// Every file below a folder, by its path of names below it.
void ReadTree(const std::string& folder, const DiskPath& below, std::map<DiskPath, std::string>& files) {
  ForEachEntry(folder, [&](const WIN32_FIND_DATAA& data) {
    DiskPath path = below;
    path.push_back(data.cFileName);
    std::string where = folder + "\\" + data.cFileName;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      ReadTree(where, path, files);
    else
      files[path] = ReadFileBytes(where);
  });
}

std::map<DiskPath, std::string> ReadTree(const std::string& folder) {
  std::map<DiskPath, std::string> files;
  ReadTree(folder, DiskPath(), files);
  return files;
}

std::wstring MapBack(const std::string& name) {
  CBstr element(PanelNameToElementName(CStringBase<char>(name.c_str())));
  return std::wstring(element.Get(), SysStringLen(element.Get()));
}

// A disk name maps back to an element when it gives that element's name, as far as the code
// page can tell names apart.
bool MapsBackTo(const DiskPath& disk, const ElementPath& element) {
  if (disk.size() != element.size()) return false;
  for (size_t i = 0; i < disk.size(); ++i)
    if (std::string(WideTextToOem(MapBack(disk[i]).c_str()).Text()) != WideTextToOem(element[i].c_str()).Text())
      return false;
  return true;
}

ElementPath ElementPathOf(const DiskPath& disk) {
  ElementPath path;
  for (const std::string& name : disk) path.push_back(MapBack(name));
  return path;
}

std::string Joined(const DiskPath& path) {
  std::string text;
  for (const std::string& name : path) text += (text.empty() ? "" : "\\") + name;
  return text;
}

std::string Shown(const ElementPath& path) {
  return WideTextToOem(path.empty() ? L"" : path.back().c_str()).Text();
}

// The streams of a snapshot, by path.
std::map<ElementPath, std::string> Streams(const std::vector<ElementSnapshot>& tree) {
  std::map<ElementPath, std::string> streams;
  for (const ElementSnapshot& element : tree)
    if (!element.isStorage) streams[element.path] = element.bytes;
  return streams;
}

// The names of a folder's entries, to show that nothing appears beside what is expected.
std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  ForEachEntry(folder, [&](const WIN32_FIND_DATAA& data) { names.insert(data.cFileName); });
  return names;
}

class NameClasses : public WriteTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(GetOEMCP(), 437u) << "the names below that collide do so under OEM code page 437";
    host.AcknowledgeWarnings(true);
    file = folder / "file.cfb";
    destination = folder / "out";
    source = folder / "in";
  }

  // All items of the listing, names that repeat included.
  std::vector<PluginPanelItem> AllItems(const PluginPanel& panel) {
    return std::vector<PluginPanelItem>(panel.RawItems(), panel.RawItems() + panel.RawItemsNumber());
  }

  std::string file;
  std::string destination;
  std::string source;
};

enum Outcome { kCopied, kRefused };

struct OutCase {
  const char* name;
  std::vector<ElementPath> streams;  // storages are made on the way to them
  Outcome outcome;
  bool reversible;  // the extracted tree copied back gives the same file
};

const std::vector<OutCase> outCases = {
    {"device names", {{L"NUL"}, {L"nul.txt"}, {L"Nul .log"}, {L"CLOCK$"}, {L"AUX", L"inner"}, {L"con.d", L"x"}},
     kCopied, true},
    {"trailing dots and blanks", {{L"a"}, {L"a."}, {L"a "}, {L"a.."}, {L"a. "}, {L"b"}, {L"b.", L"x"}}, kCopied, true},
    {"bytes no file name holds", {{L"say \"hi\""}, {L"<tag>"}, {L"a|b", L"x"}}, kCopied, true},
    // Each character that the code page cannot hold in its own bracket form: no two meet.
    {"names outside the code page", {{L"\x0430\x0431"}, {L"\x0432\x0433"}}, kCopied, true},
    {"a storage and a stream outside the code page", {{L"\x0430", L"x"}, {L"\x0431"}}, kCopied, true},
    // Look-alikes are never written: full-width letters keep their own codes.
    {"full-width dots beside dots", {{L".."}, {L"\xFF0E\xFF0E"}}, kCopied, true},
    {"a full-width letter beside its look-alike", {{L"A"}, {L"\xFF41"}}, kCopied, true},
    {"a literal bracket beside a control character", {{L"\x0005x"}, {L"[5]x"}}, kRefused, false},
};

TEST_F(NameClasses, CopiedOutOrMovedOutNothingIsLost) {
  for (const OutCase& c : outCases) {
    for (bool move : {false, true}) {
      std::string label = std::string(c.name) + (move ? ", move" : ", copy");
      {
        CompoundFile compound(file);
        for (const ElementPath& path : c.streams) compound.AddStream(path, "bytes of " + Shown(path));
      }
      std::map<ElementPath, std::string> before = Streams(ReadCompoundFile(file));
      PluginPanel& panel = *host.OpenFile(file);
      size_t boxes = BoxLines().size();
      int result = panel.GetFilesWithItems(AllItems(panel), destination + "\\", move, OPM_SILENT);
      panel.Close();

      std::map<ElementPath, std::string> left = Streams(ReadCompoundFile(file));
      std::map<DiskPath, std::string> written = ReadTree(destination);
      EXPECT_EQ(result, c.outcome == kCopied ? 1 : 0) << label;
      EXPECT_EQ(BoxLines().size() - boxes, c.outcome == kCopied ? 0u : 1u) << label;
      if (c.outcome == kRefused) {
        EXPECT_EQ(left, before) << label << ": a failed move deletes nothing";
      }
      for (const auto& entry : written) {
        bool known = std::any_of(before.begin(), before.end(), [&](const std::pair<const ElementPath, std::string>& s) {
          return MapsBackTo(entry.first, s.first) && s.second == entry.second;
        });
        EXPECT_TRUE(known) << label << ": " << Joined(entry.first) << " holds another element's bytes";
      }
      for (const auto& stream : before) {
        bool kept = left.count(stream.first) != 0 && left.at(stream.first) == stream.second;
        bool landed = std::any_of(written.begin(), written.end(), [&](const std::pair<const DiskPath, std::string>& f) {
          return MapsBackTo(f.first, stream.first) && f.second == stream.second;
        });
        EXPECT_TRUE(landed || (kept && c.outcome == kRefused)) << label << ": " << Shown(stream.first) << " is lost";
      }
      EXPECT_EQ(NamesIn(folder.Path()), (std::set<std::string>{"file.cfb", "out"})) << label;

      if (c.reversible && !move) {
        std::string copy = folder / "copy.cfb";
        CompoundFile{copy};
        PluginPanel& target = *host.OpenFile(copy);
        std::set<std::string> names = NamesIn(destination);
        EXPECT_EQ(target.PutFiles(destination, std::vector<std::string>(names.begin(), names.end())), 1) << label;
        target.Close();
        EXPECT_EQ(ReadCompoundFile(copy), ReadCompoundFile(file)) << label << ": copied back";
        DeleteFileA(copy.c_str());
      }
      RemoveTree(destination);
    }
  }
}

struct InCase {
  const char* name;
  std::vector<DiskPath> files;  // folders are made on the way to them
  Outcome outcome;
};

const std::vector<InCase> inCases = {
    {"device forms", {{"[78]UL"}, {"[110]ul.txt"}, {"[67]OM1"}, {"[65]UX", "inner"}}, kCopied},
    {"trailing forms", {{"a"}, {"a[46]"}, {"a[32]"}, {"a.[46]"}}, kCopied},
    {"an open bracket dropped at the end", {{"abc[12"}, {"abc[13"}}, kRefused},
    {"names that differ in letter case as elements only", {{"[65]"}, {"a"}}, kRefused},
    {"two folders of one storage name", {{"Sub", "f"}, {"[83]ub", "g"}}, kRefused},
    {"a lone open bracket", {{"["}}, kRefused},
    {"an open bracket before a letter", {{"[x"}}, kRefused},
    {"a folder whose name gives no element name", {{"[5", "f"}}, kRefused},
};

TEST_F(NameClasses, CopiedInOrMovedInNothingIsLost) {
  for (const InCase& c : inCases) {
    for (bool move : {false, true}) {
      std::string label = std::string(c.name) + (move ? ", move" : ", copy");
      std::vector<std::string> selected;
      CreateDirectoryA(source.c_str(), nullptr);
      for (const DiskPath& path : c.files) {
        std::string where = source;
        for (size_t i = 0; i + 1 < path.size(); ++i) {
          where += "\\" + path[i];
          CreateDirectoryA(where.c_str(), nullptr);
        }
        WriteFileBytes(source + "\\" + Joined(path), "bytes of " + Joined(path));
        if (std::find(selected.begin(), selected.end(), path[0]) == selected.end()) selected.push_back(path[0]);
      }
      std::map<DiskPath, std::string> before = ReadTree(source);
      { CompoundFile empty(file); }
      PluginPanel& panel = *host.OpenFile(file);
      size_t boxes = BoxLines().size();
      int result = panel.PutFiles(source, selected, move);
      panel.Close();

      std::map<ElementPath, std::string> stored = Streams(ReadCompoundFile(file));
      std::map<DiskPath, std::string> left = ReadTree(source);
      EXPECT_EQ(result, c.outcome == kCopied ? 1 : 0) << label;
      EXPECT_EQ(BoxLines().size() - boxes, c.outcome == kCopied ? 0u : 1u) << label;
      if (c.outcome == kRefused) {
        EXPECT_EQ(left, before) << label << ": a failed move deletes nothing";
      }
      for (const ElementSnapshot& element : ReadCompoundFile(file))
        EXPECT_FALSE(element.path.back().empty()) << label << ": an element without a name";
      for (const auto& stream : stored) {
        bool known = std::any_of(before.begin(), before.end(), [&](const std::pair<const DiskPath, std::string>& f) {
          return ElementPathOf(f.first) == stream.first && f.second == stream.second;
        });
        EXPECT_TRUE(known) << label << ": " << Shown(stream.first) << " holds another file's bytes";
      }
      for (const auto& entry : before) {
        bool kept = left.count(entry.first) != 0 && left.at(entry.first) == entry.second;
        ElementPath element = ElementPathOf(entry.first);
        bool landed = stored.count(element) != 0 && stored.at(element) == entry.second;
        EXPECT_TRUE(landed || (kept && c.outcome == kRefused)) << label << ": " << Joined(entry.first) << " is lost";
      }
      RemoveTree(source);
    }
  }
}

}  // namespace
