// extract: elements copied (or moved) out into a folder on disk. Each item (each element named,
// or each element of the storage) is one call of the module, so that an interrupted extraction
// has copied whole items only and can say how many. A file that is in DEST already is replaced
// only when the user says so; a storage that holds one to keep is copied element by element
// around it.
#include <windows.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "arguments.h"
#include "code_pages.h"
#include "document_opening.h"
#include "interruption.h"
#include "item_selection.h"
#include "messages.h"
#include "names/element_names.h"
#include "progress.h"
#include "stand_in_host.h"
#include "storage_walk.h"
#include "verb_table.h"

namespace {

enum class PathKind { kNone, kFile, kFolder };

PathKind KindOf(const std::string& oemPath) {
  DWORD attributes = GetFileAttributesW(OemToWide(oemPath).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::kNone;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::kFolder : PathKind::kFile;
}

std::string DiskName(const std::wstring& storedName) { return ElementNameToDiskName(storedName.c_str()).Text(); }
std::string ExactName(const std::wstring& storedName) { return ElementNameToExactName(storedName.c_str()).Text(); }

// The name as the file system compares names, letter case aside.
std::wstring FileSystemKey(const std::string& oemPath) {
  std::wstring wide = OemToWide(oemPath);
  CharUpperBuffW(&wide[0], static_cast<DWORD>(wide.size()));
  return wide;
}

// The bytes of the files in a folder, and below it when asked.
uint64_t FolderBytes(const std::string& folder, bool below) {
  std::wstring path = OemToWide(folder);
  if (below) return BytesInFolder(path);
  uint64_t bytes = 0;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((path + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      bytes += (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return bytes;
}

// DEST, or the first part of it that exists, is a file: nothing can be copied below it.
void RefuseFileAsFolder(const std::string& destination, const std::wstring& typed) {
  std::string existing = destination;
  std::wstring shown = Typed().Spell(typed);
  while (!existing.empty() && KindOf(existing) == PathKind::kNone) {
    size_t separator = existing.find_last_of('\\');
    if (separator == std::string::npos) return;
    existing.erase(separator);
    // The same part off the path as the user typed it.
    size_t typedSeparator = shown.find_last_of(L"\\/");
    if (typedSeparator != std::wstring::npos && typedSeparator + 1 == shown.size())
      typedSeparator = shown.find_last_of(L"\\/", typedSeparator - 1);
    if (typedSeparator != std::wstring::npos) shown.erase(typedSeparator);
  }
  if (KindOf(existing) != PathKind::kFile) return;
  if (existing.size() + 1 >= destination.size())
    throw Failure{Typed().Spell(typed) + L" is a file, not a folder"};
  throw Failure{L"cannot extract into " + Typed().Spell(typed) + L": " + shown + L" is a file, not a folder"};
}

// Gives each file and folder that the copy wrote under `folder` the element's own name, where a
// file name can bear it and no file has it yet; the others keep the names the module gave them.
void GiveStoredNames(const std::wstring& folder, const StoredElement& element) {
  std::wstring written = folder + OemToWide(ElementNameToDiskName(element.name.c_str()).Text());
  for (const StoredElement& inside : element.elements) GiveStoredNames(written + L"\\", inside);
  std::wstring wanted = folder + ElementNameToFileName(element.name.c_str());
  if (wanted == written || GetFileAttributesW(written.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  if (GetFileAttributesW(wanted.c_str()) != INVALID_FILE_ATTRIBUTES || !MoveFileW(written.c_str(), wanted.c_str()))
    std::cerr << "kelmora: " << Terminal().FromWide(Typed().Spell(written)) << " keeps its name: "
              << Terminal().FromWide(Typed().Spell(wanted)) << " exists or cannot be made\n";
}

// The answers about files that are there already: given by --yes or --no-clobber, or asked.
class ReplaceQuestions {
 public:
  // --no-clobber wins: with a move, --yes answers the move's own question too.
  explicit ReplaceQuestions(const Arguments& arguments)
      : always(arguments.yes && !arguments.noClobber), never(arguments.noClobber) {}
  bool Replaces(const std::string& question) {
    if (always) return true;
    if (never) return false;
    std::string reply = Answer(question, "y/N/a");
    if (reply == "a" || reply == "A" || reply == "all") always = true;
    return always || reply == "y" || reply == "Y" || reply == "yes";
  }

 private:
  bool always;
  bool never;
};

// The items of the storage the panel shows, as listed when the extraction came to it, with their
// stored names, and those a move deleted since. The module keeps its records of a listing until
// the panel lists the storage anew, which then gives the others in the same order.
class Listing {
 public:
  Listing(const PluginPanel& panel, const StoredElement* storage)
      : storage(storage),
        items(panel.Items()),
        stored(StoredNamesOf(items, storage)),
        deleted(items.size(), false),
        deletedWhenListed(deleted) {}
  const std::vector<PanelItem>& Items() const { return items; }
  const std::wstring& Stored(size_t index) const { return stored[index]; }
  // The front end's own reading of what the item holds, when it has one.
  const StoredElement* Inside(size_t index) const { return storage != nullptr ? &storage->elements[index] : nullptr; }
  PluginPanelItem Record(const PluginPanel& panel, size_t index) const {
    size_t position = index - static_cast<size_t>(std::count(deletedWhenListed.begin(),
                                                             deletedWhenListed.begin() + index, true));
    if (position >= panel.Items().size() || panel.Items()[position].name != items[index].name)
      throw Failure{L"the storage changed while its elements were being copied"};
    return panel.RawItems()[position];
  }
  void Deleted(size_t index) { deleted[index] = true; }
  void Relisted() { deletedWhenListed = deleted; }

 private:
  const StoredElement* storage;
  std::vector<PanelItem> items;
  std::vector<std::wstring> stored;
  std::vector<bool> deleted;
  std::vector<bool> deletedWhenListed;
};

// Two items of one call level that would land on one file: the second would replace the first.
void RefuseSameTarget(const Listing& listing, const std::vector<size_t>& chosen, const std::string& folder) {
  std::map<std::wstring, size_t> targets;
  for (size_t index : chosen) {
    std::string target = folder + DiskName(listing.Stored(index));
    auto taken = targets.emplace(FileSystemKey(target), index);
    if (!taken.second)
      throw Failure{OemToWide(Quoted(ExactName(listing.Stored(taken.first->second))) + " and " +
                              Quoted(ExactName(listing.Stored(index))) + " would both be written to ") +
                    Typed().Spell(OemToWide(target))};
  }
}

class Extraction {
 public:
  Extraction(StandInHost& host, PluginPanel& panel, const Arguments& arguments)
      : host(host), panel(panel), move(arguments.move), questions(arguments) {}

  // Gives each item's copy its stored names when `stored`, as it is done.
  void Run(const StoredElement* storage, const std::vector<size_t>& chosen, const std::string& destination,
           bool storedNames) {
    Listing top(panel, storage);
    RefuseSameTarget(top, chosen, destination);
    total = chosen.size();
    progress.reset(new Progress(total, WatchedByAPerson() ? TotalBytes(top, chosen) : 0));
    for (size_t index : chosen) {
      uint64_t bytes = CopyItem(top, index, destination);
      if (storedNames && top.Inside(index) != nullptr) GiveStoredNames(OemToWide(destination), *top.Inside(index));
      progress->Done(bytes);
      ++done;
    }
    StopIfRequested(done, total);
  }

 private:
  // Copies the item into the folder, whole in one call unless it holds files to keep; gives its
  // bytes.
  uint64_t CopyItem(Listing& listing, size_t index, const std::string& folder) {
    const PanelItem item = listing.Items()[index];
    std::string target = folder + DiskName(listing.Stored(index));
    if (!item.IsFolder()) {
      if (KindOf(target) == PathKind::kFile && !questions.Replaces("Replace " + target + "?")) return item.size;
      Call(listing, index, folder, [folder] { return FolderBytes(folder, false); });
      return item.size;
    }
    std::set<std::string> kept;
    if (KindOf(target) == PathKind::kFolder) KeptInside(listing, index, target + "\\", kept);
    if (kept.count(target + "\\") != 0) return 0;
    // The bytes matter only to the progress shown.
    uint64_t before = progress->Shown() ? FolderBytes(target + "\\", true) : 0;
    if (kept.empty()) Call(listing, index, folder, [target] { return FolderBytes(target + "\\", true); });
    else CopyAround(listing, index, folder, kept);
    uint64_t after = progress->Shown() ? FolderBytes(target + "\\", true) : 0;
    return after > before ? after - before : 0;
  }

  // The files under the storage's folder that the copy would replace and the user keeps. A
  // storage the panel cannot walk is asked about as a whole; keeping it keeps its folder.
  void KeptInside(Listing& listing, size_t index, const std::string& folder, std::set<std::string>& kept) {
    std::vector<WalkedElement> walk;
    bool walked = false;
    Enter(listing.Stored(index));
    try {
      walk = WalkStorage(panel, NamesFromReading(listing.Inside(index)), true);
      walked = true;
    } catch (const WalkFailure&) {
    }
    Leave(listing);
    if (!walked) {
      if (!questions.Replaces("Copy the storage " + Quoted(ExactName(listing.Stored(index))) + " into " + folder +
                              ", replacing the files there of the same names?"))
        kept.insert(folder);
      return;
    }
    for (const WalkedElement& element : walk) {
      if (element.item.IsFolder()) continue;
      std::string target = folder;
      for (size_t i = 0; i < element.storedPath.size(); ++i)
        target += (i == 0 ? "" : "\\") + DiskName(element.storedPath[i]);
      if (KindOf(target) == PathKind::kFile && !questions.Replaces("Replace " + target + "?")) kept.insert(target);
    }
  }

  // The storage's elements one call each, around what is kept; a move then takes the storage
  // itself only when nothing is left in it.
  void CopyAround(Listing& parent, size_t index, const std::string& folder, const std::set<std::string>& kept) {
    std::string inside = folder + DiskName(parent.Stored(index)) + "\\";
    Enter(parent.Stored(index));
    Listing listing(panel, parent.Inside(index));
    std::vector<size_t> children;
    for (size_t i = 0; i < listing.Items().size(); ++i) children.push_back(i);
    RefuseSameTarget(listing, children, inside);
    for (size_t child : children) {
      std::string target = inside + DiskName(listing.Stored(child));
      if (!listing.Items()[child].IsFolder()) {
        if (kept.count(target) == 0) Call(listing, child, inside, nullptr);
      } else if (kept.count(target + "\\") != 0) {
        continue;
      } else if (KeepsBelow(kept, target + "\\")) {
        CopyAround(listing, child, inside, kept);
      } else {
        Call(listing, child, inside, nullptr);
      }
    }
    bool emptied = false;
    if (move) {
      panel.Refresh();
      emptied = panel.Items().empty();
    }
    Leave(parent);
    if (emptied) Call(parent, index, folder, nullptr);
  }

  static bool KeepsBelow(const std::set<std::string>& kept, const std::string& folder) {
    auto next = kept.lower_bound(folder);
    return next != kept.end() && next->compare(0, folder.size(), folder) == 0;
  }

  void Enter(const std::wstring& storedName) {
    if (panel.SetDirectory(ExactName(storedName)) != 1)
      throw ModuleFailure{"cannot enter the storage " + Quoted(ExactName(storedName))};
  }

  void Leave(Listing& parent) {
    if (panel.SetDirectory("..") != 1) throw ModuleFailure{"cannot leave a storage"};
    parent.Relisted();
  }

  // One call of the module for one item, answered as the host's user would: the destination
  // dialog with the folder, and the move's deletion with yes (the verb asked before).
  void Call(Listing& listing, size_t index, const std::string& folder, Progress::Measure measure) {
    StopIfRequested(done, total);
    PluginPanelItem record = listing.Record(panel, index);
    host.ClearRecords();
    host.AnswerDialog(DialogAnswer::Press(4).Edit(2, folder));
    if (move) host.AnswerMessage(0);
    if (measure && progress->Shown()) {
      uint64_t before = measure();
      progress->Begin([measure, before] {
        uint64_t now = measure();
        return now > before ? now - before : 0;
      });
    }
    int copied = panel.GetFilesWithItems({record}, folder, move);
    progress->Begin();
    if (copied != 1) {
      StopIfRequested(done, total);
      throw ModuleFailure{"extraction failed"};
    }
    if (move) listing.Deleted(index);
  }

  // The bytes of the streams to copy, those inside storages found by walking them.
  uint64_t TotalBytes(Listing& listing, const std::vector<size_t>& chosen) {
    uint64_t bytes = 0;
    for (size_t index : chosen) {
      const PanelItem& item = listing.Items()[index];
      if (!item.IsFolder()) {
        bytes += item.size;
        continue;
      }
      Enter(listing.Stored(index));
      try {
        for (const WalkedElement& element : WalkStorage(panel, NamesFromReading(listing.Inside(index)), true))
          if (!element.item.IsFolder()) bytes += element.item.size;
      } catch (const WalkFailure&) {
      }
      Leave(listing);
    }
    return bytes;
  }

  StandInHost& host;
  PluginPanel& panel;
  bool move;
  ReplaceQuestions questions;
  std::unique_ptr<Progress> progress;
  size_t done = 0;
  size_t total = 0;
};

}  // namespace

int Extract(StandInHost& host, const Arguments& arguments) {
  Require(arguments.positional.size() >= 2, "extract takes FILE DEST [ITEM...]");
  RefuseFileAsFolder(arguments.positional[1], arguments.typed[1]);
  // The names of everything below: which file each element becomes is known before it is copied.
  StoredNames stored = StoredNamesAt(arguments, arguments.path, true);
  PluginPanel& panel = OpenAt(host, arguments, arguments.path, arguments.move);
  // Read before anything is copied: a move takes the file for writing. --stored-names needs the
  // reading; without it a damaged directory's elements go by the names the panel gives them.
  const StoredElement* storage =
      arguments.storedNames ? &stored.Read(panel.Items()) : stored.ReadIfWhole(panel.Items());
  std::vector<std::string> names(arguments.positional.begin() + 2, arguments.positional.end());
  std::vector<size_t> chosen;
  if (names.empty())
    for (size_t i = 0; i < panel.Items().size(); ++i) chosen.push_back(i);
  else
    chosen = SelectItems(panel, stored, names, FileOf(arguments));
  if (arguments.move && !arguments.yes &&
      !Confirmed("Move " + ElementCount(chosen.size()) + " out of " + FileOf(arguments) + ", deleting them there?"))
    return Report("nothing moved");
  Extraction(host, panel, arguments)
      .Run(storage, chosen, WithTrailingBackslash(arguments.positional[1]), arguments.storedNames);
  return 0;
}
