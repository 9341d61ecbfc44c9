// The files of a copy out: a target holds its old bytes or nothing until its whole file is on the
// disk, whatever its folder's path; temporary files carry their mark and never stay behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "common/durable_output.h"
#include "import_hook.h"
#include "temporary_directory.h"

namespace {

using Outcome = CDurableOutput::Outcome;

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void WriteAll(CDurableOutput& output, const std::string& bytes) {
  ASSERT_TRUE(output.Write(bytes.data(), static_cast<DWORD>(bytes.size())));
}

CStringBase<char> Text(const std::string& text) { return CStringBase<char>(text.c_str()); }

// While a file is written its target holds what it held before; after the copy, the whole file,
// or, for a file the copy did not end, what it held before. Nothing else stays in the folder, and
// while the file is written the one thing added is the copy's folder of temporary files.
TEST(DurableOutput, ATargetHoldsItsOldBytesUntilItsWholeFileIsNamed) {
  const std::regex temporaryFolder("~kelmora-[0-9a-f]{16}\\.tmp");
  struct Case {
    const char* name;
    size_t folderLength;  // 0: a short folder
    const char* before;   // nullptr: no file there
    bool ended;           // the whole file was written
    bool finished;        // Finish was reached; otherwise the copy stopped
    const char* after;
  } cases[] = {
      {"new file", 0, nullptr, true, true, "new"},
      {"new file, the copy stopped after it", 0, nullptr, true, false, "new"},
      {"new file, cut short", 0, nullptr, false, false, nullptr},
      {"existing file", 0, "old", true, true, "new"},
      {"existing file, cut short", 0, "old", false, false, "old"},
      {"new file whose path is the longest", 253, nullptr, true, true, "new"},
      {"new file whose path is the longest, cut short", 253, nullptr, false, false, nullptr},
      {"existing file whose path is the longest", 253, "old", true, true, "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryDirectory base;
    std::string directory = c.folderLength == 0 ? base.Path() : MakeFolderOfLength(base.Path(), c.folderLength);
    std::string target = directory + "\\target";
    ASSERT_LE(target.size(), 259u);
    if (c.before != nullptr) WriteFileBytes(target, c.before);
    std::vector<std::string> before = NamesIn(directory);
    {
      CDurableOutput output;
      ASSERT_EQ(output.BeginFile(Text(directory + "\\"), Text("target")), Outcome::kDone);
      WriteAll(output, "new");
      std::vector<std::string> during = NamesIn(directory);
      std::vector<std::string> added;
      std::set_difference(during.begin(), during.end(), before.begin(), before.end(), std::back_inserter(added));
      ASSERT_EQ(added.size(), 1u);
      EXPECT_TRUE(std::regex_match(added[0], temporaryFolder)) << added[0];
      if (c.before != nullptr) {
        EXPECT_EQ(ReadFileBytes(target), c.before) << "the old bytes while the file is written";
      } else {
        EXPECT_FALSE(Exists(target)) << "no file under the target's name while it is written";
      }
      if (c.ended) {
        EXPECT_EQ(output.EndFile(), Outcome::kDone);
      }
      if (c.finished) {
        EXPECT_EQ(output.Finish(), Outcome::kDone);
      }
    }
    if (c.after != nullptr) {
      EXPECT_EQ(ReadFileBytes(target), c.after);
    } else {
      EXPECT_FALSE(Exists(target));
    }
    std::vector<std::string> expected;
    if (c.after != nullptr) expected.push_back("target");
    EXPECT_EQ(NamesIn(directory), expected) << "nothing else is left";
  }
}

// Files that the system's plain create refuses stay refused and as they were, and so does a
// folder of the name; a target past the longest path is refused before anything is written.
TEST(DurableOutput, TargetsThatAreNotReplaced) {
  struct Case {
    const char* name;
    DWORD attributes;  // 0: a folder stands there
  } cases[] = {
      {"read-only", FILE_ATTRIBUTE_READONLY},
      {"hidden", FILE_ATTRIBUTE_HIDDEN},
      {"system", FILE_ATTRIBUTE_SYSTEM},
      {"a folder", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryDirectory directory;
    std::string target = directory / "target";
    if (c.attributes == 0) {
      ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
    } else {
      WriteFileBytes(target, "old");
      SetFileAttributesA(target.c_str(), c.attributes);
    }
    {
      CDurableOutput output;
      EXPECT_EQ(output.BeginFile(Text(directory.Path() + "\\"), Text("target")), Outcome::kFailed);
      EXPECT_EQ(std::string(output.FailedPath().Text()), target);
    }
    SetFileAttributesA(target.c_str(), c.attributes == 0 ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL);
    if (c.attributes != 0) {
      EXPECT_EQ(ReadFileBytes(target), "old");
    }
    EXPECT_EQ(NamesIn(directory.Path()), std::vector<std::string>{"target"});
  }

  TemporaryDirectory base;
  std::string directory = MakeFolderOfLength(base.Path(), 254);
  CDurableOutput output;
  EXPECT_EQ(output.BeginFile(Text(directory + "\\"), Text("target")), Outcome::kFailed) << "260 characters";
  EXPECT_TRUE(NamesIn(directory).empty());
}

// A name that the folder did not hold when the copy read it is never replaced: another program's
// file that appears there meanwhile stays, and the copy fails at it.
TEST(DurableOutput, AFileThatAppearsMeanwhileIsNotReplaced) {
  TemporaryDirectory directory;
  CStringBase<char> folder = Text(directory.Path() + "\\");
  CDurableOutput output;
  ASSERT_EQ(output.BeginFile(folder, Text("first")), Outcome::kDone);
  WriteAll(output, "first");
  ASSERT_EQ(output.EndFile(), Outcome::kDone);
  ASSERT_EQ(output.BeginFile(folder, Text("second")), Outcome::kDone);
  WriteAll(output, "ours");
  ASSERT_EQ(output.EndFile(), Outcome::kDone);
  WriteFileBytes(directory / "second", "theirs");
  EXPECT_EQ(output.Finish(), Outcome::kFailed);
  EXPECT_EQ(std::string(output.FailedPath().Text()), directory / "second");
  EXPECT_EQ(ReadFileBytes(directory / "first"), "first");
  EXPECT_EQ(ReadFileBytes(directory / "second"), "theirs");
  EXPECT_EQ(NamesIn(directory.Path()), (std::vector<std::string>{"first", "second"}));
}

// The order of the calls that put a batch on the disk, as the process makes them (the flushes
// come from several threads).
std::mutex callsLock;
std::vector<std::string> calls;
ImportHook* flushHook = nullptr;
ImportHook* moveHook = nullptr;

BOOL WINAPI RecordedFlush(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information = {};
  GetFileInformationByHandle(file, &information);
  std::lock_guard<std::mutex> lock(callsLock);
  calls.push_back((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? "flush folder" : "flush file");
  return reinterpret_cast<BOOL(WINAPI*)(HANDLE)>(flushHook->Original())(file);
}

BOOL WINAPI RecordedMove(const wchar_t* from, const wchar_t* to, DWORD flags) {
  std::lock_guard<std::mutex> lock(callsLock);
  calls.push_back("rename");
  return reinterpret_cast<BOOL(WINAPI*)(const wchar_t*, const wchar_t*, DWORD)>(moveHook->Original())(from, to, flags);
}

// Every file of a batch is on the disk before the first takes its name, and the folder that
// received the names is flushed after the last.
TEST(DurableOutput, FilesAreFlushedBeforeAnyIsNamedAndTheFolderAfter) {
  TemporaryDirectory directory;
  CStringBase<char> folder = Text(directory.Path() + "\\");
  ImportHook flush(GetModuleHandleA(nullptr), "FlushFileBuffers", reinterpret_cast<void*>(&RecordedFlush));
  ImportHook move(GetModuleHandleA(nullptr), "MoveFileExW", reinterpret_cast<void*>(&RecordedMove));
  ASSERT_TRUE(flush.Hooked() && move.Hooked());
  flushHook = &flush;
  moveHook = &move;
  calls.clear();
  {
    CDurableOutput output;
    for (const char* name : {"a", "b", "c"}) {
      ASSERT_EQ(output.BeginFile(folder, Text(name)), Outcome::kDone);
      WriteAll(output, name);
      ASSERT_EQ(output.EndFile(), Outcome::kDone);
    }
    EXPECT_TRUE(calls.empty()) << "nothing is flushed or named before the batch is committed";
    EXPECT_EQ(output.Finish(), Outcome::kDone);
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"flush file", "flush file", "flush file", "rename", "rename", "rename",
                                             "flush folder"}));
  EXPECT_EQ(ReadFileBytes(directory / "b"), "b");
}

}  // namespace
