// The command line as a verb takes it: names inside the compound file in the module's code page,
// paths on disk as the module opens them, and the options.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct Arguments {
  std::string verb;
  std::vector<std::string> positional;  // in the module's code page; disk paths as it opens them
  std::vector<std::wstring> typed;      // the same as given
  std::string path;
  bool pathGiven = false;
  std::string enabled;
  bool move = false;
  bool yes = false;
  bool noClobber = false;
  bool panel = false;
  bool recursive = false;
  bool json = false;
  bool force = false;
  bool help = false;
  bool verbose = false;
  bool storedNames = false;
  std::wstring createdFolder;  // the destination made for a copy, removed again if it stays empty
};

// Throws UsageError for wrong arguments, Failure for a name or path the module cannot be given.
Arguments Parse(const std::vector<std::wstring>& words);

// The storage a verb works in: PATH (the positional argument after the others) or --path,
// never both.
std::string StoragePath(const Arguments& arguments, size_t positionalWithPath);
// The file as the user typed it, in the module's code page, for messages.
const std::string& FileOf(const Arguments& arguments);

// A path on disk as the module opens it: in its code page, through the file system's short
// names where a long name has characters the code page cannot hold. A folder to copy into may
// not exist yet: then it is made first (and its path given back in created), since only a
// folder on disk has a short name.
std::string DiskArgument(const std::wstring& argument, std::wstring* created = nullptr);
// The last part of a path, without the separators that may end it.
std::wstring LastName(std::wstring path);
std::string WithTrailingBackslash(std::string path);
// Why Windows does not read a name (one part of a path) as written: a character it refuses, a
// last dot or blank it drops, or the name of a device; nothing for a name it keeps.
std::optional<std::wstring> WhyWindowsRefuses(const std::wstring& part);
// The code page of the module, for messages.
std::string CodePageName();
