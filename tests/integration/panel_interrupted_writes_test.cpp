// Writes that a dying host cuts short: what they leave under temporary names is never shown and
// is finished at the next opening for writing; replaced and new streams carry names that every
// reader reads alike.
#include <algorithm>
#include <cstring>
#include <functional>

#include "compound_file.h"
#include "hand_made_compound_file.h"
#include "host_test.h"
#include "independent_reader.h"

namespace {

// The marks of the elements that a write has under way: a new stream or a storage being
// deleted, an element set aside by a replace, and one set aside without its first character.
const wchar_t kDiscard = L'\x1B';
const wchar_t kAside = L'\x1C';
const wchar_t kAsideWithoutFirst = L'\x1D';

const std::wstring kLongName = L"a_thirty_one_character_name_xyz";  // 31 characters

// The state a write leaves when the host dies in it, made with the calls the module makes: an
// element set aside is renamed, so its entry keeps the length of the name it was created with.
class InterruptedFile {
 public:
  explicit InterruptedFile(const std::string& path) {
    IStorage* created = nullptr;
    if (FAILED(StgCreateDocfile(WidePath(path).c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &created)))
      throw std::runtime_error("cannot create " + path);
    root = created;
  }
  ~InterruptedFile() { root->Release(); }

  InterruptedFile& Stream(const std::wstring& name, const std::string& bytes) {
    IStream* stream = nullptr;
    if (FAILED(root->CreateStream(name.c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream)))
      throw std::runtime_error("cannot create a stream");
    ULONG written = 0;
    stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    stream->Release();
    return *this;
  }
  InterruptedFile& StorageOfStreams(const std::wstring& name, int count) {
    IStorage* storage = nullptr;
    if (FAILED(root->CreateStorage(name.c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &storage)))
      throw std::runtime_error("cannot create a storage");
    for (int i = 0; i < count; ++i) {
      IStream* stream = nullptr;
      storage->CreateStream((L"s" + std::to_wstring(i)).c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream);
      stream->Release();
    }
    storage->Release();
    return *this;
  }
  InterruptedFile& Rename(const std::wstring& from, const std::wstring& to) {
    if (FAILED(root->RenameElement(from.c_str(), to.c_str()))) throw std::runtime_error("cannot rename");
    return *this;
  }

 private:
  IStorage* root;
};

ElementSnapshot StreamOf(const std::wstring& name, const std::string& bytes) { return {{name}, false, bytes}; }

class InterruptedWrites : public WriteTest {};

TEST_F(InterruptedWrites, TheNextOpeningForWritingFinishesWhatTheyLeft) {
  struct Case {
    const char* name;
    std::function<void(InterruptedFile&)> make;
    std::vector<ElementSnapshot> expected;
  };
  const std::string oldBytes = "old contents", newBytes = "new contents, whole";
  const std::vector<Case> cases = {
      {"a new stream not yet named",
       [&](InterruptedFile& f) { f.Stream(L"Keep", oldBytes).Stream(std::wstring(1, kDiscard) + L"Q7Z", "cut"); },
       {StreamOf(L"Keep", oldBytes)}},
      {"a replace between setting the old aside and naming the new",
       [&](InterruptedFile& f) {
         f.Stream(L"WordDocument", oldBytes).Rename(L"WordDocument", kAside + std::wstring(L"WordDocument"));
         f.Stream(kDiscard + std::wstring(L"K2M8Q0ZZ1XA"), newBytes);
       },
       {StreamOf(L"WordDocument", oldBytes)}},
      {"a replace after naming the new",
       [&](InterruptedFile& f) {
         f.Stream(L"WordDocument", oldBytes).Rename(L"WordDocument", kAside + std::wstring(L"WordDocument"));
         f.Stream(L"WordDocument", newBytes);
       },
       {StreamOf(L"WordDocument", newBytes)}},
      {"a replace of a 31-character name, old set aside",
       [&](InterruptedFile& f) {
         f.Stream(kLongName, oldBytes).Rename(kLongName, kAsideWithoutFirst + kLongName.substr(1));
         f.Stream(std::wstring(1, kDiscard) + kLongName[0] + std::wstring(29, L'R'), newBytes);
       },
       {StreamOf(kLongName, oldBytes)}},
      {"a storage deletion cut short",
       [&](InterruptedFile& f) {
         f.Stream(L"Keep", oldBytes).StorageOfStreams(L"Many", 20).Rename(L"Many", std::wstring(1, kDiscard) + L"ZZZ");
       },
       {StreamOf(L"Keep", oldBytes)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = folder / "interrupted.doc";
    { InterruptedFile file(path); c.make(file); }
    PluginPanel* panel = host.OpenFile(path);
    ASSERT_NE(panel, nullptr);
    panel->Close();
    EXPECT_EQ(ReadCompoundFile(path), c.expected);
    ExpectIndependentReaderAgrees(path);
  }
}

// The class of the storage at `path` ({} for the root), as the service reads it.
CLSID ClassOf(const std::string& file, const std::vector<std::wstring>& path) {
  CLSID id = {};
  IStorage* root = nullptr;
  if (FAILED(StgOpenStorage(WidePath(file).c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &root))) return id;
  IStorage* storage = root;
  if (!path.empty() && FAILED(root->OpenStorage(path[0].c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &storage)))
    storage = nullptr;
  STATSTG record;
  if (storage != nullptr && storage->Stat(&record, STATFLAG_NONAME) == S_OK) id = record.clsid;
  if (storage != nullptr && storage != root) storage->Release();
  root->Release();
  return id;
}

// What a process ended while the service freed a large stream's sectors (it frees them from the
// end before it writes the stream's entry), or linked new ones, leaves: an entry under a
// temporary name whose chain leads into a freed sector. The service refuses every call on such a
// stream, its destruction too; the next opening for writing puts a copy of everything else, which
// the service writes, in the file's place.
TEST_F(InterruptedWrites, AStreamTheServiceCannotDestroyGoesWithACopyOfTheRest) {
  const struct {
    const char* name;
    bool inStorage;
    uint32_t freed;  // sectors freed from the end of its chain
  } cases[] = {
      {"its last sector freed", false, 1},
      {"half its sectors freed", false, 5},
      {"inside a storage", true, 1},
  };
  const CLSID rootClass = {0x00020906, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  const CLSID folderClass = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    HandMadeCompoundFile file;
    file.AddStream(0, L"Keep", std::string(5000, 'k'));
    file.AddStream(0, L"Small", std::string(100, 's'));
    uint32_t storage = file.AddStorage(0, L"Folder");
    file.AddStream(storage, L"Inner", std::string(200, 'i'));
    uint32_t stuck = file.AddStream(row.inStorage ? storage : 0, kDiscard + std::wstring(L"Q7Z0K2M"), std::string(5000, 'x'));
    std::string bytes = file.Write();
    for (uint32_t i = 0; i < row.freed; ++i)
      file.SetNextSector(bytes, file.LastSector(stuck) - i, HandMadeCompoundFile::kNone);
    const size_t directory = (file.DirectoryStart() + 1) * file.SectorSize();
    std::memcpy(&bytes[directory + 80], &rootClass, sizeof(CLSID));
    std::memcpy(&bytes[directory + storage * 128 + 80], &folderClass, sizeof(CLSID));
    std::string path = folder / "stuck.doc";
    WriteFileBytes(path, bytes);
    {
      IStorage* root = nullptr;
      ASSERT_EQ(StgOpenStorage(WidePath(path).c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &root), S_OK);
      IStorage* parent = root;
      if (row.inStorage) root->OpenStorage(L"Folder", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &parent);
      EXPECT_NE(parent->DestroyElement((kDiscard + std::wstring(L"Q7Z0K2M")).c_str()), S_OK) << "the fixture is not stuck";
      if (parent != root) parent->Release();
      root->Release();
      WriteFileBytes(path, bytes);
    }

    PluginPanel* panel = host.OpenFile(path);
    ASSERT_NE(panel, nullptr);
    panel->Close();
    const std::vector<ElementSnapshot> expected = {
        {{L"Folder"}, true, ""},
        {{L"Folder", L"Inner"}, false, std::string(200, 'i')},
        StreamOf(L"Keep", std::string(5000, 'k')),
        StreamOf(L"Small", std::string(100, 's')),
    };
    EXPECT_EQ(ReadWithIndependentReader(path), expected);
    EXPECT_TRUE(IsEqualCLSID(ClassOf(path, {}), rootClass));
    EXPECT_TRUE(IsEqualCLSID(ClassOf(path, {L"Folder"}), folderClass));
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder / "~kl*").c_str(), &found);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "a copy was left beside the file";
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
  }
}

// A copy of the file is made only where the service can read every stream of it whole: with a
// stream whose chain loops, the file stays as it is, the stuck stream hidden.
TEST_F(InterruptedWrites, NoCopyIsMadeOfAFileWithALoopingStream) {
  HandMadeCompoundFile file;
  uint32_t looping = file.AddStream(0, L"Loops", std::string(5000, 'l'));
  uint32_t stuck = file.AddStream(0, kDiscard + std::wstring(L"Q7Z0K2M"), std::string(5000, 'x'));
  std::string bytes = file.Write();
  file.SetNextSector(bytes, file.LastSector(stuck), HandMadeCompoundFile::kNone);
  file.SetNextSector(bytes, file.LastSector(looping), file.FirstSector(looping));
  std::string path = folder / "looping.doc";
  WriteFileBytes(path, bytes);
  PluginPanel* panel = host.OpenFile(path);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(Names(*panel), std::vector<std::string>{"Loops"});
  panel->Close();
  EXPECT_EQ(ReadFileBytes(path), bytes);
  // Left in the folder, the file would be read whole by the fixture's last comparison.
  DeleteFileA(path.c_str());
}

TEST_F(InterruptedWrites, ListingsNeverShowThemAndAReadOnlyOpeningKeepsThem) {
  std::string path = folder / "read-only.doc";
  {
    InterruptedFile file(path);
    file.Stream(L"Keep", "kept").Stream(std::wstring(1, kDiscard) + L"ABC", "cut").StorageOfStreams(kAside + std::wstring(L"Aside"), 2);
  }
  SetReadOnly(path, true);
  PluginPanel* panel = host.OpenFile(path);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(Names(*panel), std::vector<std::string>{"Keep"});
  panel->Close();
  SetReadOnly(path, false);
  EXPECT_EQ(ReadCompoundFile(path).size(), 5u) << "a file opened for reading is not written";
}

// The storage service keeps an entry's name length through a rename; every replaced stream must
// still read under its own name in another reader.
TEST_F(InterruptedWrites, AReplacedStreamReadsTheSameInAnotherReader) {
  const std::vector<std::string> names = {"a", "ab", "abc", "WordDocument", "averylongname_for_test.txt",
                                          "thirty_character_name_abcdefgh", "a_thirty_one_character_name_xyz"};
  std::string path = folder / "replaced.doc";
  std::string source = folder / "in";
  CreateDirectoryA(source.c_str(), nullptr);
  {
    CompoundFile file(path);
    for (const std::string& name : names) file.AddStream({std::wstring(name.begin(), name.end())}, "old " + name);
  }
  for (const std::string& name : names) WriteFileBytes(source + "\\" + name, "replaced " + name);
  PluginPanel* panel = host.OpenFile(path);
  ASSERT_NE(panel, nullptr);
  ASSERT_EQ(panel->PutFiles(source, names), 1);
  panel->Close();
  std::vector<ElementSnapshot> expected;
  for (const std::string& name : names) expected.push_back(StreamOf(std::wstring(name.begin(), name.end()), "replaced " + name));
  std::sort(expected.begin(), expected.end(), [](const ElementSnapshot& a, const ElementSnapshot& b) { return a.path < b.path; });
  EXPECT_EQ(ReadWithIndependentReader(path), expected);
}

TEST_F(InterruptedWrites, ACopyInRefusesANameThatWouldBeTakenForATemporaryElement) {
  std::string path = folder / "report.doc";
  MakeDocumentFile(path);
  std::vector<ElementSnapshot> before = ReadCompoundFile(path);
  std::string source = folder / "in";
  CreateDirectoryA(source.c_str(), nullptr);
  WriteFileBytes(source + "\\[27]Mine", "user data");
  PluginPanel* panel = host.OpenFile(path);
  ASSERT_NE(panel, nullptr);
  host.AnswerMessage(0);
  EXPECT_EQ(panel->PutFiles(source, {"[27]Mine"}), 0);
  panel->Close();
  EXPECT_EQ(BoxLines(), std::vector<std::string>{"PutFiles: The name is one the module keeps for unfinished writes: [27]Mine"});
  EXPECT_EQ(ReadCompoundFile(path), before);
}

}  // namespace
