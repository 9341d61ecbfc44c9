// The files and folders one copy out writes on disk, so that neither a crash nor a power cut
// leaves a cut-short file under a target's name, and so that a move can delete its sources once
// Finish has said that everything is on the disk.
//
// What holds, and where:
// - A file is written under a temporary name, in a folder of the copy's own made inside the
//   target's folder ("~kelmora-" with sixteen random hexadecimal digits and ".tmp"; where no
//   folder can be made there, the file itself carries such a name beside its target). The
//   temporary name is reached by its "\\?\" form, so it fits beside a target however near the
//   system's longest path the target is, and it stays on the target's volume and in its folder.
// - A whole file is named in a batch: every file of the batch is flushed (side by side, on a few
//   threads that live only for the flush), then renamed, then every folder that received a name
//   or a new folder is flushed (CommitBatch is the one flush point). Until its batch is committed
//   a file has no name but its temporary one.
// - A rename never replaces a file that the folder did not hold when the copy first read it: a
//   name that has appeared since (a file this copy wrote, reached by its short alias, or another
//   program's) makes the rename fail instead.
// - Temporary files and folders are removed on every way out but the end of the process; whole
//   files not yet named when the copy stops early take their names then, as files written
//   before a failure stay.
// - A folder's names (long and short) and attributes are read once, when the copy first writes
//   into it, and looked up in memory afterwards; a folder the copy made is known to be empty.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/strings.h"

// A name for a temporary file or folder that no file of a user's has by accident: "~kelmora-",
// sixteen hexadecimal digits from the system's random source, ".tmp". Made with a call that
// fails where the name is taken, a second try gives another.
std::wstring MarkedTemporaryName();

class CDurableOutput {
 public:
  enum class Outcome {
    kDone,
    kFailed,            // the system refused; FailedPath() names the file or folder
    kWrittenByThisCopy  // FailedPath() reaches, by another name, what this copy wrote already
  };

  CDurableOutput();
  ~CDurableOutput();
  CDurableOutput(const CDurableOutput&) = delete;
  CDurableOutput& operator=(const CDurableOutput&) = delete;

  // A folder for the copy inside `directory` (empty or ending with a backslash): made where
  // none is, merged into where one is. A file of that name, or the folder's path past the
  // system's longest, fails.
  Outcome MakeFolder(const CStringBase<char>& directory, const CStringBase<char>& name);
  // Begins the file that is to take `name` in `directory`. A read-only, hidden or system file, or
  // a folder, of that name fails and stays as it is.
  Outcome BeginFile(const CStringBase<char>& directory, const CStringBase<char>& name);
  // False when the system takes fewer bytes.
  bool Write(const void* buffer, DWORD count);
  // The file begun last is whole; it is named with its batch, which may be committed now.
  Outcome EndFile();
  // Every whole file named and on the disk with its folder.
  Outcome Finish();

  const CStringBase<char>& FailedPath() const { return failedPath; }

 private:
  struct CEntry;
  class CFolder;
  struct CPendingFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring temporary;
    std::wstring target;
    CStringBase<char> targetText;
    CFolder* folder = nullptr;
    CEntry* entry = nullptr;
    bool replace = false;  // the folder held a file of the name when it was read
  };

  CFolder* FolderOf(const CStringBase<char>& directory);
  Outcome Fail(const CStringBase<char>& path, Outcome outcome = Outcome::kFailed);
  Outcome CommitBatch();
  Outcome RenameIntoPlace(const CPendingFile& file);
  void MarkForFlush(CFolder* folder);
  void FlushFolders();
  void DiscardCurrent();

  std::unordered_map<std::string, std::unique_ptr<CFolder>> folders;
  std::vector<CFolder*> foldersToFlush;
  std::vector<CPendingFile> batch;
  CPendingFile current;
  CStringBase<char> failedPath;
};
