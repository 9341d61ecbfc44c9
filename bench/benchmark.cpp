// kelmora-bench: the module's own cost beside the raw storage-service calls that it makes, in
// one process and one run. Each case runs the module (loaded by the stand-in host) and a raw
// loop over the same files, alternating, and prints the median of each and their ratio.
#include <objbase.h>
#include <psapi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_files.h"
#include "common/durable_output.h"
#include "counted_flushes.h"
#include "stand_in_host.h"
#include "storage/compound_file_check.h"
#include "storage/file_lock_bytes.h"
#include "storage/storage_stack.h"
#include "temporary_directory.h"

namespace {

const DWORD kOpenMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
const DWORD kReadMode = STGM_READ | STGM_SHARE_EXCLUSIVE;
const ULONG kChunk = 0x40000;

double Seconds() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER value;
    QueryPerformanceFrequency(&value);
    return value;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Row {
  std::string name;
  double module;
  double raw;
};

std::vector<Row> rows;

unsigned long TreeDepth(const std::string& path, const std::wstring& storageName);

// Runs both sides `rounds` times, alternating; `prepare` runs untimed before each side.
void Measure(const std::string& name, int rounds, const std::function<void()>& module,
             const std::function<void()>& raw, const std::function<void()>& prepare = [] {}) {
  std::vector<double> moduleTimes, rawTimes;
  for (int round = 0; round < rounds; ++round) {
    prepare();
    double start = Seconds();
    module();
    moduleTimes.push_back(Seconds() - start);
    prepare();
    start = Seconds();
    raw();
    rawTimes.push_back(Seconds() - start);
  }
  rows.push_back({name, Median(moduleTimes), Median(rawTimes)});
  std::fprintf(stderr, "  measured %s\n", name.c_str());
}

IStorage* OpenRaw(const std::string& path) {
  IStorage* root = nullptr;
  Check(StgOpenStorage(Wide(path).c_str(), nullptr, kOpenMode, nullptr, 0, &root), "StgOpenStorage");
  return root;
}

// The service reading through the module's own file layer, as the panel opens a file.
IStorage* OpenThroughFileLayer(const std::string& path) {
  CInterfaceRef<CFileLockBytes> bytes;
  CStorageRef root;
  if (!CFileLockBytes::Open(path.c_str(), false, bytes) || !OpenCompoundFile(bytes.Get(), root, false))
    throw std::runtime_error("cannot open " + path);
  IStorage* storage = root.Get();
  storage->AddRef();
  return storage;
}

void ListRaw(IStorage* storage) {
  IEnumSTATSTG* enumerator = nullptr;
  Check(storage->EnumElements(0, nullptr, 0, &enumerator), "EnumElements");
  STATSTG record;
  while (enumerator->Next(1, &record, nullptr) == S_OK) CoTaskMemFree(record.pwcsName);
  enumerator->Release();
}

// Where the raw copy writes its files: plain files, each flushed before it is closed where asked
// (the least a copy that survives a power cut does), or the module's own durable output
// (temporary names, batches flushed side by side, then renamed), so that what is left between the
// module and a raw copy through it is the module's own share.
class CRawTarget {
 public:
  virtual ~CRawTarget() = default;
  virtual void MakeFolder(const std::string& directory, const std::string& name) = 0;
  virtual void BeginFile(const std::string& directory, const std::string& name) = 0;
  virtual void Write(const char* data, DWORD count) = 0;
  virtual void EndFile() = 0;
};

class CPlainTarget : public CRawTarget {
 public:
  explicit CPlainTarget(bool flushEachFile = false) : flushEachFile(flushEachFile) {}
  void MakeFolder(const std::string& directory, const std::string& name) override {
    CreateDirectoryA((directory + "\\" + name).c_str(), nullptr);
  }
  void BeginFile(const std::string& directory, const std::string& name) override {
    file = CreateFileA((directory + "\\" + name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  void Write(const char* data, DWORD count) override {
    DWORD written = 0;
    WriteFile(file, data, count, &written, nullptr);
  }
  void EndFile() override {
    if (flushEachFile) FlushFileBuffers(file);
    CloseHandle(file);
  }

 private:
  bool flushEachFile;
  HANDLE file = INVALID_HANDLE_VALUE;
};

class CDurableTarget : public CRawTarget {
 public:
  void MakeFolder(const std::string& directory, const std::string& name) override {
    Done(output.MakeFolder(Folder(directory), CStringBase<char>(name.c_str())) == CDurableOutput::Outcome::kDone);
  }
  void BeginFile(const std::string& directory, const std::string& name) override {
    Done(output.BeginFile(Folder(directory), CStringBase<char>(name.c_str())) == CDurableOutput::Outcome::kDone);
  }
  void Write(const char* data, DWORD count) override { Done(output.Write(data, count)); }
  void EndFile() override { Done(output.EndFile() == CDurableOutput::Outcome::kDone); }
  void Finish() { Done(output.Finish() == CDurableOutput::Outcome::kDone); }

 private:
  static CStringBase<char> Folder(const std::string& directory) { return CStringBase<char>((directory + "\\").c_str()); }
  static void Done(bool done) {
    if (!done) throw std::runtime_error("the durable output refused the raw copy");
  }
  CDurableOutput output;
};

void CopyStorageRaw(IStorage* storage, const std::string& directory, std::vector<char>& buffer, CRawTarget& target) {
  IEnumSTATSTG* enumerator = nullptr;
  Check(storage->EnumElements(0, nullptr, 0, &enumerator), "EnumElements");
  STATSTG record;
  while (enumerator->Next(1, &record, nullptr) == S_OK) {
    std::wstring wide = record.pwcsName;
    std::string name(wide.begin(), wide.end());
    if (record.type == STGTY_STORAGE) {
      IStorage* child = nullptr;
      Check(storage->OpenStorage(record.pwcsName, nullptr, kOpenMode, nullptr, 0, &child), "OpenStorage");
      target.MakeFolder(directory, name);
      CopyStorageRaw(child, directory + "\\" + name, buffer, target);
      child->Release();
    } else {
      IStream* stream = nullptr;
      Check(storage->OpenStream(record.pwcsName, nullptr, kOpenMode, 0, &stream), "OpenStream");
      target.BeginFile(directory, name);
      for (ULONGLONG left = record.cbSize.QuadPart; left > 0;) {
        ULONG count = static_cast<ULONG>(left < kChunk ? left : kChunk);
        ULONG read = 0;
        Check(stream->Read(buffer.data(), count, &read), "Read");
        target.Write(buffer.data(), count);
        left -= count;
      }
      target.EndFile();
      stream->Release();
    }
    CoTaskMemFree(record.pwcsName);
  }
  enumerator->Release();
}

void CopyStorageRaw(IStorage* storage, const std::string& directory, std::vector<char>& buffer,
                    bool flushEachFile = false) {
  CPlainTarget target(flushEachFile);
  CopyStorageRaw(storage, directory, buffer, target);
}

void CopyStorageThroughDurableOutput(IStorage* storage, const std::string& directory, std::vector<char>& buffer) {
  CDurableTarget target;
  CopyStorageRaw(storage, directory, buffer, target);
  target.Finish();
}

void CopyFolderRaw(IStorage* storage, const std::string& directory, std::vector<char>& buffer) {
  WIN32_FIND_DATAA data;
  HANDLE search = FindFirstFileA((directory + "\\*").c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = data.cFileName;
    if (name == "." || name == "..") continue;
    std::string path = directory + "\\" + name;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      IStorage* child = nullptr;
      Check(storage->CreateStorage(Wide(name).c_str(), kOpenMode, 0, 0, &child), "CreateStorage");
      CopyFolderRaw(child, path, buffer);
      child->Release();
    } else {
      IStream* stream = nullptr;
      Check(storage->CreateStream(Wide(name).c_str(), STGM_CREATE | kOpenMode, 0, 0, &stream), "CreateStream");
      HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      DWORD read = 0;
      while (ReadFile(file, buffer.data(), kChunk, &read, nullptr) && read > 0) {
        ULONG written = 0;
        Check(stream->Write(buffer.data(), read, &written), "Write");
      }
      CloseHandle(file);
      stream->Release();
    }
  } while (FindNextFileA(search, &data));
  FindClose(search);
}

void CopyFilesPlain(const std::string& from, const std::string& to, std::vector<char>& buffer) {
  WIN32_FIND_DATAA data;
  HANDLE search = FindFirstFileA((from + "\\*").c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = data.cFileName;
    if (name == "." || name == "..") continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      CreateDirectoryA((to + "\\" + name).c_str(), nullptr);
      CopyFilesPlain(from + "\\" + name, to + "\\" + name, buffer);
    } else {
      HANDLE in = CreateFileA((from + "\\" + name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      HANDLE out = CreateFileA((to + "\\" + name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      DWORD read = 0, written = 0;
      while (ReadFile(in, buffer.data(), kChunk, &read, nullptr) && read > 0)
        WriteFile(out, buffer.data(), read, &written, nullptr);
      CloseHandle(in);
      CloseHandle(out);
    }
  } while (FindNextFileA(search, &data));
  FindClose(search);
}

// The items that the host passes to PutFiles: the folder's entries, named relative to it.
std::vector<PluginPanelItem> FolderItems(const std::string& directory) {
  std::vector<PluginPanelItem> items;
  WIN32_FIND_DATAA data;
  HANDLE search = FindFirstFileA((directory + "\\*").c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return items;
  do {
    std::string name = data.cFileName;
    if (name == "." || name == "..") continue;
    PluginPanelItem item = {};
    item.FindData.dwFileAttributes = data.dwFileAttributes;
    item.FindData.nFileSizeHigh = data.nFileSizeHigh;
    item.FindData.nFileSizeLow = data.nFileSizeLow;
    lstrcpynA(item.FindData.cFileName, data.cFileName, MAX_PATH);
    items.push_back(item);
  } while (FindNextFileA(search, &data));
  FindClose(search);
  return items;
}

// Each folder emptied of what a copy left in it.
void EmptyFolders(const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    RemoveTree(folder);
    CreateDirectoryA(folder.c_str(), nullptr);
  }
}

void WriteSmallFile(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  WriteFile(file, path.data(), static_cast<DWORD>(path.size()), &written, nullptr);
  CloseHandle(file);
}

class Bench {
 public:
  explicit Bench(const std::string& folder) : folder(folder), exports(host.Exports()) {}

  HANDLE Open(const std::string& path) {
    std::vector<char> name(path.begin(), path.end());
    name.push_back(0);
    HANDLE handle = exports.OpenFilePlugin(name.data(), nullptr, 0);
    if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("the module declined " + path);
    return handle;
  }

  void Memory() {
    std::string file = folder + "\\memory.cfb";
    MakeFlatFile(file, 1000);
    HANDLE panel = Open(file);
    size_t before = HeapBytesInUse();
    PluginPanelItem* items = nullptr;
    int count = 0;
    exports.GetFindData(panel, &items, &count, OPM_SILENT);
    size_t after = HeapBytesInUse();
    peakWorkingSet = Counters().PeakWorkingSetSize;
    exports.FreeFindData(panel, items, count);
    exports.ClosePlugin(panel);
    // What the listing keeps: the host's item array and the panel's element list.
    bytesPerElement = count > 0 ? static_cast<double>(after - before) / count : 0;
  }

  void Listing(int streams) {
    std::string moduleFile = folder + "\\flat-module.cfb", rawFile = folder + "\\flat-raw.cfb";
    MakeFlatFile(moduleFile, streams);
    CopyFileA(moduleFile.c_str(), rawFile.c_str(), FALSE);
    HANDLE panel = Open(moduleFile);
    IStorage* raw = OpenRaw(rawFile);
    Measure("listing " + std::to_string(streams) + " streams", 7,
            [&] {
              PluginPanelItem* items = nullptr;
              int count = 0;
              exports.GetFindData(panel, &items, &count, OPM_SILENT);
              exports.FreeFindData(panel, items, count);
            },
            [&] { ListRaw(raw); });
    raw->Release();
    exports.ClosePlugin(panel);
  }

  void Navigation() {
    std::string moduleFile = folder + "\\deep-module.cfb", rawFile = folder + "\\deep-raw.cfb";
    MakeDeepFile(moduleFile, 8);
    CopyFileA(moduleFile.c_str(), rawFile.c_str(), FALSE);
    HANDLE panel = Open(moduleFile);
    IStorage* raw = OpenRaw(rawFile);
    std::string path = "Level1";
    for (int level = 2; level <= 8; ++level) path += "\\Level" + std::to_string(level);
    auto module = [&] {
      if (exports.SetDirectory(panel, path.c_str(), OPM_SILENT) != 1) throw std::runtime_error("SetDirectory");
      exports.SetDirectory(panel, "\\", OPM_SILENT);
    };
    // The OpenStorage chain, with the calls the module adds when `sameCalls` is set.
    auto chainRaw = [&](bool sameCalls) {
      std::vector<IStorage*> chain{raw};
      for (int level = 1; level <= 8; ++level) {
        if (sameCalls) ListRaw(chain.back());
        IStorage* child = nullptr;
        Check(chain.back()->OpenStorage(Wide("Level" + std::to_string(level)).c_str(), nullptr,
                                        kOpenMode, nullptr, 0, &child), "OpenStorage");
        chain.push_back(child);
      }
      for (size_t i = 1; sameCalls && i < chain.size(); ++i) {
        STATSTG record;
        Check(chain[i]->Stat(&record, STATFLAG_DEFAULT), "Stat");
        CoTaskMemFree(record.pwcsName);
      }
      for (size_t i = chain.size() - 1; i > 0; --i) chain[i]->Release();
    };
    Measure("navigation 8 levels deep", 15, module, [&] { chainRaw(false); });
    // Where the time goes: the module finds each part by enumerating the storage (names are
    // compared as the panel shows them) and rebuilds the path from the storages' own names.
    // The same calls made raw, to show the module's own share.
    Measure("navigation, raw with the same calls", 15, module, [&] { chainRaw(true); });
    raw->Release();
    exports.ClosePlugin(panel);
  }

  void CopyOutAndIn() {
    std::string moduleFile = folder + "\\tree-module.cfb", rawFile = folder + "\\tree-raw.cfb";
    uint64_t bytes = MakeMixedTree(moduleFile, 64ull << 20);
    CopyFileA(moduleFile.c_str(), rawFile.c_str(), FALSE);
    std::string moduleOut = folder + "\\out-module", rawOut = folder + "\\out-raw", plainOut = folder + "\\out-plain";
    std::vector<char> buffer(kChunk);

    HANDLE panel = Open(moduleFile);
    PluginPanelItem* items = nullptr;
    int count = 0;
    exports.GetFindData(panel, &items, &count, OPM_SILENT);
    IStorage* raw = OpenRaw(rawFile);
    auto clean = [&] { EmptyFolders({moduleOut, rawOut}); };
    std::string destination = moduleOut + "\\";
    Measure("copy out " + std::to_string(bytes >> 20) + " MiB", 5,
            [&] {
              std::vector<char> path(destination.begin(), destination.end());
              path.resize(MAX_PATH * 2, 0);
              if (exports.GetFiles(panel, items, count, 0, path.data(), OPM_SILENT) != 1)
                throw std::runtime_error("GetFiles");
            },
            [&] { CopyStorageRaw(raw, rawOut, buffer); }, clean);
    raw->Release();
    exports.FreeFindData(panel, items, count);
    exports.ClosePlugin(panel);

    // The physical reference: the same bytes copied file to file.
    std::vector<double> plainTimes;
    for (int round = 0; round < 5; ++round) {
      RemoveTree(plainOut);
      CreateDirectoryA(plainOut.c_str(), nullptr);
      double start = Seconds();
      CopyFilesPlain(rawOut, plainOut, buffer);
      plainTimes.push_back(Seconds() - start);
    }
    rows.push_back({"copy out beside a plain file copy", rows.back().module, Median(plainTimes)});

    // Copy in: the extracted tree into fresh compound files, each closed at the end.
    std::string moduleTarget = folder + "\\in-module.cfb", rawTarget = folder + "\\in-raw.cfb";
    std::vector<PluginPanelItem> sources = FolderItems(rawOut);
    auto fresh = [&] {
      MakeFlatFile(moduleTarget, 0);
      MakeFlatFile(rawTarget, 0);
    };
    Measure("copy in " + std::to_string(bytes >> 20) + " MiB", 5,
            [&] {
              HANDLE target = Open(moduleTarget);
              char saved[MAX_PATH];
              GetCurrentDirectoryA(MAX_PATH, saved);
              SetCurrentDirectoryA(rawOut.c_str());
              int result = exports.PutFiles(target, sources.data(), static_cast<int>(sources.size()), 0, OPM_SILENT);
              SetCurrentDirectoryA(saved);
              exports.ClosePlugin(target);
              if (result != 1) throw std::runtime_error("PutFiles");
            },
            [&] {
              IStorage* target = OpenRaw(rawTarget);
              CopyFolderRaw(target, rawOut, buffer);
              target->Release();
            },
            fresh);
    // A copy in undone at its end, as a failure in its last item undoes it: the file layer's
    // rollback against the same writes put on the disk.
    auto throughFileLayer = [&](bool keep) {
      CInterfaceRef<CFileLockBytes> bytes;
      if (!CFileLockBytes::Open(moduleTarget.c_str(), false, bytes) || !bytes->BeginTransaction(0))
        throw std::runtime_error("the file layer refused the file");
      {
        CStorageRef root;
        if (!OpenCompoundFile(bytes.Get(), root, false)) throw std::runtime_error("OpenCompoundFile");
        CopyFolderRaw(root.Get(), rawOut, buffer);
      }
      if (!(keep ? bytes->Commit() : bytes->Rollback())) throw std::runtime_error("the end of the transaction");
    };
    Measure("copy in " + std::to_string(bytes >> 20) + " MiB, undone (kept)", 3, [&] { throughFileLayer(false); },
            [&] { throughFileLayer(true); }, fresh);
    RemoveTree(moduleOut);
    RemoveTree(rawOut);
    RemoveTree(plainOut);
  }

  // Copy out as the host asks for it (the listing, then GetFiles of every item) beside the same
  // service calls made raw, reading through the module's file layer; then beside the raw calls
  // that also flush each file, which is what every copy out now pays for its files to survive a
  // power cut.
  void CopyOut(const std::string& name, const std::string& file, int rounds) {
    std::string moduleOut = folder + "\\out-module", rawOut = folder + "\\out-raw", rawFile = file + ".raw";
    std::vector<char> buffer(kChunk);
    CopyFileA(file.c_str(), rawFile.c_str(), FALSE);
    HANDLE panel = Open(file);
    IStorage* raw = OpenThroughFileLayer(rawFile);
    auto clean = [&] { EmptyFolders({moduleOut, rawOut}); };
    std::string destination = moduleOut + "\\";
    auto module = [&] {
      PluginPanelItem* items = nullptr;
      int count = 0;
      exports.GetFindData(panel, &items, &count, OPM_SILENT);
      std::vector<char> path(destination.begin(), destination.end());
      path.resize(MAX_PATH * 2, 0);
      int result = exports.GetFiles(panel, items, count, 0, path.data(), OPM_SILENT);
      exports.FreeFindData(panel, items, count);
      if (result != 1) throw std::runtime_error("GetFiles");
    };
    Measure(name, rounds, module, [&] { CopyStorageRaw(raw, rawOut, buffer); }, clean);
    Measure(name + ", raw flushing each file", rounds, module,
            [&] { CopyStorageRaw(raw, rawOut, buffer, true); }, clean);
    Measure(name + ", raw through the same durable output", rounds, module,
            [&] { CopyStorageThroughDurableOutput(raw, rawOut, buffer); }, clean);
    RemoveTree(moduleOut);
    RemoveTree(rawOut);
    raw->Release();
    exports.ClosePlugin(panel);
    DeleteFileA(rawFile.c_str());
  }

  void CopyOutManyAndLarge() {
    std::string flat = folder + "\\many-flat.cfb", spread = folder + "\\many-spread.cfb", large = folder + "\\large.cfb";
    // Inserted middle name first, so that the service's tree of names is balanced and listing or
    // finding a name does not walk a chain of 10,000.
    MakeBalancedFlatFile(flat, 10000);
    MakeManyElementsFile(spread, 100, 100, 0);
    MakeManyElementsFile(large, 0, 0, 256ull << 20);
    CopyOut("extract 10,000 streams, 1 storage", flat, 1);
    CopyOut("extract 10,000 streams, 100 storages", spread, 3);
    CopyOut("copy out a 256 MiB stream", large, 5);
    DeleteFileA(flat.c_str());
    DeleteFileA(spread.c_str());
    DeleteFileA(large.c_str());
  }

  // One large stream read whole: through the module's file layer (its read window), through the
  // service's own file opening, and the same bytes read as a plain file.
  void ReadLargeStream(uint64_t bytes) {
    std::string file = folder + "\\large-stream.cfb";
    std::vector<char> buffer(kChunk, 'r');
    {
      // Written through the file layer: through the service's own file 1 GiB takes minutes.
      HANDLE empty = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      CloseHandle(empty);
      CInterfaceRef<CFileLockBytes> layer;
      if (!CFileLockBytes::Open(file.c_str(), false, layer) || !layer->BeginTransaction(0))
        throw std::runtime_error("the file layer refused a new file");
      IStorage* root = nullptr;
      Check(StgCreateDocfileOnILockBytes(layer.Get(), STGM_CREATE | kOpenMode, 0, &root), "StgCreateDocfileOnILockBytes");
      IStream* stream = nullptr;
      Check(root->CreateStream(L"Large", STGM_CREATE | kOpenMode, 0, 0, &stream), "CreateStream");
      for (uint64_t written = 0; written < bytes; written += kChunk) {
        ULONG done = 0;
        Check(stream->Write(buffer.data(), kChunk, &done), "Write");
      }
      stream->Release();
      root->Release();
      if (!layer->Commit()) throw std::runtime_error("the file layer could not commit");
    }
    auto readStream = [&](IStorage* root) {
      IStream* stream = nullptr;
      Check(root->OpenStream(L"Large", nullptr, kReadMode, 0, &stream), "OpenStream");
      ULONG read = 0;
      while (stream->Read(buffer.data(), kChunk, &read) == S_OK && read > 0) {
      }
      stream->Release();
    };
    std::string name = "cat a " + std::to_string(bytes >> 20) + " MiB stream";
    Measure(name, 3,
            [&] {
              CInterfaceRef<CFileLockBytes> layer;
              CStorageRef root;
              if (!CFileLockBytes::Open(file.c_str(), true, layer) || !OpenCompoundFile(layer.Get(), root, true))
                throw std::runtime_error("the file layer refused the file");
              readStream(root.Get());
            },
            [&] {
              IStorage* root = nullptr;
              Check(StgOpenStorage(Wide(file).c_str(), nullptr, kReadMode, nullptr, 0, &root), "StgOpenStorage");
              readStream(root);
              root->Release();
            });
    std::vector<double> plainTimes;
    for (int round = 0; round < 3; ++round) {
      double start = Seconds();
      HANDLE handle = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      DWORD read = 0;
      while (ReadFile(handle, buffer.data(), kChunk, &read, nullptr) && read > 0) {
      }
      CloseHandle(handle);
      plainTimes.push_back(Seconds() - start);
    }
    rows.push_back({name + " beside a plain read", rows.back().module, Median(plainTimes)});
    DeleteFileA(file.c_str());
  }

  void OpenAndClose() {
    std::string moduleFile = folder + "\\open-module.cfb", rawFile = folder + "\\open-raw.cfb";
    MakeFlatFile(moduleFile, 20);
    CopyFileA(moduleFile.c_str(), rawFile.c_str(), FALSE);
    // Rows of a millisecond take many rounds: a single opening costs a millisecond more or less as
    // the Windows layer's server answers, and the median of nine moved a ratio from 0.6 to 2.4
    // between two runs on a quiet machine.
    Measure("open and close", 101, [&] { exports.ClosePlugin(Open(moduleFile)); },
            [&] { OpenRaw(rawFile)->Release(); });

    // The loop check before every opening reads the file's tables and directory: its cost
    // grows with the number of elements and sectors, not with the bytes of the streams.
    std::string largeFile = folder + "\\large-module.cfb", largeRaw = folder + "\\large-raw.cfb";
    MakeManyElementsFile(largeFile, 20, 200, 64ull << 20);
    CopyFileA(largeFile.c_str(), largeRaw.c_str(), FALSE);
    Measure("open and close, 4,020 elements, 64 MiB", 51, [&] { exports.ClosePlugin(Open(largeFile)); },
            [&] { OpenRaw(largeRaw)->Release(); });
    Measure("open and list the root, same file", 51,
            [&] {
              HANDLE panel = Open(largeFile);
              PluginPanelItem* items = nullptr;
              int count = 0;
              exports.GetFindData(panel, &items, &count, OPM_SILENT);
              exports.FreeFindData(panel, items, count);
              exports.ClosePlugin(panel);
            },
            [&] {
              IStorage* root = OpenRaw(largeRaw);
              ListRaw(root);
              root->Release();
            });
    Measure("the loop check alone, same file", 51,
            [&] {
              CInterfaceRef<CFileLockBytes> bytes;
              CCompoundFileCheck check;
              if (!CFileLockBytes::Open(largeFile.c_str(), false, bytes) || !check.Run(*bytes.Get()))
                throw std::runtime_error("the check refused a healthy file");
            },
            [&] { OpenRaw(largeRaw)->Release(); });
  }

  // The disk flushes of one copy in of many small files: the service asks for one after each of
  // its calls, the file reaches the disk once.
  void FlushesOfCopyingIn(int files) {
    std::string source = folder + "\\small-files", target = folder + "\\flushes.cfb";
    CreateDirectoryA(source.c_str(), nullptr);
    for (int i = 0; i < files; ++i) WriteSmallFile(source + "\\file" + std::to_string(i) + ".txt");
    MakeFlatFile(target, 0);
    std::vector<PluginPanelItem> sources = FolderItems(source);
    HANDLE panel = Open(target);
    CountedFlushes counted(GetModuleHandleA("Kelmora.dll"));
    if (!counted.Counting()) throw std::runtime_error("the module's flushes cannot be counted");
    char saved[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, saved);
    SetCurrentDirectoryA(source.c_str());
    int result = exports.PutFiles(panel, sources.data(), static_cast<int>(sources.size()), 0, OPM_SILENT);
    SetCurrentDirectoryA(saved);
    exports.ClosePlugin(panel);
    if (result != 1) throw std::runtime_error("PutFiles");
    smallFiles = files;
    flushes = counted.Count();
    RemoveTree(source);
  }

  // A crafted file: 8,000 entries that all start on one chain of 400,000 small sectors. The
  // open reads none of the streams' chains; the figure is the open alone, against 1 s.
  void SharedChain() {
    std::string file = folder + "\\shared-chain.cfb";
    MakeSharedChainFile(file, 8000, 400000);
    Measure("open, 8,000 entries on one chain", 3, [&] { exports.ClosePlugin(Open(file)); },
            [&] { OpenRaw(file)->Release(); });
  }

  // A storage of `count` elements that the module wrote by copying a folder in, listed by the
  // module and raw, and the depth of its tree as the file holds it. The file is written once:
  // the service's creation of each element looks through every entry before it for a free one.
  void ListingWhatTheModuleWrote(int count) {
    std::string source = folder + "\\written", moduleFile = folder + "\\written-module.cfb",
                rawFile = folder + "\\written-raw.cfb";
    CreateDirectoryA(source.c_str(), nullptr);
    for (int i = 0; i < count; ++i) WriteSmallFile(source + "\\Stream" + std::to_string(100000 + i));
    MakeFlatFile(moduleFile, 0);
    std::vector<PluginPanelItem> sources = FolderItems(folder);
    sources.erase(std::remove_if(sources.begin(), sources.end(),
                                 [](const PluginPanelItem& item) { return std::string(item.FindData.cFileName) != "written"; }),
                  sources.end());
    double start = Seconds();
    HANDLE panel = Open(moduleFile);
    char saved[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, saved);
    SetCurrentDirectoryA(folder.c_str());
    int result = exports.PutFiles(panel, sources.data(), static_cast<int>(sources.size()), 0, OPM_SILENT);
    SetCurrentDirectoryA(saved);
    exports.ClosePlugin(panel);
    if (result != 1) throw std::runtime_error("PutFiles");
    writtenSeconds = Seconds() - start;
    writtenCount = count;
    writtenDepth = TreeDepth(moduleFile, L"written");
    RemoveTree(source);
    CopyFileA(moduleFile.c_str(), rawFile.c_str(), FALSE);
    panel = Open(moduleFile);
    if (exports.SetDirectory(panel, "written", OPM_SILENT) != 1) throw std::runtime_error("SetDirectory");
    IStorage* rawRoot = OpenRaw(rawFile);
    IStorage* raw = nullptr;
    Check(rawRoot->OpenStorage(L"written", nullptr, kOpenMode, nullptr, 0, &raw), "OpenStorage");
    Measure("listing " + std::to_string(count) + " elements it wrote", 3,
            [&] {
              PluginPanelItem* items = nullptr;
              int listed = 0;
              exports.GetFindData(panel, &items, &listed, OPM_SILENT);
              exports.FreeFindData(panel, items, listed);
            },
            [&] { ListRaw(raw); });
    raw->Release();
    rawRoot->Release();
    exports.ClosePlugin(panel);
  }

  // The file's header counts 2^32 - 1 sectors of the allocation table's extension list: the
  // service alone reads on for minutes; the module refuses the file. Beside it, the raw open of
  // the same file with the count it should have.
  void CraftedCount() {
    std::string crafted = folder + "\\crafted.cfb", sound = folder + "\\sound.cfb";
    MakeCraftedCountFile(crafted, 0xFFFFFFFF);
    MakeFlatFile(sound, 20);
    host.AcknowledgeWarnings(true);
    Measure("open, a crafted count (refused)", 5,
            [&] {
              std::vector<char> name(crafted.begin(), crafted.end());
              name.push_back(0);
              if (exports.OpenFilePlugin(name.data(), nullptr, 0) != INVALID_HANDLE_VALUE)
                throw std::runtime_error("the module opened the crafted file");
            },
            [&] { OpenRaw(sound)->Release(); });
    host.AcknowledgeWarnings(false);
  }

  size_t peakWorkingSet = 0;
  double bytesPerElement = 0;
  double writtenSeconds = 0;
  int writtenCount = 0;
  unsigned long writtenDepth = 0;
  int smallFiles = 0;
  int flushes = 0;

 private:
  // Bytes in busy blocks of every heap of the process.
  static size_t HeapBytesInUse() {
    HANDLE heaps[64];
    DWORD count = GetProcessHeaps(64, heaps);
    size_t total = 0;
    for (DWORD i = 0; i < count && i < 64; ++i) {
      PROCESS_HEAP_ENTRY entry = {};
      HeapLock(heaps[i]);
      while (HeapWalk(heaps[i], &entry))
        if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += entry.cbData;
      HeapUnlock(heaps[i]);
    }
    return total;
  }

  static PROCESS_MEMORY_COUNTERS_EX Counters() {
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                         sizeof(counters));
    return counters;
  }

  std::string folder;
  StandInHost host;
  const ModuleExports& exports;
};

// The depth of the tree of elements of the root's storage `storageName`, read from the file's own
// directory (a file of 512-byte sectors, as MakeFlatFile writes).
unsigned long TreeDepth(const std::string& path, const std::wstring& storageName) {
  std::ifstream file(path.c_str(), std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto read32 = [&](size_t at) {
    uint32_t value;
    std::memcpy(&value, &bytes[at], 4);
    return value;
  };
  const size_t sector = 512;
  // The allocation table, whole: its sectors from the header and the extension list.
  std::vector<uint32_t> tableSectors;
  for (uint32_t i = 0; i < 109 && i < read32(44); ++i) tableSectors.push_back(read32(76 + 4 * i));
  for (uint32_t extension = read32(68); tableSectors.size() < read32(44) && extension < 0xFFFFFFFA;
       extension = read32((extension + 1) * sector + 127 * 4))
    for (uint32_t i = 0; i < 127 && tableSectors.size() < read32(44); ++i)
      tableSectors.push_back(read32((extension + 1) * sector + 4 * i));
  auto next = [&](uint32_t at) { return read32((tableSectors[at / 128] + 1) * sector + 4 * (at % 128)); };
  std::vector<size_t> entries;
  for (uint32_t at = read32(48); at < 0xFFFFFFFA; at = next(at))
    for (size_t i = 0; i < 4; ++i) entries.push_back((at + 1) * sector + 128 * i);
  auto name = [&](uint32_t entry) {
    size_t at = entries[entry];
    uint16_t length = 0;
    std::memcpy(&length, &bytes[at + 64], 2);
    return std::wstring(reinterpret_cast<const wchar_t*>(&bytes[at]), length > 0 ? length / 2 - 1 : 0);
  };
  auto depthBelow = [&](uint32_t top) {
    unsigned long deepest = 0;
    std::vector<std::pair<uint32_t, unsigned long>> pending(1, {top, 1});
    while (!pending.empty()) {
      std::pair<uint32_t, unsigned long> step = pending.back();
      pending.pop_back();
      if (step.first >= entries.size()) continue;
      deepest = std::max(deepest, step.second);
      pending.push_back({read32(entries[step.first] + 68), step.second + 1});
      pending.push_back({read32(entries[step.first] + 72), step.second + 1});
    }
    return deepest;
  };
  for (uint32_t entry = 1; entry < entries.size(); ++entry)
    if (bytes[entries[entry] + 66] == 1 && name(entry) == storageName) return depthBelow(read32(entries[entry] + 76));
  throw std::runtime_error("no storage to measure the depth of");
}

// Run as a program of its own (--peak FILE module|raw): opens the file and lists its root once,
// then prints how far the working set's peak rose over the start, in bytes.
int PeakOfListing(const std::string& path, bool module) {
  auto peak = [] {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return static_cast<size_t>(counters.PeakWorkingSetSize);
  };
  StandInHost host;
  const ModuleExports& exports = host.Exports();
  size_t before = peak();
  int count = 0;
  if (module) {
    std::vector<char> name(path.begin(), path.end());
    name.push_back(0);
    HANDLE panel = exports.OpenFilePlugin(name.data(), nullptr, 0);
    if (panel == INVALID_HANDLE_VALUE) return 1;
    PluginPanelItem* items = nullptr;
    exports.GetFindData(panel, &items, &count, OPM_SILENT);
    std::printf("%zu %d %zu\n", peak() - before, count, sizeof(PluginPanelItem));
    exports.FreeFindData(panel, items, count);
    exports.ClosePlugin(panel);
  } else {
    IStorage* root = OpenRaw(path);
    IEnumSTATSTG* enumerator = nullptr;
    Check(root->EnumElements(0, nullptr, 0, &enumerator), "EnumElements");
    STATSTG record;
    while (enumerator->Next(1, &record, nullptr) == S_OK) {
      CoTaskMemFree(record.pwcsName);
      ++count;
    }
    enumerator->Release();
    root->Release();
    std::printf("%zu %d %zu\n", peak() - before, count, sizeof(PluginPanelItem));
  }
  return 0;
}

// Runs this program with --peak in a process of its own; gives the peak's rise in bytes and the
// elements listed.
std::pair<double, int> MeasurePeak(const std::string& file, bool module) {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string output = file + (module ? ".module-peak" : ".raw-peak");
  std::string command = std::string("\"") + self + "\" --peak \"" + file + "\" " + (module ? "module" : "raw");
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE out = CreateFileA(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  std::vector<char> line(command.begin(), command.end());
  line.push_back(0);
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
    throw std::runtime_error("cannot start the peak measurement");
  CloseHandle(out);
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::ifstream result(output.c_str());
  double bytes = 0;
  int count = 0;
  if (!(result >> bytes >> count)) throw std::runtime_error("the peak measurement gave nothing");
  return {bytes, count};
}

}  // namespace

// The groups of rows, by the name that picks them on the command line; every group without one.
struct Group {
  const char* name;
  std::function<void(Bench&)> run;
};

int main(int argc, char** argv) {
  try {
    CoInitialize(nullptr);
    if (argc == 4 && std::string(argv[1]) == "--peak") return PeakOfListing(argv[2], std::string(argv[3]) == "module");
    const Group groups[] = {
        {"memory", [](Bench& b) { b.Memory(); }},
        {"listing", [](Bench& b) { b.Listing(200); b.Listing(1000); }},
        {"navigation", [](Bench& b) { b.Navigation(); }},
        {"copy", [](Bench& b) { b.CopyOutAndIn(); }},
        {"cat", [](Bench& b) { b.ReadLargeStream(256ull << 20); b.ReadLargeStream(1ull << 30); }},
        {"extract", [](Bench& b) { b.CopyOutManyAndLarge(); }},
        {"opening", [](Bench& b) { b.OpenAndClose(); }},
        {"flushes", [](Bench& b) { b.FlushesOfCopyingIn(500); }},
        {"crafted", [](Bench& b) { b.SharedChain(); b.CraftedCount(); }},
        {"written", [](Bench& b) { b.ListingWhatTheModuleWrote(10000); }},
    };
    std::set<std::string> chosen(argv + 1, argv + argc);
    for (const std::string& name : chosen) {
      if (name == "peak") continue;
      if (std::none_of(std::begin(groups), std::end(groups), [&](const Group& g) { return name == g.name; })) {
        std::fprintf(stderr, "kelmora-bench: no group %s (peak, memory, listing, navigation, copy, cat, extract, opening, "
                             "flushes, crafted, written)\n", name.c_str());
        return 2;
      }
    }
    auto runs = [&](const std::string& name) { return chosen.empty() || chosen.count(name) != 0; };
    TemporaryDirectory folder;
    {
      // Built once: 100,000 elements in a balanced tree, written byte by byte in a moment.
      const int kManyElements = 100000;
      std::pair<double, int> modulePeak, rawPeak;
      if (runs("peak")) {
        std::string wide = folder.Path() + "\\wide.cfb";
        MakeWideFile(wide, kManyElements);
        std::fprintf(stderr, "  measuring the peak of listing %d elements (module, then raw)\n", kManyElements);
        modulePeak = MeasurePeak(wide, true);
        rawPeak = MeasurePeak(wide, false);
        if (modulePeak.second != kManyElements || rawPeak.second != kManyElements)
          throw std::runtime_error("the peak measurement listed another count");
      }
      Bench bench(folder.Path());
      for (const Group& group : groups)
        if (runs(group.name)) group.run(bench);

      std::printf("%-36s %15s %15s %8s\n", "case", "module median", "raw median", "ratio");
      for (const Row& row : rows)
        std::printf("%-36s %12.3f ms %12.3f ms %8.3f\n", row.name.c_str(), row.module * 1000, row.raw * 1000,
                    row.raw > 0 ? row.module / row.raw : 0.0);
      if (runs("memory")) {
        std::printf("peak working set after listing 1,000 elements: %.1f MiB\n",
                    static_cast<double>(bench.peakWorkingSet) / (1 << 20));
        std::printf("heap bytes held per listed element: %.0f\n", bench.bytesPerElement);
      }
      if (runs("flushes")) std::printf("disk flushes of copying %d small files in: %d\n", bench.smallFiles, bench.flushes);
      if (runs("written"))
        std::printf("copy in of %d files into one storage: %.1f s; depth of its tree: %lu (balanced: %lu)\n",
                    bench.writtenCount, bench.writtenSeconds, bench.writtenDepth,
                    static_cast<unsigned long>(std::ceil(std::log2(bench.writtenCount + 1.0))));
      if (runs("peak"))
        std::printf("peak working set of listing %d elements: module %.1f MiB (%.0f bytes an element, of which %zu "
                    "the host's panel item), raw calls %.1f MiB\n",
                    kManyElements, modulePeak.first / (1 << 20), modulePeak.first / kManyElements,
                    sizeof(PluginPanelItem), rawPeak.first / (1 << 20));
    }
    CoUninitialize();
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kelmora-bench: could not run: %s\n", error.what());
    return 1;
  }
}
