// The stack of open storages on real compound files: navigation, the storage operations and
// their access modes, the empty-stack codes, the depth guard and the thrown failure texts.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/text_conversion.h"
#include "compound_file.h"
#include "storage/com_init_guard.h"
#include "storage/file_lock_bytes.h"
#include "storage/storage_errors.h"
#include "storage/storage_stack.h"
#include "temporary_directory.h"
#include "thrown.h"

namespace {

// A stack over a compound file held as the panel holds it: the file is held once and the service
// reads it through that hold; a writable one is inside a transaction of the file layer, which is
// put on the disk when the stack is done with the file.
class TestStack : public CStorageStack {
 public:
  // The storages have to be released before the commit, so that whatever they still write on
  // release falls inside the transaction. The base class's destructor would be too late for this,
  // as it runs after this body and after bytes is gone. A read-only file has no transaction, and a
  // refused writer may hold bytes without one, hence both checks.
  ~TestStack() {
    PopAll();
    if (!bytes.IsEmpty() && bytes->InTransaction()) bytes->Commit();
  }
  // The steps run left to right and stop at the first failure. For a writable file the transaction
  // begins before the compound file is opened, so no write of the storage service can come ahead
  // of it.
  bool OpenFile(const std::string& path, CStorageRef& root, bool readOnly) {
    return CFileLockBytes::Open(path.c_str(), readOnly, bytes) && (readOnly || bytes->BeginTransaction(0)) &&
           OpenCompoundFile(bytes.Get(), root, readOnly);
  }

  // Keeps the file held for as long as the stack lives. It is public because a test asks it why a
  // writer was refused.
  CInterfaceRef<CFileLockBytes> bytes;
};

// Opens a compound file on disk for reading through the file layer, outside any transaction.
bool OpenFile(const std::string& path, CStorageRef& root, bool readOnly) {
  // This reference ends with the function while the caller goes on using root, so the opened
  // storage has to keep the file layer alive by itself.
  CInterfaceRef<CFileLockBytes> bytes;
  return CFileLockBytes::Open(path.c_str(), readOnly, bytes) && OpenCompoundFile(bytes.Get(), root, readOnly);
}

// Release returns the count that is left, so the pair changes nothing and gives the count as it
// was before the call. The tests only compare such counts with each other.
ULONG ReferenceCount(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

// Copies the name into a std::wstring before the CBstr goes away. Level 0 is the root, so the
// first opened child is level 1.
std::wstring LevelName(CStorageStack& stack, int level) {
  CBstr name(stack.GetLevelName(level));
  return name.Get();
}

// Drops the element at the removed path and all below it, by comparing path beginnings: removing
// ObjectPool also drops ObjectPool, _1. The length is checked first because std::equal would
// otherwise read past the end of a shorter path. The order of the rest is kept.
std::vector<ElementSnapshot> Without(std::vector<ElementSnapshot> elements, const ElementPath& removed) {
  std::vector<ElementSnapshot> kept;
  for (const ElementSnapshot& element : elements)
    if (element.path.size() < removed.size() || !std::equal(removed.begin(), removed.end(), element.path.begin()))
      kept.push_back(element);
  return kept;
}

class StorageStack : public testing::Test {
 protected:
  void SetUp() override { MakeDocumentFile(documentPath); }

  // Puts the root of a compound file on an empty stack, as the panel's opening does.
  void Open(TestStack& stack, const std::string& path, bool readOnly = false) {
    // This reference ends with the function; the stack keeps its own from SetRoot.
    CStorageRef root;
    ASSERT_TRUE(stack.OpenFile(path, root, readOnly)) << path;
    // The stack gets the same flag as the file layer, so that both agree on the mode.
    stack.SetReadOnly(readOnly);
    stack.SetRoot(root);
  }

  // Declared first and so destroyed last. The stacks and storages in a test's body are gone before
  // any member of the fixture is.
  CComInitGuard com;
  TemporaryDirectory folder;
  // Built from folder, so it has to be declared after it.
  std::string documentPath = folder / "document.doc";
};

// Thrown gives the kind and value of what was thrown as one text, or "nothing". An empty stack has
// three codes: 42348 for Pop, 41613 for the two stream operations and 42349 for those that need a
// current storage. PopTo(0) and PopAll have nothing to do and must not throw.
TEST_F(StorageStack, EmptyStackCodes) {
  struct Case {
    const char* name;
    std::function<void(CStorageStack&)> operation;
    const char* thrown;
  } cases[] = {
      {"Pop", [](CStorageStack& s) { s.Pop(); }, "int 42348"},
      {"OpenStream", [](CStorageStack& s) { CStreamRef stream; s.OpenStream(L"WordDocument", stream); }, "int 41613"},
      {"CreateStream", [](CStorageStack& s) { CStreamRef stream; s.CreateStream(L"x", stream); }, "int 41613"},
      {"OpenChild", [](CStorageStack& s) { s.OpenChild(L"ObjectPool"); }, "int 42349"},
      {"OpenOrCreateChild", [](CStorageStack& s) { s.OpenOrCreateChild(L"ObjectPool"); }, "int 42349"},
      {"CreateChild", [](CStorageStack& s) { s.CreateChild(L"x"); }, "int 42349"},
      {"DestroyElement", [](CStorageStack& s) { s.DestroyElement(L"x"); }, "int 42349"},
      {"Current", [](CStorageStack& s) { s.Current(); }, "int 42349"},
      {"PopTo", [](CStorageStack& s) { s.PopTo(0); }, "nothing"},
      {"PopAll", [](CStorageStack& s) { s.PopAll(); }, "nothing"},
  };
  for (const Case& c : cases) {
    TestStack stack;
    EXPECT_EQ(Thrown([&] { c.operation(stack); }), c.thrown) << c.name;
    EXPECT_EQ(stack.Depth(), 0) << c.name;
  }
}

TEST_F(StorageStack, SecondRootIsRefused) {
  TestStack stack;
  Open(stack, documentPath);
  std::string otherPath = folder / "other.doc";
  MakeDocumentFile(otherPath);
  CStorageRef other;
  // A different file is used, so the refusal comes from the stack already having a root and not
  // from two openings of one file.
  ASSERT_TRUE(OpenFile(otherPath, other, false));
  EXPECT_EQ(Thrown([&] { stack.SetRoot(other); }), "int 42350");
  EXPECT_EQ(stack.Depth(), 1);
}

// The depth counts the root, so the root, ObjectPool and _1 make 3, with levels 0 to 2.
TEST_F(StorageStack, NavigationAndLevelNames) {
  TestStack stack;
  Open(stack, documentPath);
  stack.OpenChild(L"ObjectPool");
  stack.OpenChild(L"_1");
  ASSERT_EQ(stack.Depth(), 3);
  EXPECT_EQ(LevelName(stack, 1), L"ObjectPool");
  EXPECT_EQ(LevelName(stack, 2), L"_1");
  CStreamRef stream;
  stack.OpenStream(L"\x0001" L"Ole10Native", stream);
  EXPECT_EQ(GetStreamSize(stream), 15u);
  // The nearest levels outside the valid range of 0 to 2.
  for (int level : {-1, 3}) EXPECT_EQ(Thrown([&] { stack.GetLevelName(level); }), "text Vector: Index Error") << level;
  stack.Pop();
  EXPECT_EQ(LevelName(stack, stack.Depth() - 1), L"ObjectPool");
  // _2 lies inside ObjectPool, so it opens only if Pop really made ObjectPool current again. The
  // depth then goes from 2 to 4 before PopToRoot brings it to 1.
  stack.OpenChild(L"_2");
  stack.OpenChild(L"Empty");
  stack.PopToRoot();
  EXPECT_EQ(stack.Depth(), 1);
}

TEST_F(StorageStack, OpenChildOfAnElementThatIsNoStorageThrowsAndKeepsDepth) {
  TestStack stack;
  Open(stack, documentPath);
  stack.OpenChild(L"ObjectPool");
  // Wine knows no system text for the storage codes: the operation's own text reaches the user.
  EXPECT_EQ(Thrown([&] { stack.OpenChild(L"Missing"); }), "text Can not open storage");
  stack.PopToRoot();
  // WordDocument does exist in the root, but as a stream. Only the throwing is checked, since the
  // text for this code may differ.
  EXPECT_NE(Thrown([&] { stack.OpenChild(L"WordDocument"); }), "nothing") << "a stream is not a storage";
  EXPECT_EQ(stack.Depth(), 1);
  EXPECT_EQ(Thrown([&] { CStreamRef stream; stack.OpenStream(L"Missing", stream); }), "text Can not open stream");
}

TEST_F(StorageStack, OpenOrCreateChildEntersExistingOrNewStorage) {
  std::vector<ElementSnapshot> before = ReadCompoundFile(documentPath);
  {
    // The inner block matters: the changes reach the disk in the stack's destructor, so the file
    // can be read back only after it.
    TestStack stack;
    Open(stack, documentPath);
    stack.OpenChild(L"ObjectPool");
    stack.OpenOrCreateChild(L"_1");
    ASSERT_EQ(stack.Depth(), 3);
    CStreamRef existing;
    // Succeeds only in the _1 that was already there; a newly created storage would be empty.
    stack.OpenStream(L"\x0001" L"Ole10Native", existing);
  }
  EXPECT_EQ(ReadCompoundFile(documentPath), before) << "entering an existing storage changes nothing";
  {
    TestStack stack;
    Open(stack, documentPath);
    stack.OpenChild(L"ObjectPool");
    stack.OpenOrCreateChild(L"Fresh");
    ASSERT_EQ(stack.Depth(), 3);
    EXPECT_EQ(LevelName(stack, 2), L"Fresh");
    CStreamRef stream;
    stack.CreateStream(L"inside", stream);
  }
  std::vector<ElementSnapshot> expected = before;
  expected.push_back({{L"ObjectPool", L"Fresh"}, true, ""});
  expected.push_back({{L"ObjectPool", L"Fresh", L"inside"}, false, ""});
  std::vector<ElementSnapshot> after = ReadCompoundFile(documentPath);
  // The new elements were added at the end and not in path order, so each is searched for. The
  // equal sizes then rule out anything extra in the file.
  for (const ElementSnapshot& element : expected)
    EXPECT_NE(std::find(after.begin(), after.end(), element), after.end()) << testing::PrintToString(element);
  EXPECT_EQ(after.size(), expected.size());
}

// A taken name gives false without a throw, whether a storage or a stream has it. A free name
// gives true, but the new storage is not entered: the depth stays 3 and the top level is still _2.
TEST_F(StorageStack, CreateChildLeavesTheStackWhereItWas) {
  struct Case {
    const char* name;
    const wchar_t* child;
    bool created;
  } cases[] = {
      {"existing storage", L"Empty", false},
      {"existing stream", L"Contents", false},
      {"new name", L"New", true},
  };
  for (const Case& c : cases) {
    MakeDocumentFile(documentPath);
    std::vector<ElementSnapshot> expected = ReadCompoundFile(documentPath);
    if (c.created) expected.push_back({{L"ObjectPool", L"_2", c.child}, true, ""});
    // The two lists are compared element by element, so the added entry has to be moved to its
    // place in path order.
    std::sort(expected.begin(), expected.end(),
              [](const ElementSnapshot& a, const ElementSnapshot& b) { return a.path < b.path; });
    {
      TestStack stack;
      Open(stack, documentPath);
      stack.OpenChild(L"ObjectPool");
      stack.OpenChild(L"_2");
      EXPECT_EQ(stack.CreateChild(c.child), c.created) << c.name;
      EXPECT_EQ(stack.Depth(), 3) << c.name;
      EXPECT_EQ(LevelName(stack, 2), L"_2") << c.name;
    }
    EXPECT_EQ(ReadCompoundFile(documentPath), expected) << c.name;
  }
}

// The old stream is taken out of the expected list and one with just "new" put in. Leftover bytes
// of the longer past content would therefore show as a difference.
TEST_F(StorageStack, CreateStreamReplacesAnExistingStream) {
  std::vector<ElementSnapshot> expected = Without(ReadCompoundFile(documentPath), {L"WordDocument"});
  expected.push_back({{L"WordDocument"}, false, "new"});
  std::sort(expected.begin(), expected.end(),
            [](const ElementSnapshot& a, const ElementSnapshot& b) { return a.path < b.path; });
  {
    TestStack stack;
    Open(stack, documentPath);
    // Declared after the stack, so it is released before the stack's destructor commits.
    CStreamRef stream;
    stack.CreateStream(L"WordDocument", stream);
    ULONG written = 0;
    ASSERT_EQ(stream->Write("new", 3, &written), S_OK);
  }
  EXPECT_EQ(ReadCompoundFile(documentPath), expected);
}

// One call removes ObjectPool with all its content. The failed removal at the end must not undo
// the two before it, which still reach the file.
TEST_F(StorageStack, DestroyElementRemovesStreamsAndWholeStorages) {
  std::vector<ElementSnapshot> before = ReadCompoundFile(documentPath);
  {
    TestStack stack;
    Open(stack, documentPath);
    stack.DestroyElement(L"ObjectPool");
    stack.DestroyElement(L"WordDocument");
    EXPECT_EQ(Thrown([&] { stack.DestroyElement(L"Missing"); }), "text Can not destroy element from storage");
  }
  EXPECT_EQ(ReadCompoundFile(documentPath), Without(Without(before, {L"ObjectPool"}), {L"WordDocument"}));
}

// A refused change has to throw, leave the depth at 1 and leave the stack usable: the same stack
// then opens a stream two storages down. The file is compared again after the stack is gone.
TEST_F(StorageStack, ReadOnlyOpeningRefusesEveryChange) {
  SetReadOnly(documentPath, true);
  std::vector<ElementSnapshot> before = ReadCompoundFile(documentPath);
  struct Case {
    const char* name;
    std::function<void(CStorageStack&)> operation;
    const char* text;
  } cases[] = {
      {"CreateStream", [](CStorageStack& s) { CStreamRef stream; s.CreateStream(L"New", stream); }, "Can not create stream"},
      {"CreateChild", [](CStorageStack& s) { s.CreateChild(L"New"); }, "create storage error"},
      {"DestroyElement", [](CStorageStack& s) { s.DestroyElement(L"WordDocument"); }, "Can not destroy element from storage"},
      {"OpenOrCreateChild", [](CStorageStack& s) { s.OpenOrCreateChild(L"New"); }, "can not create storage"},
  };
  for (const Case& c : cases) {
    {
      TestStack stack;
      Open(stack, documentPath, true);
      std::string thrown = Thrown([&] { c.operation(stack); });
      // The system's text when it has one, else the operation's own.
      EXPECT_TRUE(thrown == std::string("text ") + c.text || thrown.rfind("string ", 0) == 0) << c.name << ": " << thrown;
      EXPECT_EQ(stack.Depth(), 1) << c.name;
      // Reading still works.
      stack.OpenChild(L"ObjectPool");
      CStreamRef stream;
      stack.OpenChild(L"_2");
      stack.OpenStream(L"Contents", stream);
      EXPECT_EQ(GetStreamSize(stream), 8u) << c.name;
    }
    EXPECT_EQ(ReadCompoundFile(documentPath), before) << c.name;
  }
}

// A file that cannot be opened as a compound file is an ordinary outcome: the result is false and
// root stays empty, without a throw.
TEST_F(StorageStack, OpenCompoundFile) {
  std::string textPath = folder / "notes.txt";
  WriteFileBytes(textPath, "Just some text, long enough to look like a header of something else.\r\n");
  std::string emptyPath = folder / "empty.doc";
  WriteFileBytes(emptyPath, "");
  std::string readOnlyPath = folder / "readonly.doc";
  MakeDocumentFile(readOnlyPath);
  SetReadOnly(readOnlyPath, true);
  struct Case {
    const char* name;
    std::string path;
    bool readOnly;
    bool opened;
  } cases[] = {
      {"compound file", documentPath, false, true},
      {"compound file read-only", documentPath, true, true},
      {"text file", textPath, false, false},
      {"empty file", emptyPath, false, false},
      {"missing file", folder / "missing.doc", false, false},
      {"read-only file for reading", readOnlyPath, true, true},
  };
  for (const Case& c : cases) {
    CStorageRef root;
    EXPECT_EQ(OpenFile(c.path, root, c.readOnly), c.opened) << c.name;
    EXPECT_EQ(root.IsEmpty(), !c.opened) << c.name;
  }
  // Readers share the file; a writer takes it alone, and meets a reader as a refusal.
  CStorageRef first;
  ASSERT_TRUE(OpenFile(documentPath, first, true));
  {
    // The block ends this second opening, so that only first stands in the writer's way below.
    CStorageRef second;
    EXPECT_TRUE(OpenFile(documentPath, second, false)) << "a second reader";
  }
  TestStack writer;
  CStorageRef written;
  // The opening above used the same path and flag and succeeded beside first. What differs here is
  // BeginTransaction, so it is the step that asks for the file alone and is refused. The bytes
  // object outlives the refusal and can name its reason.
  EXPECT_FALSE(writer.OpenFile(documentPath, written, false)) << "a writer beside a reader";
  EXPECT_EQ(writer.bytes->LastRefusal(), CFileLockBytes::Refusal::kHeld);
}

// The guard is made at depth 3, with the root, A and B open, and the stack goes on to 5. Leaving
// the block normally and leaving it by a throw must both end at 3 with B on top.
TEST_F(StorageStack, DepthGuardRestoresTheDepthOnEveryWayOut) {
  std::string deepPath = folder / "deep.doc";
  CompoundFile(deepPath).AddStorage({L"A", L"B", L"C", L"D"});
  for (bool failing : {false, true}) {
    TestStack stack;
    Open(stack, deepPath);
    stack.OpenChild(L"A");
    stack.OpenChild(L"B");
    std::string thrown = Thrown([&] {
      CStorageDepthGuard guard(stack);
      stack.OpenChild(L"C");
      stack.OpenChild(L"D");
      // Within the lambda a failed assertion returns from the lambda only, and the guard still
      // restores the depth.
      ASSERT_EQ(stack.Depth(), 5);
      if (failing) stack.OpenChild(L"Missing");
    });
    EXPECT_EQ(thrown, failing ? "text Can not open storage" : "nothing");
    EXPECT_EQ(stack.Depth(), 3) << "failing " << failing;
    EXPECT_EQ(LevelName(stack, 2), L"B") << "failing " << failing;
  }
}

TEST_F(StorageStack, EachLevelHoldsOneReference) {
  CStorageRef root;
  ASSERT_TRUE(OpenFile(documentPath, root, false));
  // The storage service may hold references of its own, so this count is the base for the later
  // ones and no fixed number is assumed.
  ULONG alone = ReferenceCount(root.Get());
  TestStack stack;
  stack.SetRoot(root);
  EXPECT_EQ(ReferenceCount(root.Get()), alone + 1);

  stack.OpenChild(L"ObjectPool");
  IStorage* child = stack.Current();
  child->AddRef();  // the test's own reference keeps the storage alive across the Pop
  // Includes the stack's reference and the test's own, so Pop has to lower it by exactly one.
  ULONG held = ReferenceCount(child);
  stack.Pop();
  EXPECT_EQ(ReferenceCount(child), held - 1);
  child->Release();

  EXPECT_EQ(ReferenceCount(root.Get()), alone + 1) << "Pop releases the top level only";
  stack.PopAll();
  EXPECT_EQ(ReferenceCount(root.Get()), alone);
}

TEST(StorageErrors, SystemTextOrTheOperationsOwn) {
  // The HRESULT form of the Win32 error 2, for which the system has a text.
  const HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002);
  char* raw = nullptr;
  // The expected text is asked from the system itself, so the test does not depend on its
  // language. With FORMAT_MESSAGE_ALLOCATE_BUFFER the call stores a new buffer's address in raw,
  // which LocalFree has to release.
  DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
                                nullptr, static_cast<DWORD>(kFileNotFound), 0, reinterpret_cast<char*>(&raw), 0, nullptr);
  ASSERT_GT(length, 0u);
  std::string systemText(raw, length);
  LocalFree(raw);
  ASSERT_NE(systemText.find_first_of("\r\n"), std::string::npos) << "the system text should end in a line break";
  // A thrown text has each line break character replaced by one space, so an ending of carriage
  // return and line feed becomes two spaces. GetSystemErrorText, checked at the end, returns the
  // text with its line breaks.
  std::string oneLine = systemText;
  for (char& character : oneLine)
    if (character == '\r' || character == '\n') character = ' ';

  struct Case {
    const char* name;
    HRESULT code;
    std::string thrown;
  } cases[] = {
      {"code with a system text", kFileNotFound, "string " + oneLine},
      {"storage code without one", STG_E_FILENOTFOUND, "text Can not open storage"},
  };
  for (const Case& c : cases) EXPECT_EQ(Thrown([&] { ThrowStorageError(c.code, "Can not open storage"); }), c.thrown) << c.name;

  // A failed lookup must leave the caller's string as it was; a successful one replaces it.
  CStringBase<char> kept("kept");
  EXPECT_FALSE(GetSystemErrorText(STG_E_FILENOTFOUND, kept));
  EXPECT_STREQ(kept.Text(), "kept");
  EXPECT_TRUE(GetSystemErrorText(kFileNotFound, kept));
  EXPECT_EQ(std::string(kept.Text()), systemText);
}

}  // namespace
