// The one key of element paths: names that the storage service or the file system take for one
// have one key, others keep theirs, and a path's key tells the elements at and below it.
#include <gtest/gtest.h>

#include <objbase.h>

#include <set>
#include <string>
#include <vector>

#include "storage/element_path_key.h"

namespace {

CElementPathKey KeyOf(const std::vector<std::wstring>& path) {
  CElementPathKey key;
  for (const std::wstring& name : path) key.Append(name.c_str());
  return key;
}

// Whether the storage service takes the two names for one: with a stream of the first name in
// a storage, a stream of the second cannot be created beside it.
bool ServiceMatches(const std::wstring& first, const std::wstring& second) {
  const DWORD mode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
  ILockBytes* bytes = nullptr;
  IStorage* root = nullptr;
  IStream* stream = nullptr;
  EXPECT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, &bytes), S_OK);
  EXPECT_EQ(StgCreateDocfileOnILockBytes(bytes, mode, 0, &root), S_OK);
  EXPECT_EQ(root->CreateStream(first.c_str(), mode, 0, 0, &stream), S_OK);
  stream->Release();
  HRESULT result = root->CreateStream(second.c_str(), STGM_FAILIFTHERE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                      0, &stream);
  if (result == S_OK) stream->Release();
  root->Release();
  bytes->Release();
  return result == STG_E_FILEALREADYEXISTS;
}

TEST(ElementPathKey, NamesTheServiceOrTheFileSystemTakeForOneHaveOneKey) {
  const struct {
    const char* name;
    std::wstring first, second;
    bool sameKey;
  } cases[] = {
      {"letter case", L"Data", L"DATA", true},
      {"letters at both ends of the alphabet", L"az", L"AZ", true},
      {"accented letters, one file on disk", L"\x00E9t\x00E9", L"\x00C9T\x00C9", true},
      {"Cyrillic letters, one file on disk", L"\x0434\x0430", L"\x0414\x0410", true},
      {"another length", L"Data", L"Dat", false},
      {"a trailing blank", L"Data", L"Data ", false},
      {"other letters", L"Data", L"Date", false},
      {"a control unit", L"\x0005Summary", L"Summary", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool sameKey = KeyOf({c.first}) == KeyOf({c.second});
    EXPECT_EQ(sameKey, c.sameKey);
    // Never fewer than the service's own matches: a name it matches and the key does not is a
    // replaced element that a check would miss.
    if (ServiceMatches(c.first, c.second)) {
      EXPECT_TRUE(sameKey) << "the service takes them for one";
    }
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
