// check: the whole file read as the module reads it. First what the module reads before it gives
// a file to the storage service (a file whose structures loop is refused there), then every
// storage listed and every stream read through the service, with each stream's chain of sectors
// looked at first, so that a looping chain is reported rather than read for ever. Writes nothing.
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "arguments.h"
#include "code_pages.h"
#include "document_opening.h"
#include "interruption.h"
#include "json_text.h"
#include "messages.h"
#include "names/element_names.h"
#include "progress.h"
#include "storage/com_init_guard.h"
#include "storage/compound_file_check.h"
#include "storage/file_lock_bytes.h"
#include "storage/storage_stack.h"
#include "verb_table.h"

namespace {

// One thing wrong with the file, and the element it is in (none for the file as a whole).
struct Damage {
  std::string path;  // the panel's names joined by backslashes
  std::string text;
};

struct StreamToRead {
  CElementPath path;
  std::string shown;
  uint64_t size;
};

std::string Hex(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

class FileCheck {
 public:
  explicit FileCheck(const std::string& file) : file(file) {}

  void Run() {
    if (!CFileLockBytes::Open(file.c_str(), true, bytes)) throw Failure{OemToWide("cannot open " + file + " for reading")};
    if (!check.Run(*bytes.Get())) {
      damage.push_back({"", check.Damage().Text()});
      return;
    }
    ReadSectorSizes();
    if (!OpenCompoundFile(bytes.Get(), root, true)) {
      damage.push_back({"", check.CutShort().IsEmpty() ? "the storage service cannot open it" : check.CutShort().Text()});
      return;
    }
    // Read as far as the service can read it: the elements past the link are found by name.
    if (!check.UnreadableLink().IsEmpty()) damage.push_back({"", check.UnreadableLink().Text()});
    CElementPath path;
    List(root.Get(), path, "");
    uint64_t total = 0;
    for (const StreamToRead& stream : streams) total += stream.size;
    Progress progress(streams.size(), total);
    for (size_t done = 0; done < streams.size(); ++done) {
      StopIfRequested(done, streams.size());
      progress.Begin([this] { return reading.load(); });
      Read(streams[done]);
      progress.Done(streams[done].size);
    }
  }

  void Print(bool json, const std::string& shownFile) const {
    uint64_t bytesInStreams = 0;
    for (const StreamToRead& stream : streams) bytesInStreams += stream.size;
    if (json) {
      std::cout << "{\"file\": " << JsonString(Typed().Spell(OemToWide(file))) << ", \"whole\": "
                << (damage.empty() ? "true" : "false") << ", \"streams\": " << streams.size()
                << ", \"streamBytes\": " << bytesInStreams
                << ", \"damage\": [";
      for (size_t i = 0; i < damage.size(); ++i)
        std::cout << (i == 0 ? "" : ", ") << "{\"path\": " << JsonString(damage[i].path)
                  << ", \"text\": " << JsonString(damage[i].text) << "}";
      std::cout << "]}\n";
      return;
    }
    for (const Damage& found : damage)
      std::cout << Shown((found.path.empty() ? file : found.path) + ": " + found.text) << "\n";
    if (damage.empty())
      std::cout << Shown(file + " is whole: " + std::to_string(streams.size()) +
                         (streams.size() == 1 ? " stream, " : " streams, ") + std::to_string(bytesInStreams) +
                         " bytes read") << "\n";
    else
      std::cout << Shown(file + " is damaged: " + std::to_string(damage.size()) +
                         (damage.size() == 1 ? " problem" : " problems")) << "\n";
  }

  bool Whole() const { return damage.empty(); }

 private:
  // Lists the storage and everything below it, as the panel lists it, and notes its streams.
  void List(IStorage* storage, CElementPath& path, const std::string& shown) {
    StopIfRequested();
    int listed = 0;
    // Where the storage's tree links to an entry the service cannot read, its listing stops
    // there: the elements are found by name, as the panel finds them.
    if (!check.UnreadableLink().IsEmpty() && check.ListsShort(path)) {
      for (const CCompoundFileCheck::CReadableElement& element : check.ReadableElements(path))
        Note(storage, path, shown, element.name, element.isStorage ? STGTY_STORAGE : STGTY_STREAM, listed);
    } else {
      CElementEnum elements;
      if (FAILED(storage->EnumElements(0, nullptr, 0, elements.OutPointer()))) {
        damage.push_back({shown, "its elements cannot be listed"});
        return;
      }
      std::unordered_set<std::wstring> seen;
      for (;;) {
        STATSTG record = {};
        HRESULT result = elements->Next(1, &record, nullptr);
        if (result != S_OK) {
          if (result != S_FALSE)
            damage.push_back({shown, "its listing breaks off after " + ElementCount(listed) + " (" + Hex(result) + ")"});
          break;
        }
        std::wstring name = record.pwcsName != nullptr ? record.pwcsName : L"";
        CoTaskMemFree(record.pwcsName);
        if (!seen.insert(name).second) {
          damage.push_back({shown, "its listing gives " + Quoted(ElementNameToPanelName(name.c_str()).Text()) +
                                       " a second time after " + ElementCount(listed)});
          break;
        }
        Note(storage, path, shown, name, record.type, listed);
      }
    }
    int held = check.ElementsUnder(path);
    if (held > listed)
      damage.push_back({shown, "its listing gives " + ElementCount(listed) + " of the " + std::to_string(held) +
                                   " the file's directory holds in it"});
  }

  // One element of a listing: a storage is listed in turn, a stream is noted for reading.
  void Note(IStorage* storage, CElementPath& path, const std::string& shown, const std::wstring& name, DWORD type,
            int& listed) {
    ++listed;
    std::string child = (shown.empty() ? "" : shown + "\\") + ElementNameToPanelName(name.c_str()).Text();
    // The service's search for a name that comes to an entry it cannot read never ends.
    if (!check.SearchEnds(path, name)) {
      damage.push_back({child, "the storage service cannot find it by its name"});
      return;
    }
    path.push_back(name);
    if (type == STGTY_STORAGE) {
      CStorageRef inner;
      HRESULT opened = storage->OpenStorage(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                            inner.OutPointer());
      if (FAILED(opened)) damage.push_back({child, "the storage cannot be opened (" + Hex(opened) + ")"});
      else List(inner.Get(), path, child);
    } else if (type == STGTY_STREAM) {
      CStreamRef stream;
      STATSTG record = {};
      HRESULT opened = storage->OpenStream(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                           stream.OutPointer());
      if (SUCCEEDED(opened)) opened = stream->Stat(&record, STATFLAG_NONAME);
      if (FAILED(opened)) damage.push_back({child, "the stream cannot be opened (" + Hex(opened) + ")"});
      else streams.push_back({path, child, record.cbSize.QuadPart});
    }
    path.pop_back();
  }

  // Reads the stream through the service, unless its chain would never end.
  void Read(const StreamToRead& stream) {
    reading = 0;
    CCompoundFileCheck::Chain chain = check.ElementChain(stream.path);
    if (chain == CCompoundFileCheck::Chain::kLoops) {
      damage.push_back({stream.shown, "its chain of sectors comes back to a sector it has passed"});
      return;
    }
    if (chain == CCompoundFileCheck::Chain::kRunsIntoOthers)
      damage.push_back({stream.shown, "its chain of sectors runs on into other elements' sectors"});
    // The service reads what the file does not hold as zeros.
    CCompoundFileCheck::CStreamReach reach;
    if (check.StreamReach(stream.path, reach) && reach.held < reach.sectors) {
      damage.push_back({stream.shown, "chain ends after " + std::to_string(reach.held) + " of " +
                                          std::to_string(reach.sectors) + " sectors"});
      return;
    }
    std::vector<CStorageRef> storages(stream.path.size());
    IStorage* storage = root.Get();
    for (size_t i = 0; i + 1 < stream.path.size(); ++i) {
      if (FAILED(storage->OpenStorage(stream.path[i].c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                      storages[i].OutPointer())))
        return;  // reported while listing
      storage = storages[i].Get();
    }
    CStreamRef opened;
    HRESULT result = storage->OpenStream(stream.path.back().c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                         opened.OutPointer());
    if (FAILED(result)) {
      damage.push_back({stream.shown, "the stream cannot be opened (" + Hex(result) + ")"});
      return;
    }
    // The service refuses a whole read when one sector of it cannot be had: after such a read,
    // the sectors are read one at a time to find the first that cannot.
    uint32_t sector = stream.size < smallLimit ? smallSectorSize : sectorSize;
    std::vector<unsigned char> buffer(0x40000);
    uint64_t read = 0;
    bool singly = false;
    while (read < stream.size) {
      ULONG wanted = static_cast<ULONG>(std::min<uint64_t>(singly ? sector : buffer.size(), stream.size - read));
      ULONG got = 0;
      result = opened->Read(buffer.data(), wanted, &got);
      if (SUCCEEDED(result) && got == wanted) {
        read += got;
        reading = read;
        continue;
      }
      LARGE_INTEGER back;
      back.QuadPart = static_cast<LONGLONG>(read);
      if (!singly && SUCCEEDED(opened->Seek(back, STREAM_SEEK_SET, nullptr))) {
        singly = true;
        continue;
      }
      uint64_t sectors = (stream.size + sector - 1) / sector;
      damage.push_back({stream.shown, "reading stops in sector " + std::to_string(read / sector + 1) + " of " +
                                          std::to_string(sectors) + ": " + std::to_string(read) + " of " +
                                          std::to_string(stream.size) + " bytes can be read"});
      return;
    }
  }

  // The sizes of the file's sectors, from its header; a stream below the limit lives in small
  // sectors.
  void ReadSectorSizes() {
    unsigned char header[64] = {};
    ULONG got = 0;
    ULARGE_INTEGER start = {};
    if (FAILED(bytes->ReadAt(start, header, sizeof(header), &got)) || got < sizeof(header)) return;
    unsigned shift = header[30] | (header[31] << 8);
    unsigned smallShift = header[32] | (header[33] << 8);
    if (shift >= 9 && shift <= 16) sectorSize = 1u << shift;
    if (smallShift >= 1 && smallShift < shift) smallSectorSize = 1u << smallShift;
    smallLimit = header[56] | (header[57] << 8) | (header[58] << 16) | (static_cast<uint32_t>(header[59]) << 24);
  }

  std::string file;
  CComInitGuard service;
  CInterfaceRef<CFileLockBytes> bytes;
  CCompoundFileCheck check;
  CStorageRef root;
  std::vector<StreamToRead> streams;
  std::vector<Damage> damage;
  std::atomic<uint64_t> reading{0};
  uint32_t sectorSize = 512;
  uint32_t smallSectorSize = 64;
  uint32_t smallLimit = 4096;
};

}  // namespace

int Check(const Arguments& arguments) {
  Require(arguments.positional.size() == 1, "check takes FILE");
  const std::string& file = FileOf(arguments);
  if (std::optional<std::string> why = WhyNotACompoundFile(file, false)) throw Failure{OemToWide(*why)};
  FileCheck check(file);
  check.Run();
  check.Print(arguments.json, file);
  return check.Whole() ? 0 : kFailed;
}
