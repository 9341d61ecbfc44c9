// The storage service keeps a storage's elements in a binary tree searched by name and never
// balances it: elements created in name order make a chain, which other readers cannot walk and
// which makes every listing and search slow. What a copy in creates in a storage leaves its tree
// balanced, whatever the order of the sources on disk.
#include "compound_file.h"
#include "host_test.h"

namespace {

// The depth of a tree of `count` elements with every level full but the last.
unsigned long BalancedDepth(unsigned long count) {
  unsigned long depth = 0;
  while ((1ul << depth) - 1 < count) ++depth;
  return depth;
}

class BalancedTrees : public WriteTest {
 protected:
  // An empty compound file, opened.
  PluginPanel& OpenEmptyFile(const std::string& path) {
    { CompoundFile file(path); }
    PluginPanel* panel = host.OpenFile(path);
    if (panel == nullptr) throw std::runtime_error("the module declined " + path);
    return *panel;
  }

  static void MakeFiles(const std::string& directory, const std::vector<std::string>& names) {
    CreateDirectoryA(directory.c_str(), nullptr);
    for (const std::string& name : names) WriteFileBytes(directory + "\\" + name, name);
  }
};

// Names that the service orders other than a plain comparison would: it takes the shorter name
// first, and folds a to z, and no other letter, to capitals; so the marks between the capitals
// and the small letters sort after every letter, and accented capitals after all small ones.
TEST_F(BalancedTrees, ACopyInCreatesEachStoragesElementsInTheOrderThatBalancesItsTree) {
  const struct {
    const char* name;
    std::vector<std::string> files;
  } cases[] = {
      {"letters of both cases",
       {"alpha", "Bravo", "charl", "Delta", "echos", "Foxtr", "golfs", "Hotel", "india", "Julie", "kilos", "Limas",
        "mikes", "Novem", "oscar"}},
      {"marks between the capitals and the small letters",
       {"^a", "^b", "^c", "_a", "_b", "_c", "`a", "`b", "aa", "Ab", "ac", "Ad", "ae", "Af", "ag"}},
      // In the OEM code page: é, Ç, ü, à and Ä.
      {"accented letters, which the service does not fold",
       {"\x82" "a", "\x80" "b", "\x81" "c", "\x85" "d", "\x8e" "e", "\x82" "f", "\x80" "g", "aa", "Ab", "ac", "Ad", "ae",
        "Af", "\x81" "h", "\x85" "i"}},
      {"names of different lengths",
       {"a", "bb", "ccc", "dddd", "eeeee", "ffffff", "Z", "YY", "XXX", "WWWW", "VVVVV", "1234567", "12345678",
        "123456789", "1234567890"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    std::string file = folder / (std::string(row.name) + ".cfb"), source = folder / (std::string("in-") + row.name);
    const std::vector<std::string>& names = row.files;
    // The folder copied in, and the same names again at the file's root.
    MakeFiles(source, {});
    MakeFiles(source + "\\Folder", names);
    MakeFiles(source, names);
    std::vector<std::string> sources = names;
    sources.push_back("Folder");
    PluginPanel& panel = OpenEmptyFile(file);
    ASSERT_EQ(panel.PutFiles(source, sources, false, OPM_SILENT), 1);
    panel.Close();

    std::vector<StorageTree> trees = TreesWithIndependentReader(file);
    ASSERT_EQ(trees.size(), 2u);
    for (const StorageTree& tree : trees) {
      SCOPED_TRACE(tree.storage.empty() ? "the root" : "the folder");
      EXPECT_EQ(tree.elements, names.size() + (tree.storage.empty() ? 1 : 0));
      EXPECT_EQ(tree.depth, BalancedDepth(tree.elements));
    }
  }
  EXPECT_TRUE(BoxLines().empty());
}

// A chain of 1,500 elements was enough for olefile to give up on a storage (RecursionError).
TEST_F(BalancedTrees, AStorageOfTwoThousandElementsCopiedInIsListedByOlefile) {
  const unsigned long kCount = 2000;
  std::string file = folder / "many.cfb", source = folder / "many";
  std::vector<std::string> names;
  for (unsigned long i = 0; i < kCount; ++i) names.push_back("Stream" + std::to_string(100000 + i));
  MakeFiles(source, names);
  PluginPanel& panel = OpenEmptyFile(file);
  // The folder as a whole: the module reads its entries and orders them itself.
  std::string parent = folder.Path();
  ASSERT_EQ(panel.PutFiles(parent, {"many"}, false, OPM_SILENT), 1);
  panel.Close();

  std::vector<StorageTree> trees = TreesWithIndependentReader(file);
  ASSERT_EQ(trees.size(), 2u);
  EXPECT_EQ(trees[1].elements, kCount);
  EXPECT_LE(trees[1].depth, 2 * BalancedDepth(kCount));
  std::printf("a storage of %lu elements copied in: tree depth %lu (balanced: %lu)\n", kCount, trees[1].depth,
              BalancedDepth(kCount));
  EXPECT_EQ(ListWithIndependentReader(file).size(), kCount + 1);
}

}  // namespace
