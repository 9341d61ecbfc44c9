// Files whose links or chains of sectors loop, on which the storage service would never return:
// the module refuses them with one box before the service is asked, reads no looping stream,
// and opens every file without a loop as before.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "compound_file.h"
#include "hand_made_compound_file.h"
#include "corruption_campaign.h"
#include "host_test.h"
#include "timed_call.h"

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

// Streams whose own chain loops: Big's last large sector back to its first, Inner's last small
// sector back to its first.
void LoopBig(Sample& s, std::string& b) { s.file.SetNextSector(b, s.file.LastSector(s.big), s.file.FirstSector(s.big)); }
void LoopInner(Sample& s, std::string& b) {
  s.file.SetNextSmallSector(b, s.file.LastSector(s.inner), s.file.FirstSector(s.inner));
}

const char kDamaged[] = "OpenFilePlugin: The file is damaged: ";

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
      {"storages inside each other",
       [](Sample& s) {
         return WithLinks(s, [](HandMadeCompoundFile& f, Sample& s) { f.Entry(f.AddStorage(s.folder, L"Sub")).child = s.folder; });
       },
       "the directory places storage 3 inside itself, from entry 5"},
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

// A link to an entry that the directory does not hold: the service cannot read that entry, and a
// search for a name that comes to the link reads it again for ever. Listing the file, reading it
// and destroying what a search finds first all end; looking up a name past the link does not. So
// the file opens and reads, and every change (which searches for the names it creates, renames
// and destroys) is refused before the service is asked.
TEST_F(LoopingStructures, ALinkToAnEntryTheDirectoryDoesNotHoldIsReadNotChanged) {
  Sample sample;
  std::string bytes = WithLinks(sample, [](HandMadeCompoundFile& f, Sample& s) { f.Entry(s.folder).right = 1000; });
  std::string probed = folder / "probed.cfb";
  WriteFileBytes(probed, bytes);
  EXPECT_EQ(ProbeServiceAlone(probed), "");
  EXPECT_NE(ProbeServiceAlone(probed, "Zzzzzzz").find("does not return"), std::string::npos);

  PluginPanel* panel = OpenBytes(bytes);
  ASSERT_NE(panel, nullptr);
  std::vector<std::string> names = Names(*panel);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Big", "Folder", "Small"}));
  std::string out = folder / "out\\";
  EXPECT_EQ(panel->GetFiles({"Big"}, out, false, OPM_SILENT), 1);
  EXPECT_EQ(ReadFileBytes(out + "Big"), std::string(5000, 'b'));
  std::string source = folder / "in";
  CreateDirectoryA(source.c_str(), nullptr);
  WriteFileBytes(source + "\\Zzzzzzz", "new");
  size_t boxesBefore = BoxLines().size();
  EXPECT_EQ(WithinSeconds(60, [&] { return panel->PutFiles(source, {"Zzzzzzz"}, false, OPM_SILENT); }), 0);
  std::vector<std::string> lines = BoxLines();
  ASSERT_EQ(lines.size(), boxesBefore + 1);
  EXPECT_EQ(lines.back(), "PutFiles: The file is damaged: the directory links entry 3 to entry 1000, which it does "
                          "not hold; it can be read, not changed");
  panel->Close();
  EXPECT_TRUE(ReadFileBytes(folder / "case.cfb") == bytes) << "nothing was written";
}

// Counts in the header that the file cannot hold. The service reads the allocation table's
// extension list at open, a sector for each that the header counts, and follows whatever link it
// reads: a count far past the file's sectors keeps it reading for seconds (10^6) or for ever. The
// other counts it does not walk: those files open.
TEST_F(LoopingStructures, CraftedHeaderCountsOpenOrAreRefusedAtOnce) {
  const uint32_t kFree = HandMadeCompoundFile::kNone;
  Sample sizing;
  const uint32_t sectors = static_cast<uint32_t>(sizing.file.Write().size() / sizing.file.SectorSize() - 1);
  const struct {
    const char* name;
    size_t offset;
    uint32_t count;
    uint32_t extensionStart;  // the header's first sector of the extension list
    std::string box;          // empty: the file opens
  } cases[] = {
      {"extension sectors: all bits set, the list's start free", 72, 0xFFFFFFFF, kFree, "4294967295"},
      {"extension sectors: all bits set, the list on the table's sector", 72, 0xFFFFFFFF, 0, "4294967295"},
      {"extension sectors: a million", 72, 1000000, kFree, "1000000"},
      {"extension sectors: one more than the file's sectors", 72, sectors + 1, kFree, std::to_string(sectors + 1)},
      {"table sectors: all bits set", 44, 0xFFFFFFFF, HandMadeCompoundFile::kEndOfChain, ""},
      {"small-stream table sectors: all bits set", 64, 0xFFFFFFFF, HandMadeCompoundFile::kEndOfChain, ""},
      {"directory sectors: all bits set", 40, 0xFFFFFFFF, HandMadeCompoundFile::kEndOfChain, ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    size_t boxesBefore = BoxLines().size();
    PluginPanel* panel = nullptr;
    WithinSeconds(60, [&] {
      panel = OpenSample([&](Sample&, std::string& b) {
        std::memcpy(&b[row.offset], &row.count, 4);
        std::memcpy(&b[68], &row.extensionStart, 4);
      });
      return 0;
    });
    std::vector<std::string> lines = BoxLines();
    if (!row.box.empty()) {
      EXPECT_EQ(panel, nullptr);
      ASSERT_EQ(lines.size(), boxesBefore + 1);
      EXPECT_EQ(lines.back(), std::string(kDamaged) + "the header counts " + row.box +
                                  " sectors of the allocation table's extension list, more than the file's " +
                                  std::to_string(sectors));
      continue;
    }
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(lines.size(), boxesBefore);
    std::string out = folder / (std::string("out-") + row.name) + "\\";
    EXPECT_EQ(panel->GetFiles({"Big"}, out, false, OPM_SILENT), 1);
    EXPECT_EQ(ReadFileBytes(out + "Big"), std::string(5000, 'b'));
    panel->Close();
  }
}

// A file written a little at a time scatters its directory between the streams' sectors, near
// one another or far apart, and the check reads such sectors together. Here both sectors of the
// directory move to the end of the file, `between` unused sectors apart, and the old ones are
// zeroed, so that a check that read the wrong bytes would miss what the second one holds.
std::string WithDirectoryScattered(Sample& s, uint32_t between, const std::function<void(Sample&)>& change) {
  change(s);
  std::string bytes = s.file.Write();
  const uint32_t size = s.file.SectorSize(), start = s.file.DirectoryStart();
  std::string first = bytes.substr((start + 1) * size, size), second = bytes.substr((start + 2) * size, size);
  bytes.replace((start + 1) * size, 2 * size, std::string(2 * size, '\0'));
  uint32_t movedFirst = s.file.AppendSector(bytes, first);
  for (uint32_t i = 0; i < between; ++i) s.file.AppendSector(bytes, std::string(size, 'u'));
  uint32_t movedSecond = s.file.AppendSector(bytes, second);
  s.file.SetNextSector(bytes, start, HandMadeCompoundFile::kNone);
  s.file.SetNextSector(bytes, start + 1, HandMadeCompoundFile::kNone);
  s.file.SetNextSector(bytes, movedFirst, movedSecond);
  s.file.SetNextSector(bytes, movedSecond, HandMadeCompoundFile::kEndOfChain);
  std::memcpy(&bytes[48], &movedFirst, 4);
  return bytes;
}

TEST_F(LoopingStructures, AScatteredDirectoryIsReadSectorBySector) {
  const struct {
    const char* name;
    uint32_t between;
  } cases[] = {
      {"next to each other", 0},
      {"a few sectors apart", 3},
      {"far apart", 40},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // Sound: the second sector's entries (Inner and Sub) are found.
    Sample sound;
    PluginPanel* panel = OpenBytes(WithDirectoryScattered(sound, row.between, [](Sample& s) { s.file.AddStorage(s.folder, L"Sub"); }));
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(panel->SetDirectory("Folder", OPM_SILENT), 1);
    std::vector<std::string> names = Names(*panel);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Inner", "Sub"}));
    panel->Close();
    // A loop held by the second sector alone is refused.
    Sample looping;
    size_t boxesBefore = BoxLines().size();
    EXPECT_EQ(OpenBytes(WithDirectoryScattered(looping, row.between,
                                               [](Sample& s) { s.file.Entry(s.file.AddStorage(s.folder, L"Sub")).child = s.folder; })),
              nullptr);
    std::vector<std::string> lines = BoxLines();
    ASSERT_EQ(lines.size(), boxesBefore + 1);
    EXPECT_EQ(lines.back(), std::string(kDamaged) + "the directory places storage 3 inside itself, from entry 5");
  }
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
      {"table sector cut short",
       [](Sample& s, std::string& b) {
         // The table is read from a copy at the file's end, cut after the entries of sectors 0
         // to 9: the service reads the rest as zeros, so Big's chain goes on from sector 10 to
         // sector 0, whose entry leads back to Big's first sector.
         std::string table = b.substr(s.file.SectorSize(), s.file.SectorSize());
         uint32_t first = s.file.FirstSector(s.big);
         std::memcpy(&table[0], &first, 4);
         uint32_t copy = s.file.AppendSector(b, table);
         std::memcpy(&b[76], &copy, 4);
         ASSERT_LT(first, 10u);
         ASSERT_GT(s.file.LastSector(s.big), 10u);
         b.resize(b.size() - s.file.SectorSize() + 10 * 4);
       },
       "Big", "", "Small"},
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

// Structures that look damaged but on which the service never loops: the file opens and reads as
// before, and the service alone comes through every call the module would make on it.
TEST_F(LoopingStructures, WhatTheServiceDoesNotLoopOnOpens) {
  const struct {
    const char* name;
    std::function<std::string(Sample&)> build;
  } cases[] = {
      {"a sector repeated in the table's extension list",
       [](Sample& s) {
         return WithChain(s, [](std::string& b, Sample& s) {
           // The service reads the list for the count the header gives, here twice the same.
           uint32_t sector = static_cast<uint32_t>(b.size() / s.file.SectorSize() - 1);
           std::string content(s.file.SectorSize(), '\xFF');
           std::memcpy(&content[content.size() - 4], &sector, 4);
           s.file.AppendSector(b, content);
           uint32_t count = 2;
           std::memcpy(&b[68], &sector, 4);
           std::memcpy(&b[72], &count, 4);
         });
       }},
      {"an entry reached twice without a loop",
       [](Sample& s) { return WithLinks(s, [](HandMadeCompoundFile& f, Sample& s) { f.Entry(s.small).left = s.inner; }); }},
      {"a zeroed free entry whose links name the root",
       [](Sample& s) {
         // What a process ended while destroying a storage leaves: the entry is zeroed, a link
         // to it stays.
         return WithChain(s, [](std::string& b, Sample& s) {
           const uint32_t freeEntry = 5, entrySize = 128;
           size_t at = (s.file.DirectoryStart() + 1) * s.file.SectorSize() + freeEntry * entrySize;
           std::memset(&b[at], 0, entrySize);
           size_t folderRight = (s.file.DirectoryStart() + 1) * s.file.SectorSize() + s.folder * entrySize + 72;
           std::memcpy(&b[folderRight], &freeEntry, 4);
         });
       }},
      {"a storage whose child link names the root",
       [](Sample& s) { return WithLinks(s, [](HandMadeCompoundFile& f, Sample& s) { f.Entry(s.folder).child = 0; }); }},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    Sample sample;
    std::string bytes = row.build(sample);
    std::string probed = folder / "probed.cfb";
    WriteFileBytes(probed, bytes);
    EXPECT_EQ(ProbeServiceAlone(probed), "");

    PluginPanel* panel = OpenBytes(bytes);
    ASSERT_NE(panel, nullptr);
    std::string out = folder / (std::string("out-") + row.name) + "\\";
    EXPECT_EQ(panel->GetFiles({"Big"}, out, false, OPM_SILENT), 1);
    EXPECT_EQ(ReadFileBytes(out + "Big"), std::string(5000, 'b'));
    EXPECT_EQ(panel->DeleteFiles({"Big"}, OPM_SILENT), 1);
    panel->Close();
  }
  EXPECT_TRUE(BoxLines().empty());
}

// A stream whose chain runs on past its size into other elements' sectors: readers go by the
// size, but destroying it would free the chain to its end, the other elements' sectors with it.
TEST_F(LoopingStructures, AStreamWhoseChainRunsIntoOthersIsReadButNotDestroyed) {
  const struct {
    const char* name;
    std::function<void(Sample&, std::string&)> damage;
    std::string stream, bytes, storage, other, otherBytes;
  } cases[] = {
      {"large sectors, into the small streams' container",
       [](Sample& s, std::string& b) { s.file.SetNextSector(b, s.file.LastSector(s.big), s.file.FirstSector(0)); },
       "Big", std::string(5000, 'b'), "", "Small", std::string(100, 's')},
      {"small sectors, into another small stream",
       [](Sample& s, std::string& b) {
         s.file.SetNextSmallSector(b, s.file.LastSector(s.inner), s.file.FirstSector(s.small));
       },
       "Inner", std::string(200, 'i'), "Folder", "Small", std::string(100, 's')},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    PluginPanel* panel = OpenSample(row.damage);
    ASSERT_NE(panel, nullptr);
    std::string out = folder / (std::string("out-") + row.name) + "\\";
    size_t boxesBefore = BoxLines().size();
    std::vector<std::string> expected;
    if (!row.storage.empty()) {
      EXPECT_EQ(panel->DeleteFiles({row.storage}, OPM_SILENT), 0);
      expected.push_back("DeleteFiles: The file is damaged: the sectors of a stream inside " + row.storage +
                         " run into other elements");
      ASSERT_EQ(panel->Enter(row.storage), 1);
    }
    EXPECT_EQ(panel->GetFiles({row.stream}, out, false, OPM_SILENT), 1);
    EXPECT_EQ(ReadFileBytes(out + row.stream), row.bytes);
    EXPECT_EQ(panel->DeleteFiles({row.stream}, OPM_SILENT), 0);
    std::string source = folder / (std::string("in-") + row.name);
    CreateDirectoryA(source.c_str(), nullptr);
    WriteFileBytes(source + "\\" + row.stream, "new bytes");
    EXPECT_EQ(panel->PutFiles(source, {row.stream}, false, OPM_SILENT), 0);
    expected.push_back("DeleteFiles: The file is damaged: the sectors of the stream " + row.stream + " run into other elements");
    expected.push_back("PutFiles: The file is damaged: the sectors of the stream " + row.stream + " run into other elements");
    std::vector<std::string> lines = BoxLines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + boxesBefore, lines.end()), expected);
    panel->Close();

    // The other element's sectors are still its own.
    panel = OpenBytes(ReadFileBytes(folder / "case.cfb"));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->GetFiles({row.other}, out, false, OPM_SILENT), 1);
    EXPECT_EQ(ReadFileBytes(out + row.other), row.otherBytes);
    panel->Close();
  }
}

// The service lists a storage by going down its tree by name: where the entries are out of name
// order, or hold a repeated or an empty name, it lists fewer than the directory holds and says
// nothing. A move out then keeps the storage with everything in it.
TEST_F(LoopingStructures, AStorageListedShortIsKeptByAMove) {
  const struct {
    const char* name;
    std::vector<std::wstring> names;
    std::function<void(HandMadeCompoundFile&, const std::vector<uint32_t>&)> relink;
  } cases[] = {
      {"entries out of name order", {L"A", L"B", L"C"},
       [](HandMadeCompoundFile& f, const std::vector<uint32_t>& e) {
         // C, then A and B to its right, where a search for names after C never looks.
         f.Entry(e[0]).child = e[3];
         f.Entry(e[3]).right = e[1];
         f.Entry(e[1]).right = e[2];
         f.Entry(e[2]).right = HandMadeCompoundFile::kNone;
       }},
      {"a repeated name", {L"A", L"A", L"B"}, [](HandMadeCompoundFile&, const std::vector<uint32_t>&) {}},
      {"an empty name", {L"", L"A", L"B"}, [](HandMadeCompoundFile&, const std::vector<uint32_t>&) {}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    HandMadeCompoundFile file;
    std::vector<uint32_t> entries(1, file.AddStorage(0, L"Folder"));
    for (const std::wstring& name : row.names) entries.push_back(file.AddStream(entries[0], name, "data"));
    row.relink(file, entries);
    PluginPanel* panel = OpenBytes(file.Write());
    ASSERT_NE(panel, nullptr);
    std::string out = folder / (std::string("out-") + row.name) + "\\";
    size_t boxesBefore = BoxLines().size();
    EXPECT_EQ(panel->GetFiles({"Folder"}, out, true, OPM_SILENT), 0);
    std::vector<std::string> lines = BoxLines();
    ASSERT_EQ(lines.size(), boxesBefore + 1);
    EXPECT_EQ(lines.back(), "GetFiles: The storage holds more elements than its listing gives; the copy is "
                            "incomplete and the storage was kept: " + out + "Folder\\");
    panel->Close();
    // Nothing of the storage went: the file still holds every stream.
    EXPECT_EQ(ReadFileBytes(folder / "case.cfb"), file.Write());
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
