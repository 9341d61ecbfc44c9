/*
 * Builds compound files through Windows structured storage and reads them back as flat lists of
 * snapshots. A CompoundFile holds the root storage open for its lifetime; its calls that add,
 * classify or destroy elements walk down from that root with EnterStorages and let the storages
 * they entered go again. Failed calls turn into std::runtime_error in Check, with the element
 * named by Describe. The Make functions are chains of these calls that give fixed sample files.
 * Files are opened with exclusive sharing, so a CompoundFile must be gone before ReadCompoundFile
 * can open what it wrote.
 */
#include "compound_file.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace {

// None of the modes asks for transactions, so changes take effect directly and no Commit is
// needed. Exclusive sharing is the mode the service demands for storages and streams opened inside
// another storage.
const DWORD kCreateMode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
const DWORD kWriteMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
const DWORD kReadMode = STGM_READ | STGM_SHARE_EXCLUSIVE;

// unique_ptr calls its deleter only for a non-null pointer, so no test for null is needed here.
struct Releaser {
  void operator()(IUnknown* object) const { object->Release(); }
};
typedef std::unique_ptr<IStorage, Releaser> StorageHolder;
typedef std::unique_ptr<IStream, Releaser> StreamHolder;
typedef std::unique_ptr<IEnumSTATSTG, Releaser> EnumHolder;

// Makes a name printable for messages: units outside 0x20 to 0x7E become a four-digit escape, so
// the unit 0x00E9 gives \x00E9. A backslash in the name is copied as it is, so the text cannot be
// turned back into the name reliably.
std::string Narrow(const std::wstring& text) {
  std::string result;
  for (wchar_t unit : text) {
    if (unit >= 0x20 && unit < 0x7F) {
      result += static_cast<char>(unit);
    } else {
      char code[16];
      wsprintfA(code, "\\x%04X", static_cast<unsigned>(unit));
      result += code;
    }
  }
  return result;
}

// {L"Pool", L"Data"} gives "Pool / Data"; the root, an empty path, gives an empty text.
std::string Describe(const ElementPath& path) {
  std::string text;
  for (const std::wstring& name : path) text += (text.empty() ? "" : " / ") + Narrow(name);
  return text;
}

// FAILED is true only for error codes, so success codes other than S_OK, such as S_FALSE, pass.
void Check(HRESULT result, const std::string& what) {
  if (FAILED(result)) {
    char code[16];
    wsprintfA(code, "0x%08lX", static_cast<unsigned long>(result));
    throw std::runtime_error(what + " failed with " + code);
  }
}

// Opens, or creates when it is missing, each storage of the path below the given storage.
std::vector<StorageHolder> EnterStorages(IStorage* root, const ElementPath& path, size_t count) {
  // Enters the first `count` names only, so a caller can stop at the parent of an element. The
  // chain owns each storage entered and must live as long as the last one is used. It is empty for
  // a count of 0, and callers then fall back to the root. When Check throws, the storages already
  // entered are released.
  std::vector<StorageHolder> chain;
  IStorage* current = root;
  for (size_t i = 0; i < count; ++i) {
    IStorage* child = nullptr;
    HRESULT result = current->OpenStorage(path[i].c_str(), nullptr, kWriteMode, nullptr, 0, &child);
    // Only a missing element leads to a creation; other errors go on to Check. kWriteMode lacks
    // STGM_CREATE, so an existing element of that name makes the creation fail and is not
    // replaced.
    if (result == STG_E_FILENOTFOUND) result = current->CreateStorage(path[i].c_str(), kWriteMode, 0, 0, &child);
    Check(result, "entering the storage " + Describe(ElementPath(path.begin(), path.begin() + i + 1)));
    chain.emplace_back(child);
    current = child;
  }
  return chain;
}

// Reads until a call gives no bytes, which marks the end: 5000 bytes come as 4096, then 904, then
// 0.
std::string ReadStream(IStream* stream) {
  std::string bytes;
  char chunk[4096];
  for (;;) {
    ULONG got = 0;
    Check(stream->Read(chunk, sizeof(chunk), &got), "reading a stream");
    if (got == 0) return bytes;
    bytes.append(chunk, got);
  }
}

// Appends a storage before its contents and goes down by recursion, so each storage on the way
// stays open while its children are read.
void ReadStorage(IStorage* storage, const ElementPath& path, std::vector<ElementSnapshot>& elements) {
  IEnumSTATSTG* rawEnum = nullptr;
  Check(storage->EnumElements(0, nullptr, 0, &rawEnum), "listing " + Describe(path));
  EnumHolder enumerator(rawEnum);
  STATSTG record;
  while (enumerator->Next(1, &record, nullptr) == S_OK) {
    ElementPath childPath = path;
    childPath.push_back(record.pwcsName);
    // The enumerator hands over a name allocated by COM that the caller must free; push_back above
    // has already copied it.
    CoTaskMemFree(record.pwcsName);
    if (record.type == STGTY_STORAGE) {
      elements.push_back({childPath, true, ""});
      IStorage* child = nullptr;
      Check(storage->OpenStorage(childPath.back().c_str(), nullptr, kReadMode, nullptr, 0, &child),
            "opening " + Describe(childPath));
      StorageHolder holder(child);
      ReadStorage(child, childPath, elements);
    } else {
      // Whatever is not a storage is opened as a stream.
      IStream* stream = nullptr;
      Check(storage->OpenStream(childPath.back().c_str(), nullptr, kReadMode, 0, &stream),
            "opening " + Describe(childPath));
      StreamHolder holder(stream);
      elements.push_back({childPath, false, ReadStream(stream)});
    }
  }
}

}  // namespace

std::wstring WidePath(const std::string& path) {
  // The process may have switched its 8-bit file functions to the OEM code page, as a host does.
  UINT codePage = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  // The length of -1 makes both calls count the terminator, so "abc" gives 4; the resize below
  // takes it off again.
  int length = MultiByteToWideChar(codePage, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(codePage, 0, path.c_str(), -1, &wide[0], length);
  wide.resize(static_cast<size_t>(length) - 1);
  return wide;
}

CompoundFile::CompoundFile(const std::string& path) : root(nullptr) {
  Check(StgCreateDocfile(WidePath(path).c_str(), kCreateMode, 0, &root), "creating " + path);
}

CompoundFile::CompoundFile(const std::string& path, unsigned sectorSize) : root(nullptr) {
  STGOPTIONS options = {};
  // Version 1 of the structure reaches as far as the sector size, the one option set here.
  options.usVersion = 1;
  options.ulSectorSize = sectorSize;
  Check(StgCreateStorageEx(WidePath(path).c_str(), kCreateMode, STGFMT_DOCFILE, 0, &options, nullptr, IID_IStorage,
                           reinterpret_cast<void**>(&root)),
        "creating " + path);
}

CompoundFile::~CompoundFile() {
  // When a constructor throws, this destructor does not run, so root is a valid pointer here.
  root->Release();
}

CompoundFile& CompoundFile::AddStorage(const ElementPath& path) {
  // The returned chain is a temporary and is released at the end of this statement. A storage that
  // exists already is merely opened and keeps its contents.
  EnterStorages(root, path, path.size());
  return *this;
}

CompoundFile& CompoundFile::AddStream(const ElementPath& path, const std::string& bytes) {
  // This must come first: path.size() - 1 would wrap around for an empty path.
  if (path.empty()) throw std::runtime_error("a stream needs a name");
  std::vector<StorageHolder> chain = EnterStorages(root, path, path.size() - 1);
  // A borrowed pointer: chain must stay alive until the stream has been written.
  IStorage* parent = chain.empty() ? root : chain.back().get();
  IStream* stream = nullptr;
  // kCreateMode holds STGM_CREATE, so a stream of the same name is replaced. With empty bytes the
  // new stream simply stays at length zero.
  Check(parent->CreateStream(path.back().c_str(), kCreateMode, 0, 0, &stream), "creating " + Describe(path));
  StreamHolder holder(stream);
  if (!bytes.empty()) {
    ULONG written = 0;
    Check(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), "writing " + Describe(path));
    if (written != bytes.size()) throw std::runtime_error("short write to " + Describe(path));
  }
  return *this;
}

// GoogleTest finds this function by its name and argument type and uses it in failure messages. It
// gives the size instead of the contents, which may run to tens of thousands of bytes.
void PrintTo(const ElementSnapshot& element, std::ostream* out) {
  *out << (element.isStorage ? "storage " : "stream ") << Describe(element.path);
  if (!element.isStorage) *out << " (" << element.bytes.size() << " bytes)";
}

std::vector<ElementSnapshot> ReadCompoundFile(const std::string& path) {
  IStorage* rawRoot = nullptr;
  Check(StgOpenStorage(WidePath(path).c_str(), nullptr, kReadMode, nullptr, 0, &rawRoot), "opening " + path);
  StorageHolder root(rawRoot);
  std::vector<ElementSnapshot> elements;
  ReadStorage(root.get(), ElementPath(), elements);
  // The service promises no order of enumeration, so sorting is what makes two lists comparable.
  // Paths compare name by name and a shorter prefix comes first, so {L"Pool"} stands before
  // {L"Pool", L"Data"}.
  std::sort(elements.begin(), elements.end(),
            [](const ElementSnapshot& a, const ElementSnapshot& b) { return a.path < b.path; });
  return elements;
}

void SetReadOnly(const std::string& path, bool readOnly) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) throw std::runtime_error("no file " + path);
  // Only the read-only bit changes; the other attributes are written back as they were.
  attributes = readOnly ? (attributes | FILE_ATTRIBUTE_READONLY) : (attributes & ~FILE_ATTRIBUTE_READONLY);
  if (!SetFileAttributesA(path.c_str(), attributes)) throw std::runtime_error("cannot set attributes of " + path);
}

void MakeDocumentFile(const std::string& path) {
  CompoundFile file(path);
  // The names are split into two literals because a hex escape would swallow a following letter
  // such as C as one more digit. The byte strings pass their length, as they hold zeros that would
  // end them early.
  file.AddStream({L"\x0001" L"CompObj"}, std::string("\x01\xFE\x00\x00", 4) + "Microsoft Word-Dokument")
      .AddStream({L"\x0005" L"SummaryInformation"}, std::string("\xFE\xFF\x00\x00", 4) + "summary")
      .AddStream({L"\x0005" L"DocumentSummaryInformation"}, std::string("\xFE\xFF\x00\x00", 4) + "more")
      .AddStream({L"WordDocument"}, std::string(5000, 'w'))
      .AddStream({L"1Table"}, "table")
      .AddStream({L"ObjectPool", L"_1", L"\x0001" L"Ole10Native"}, "embedded object")
      .AddStream({L"ObjectPool", L"_1", L"\x0003" L"ObjInfo"}, std::string("\x00\x03", 2))
      .AddStream({L"ObjectPool", L"_2", L"Contents"}, "contents")
      .AddStorage({L"ObjectPool", L"_2", L"Empty"});
}

void MakeInstallerFile(const std::string& path) {
  // Braces make each name a list of units, so {0x4800} is a name of one unit and not a length.
  CompoundFile file(path);
  // The table marker with "_Tables" and "_Columns"; a table named "File"; the first and last
  // pair units; the first and last single units.
  file.AddStream({std::wstring{0x4840, 0x3F7F, 0x4164, 0x422F, 0x4836}}, "tables")
      .AddStream({std::wstring{0x4840, 0x3B3F, 0x43F2, 0x4438, 0x45B1}}, "columns")
      .AddStream({std::wstring{0x4840, 0x430F, 0x422F}}, "file table")
      .AddStream({std::wstring{0x3800, 0x47FF}}, "pairs at both ends")
      .AddStream({std::wstring{0x4800}}, "first single")
      .AddStream({std::wstring{0x483F}}, "last single")
      .AddStream({L"\x0005" L"SummaryInformation"}, "summary");
}

// The extern declaration in the header gives this constant external linkage, which a const object
// would not have by itself.
const std::vector<std::wstring> hostileNames = {L"..", L".", L"..\\..\\evil", L"a/b", L"C:\\evil", L"x:y", L"a?b*c"};

void MakeHostileNamesFile(const std::string& path) {
  CompoundFile file(path);
  // ".." is skipped here because it becomes a storage below, and one storage cannot hold two
  // elements of the same name.
  for (const std::wstring& name : hostileNames)
    if (name != L"..") file.AddStream({name}, Narrow(name));
  // A storage among them, with hostile names inside it too.
  file.AddStream({L"..", L"..\\..\\evil"}, "nested").AddStream({L"..", L"x:y"}, "nested stream");
}

namespace {

std::string Utf8(const std::wstring& text) {
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &utf8[0], bytes, nullptr, nullptr);
  // The terminator was counted and converted too. L"caf\x00E9" takes 6 bytes with it and 5
  // without.
  utf8.pop_back();
  return utf8;
}

}  // namespace

void MakeScriptNamesFile(const std::string& path) {
  CompoundFile file(path);
  for (const ElementPath& element : std::vector<ElementPath>{
           {L"\x043A\x0438\x0440\x0438\x043B\x043B\x0438\x0446\x0430"},              // кириллица
           {L"\x0425\x0440\x0430\x043D\x0438\x043B\x0438\x0449\x0435", L"\x0434\x0430\x043D\x043D\x044B\x0435"},  // Хранилище\данные
           {L"caf\x00E9"},                                                        // café
           {L"\x65E5\x672C\x8A9E"},                                                // 日本語
           {L"\x03B1\x03B2"},                                                      // αβ
           {L"\x03B3\x03B4"}})                                                     // γδ
    file.AddStream(element, "content of " + Utf8(element.back()));
}

CompoundFile& CompoundFile::SetClass(const ElementPath& storage, const CLSID& id) {
  std::vector<StorageHolder> chain = EnterStorages(root, storage, storage.size());
  // An empty path leaves the chain empty, and the class then goes to the root.
  Check((chain.empty() ? root : chain.back().get())->SetClass(id), "setting the class of " + Describe(storage));
  return *this;
}

CompoundFile& CompoundFile::DestroyElement(const ElementPath& path) {
  if (path.empty()) throw std::runtime_error("the root cannot be destroyed");
  // Stops at the parent, so the element itself is not open when it is destroyed. Storages missing
  // on the way are created, as in the other calls.
  std::vector<StorageHolder> chain = EnterStorages(root, path, path.size() - 1);
  Check((chain.empty() ? root : chain.back().get())->DestroyElement(path.back().c_str()), "destroying " + Describe(path));
  return *this;
}

void MakeFileWithDeletedStreams(const std::string& path, unsigned sectorSize) {
  const CLSID rootClass = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};
  const CLSID poolClass = {0x0A0B0C0D, 0x1112, 0x1314, {0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C}};
  // Repeats the text past the size and cuts it: 870 copies of the 23-character marker make 20010
  // bytes, cut to 20000. The text must not be empty, or the loop would not end.
  auto repeated = [](const std::string& text, size_t size) {
    std::string bytes;
    while (bytes.size() < size) bytes += text;
    return bytes.substr(0, size);
  };
  // The destroying calls come last: a stream added after them could take over the freed sectors
  // and overwrite the markers. Streams under 4096 bytes go to the small sectors, which is where
  // "Small" and "GoneSmall" end up. The temporary object closes the file at the end of the
  // statement.
  CompoundFile(path, sectorSize)
      .SetClass({}, rootClass)
      .AddStream({L"Pool", L"Data"}, std::string(10000, 'p'))
      .AddStorage({L"Pool", L"Inner"})
      .SetClass({L"Pool"}, poolClass)
      .AddStream({L"Small"}, std::string(100, 's'))
      .AddStream({L"GoneBig"}, repeated("KELMORA-DELETED-MARKER-", 20000))
      .AddStream({L"GoneSmall"}, repeated("KELMORA-SMALL-MARKER-", 300))
      .AddStream({L"Big"}, std::string(70000, 'b'))
      .DestroyElement({L"GoneBig"})
      .DestroyElement({L"GoneSmall"});
}

void MakeDotStoragesFile(const std::string& path) {
  CompoundFile file(path);
  // The service gives ".." and "." no special meaning, so they are ordinary child names of H,
  // which the first call creates and the next ones reopen.
  file.AddStream({L"H", L"..", L"inside"}, "under the storage ..")
      .AddStream({L"H", L".", L"inside"}, "under the storage .")
      .AddStream({L"H", L"plain"}, "plain");
}
