// Paths taken apart and completed, directories made with their parents, files found, read,
// written and deleted, on a temporary directory of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "common/file_system.h"
#include "temporary_directory.h"

namespace {

// The parts of a list, each in brackets, so that empty parts show: a\b\ gives [a][b][].
std::string Bracketed(const COwningVector<CStringBase<char>>& parts) {
  std::string text;
  for (int i = 0; i < parts.Size(); ++i) text += "[" + std::string(parts[i].Text()) + "]";
  return text;
}

bool IsDirectory(const std::string& path) {
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit too, so a missing path must be
  // ruled out before that bit is tested.
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool MakeDirectory(const std::string& path) {
  // Makes one level only: it gives false where the parent is missing or the name is already taken.
  return CreateDirectoryA(path.c_str(), nullptr) != 0;
}

std::string CurrentDirectory() {
  char buffer[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, buffer);
  return buffer;
}

// A text with n separators gives n + 1 parts, empty ones included: a\\b has two and gives
// [a][][b]. The empty text is the exception and gives no part at all.
TEST(SplitPathParts, EverySeparatorEndsAPart) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"a", "[a]"},
      {"a\\b", "[a][b]"},
      {"a/b", "[a][b]"},
      {"a\\", "[a][]"},
      {"\\a", "[][a]"},
      {"a\\\\b", "[a][][b]"},
      {"\\", "[][]"},
  };
  for (const Case& c : cases) {
    COwningVector<CStringBase<char>> parts;
    // A part from before the call must be gone afterwards: the function replaces the list's
    // contents and does not add to them.
    parts.Add(CStringBase<char>("left over"));
    SplitPathParts(CStringBase<char>(c.text), parts);
    EXPECT_EQ(Bracketed(parts), c.expected) << c.text;
  }
}

// The root keeps its final backslash where the path has one, and what follows it is split as
// above, so a path that ends with its root has no parts. A single leading backslash is no root: \a
// gives an empty root and an empty first part. In \\?\C:\a the question mark takes the server's
// place and C: the share's.
TEST(PathParts, ParseSplitsTheRootFromTheParts) {
  struct Case {
    const char* path;
    const char* root;
    const char* parts;
  } cases[] = {
      {"C:\\a\\b\\", "C:\\", "[a][b][]"},
      {"C:a", "C:", "[a]"},
      {"a\\b", "", "[a][b]"},
      {"C:\\", "C:\\", ""},
      {"\\a", "", "[][a]"},
      {"\\\\server\\share\\a\\b", "\\\\server\\share\\", "[a][b]"},
      {"\\\\server\\share\\", "\\\\server\\share\\", ""},
      {"\\\\server\\share", "\\\\server\\share", ""},
      {"\\\\server", "\\\\server", ""},
      {"\\\\?\\C:\\a", "\\\\?\\C:\\", "[a]"},
  };
  for (const Case& c : cases) {
    CPathParts parsed;
    parsed.Parse(CStringBase<char>(c.path));
    EXPECT_STREQ(parsed.root.Text(), c.root) << c.path;
    EXPECT_EQ(Bracketed(parsed.parts), c.parts) << c.path;
  }
}

// The empty path stays empty: a backslash added to it would turn "no path" into the root of the
// current drive.
TEST(EnsureTrailingBackslash, AddsOneOnlyWhereMissing) {
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"C:\\", "C:\\"}, {"C:", "C:\\"}, {"a", "a\\"}, {"", ""}, {"a\\b", "a\\b\\"},
  };
  for (const Case& c : cases) {
    CStringBase<char> path(c.path);
    EnsureTrailingBackslash(path);
    EXPECT_STREQ(path.Text(), c.expected) << c.path;
  }
}

TEST(CreateDirectoryWithParents, CreatesWhatIsMissingAndStopsAtAMalformedPart) {
  struct Case {
    const char* name;
    const char* prepared;  // "d:x" makes the directory x, "f:x" the file x; ";" separates
    const char* path;      // below the temporary directory
    bool expected;
    const char* existing;  // directories that must exist afterwards, ";" separated
    const char* missing;   // paths that must not exist afterwards
  } cases[] = {
      {"every missing level", "", "a\\b\\c", true, "a;a\\b;a\\b\\c", ""},
      {"a final backslash", "", "a\\b\\", true, "a;a\\b", ""},
      {"existing levels are passed over", "d:a;d:a\\b", "a\\b\\c", true, "a\\b\\c", ""},
      {"a doubled backslash stops at the empty part", "", "a\\\\b", false, "a", "b;a\\b"},
      {"a file where a parent should be", "f:f", "f\\g\\h", false, "", "f\\g"},
  };
  for (const Case& c : cases) {
    // A directory of its own for each case, so that levels made by one case can't satisfy or spoil
    // the checks of the next.
    TemporaryDirectory directory;
    std::string prepared = c.prepared;
    // The last step has no semicolon after it: find gives npos, which min brings down to the size,
    // and the next start lies past the end. For "d:a;d:a\b", nine characters long, the steps are 0
    // to 3 and 4 to 9, then start is 10 and the loop ends. An empty list makes no step.
    for (size_t start = 0; start < prepared.size();) {
      size_t end = std::min(prepared.find(';', start), prepared.size());
      std::string step = prepared.substr(start, end - start);
      // The steps run in the order written, so a parent must stand before its child, as in
      // "d:a;d:a\b"; substr(2) drops the letter and the colon.
      if (step[0] == 'd')
        MakeDirectory(directory / step.substr(2));
      else
        WriteFileBytes(directory / step.substr(2), "x");
      start = end + 1;
    }

    // A false result doesn't mean that nothing was made: for a\\b the level before the empty part
    // is created and stays, which the lists of existing and missing paths check below.
    EXPECT_EQ(CreateDirectoryWithParents(CStringBase<char>((directory / c.path).c_str())),
              c.expected)
        << c.name;

    // Calls check for each path of a list separated by semicolons, cut up as the steps above are;
    // an empty list checks nothing.
    auto each = [](const std::string& list, auto check) {
      for (size_t start = 0; start < list.size();) {
        size_t end = std::min(list.find(';', start), list.size());
        check(list.substr(start, end - start));
        start = end + 1;
      }
    };
    each(c.existing, [&](const std::string& path) {
      EXPECT_TRUE(IsDirectory(directory / path)) << c.name << ": " << path;
    });
    each(c.missing, [&](const std::string& path) {
      EXPECT_FALSE(PathExists(directory / path)) << c.name << ": " << path;
    });
  }
}

TEST(CreateDirectoryWithParents, PathsWithNothingToCreate) {
  TemporaryDirectory directory;
  // Takes the drive letter, the colon and the backslash, so the temporary directory must lie on a
  // drive with a letter, not on a network share.
  std::string driveRoot = directory.Path().substr(0, 3);  // such as C:\ .
  // The process id keeps the name apart from those of other test runs going on at the same time.
  // The path made from it begins with an empty part, so creation must stop before the name is
  // reached.
  std::string neverMade = "kelmora-never-made-" + std::to_string(GetCurrentProcessId());
  struct Case {
    const char* name;
    std::string path;
    bool expected;
  } cases[] = {
      {"empty path", "", true},
      {"bare root", driveRoot, true},
      {"leading backslash", "\\" + neverMade + "\\x", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CreateDirectoryWithParents(CStringBase<char>(c.path.c_str())), c.expected) << c.name;
  EXPECT_FALSE(PathExists(driveRoot + neverMade));
}

TEST(CreateDirectoryWithParents, CreatesOnlyBelowTheShareOfANetworkPath) {
  // The long-path form \\?\C:\... has the shape of a network path: \\?\C:\ stands as its share.
  TemporaryDirectory directory;
  std::string path = "\\\\?\\" + (directory / "a\\b");

  EXPECT_TRUE(CreateDirectoryWithParents(CStringBase<char>(path.c_str())));

  EXPECT_TRUE(IsDirectory(directory / "a\\b"));
}

// Windows refuses to delete a file while it is read-only, so a plain delete would fail in two of
// these cases. A missing file gives false, not success.
TEST(DeleteFileForced, DeletesWhateverTheAttributes) {
  struct Case {
    const char* name;
    DWORD attributes;
  } cases[] = {
      {"normal", FILE_ATTRIBUTE_NORMAL},
      {"read-only", FILE_ATTRIBUTE_READONLY},
      {"hidden", FILE_ATTRIBUTE_HIDDEN},
      {"system", FILE_ATTRIBUTE_SYSTEM},
      {"all three", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
  };
  TemporaryDirectory directory;
  for (const Case& c : cases) {
    std::string path = directory / c.name;
    WriteFileBytes(path, "data");
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), c.attributes)) << c.name;

    EXPECT_TRUE(DeleteFileForced(CStringBase<char>(path.c_str()))) << c.name;
    EXPECT_FALSE(PathExists(path)) << c.name;
  }
  EXPECT_FALSE(DeleteFileForced(CStringBase<char>((directory / "missing").c_str())));
}

// Every path here but the last two ends in a backslash, and the second has a doubled one inside;
// neither may hide an existing folder. A file's name gives false although the path exists.
TEST(DirectoryExists, FoldersOnlyAndAnEmptyPartDoesNotMatter) {
  TemporaryDirectory directory;
  MakeDirectory(directory / "a");
  MakeDirectory(directory / "a\\b");
  WriteFileBytes(directory / "file", "data");
  EXPECT_TRUE(DirectoryExists(CStringBase<char>((directory / "a\\b\\").c_str())));
  EXPECT_TRUE(DirectoryExists(CStringBase<char>((directory / "a\\\\b\\").c_str())));
  EXPECT_FALSE(DirectoryExists(CStringBase<char>((directory / "file").c_str())));
  EXPECT_FALSE(DirectoryExists(CStringBase<char>((directory / "missing").c_str())));
}

TEST(FileFinder, NextEntrySkipsOnlyTheDotsDirectories) {
  TemporaryDirectory directory;
  // This name and ..more begin with dots as the skipped entries do, so a finder that looked only
  // at the first characters would lose them.
  WriteFileBytes(directory / ".hidden", "");
  WriteFileBytes(directory / "file", "12345");
  MakeDirectory(directory / "folder");
  MakeDirectory(directory / "..more");

  CFileFinder finder(CStringBase<char>((directory / "*").c_str()));
  // A set, because the order in which entries come depends on the file system.
  std::set<std::string> names;
  CFileInfo entry;
  while (finder.NextEntry(entry)) {
    names.insert(entry.name.Text());
    if (entry.name == "file") {
      EXPECT_EQ(entry.size, 5u);
    }
    if (entry.name == "folder") {
      EXPECT_TRUE(entry.IsDirectory());
    }
  }

  EXPECT_EQ(names, (std::set<std::string>{".hidden", "..more", "file", "folder"}));
}

TEST(FileFinder, NextEntryOfAMissingDirectoryFindsNothing) {
  TemporaryDirectory directory;
  CFileFinder finder(CStringBase<char>((directory / "missing\\*").c_str()));
  CFileInfo entry;
  EXPECT_FALSE(finder.NextEntry(entry));
  // Closing succeeds even though the search found nothing to hold open.
  EXPECT_TRUE(finder.Close());
}

// The Windows search takes * and ? as patterns, and report.doc lies in the directory to match
// both. A path with either must still give false, or the caller would get the data of a file it
// didn't name.
TEST(FindFileInfo, FindsThePathItselfOnly) {
  TemporaryDirectory directory;
  WriteFileBytes(directory / "report.doc", "1234567");
  SetFileAttributesA((directory / "report.doc").c_str(), FILE_ATTRIBUTE_READONLY);
  MakeDirectory(directory / "folder");
  struct Case {
    const char* name;
    const char* path;
    bool found;
    DWORD attributeBits;  // bits that must be set when found
  } cases[] = {
      {"a file", "report.doc", true, FILE_ATTRIBUTE_READONLY},
      {"a folder", "folder", true, FILE_ATTRIBUTE_DIRECTORY},
      {"a missing name", "missing.doc", false, 0},
      {"a star matching another file", "*.doc", false, 0},
      {"a question mark matching another file", "report.do?", false, 0},
  };
  for (const Case& c : cases) {
    CFileInfo info;
    EXPECT_EQ(FindFileInfo(CStringBase<char>((directory / c.path).c_str()), info), c.found)
        << c.name;
    if (c.found) {
      EXPECT_EQ(info.attributes & c.attributeBits, c.attributeBits) << c.name;
    }
  }
  CFileInfo info;
  ASSERT_TRUE(FindFileInfo(CStringBase<char>((directory / "report.doc").c_str()), info));
  EXPECT_EQ(info.size, 7u);
  EXPECT_STREQ(info.name.Text(), "report.doc");
}

TEST(InputFile, ReadsItsBytes) {
  TemporaryDirectory directory;
  // With chunks of 65536 bytes this takes four full reads and a fifth of 37856. The factor 7 is
  // odd, so the pattern runs through all 256 byte values, zero included, before it repeats.
  std::string bytes(300000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  WriteFileBytes(directory / "data", bytes);

  CInputFile input;
  ASSERT_TRUE(input.Open((directory / "data").c_str()));
  std::string read;
  char chunk[65536];
  // At the end of the file a read succeeds with zero bytes, so the loop needs both conditions: the
  // result alone would never end it.
  DWORD got = 0;
  while (input.Read(chunk, sizeof(chunk), got) && got > 0) read.append(chunk, got);
  // Compared inside EXPECT_TRUE so that a failure doesn't print both strings of 300000 bytes.
  EXPECT_TRUE(read == bytes);

  // The object still has the first file open here; a failed Open must leave it closed, not holding
  // the earlier file.
  EXPECT_FALSE(input.Open((directory / "missing").c_str()));
  EXPECT_FALSE(input.IsOpen());
}

// The sizes test how the two 32-bit halves are joined: 0x100000000 has a low half of zero, and
// 0x280000001 is 2 and 0x80000001, where a low half taken as signed would spoil the high one.
TEST(InputFile, GivesItsSizeInSixtyFourBits) {
  // Sparse files: the large sizes cost no disk space.
  const uint64_t sizes[] = {0, 5, 0xFFFFFFFFull, 0x100000000ull, 0x280000001ull};
  TemporaryDirectory directory;
  CInputFile input;  // one object, reused for every file
  for (uint64_t size : sizes) {
    std::string path = directory / ("size-" + std::to_string(size));
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    // SetEndOfFile puts the end at the current file pointer, so the pointer must be moved first.
    ASSERT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file));
    // The handle was opened without sharing, so the file can't be opened for reading until it is
    // closed.
    CloseHandle(file);

    ASSERT_TRUE(input.Open(path.c_str())) << size;
    // A low word of 0xFFFFFFFF is a size, not a failure, whatever error code came before.
    SetLastError(ERROR_ACCESS_DENIED);
    uint64_t found = 0;
    EXPECT_TRUE(input.GetSize(found)) << size;
    EXPECT_EQ(found, size);
  }
}

TEST(OutputFile, CreateReplacesAnExistingFile) {
  TemporaryDirectory directory;
  std::string path = directory / "target";
  // Longer than the three bytes written below, so that a file opened without being emptied would
  // show the rest of its old content.
  WriteFileBytes(path, "a much longer old content");

  COutputFile output;
  ASSERT_TRUE(output.Create(path.c_str()));
  DWORD written = 0;
  ASSERT_TRUE(output.Write("new", 3, written));
  EXPECT_EQ(written, 3u);
  ASSERT_TRUE(output.Close());

  EXPECT_EQ(ReadFileBytes(path), "new");
}

TEST(OutputFile, CreatingAnotherFileClosesTheFirst) {
  TemporaryDirectory directory;
  COutputFile output;
  ASSERT_TRUE(output.Create((directory / "first").c_str()));
  ASSERT_TRUE(output.Create((directory / "second").c_str()));

  // The first file is no longer held: it can be deleted.
  EXPECT_TRUE(DeleteFileA((directory / "first").c_str()));
}

TEST(GetFullPath, GivesThePositionOfTheFileName) {
  TemporaryDirectory directory;
  std::string saved = CurrentDirectory();
  // Declared after the temporary directory and so destroyed before it: the process leaves that
  // directory first, since Windows doesn't remove a directory that is a process's current one.
  CCurrentDirectoryGuard guard{CStringBase<char>(saved.c_str())};
  ASSERT_TRUE(SetCurrentDirectoryA(directory.Path().c_str()));
  struct Case {
    const char* name;
    std::string given;
    std::string fullPath;
    std::string fileName;
  } cases[] = {
      {"a relative name", "report.doc", directory / "report.doc", "report.doc"},
      {"a full name", directory / "sub\\x.doc", directory / "sub\\x.doc", "x.doc"},
      {"a final backslash", directory.Path() + "\\", directory.Path() + "\\", ""},
  };
  for (const Case& c : cases) {
    CStringBase<char> fullPath;
    // The index counts from the start of the full path. With a final backslash it equals the
    // path's length, so the text from there on is empty.
    int index = -1;
    ASSERT_TRUE(GetFullPath(CStringBase<char>(c.given.c_str()), fullPath, index)) << c.name;
    EXPECT_STREQ(fullPath.Text(), c.fullPath.c_str()) << c.name;
    EXPECT_STREQ(fullPath.Text() + index, c.fileName.c_str()) << c.name;
  }
}

// MAX_PATH is 260 and counts the terminating null, which leaves 259 characters.
TEST(GetFullPath, AcceptsAtMost259Characters) {
  TemporaryDirectory directory;
  std::string prefix = directory.Path() + "\\";
  struct Case {
    size_t length;
    bool expected;
  } cases[] = {{259, true}, {260, false}, {400, false}};
  for (const Case& c : cases) {
    // Fills the name up to the wanted total length. The subtraction is unsigned, so the prefix
    // must be shorter than 259 characters.
    std::string name = prefix + std::string(c.length - prefix.size(), 'n');
    // The old text must be gone after a refusal too: a path that is too long leaves the result
    // empty.
    CStringBase<char> fullPath("left over");
    EXPECT_EQ(GetFullPath(CStringBase<char>(name.c_str()), fullPath), c.expected) << c.length;
    EXPECT_STREQ(fullPath.Text(), c.expected ? name.c_str() : "") << c.length;
  }
}

TEST(CurrentDirectoryGuard, PutsBackTheSavedDirectory) {
  TemporaryDirectory directory;
  std::string saved = CurrentDirectory();
  // The inner guard ends with the process in the test's own folder; this one then takes it back to
  // where it started, before the temporary directory's destructor runs.
  CCurrentDirectoryGuard outer{CStringBase<char>(saved.c_str())};
  MakeDirectory(directory / "first");
  MakeDirectory(directory / "second");
  ASSERT_TRUE(SetCurrentDirectoryA((directory / "first").c_str()));

  {
    CStringBase<char> current;
    ASSERT_TRUE(GetCurrentDir(current));
    EXPECT_STREQ(current.Text(), (directory / "first").c_str());
    // Saves "first" and puts it back when the block ends, after the change to "second"; the check
    // below the block sees the result.
    CCurrentDirectoryGuard guard(current);
    ASSERT_TRUE(SetCurrentDirectoryA((directory / "second").c_str()));
  }

  EXPECT_EQ(CurrentDirectory(), directory / "first");
}

}  // namespace
