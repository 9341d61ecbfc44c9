// The one key of element paths: names that the storage service takes for one have one key, names
// on disk that a file system may take for one have one key, others keep theirs, and a path's key
// tells the elements at and below it.
#include <gtest/gtest.h>

#include <objbase.h>

#include <set>
#include <string>
#include <vector>

#include "storage/element_name_order.h"
#include "storage/element_path_key.h"
#include "service_names.h"

namespace {

CElementPathKey KeyOf(const std::vector<std::wstring>& path) {
  CElementPathKey key;
  for (const std::wstring& name : path) key.Append(name.c_str());
  return key;
}

bool ServiceMatches(const std::wstring& first, const std::wstring& second) { return ServiceTakesForOne(first, second); }

// Elements have one key exactly when the service takes their names for one: a key that merges
// what the service keeps apart hides an element behind its neighbour (a check judges the wrong
// one), and one that splits what the service merges misses a replaced element.
TEST(ElementPathKey, ElementsHaveOneKeyExactlyWhenTheServiceTakesThemForOne) {
  const struct {
    const char* name;
    std::wstring first, second;
  } cases[] = {
      {"letter case", L"Data", L"DATA"},
      {"letters at both ends of the alphabet", L"az", L"AZ"},
      {"accented letters", L"\x00E9t\x00E9", L"\x00C9T\x00C9"},
      {"umlauts", L"\x00E4", L"\x00C4"},
      {"Cyrillic letters", L"\x0434\x0430", L"\x0414\x0410"},
      {"Greek letters", L"\x03B1", L"\x0391"},
      {"another length", L"Data", L"Dat"},
      {"a trailing blank", L"Data", L"Data "},
      {"other letters", L"Data", L"Date"},
      {"a control unit", L"\x0005Summary", L"Summary"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KeyOf({c.first}) == KeyOf({c.second}), ServiceMatches(c.first, c.second));
    EXPECT_EQ(CompareElementNames(c.first, c.second) == 0, ServiceMatches(c.first, c.second));
  }
}

// Names on disk have one key wherever a file system may take them for one: every letter folds.
TEST(ElementPathKey, NamesOnDiskHaveOneKeyWhereAFileSystemMayTakeThemForOne) {
  const struct {
    const char* name;
    std::wstring first, second;
    bool sameKey;
  } cases[] = {
      {"letter case", L"Data", L"DATA", true},
      {"accented letters", L"\x00E9t\x00E9", L"\x00C9T\x00C9", true},
      {"Cyrillic letters", L"\x0434\x0430", L"\x0414\x0410", true},
      {"other letters", L"Data", L"Date", false},
  };
  for (const auto& c : cases) {
    CElementPathKey first(NameFold::kFileSystem), second(NameFold::kFileSystem);
    first.Append(c.first.c_str());
    second.Append(c.second.c_str());
    EXPECT_EQ(first == second, c.sameKey) << c.name;
  }
}

TEST(ElementPathKey, TellsTheElementsAtAndBelowAPath) {
  const struct {
    const char* name;
    std::vector<std::wstring> path, other;
    bool atOrBelow;
  } cases[] = {
      {"itself in another case", {L"Folder", L"Data"}, {L"FOLDER", L"data"}, true},
      {"an element below", {L"Folder", L"Data"}, {L"folder"}, true},
      {"the storage above", {L"Folder"}, {L"Folder", L"Data"}, false},
      {"a name that begins alike", {L"FolderTwo", L"Data"}, {L"Folder"}, false},
      {"a sibling", {L"Other"}, {L"Folder"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KeyOf(c.path).IsAtOrBelow(KeyOf(c.other)), c.atOrBelow);
  }

  // In sorted order, the elements at and below a path lie from its key up to its subtree's end.
  std::set<CElementPathKey> keys;
  for (const std::vector<std::wstring>& path : std::vector<std::vector<std::wstring>>{
           {L"A"}, {L"A", L"x"}, {L"A", L"x", L"y"}, {std::wstring(L"A\x0001")}, {L"AB"}, {L"B"}, {L"0"}})
    keys.insert(KeyOf(path));
  CElementPathKey a = KeyOf({L"a"});
  std::set<CElementPathKey> below(keys.lower_bound(a), keys.lower_bound(a.EndOfSubtree()));
  EXPECT_EQ(below, (std::set<CElementPathKey>{KeyOf({L"A"}), KeyOf({L"A", L"x"}), KeyOf({L"A", L"x", L"y"})}));
}

}  // namespace
