// Files whose links or chains of sectors loop, on which the storage service would never return:
// the module refuses them with one box before the service is asked, reads no looping stream,
// and opens every file without a loop as before.
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "compound_file.h"
#include "hand_made_compound_file.h"
#include "host_test.h"

namespace {

// Root: Big (5000 bytes, large sectors), Small (100 bytes), Folder holding Inner (200 bytes);
// five entries, so the directory takes two sectors.
struct Sample {
  HandMadeCompoundFile file;
  uint32_t big, small, folder, inner;
  explicit Sample(unsigned sectorShift = 9) : file(sectorShift) {
    big = file.AddStream(0, L"Big", std::string(5000, 'b'));
    small = file.AddStream(0, L"Small", std::string(100, 's'));
    folder = file.AddStorage(0, L"Folder");
    inner = file.AddStream(folder, L"Inner", std::string(200, 'i'));
  }
};

struct LoopCase {
  const char* name;
  std::function<std::string(Sample&)> build;
  std::string box;
};

std::string WithLinks(Sample& sample, const std::function<void(HandMadeCompoundFile&, Sample&)>& change) {
  change(sample.file, sample);
  return sample.file.Write();
}

std::string WithChain(Sample& sample, const std::function<void(std::string&, Sample&)>& change) {
  std::string bytes = sample.file.Write();
  change(bytes, sample);
  return bytes;
}

const char kDamaged[] = "OpenFilePlugin: The file is damaged: ";

// Streams whose own chain loops: Big's last large sector back to its first, Inner's last small
// sector back to its first.
void LoopBig(Sample& s, std::string& b) { s.file.SetNextSector(b, s.file.LastSector(s.big), s.file.FirstSector(s.big)); }
void LoopInner(Sample& s, std::string& b) {
  s.file.SetNextSmallSector(b, s.file.LastSector(s.inner), s.file.FirstSector(s.inner));
}

// Runs the call on a thread of its own. A call that does not come back in time hangs in the
// storage service, which then holds its locks for ever: the test program ends there, failed.
int WithinSeconds(DWORD seconds, const std::function<int()>& call) {
  struct Work {
    std::function<int()> call;
    int result;
  };
  std::unique_ptr<Work> work(new Work{call, 0});
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](void* parameter) -> DWORD {
        Work* work = static_cast<Work*>(parameter);
        work->result = work->call();
        return 0;
      },
      work.get(), 0, nullptr);
  if (thread == nullptr) return work->call();
  if (WaitForSingleObject(thread, seconds * 1000) != WAIT_OBJECT_0) {
    std::fprintf(stderr, "FAILED: the call did not come back within %lu s\n", static_cast<unsigned long>(seconds));
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
  }
  CloseHandle(thread);
  return work->result;
}

class LoopingStructures : public HostTest {
 protected:
  void SetUp() override { host.AcknowledgeWarnings(true); }

  PluginPanel* OpenBytes(const std::string& bytes) {
    std::string path = folder / "case.cfb";
    WriteFileBytes(path, bytes);
    return host.OpenFile(path);
  }

  // The sample written and then changed byte by byte, opened.
  PluginPanel* OpenSample(const std::function<void(Sample&, std::string&)>& damage) {
    Sample sample;
    std::string bytes = sample.file.Write();
    damage(sample, bytes);
    return OpenBytes(bytes);
  }
};

TEST_F(LoopingStructures, EachLoopRefusesTheFileWithItsOwnBox) {
  const LoopCase cases[] = {
      {"left link to itself",
       [](Sample& s) { return WithLinks(s, [](HandMadeCompoundFile& f, Sample& s) { f.Entry(s.big).left = s.big; }); },
       "the directory links entry 1 to itself"},
      {"right link to itself",
       [](Sample& s) { return WithLinks(s, [](HandMadeCompoundFile& f, Sample& s) { f.Entry(s.small).right = s.small; }); },
       "the directory links entry 2 to itself"},
      {"child link to itself",
       [](Sample& s) { return WithLinks(s, [](HandMadeCompoundFile& f, Sample& s) { f.Entry(s.folder).child = s.folder; }); },
       "the directory links entry 3 to itself"},
      {"two entries linked to each other",
       [](Sample& s) { return WithLinks(s, [](HandMadeCompoundFile& f, Sample& s) { f.Entry(s.folder).right = s.small; }); },
       "the directory reaches entry 2 a second time, from entry 3"},
      {"child link back to the root",
       [](Sample& s) { return WithLinks(s, [](HandMadeCompoundFile& f, Sample& s) { f.Entry(s.folder).child = 0; }); },
       "the directory links entry 3 back to the root"},
      {"directory chain",
       [](Sample& s) {
         return WithChain(s, [](std::string& b, Sample& s) {
           s.file.SetNextSector(b, s.file.DirectoryEnd(), s.file.DirectoryStart());
         });
       },
       "the directory's chain of sectors comes back to sector 1"},
      {"small-stream table chain",
       [](Sample& s) {
         return WithChain(s, [](std::string& b, Sample& s) {
           s.file.SetNextSector(b, s.file.SmallTableStart(), s.file.SmallTableStart());
         });
       },
       "the small-stream table's chain of sectors comes back to sector 3"},
      {"small streams' container chain",
       [](Sample& s) {
         return WithChain(s, [](std::string& b, Sample& s) {
           s.file.SetNextSector(b, s.file.FirstSector(0), s.file.FirstSector(0));
         });
       },
       "the small streams' container comes back to sector 4"},
      {"allocation table's extension list",
       [](Sample& s) {
         return WithChain(s, [](std::string& b, Sample& s) {
           uint32_t sector = static_cast<uint32_t>(b.size() / s.file.SectorSize() - 1);
           std::string content(s.file.SectorSize(), '\xFF');
           std::memcpy(&content[content.size() - 4], &sector, 4);
           s.file.AppendSector(b, content);
           uint32_t count = 2;
           std::memcpy(&b[68], &sector, 4);
           std::memcpy(&b[72], &count, 4);
         });
       },
       "the allocation table's extension list comes back to sector 16"},
  };
  for (const LoopCase& row : cases) {
    SCOPED_TRACE(row.name);
    Sample sample;
    size_t boxesBefore = BoxLines().size();
    EXPECT_EQ(OpenBytes(row.build(sample)), nullptr);
    std::vector<std::string> lines = BoxLines();
    ASSERT_EQ(lines.size(), boxesBefore + 1);
    EXPECT_EQ(lines.back(), kDamaged + row.box);
  }
}

TEST_F(LoopingStructures, FilesWithoutALoopOpenAsBefore) {
  std::string document = folder / "document.doc", installer = folder / "installer.msi",
              hostile = folder / "hostile.cfb", wide = folder / "wide-sectors.cfb",
              truncated = folder / "truncated.doc";
  MakeDocumentFile(document);
  MakeInstallerFile(installer);
  MakeHostileNamesFile(hostile);
  {
    // 4096-byte sectors as the Windows layer writes them, where it can.
    STGOPTIONS options = {};
    options.usVersion = 1;
    options.ulSectorSize = 4096;
    IStorage* storage = nullptr;
    if (StgCreateStorageEx(WidePath(wide).c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                           STGFMT_DOCFILE, 0, &options, nullptr, IID_IStorage,
                           reinterpret_cast<void**>(&storage)) == S_OK) {
      IStream* stream = nullptr;
      IStorage* child = nullptr;
      const DWORD mode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
      std::string data(9000, 'w');
      if (storage->CreateStream(L"Data", mode, 0, 0, &stream) == S_OK) {
        stream->Write(data.data(), static_cast<ULONG>(data.size()), nullptr);
        stream->Release();
      }
      if (storage->CreateStorage(L"Folder", mode, 0, 0, &child) == S_OK) child->Release();
      storage->Release();
      uint16_t shift = 0;
      std::memcpy(&shift, ReadFileBytes(wide).data() + 30, 2);
      std::printf("4096-byte sectors written by the Windows layer: sector shift %u\n", shift);
    } else {
      std::printf("4096-byte sectors: the Windows layer does not write them, built byte by byte\n");
      Sample sample(12);
      WriteFileBytes(wide, sample.file.Write());
    }
  }
  // A document cut short in its last sector still opens and gives what it holds.
  MakeDocumentFile(truncated);
  std::string bytes = ReadFileBytes(truncated);
  WriteFileBytes(truncated, bytes.substr(0, bytes.size() - 100));

  Sample plain, wideHandMade(12), unusedLoop;
  std::string unusedLoopBytes = unusedLoop.file.Write();
  unusedLoop.file.SetNextSector(unusedLoopBytes, unusedLoop.file.FreeSector(), unusedLoop.file.FreeSector());
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"document", document},
      {"installer database", installer},
      {"hostile names", hostile},
      {"4096-byte sectors", wide},
      {"truncated document", truncated},
      {"hand-made", folder / "plain.cfb"},
      {"hand-made with 4096-byte sectors", folder / "wide-hand-made.cfb"},
      {"loop where no chain goes", folder / "unused-loop.cfb"},
  };
  WriteFileBytes(folder / "plain.cfb", plain.file.Write());
  WriteFileBytes(folder / "wide-hand-made.cfb", wideHandMade.file.Write());
  WriteFileBytes(folder / "unused-loop.cfb", unusedLoopBytes);

  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    PluginPanel* panel = host.OpenFile(row.path);
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->Items().empty());
    std::vector<std::string> names = Names(*panel);
    EXPECT_EQ(panel->GetFiles(names, folder / (std::string("out-") + row.name) + "\\", false, OPM_SILENT), 1);
    panel->Close();
  }
  EXPECT_TRUE(BoxLines().empty());
  // The hand-made file holds what was written into it.
  std::string out = folder / "out-hand-made";
  EXPECT_EQ(ReadFileBytes(out + "\\Big"), std::string(5000, 'b'));
  EXPECT_EQ(ReadFileBytes(out + "\\Folder\\Inner"), std::string(200, 'i'));
}

TEST_F(LoopingStructures, AStreamWhoseChainLoopsIsNeitherReadNorDestroyed) {
  const struct {
    const char* name;
    std::function<void(Sample&, std::string&)> damage;
    std::string stream;    // the looping stream, inside `storage` when that is given
    std::string storage;
    std::string intact;    // a stream at the root that still copies out
  } cases[] = {
      {"large sectors", LoopBig, "Big", "", "Small"},
      {"small sectors", LoopInner, "Inner", "Folder", "Big"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    PluginPanel* panel = OpenSample(row.damage);
    ASSERT_NE(panel, nullptr);
    std::string out = folder / (std::string("out-") + row.name) + "\\";
    size_t boxesBefore = BoxLines().size();

    EXPECT_EQ(panel->GetFiles({row.intact}, out, false, OPM_SILENT), 1);
    EXPECT_TRUE(PathExists(out + row.intact));
    if (!row.storage.empty()) {
      // Deleting the storage would destroy the looping stream with it.
      EXPECT_EQ(panel->DeleteFiles({row.storage}, OPM_SILENT), 0);
      ASSERT_EQ(panel->Enter(row.storage), 1);
    }
    EXPECT_EQ(panel->GetFiles({row.stream}, out, false, OPM_SILENT), 0);
    EXPECT_EQ(panel->DeleteFiles({row.stream}, OPM_SILENT), 0);
    // Copying a file in over it would destroy it too.
    std::string source = folder / (std::string("in-") + row.name);
    CreateDirectoryA(source.c_str(), nullptr);
    WriteFileBytes(source + "\\" + row.stream, "new bytes");
    EXPECT_EQ(panel->PutFiles(source, {row.stream}, false, OPM_SILENT), 0);
    EXPECT_FALSE(PathExists(out + row.stream));
    EXPECT_NE(panel->FindItem(row.stream), nullptr);

    std::vector<std::string> lines = BoxLines();
    std::vector<std::string> expected;
    if (!row.storage.empty())
      expected.push_back("DeleteFiles: The file is damaged: the sectors of a stream inside " + row.storage + " form a loop");
    expected.push_back("GetFiles: The file is damaged: the sectors of the stream " + row.stream + " form a loop");
    expected.push_back("DeleteFiles: The file is damaged: the sectors of the stream " + row.stream + " form a loop");
    expected.push_back("PutFiles: The file is damaged: the sectors of the stream " + row.stream + " form a loop");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + boxesBefore, lines.end()), expected);
    panel->Close();
  }
}

// The service matches names without regard to letter case: a file copied in under another case
// of a looping stream's name, or of the storage that holds it, would have it destroyed.
TEST_F(LoopingStructures, AnotherLetterCaseIsRefusedAsTheNameItself) {
  const struct {
    const char* name;
    std::function<void(Sample&, std::string&)> damage;
    std::vector<std::string> source;  // the file copied in, below the folders named before it
    std::string box;
  } cases[] = {
      {"a stream", LoopBig, {"BIG"}, "PutFiles: The file is damaged: the sectors of the stream BIG form a loop"},
      {"a stream inside a storage", LoopInner, {"FOLDER", "inner"},
       "PutFiles: The file is damaged: the sectors of the stream inner form a loop"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    PluginPanel* panel = OpenSample(row.damage);
    ASSERT_NE(panel, nullptr);
    std::string source = folder / (std::string("in-") + row.name), path = source;
    CreateDirectoryA(source.c_str(), nullptr);
    for (size_t i = 0; i + 1 < row.source.size(); ++i) {
      path += "\\" + row.source[i];
      CreateDirectoryA(path.c_str(), nullptr);
    }
    WriteFileBytes(path + "\\" + row.source.back(), "new bytes");
    size_t boxesBefore = BoxLines().size();
    EXPECT_EQ(WithinSeconds(60, [&] { return panel->PutFiles(source, {row.source[0]}, true, OPM_SILENT); }), 0);
    std::vector<std::string> lines = BoxLines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + boxesBefore, lines.end()), std::vector<std::string>{row.box});
    panel->Close();
    EXPECT_EQ(ReadFileBytes(path + "\\" + row.source.back()), "new bytes") << "the source stays";
  }
}

}  // namespace
