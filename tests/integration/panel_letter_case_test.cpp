// Names that differ only in letter case, through every place where the module matches or tells
// names apart: entering a storage, a copy in (beside an element of the other case, and two sources
// of one copy) and the loop check's search and its outcomes. The module takes two such names for
// one exactly where the storage service does: the Windows layer's service keeps "é" and "É" apart
// and folds A to Z only, Windows' folds every letter.
#include <windows.h>

#include <algorithm>
#include <map>

#include "compound_file.h"
#include "hand_made_compound_file.h"
#include "host_test.h"
#include "names/element_names.h"
#include "service_names.h"
#include "timed_call.h"

namespace {

struct CasePair {
  const char* name;
  std::wstring lower, upper;
};

const CasePair kPairs[] = {
    {"e acute", L"\x00E9", L"\x00C9"},     {"a umlaut", L"\x00E4", L"\x00C4"}, {"Cyrillic de", L"\x0434", L"\x0414"},
    {"Greek alpha", L"\x03B1", L"\x0391"}, {"ASCII", L"a", L"A"},
};

bool ServiceKeepsApart(const std::wstring& first, const std::wstring& second) { return !ServiceTakesForOne(first, second); }

// A file name that stands for the element and that no file system folds with another: the
// character's bracket form.
std::string BracketFile(const std::wstring& name) { return "[" + std::to_string(static_cast<unsigned>(name[0])) + "]"; }

std::string Typed(const std::wstring& name) { return ElementNameToExactName(name.c_str()).Text(); }

std::map<ElementPath, std::string> Streams(const std::string& path) {
  std::map<ElementPath, std::string> streams;
  for (const ElementSnapshot& element : ReadWithIndependentReader(path))
    if (!element.isStorage) streams[element.path] = element.bytes;
  return streams;
}

class LetterCase : public WriteTest {
 protected:
  void SetUp() override { host.AcknowledgeWarnings(true); }
};

TEST_F(LetterCase, EnteringTakesTheStorageOfExactlyTheTypedName) {
  for (const CasePair& pair : kPairs) {
    SCOPED_TRACE(pair.name);
    bool apart = ServiceKeepsApart(pair.lower, pair.upper);
    std::string path = folder / (std::string(pair.name) + ".cfb");
    {
      // The other case first, so that it is listed first.
      CompoundFile file(path);
      file.AddStream({pair.upper, L"upper"}, "u");
      if (apart) file.AddStream({pair.lower, L"lower"}, "l");
    }
    for (const std::wstring& typed : {pair.lower, pair.upper}) {
      PluginPanel* panel = host.OpenFile(path);
      ASSERT_NE(panel, nullptr);
      ASSERT_EQ(panel->SetDirectory(Typed(typed)), 1);
      // Where the service merges the two, the one storage answers to both.
      EXPECT_EQ(Names(*panel), std::vector<std::string>{apart && typed == pair.lower ? "lower" : "upper"});
      panel->Close();
    }
  }
}

TEST_F(LetterCase, ACopyInKeepsWhatTheServiceKeepsApart) {
  for (const CasePair& pair : kPairs) {
    SCOPED_TRACE(pair.name);
    bool apart = ServiceKeepsApart(pair.lower, pair.upper);
    std::string path = folder / (std::string(pair.name) + ".cfb");
    CompoundFile(path).AddStream({pair.upper}, "old");
    std::string source = folder / (std::string("in ") + pair.name);
    CreateDirectoryA(source.c_str(), nullptr);
    std::string lowerFile = BracketFile(pair.lower);
    WriteFileBytes(source + "\\" + lowerFile, "new");

    PluginPanel* panel = host.OpenFile(path);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->PutFiles(source, {lowerFile}), 1);
    panel->Close();

    std::map<ElementPath, std::string> expected;
    if (apart) {
      expected = {{{pair.upper}, "old"}, {{pair.lower}, "new"}};
      EXPECT_EQ(Streams(path), expected);
    } else {
      ASSERT_EQ(Streams(path).size(), 1u);
      EXPECT_EQ(Streams(path).begin()->second, "new");
    }
    RemoveTree(source);
  }
}

TEST_F(LetterCase, TwoSourcesOfOneCopyAreOneElementWhereTheServiceTakesThemForOne) {
  for (const CasePair& pair : kPairs) {
    SCOPED_TRACE(pair.name);
    bool apart = ServiceKeepsApart(pair.lower, pair.upper);
    std::string path = folder / (std::string(pair.name) + ".cfb");
    { CompoundFile empty(path); }
    // Two files on disk, whatever the file system folds: each by its bracket form.
    std::string source = folder / (std::string("in ") + pair.name);
    CreateDirectoryA(source.c_str(), nullptr);
    std::vector<std::string> names;
    for (const std::wstring& name : {pair.lower, pair.upper}) {
      names.push_back(BracketFile(name));
      WriteFileBytes(source + "\\" + names.back(), names.back());
    }
    PluginPanel* panel = host.OpenFile(path);
    ASSERT_NE(panel, nullptr);
    size_t boxes = BoxLines().size();
    EXPECT_EQ(panel->PutFiles(source, names), apart ? 1 : 0);
    panel->Close();
    if (apart) {
      std::map<ElementPath, std::string> expected = {{{pair.lower}, names[0]}, {{pair.upper}, names[1]}};
      EXPECT_EQ(Streams(path), expected);
    } else {
      // Refused before anything was written.
      EXPECT_EQ(BoxLines().size(), boxes + 1);
      EXPECT_TRUE(Streams(path).empty());
    }
    RemoveTree(source);
  }
}

// Not a write test: no reader may be given a file whose stream loops.
class LetterCaseLoops : public HostTest {
 protected:
  void SetUp() override { host.AcknowledgeWarnings(true); }
};

// A looping stream beside a sound one of the other case: each is judged as itself, in either
// order, and the looping one is refused with a box in bounded time.
TEST_F(LetterCaseLoops, TheLoopCheckJudgesEachNameAsItself) {
  for (const CasePair& pair : kPairs) {
    if (!ServiceKeepsApart(pair.lower, pair.upper)) continue;
    for (bool soundFirst : {true, false}) {
      SCOPED_TRACE(std::string(pair.name) + (soundFirst ? ", the sound one first" : ", the looping one first"));
      HandMadeCompoundFile file;
      file.AddStream(0, pair.upper, std::string(5000, 'u'));
      uint32_t looping = file.AddStream(0, pair.lower, std::string(5000, 'l'));
      std::string bytes = file.Write();
      file.SetNextSector(bytes, file.LastSector(looping), file.FirstSector(looping));
      std::string path = folder / "looping.cfb";
      WriteFileBytes(path, bytes);

      PluginPanel* panel = host.OpenFile(path);
      ASSERT_NE(panel, nullptr);
      std::string out = folder / (std::string("out ") + pair.name + (soundFirst ? " 1" : " 2")) + "\\";
      size_t boxes = BoxLines().size();
      auto copy = [&](const std::wstring& name) {
        return WithinSeconds(60, [&] { return panel->GetFiles({Typed(name)}, out, false, OPM_SILENT); });
      };
      if (soundFirst) {
        EXPECT_EQ(copy(pair.upper), 1);
      }
      EXPECT_EQ(copy(pair.lower), 0);
      if (!soundFirst) {
        EXPECT_EQ(copy(pair.upper), 1);
      }
      ASSERT_EQ(BoxLines().size(), boxes + 1);
      EXPECT_EQ(BoxLines().back(), "GetFiles: The file is damaged: the sectors of the stream " + Typed(pair.lower) + " form a loop");
      panel->Close();
      DeleteFileA(path.c_str());
    }
  }
}

}  // namespace
