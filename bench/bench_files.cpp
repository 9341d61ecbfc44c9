#include "bench_files.h"

#include <objbase.h>

#include <stdexcept>

namespace {

const DWORD kCreateMode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
const DWORD kChildMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

IStorage* CreateFile(const std::string& path) {
  IStorage* root = nullptr;
  Check(StgCreateDocfile(Wide(path).c_str(), kCreateMode, 0, &root), "StgCreateDocfile");
  return root;
}

void WriteStream(IStorage* parent, const std::wstring& name, uint64_t size) {
  IStream* stream = nullptr;
  Check(parent->CreateStream(name.c_str(), kCreateMode, 0, 0, &stream), "CreateStream");
  std::vector<char> chunk(0x40000);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 7 + size);
  for (uint64_t left = size; left > 0;) {
    ULONG count = static_cast<ULONG>(left < chunk.size() ? left : chunk.size());
    ULONG written = 0;
    Check(stream->Write(chunk.data(), count, &written), "Write");
    left -= count;
  }
  stream->Release();
}

}  // namespace

std::wstring Wide(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

void Check(HRESULT result, const char* what) {
  if (FAILED(result)) throw std::runtime_error(std::string(what) + " failed");
}

void MakeFlatFile(const std::string& path, int streams) {
  IStorage* root = CreateFile(path);
  for (int i = 0; i < streams; ++i) WriteStream(root, L"Stream" + std::to_wstring(i), 64);
  root->Release();
}

void MakeDeepFile(const std::string& path, int depth) {
  IStorage* root = CreateFile(path);
  std::vector<IStorage*> chain{root};
  for (int level = 1; level <= depth; ++level) {
    IStorage* child = nullptr;
    Check(chain.back()->CreateStorage((L"Level" + std::to_wstring(level)).c_str(), kChildMode, 0, 0, &child),
          "CreateStorage");
    WriteStream(child, L"Data", 16);
    chain.push_back(child);
  }
  for (auto storage = chain.rbegin(); storage != chain.rend(); ++storage) (*storage)->Release();
}

void MakeManyElementsFile(const std::string& path, int storages, int streamsEach, uint64_t largeBytes) {
  IStorage* root = CreateFile(path);
  for (int s = 0; s < storages; ++s) {
    IStorage* storage = nullptr;
    Check(root->CreateStorage((L"Storage" + std::to_wstring(s)).c_str(), kChildMode, 0, 0, &storage), "CreateStorage");
    for (int i = 0; i < streamsEach; ++i) WriteStream(storage, L"Stream" + std::to_wstring(i), 100 + i);
    storage->Release();
  }
  WriteStream(root, L"Large", largeBytes);
  root->Release();
}

uint64_t MakeMixedTree(const std::string& path, uint64_t totalBytes) {
  // Sizes from empty to 8 MiB, spread over three levels of storages.
  const uint64_t sizes[] = {0, 1, 100, 4095, 4096, 65536, 300000, 1 << 20, 3 << 20, 8 << 20};
  IStorage* root = CreateFile(path);
  uint64_t written = 0;
  for (int branch = 0; written < totalBytes; ++branch) {
    IStorage* storage = nullptr;
    Check(root->CreateStorage((L"Branch" + std::to_wstring(branch)).c_str(), kChildMode, 0, 0, &storage),
          "CreateStorage");
    IStorage* inner = nullptr;
    Check(storage->CreateStorage(L"Inner", kChildMode, 0, 0, &inner), "CreateStorage");
    for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]) && written < totalBytes; ++i) {
      IStorage* target = (i % 2 == 0) ? storage : inner;
      WriteStream(target, L"S" + std::to_wstring(i), sizes[i]);
      written += sizes[i];
    }
    inner->Release();
    storage->Release();
  }
  WriteStream(root, L"RootStream", 12345);
  root->Release();
  return written + 12345;
}
