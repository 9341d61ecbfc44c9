// kelmora: the plugin without its host. Drives the real module through the stand-in host in the
// host's own call order, so that a user or a script can list, read, extract, add, delete and
// create storages in a compound file.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "code_pages.h"
#include "copy_progress.h"
#include "document_info.h"
#include "json_text.h"
#include "new_file.h"
#include "panel_text.h"
#include "stand_in_host.h"
#include "typed_paths.h"

namespace {

struct Arguments;

// One verb runs as one function: the host's call sequence for it, 0 or a failure's exit code.
using VerbFunction = int (*)(StandInHost& host, const Arguments& arguments);
// A verb the module has no part in runs without the host.
using HostlessVerbFunction = int (*)(const Arguments& arguments);

int List(StandInHost& host, const Arguments& arguments);
int Info(StandInHost& host, const Arguments& arguments);
int Cat(StandInHost& host, const Arguments& arguments);
int Extract(StandInHost& host, const Arguments& arguments);
int Add(StandInHost& host, const Arguments& arguments);
int Delete(StandInHost& host, const Arguments& arguments);
int MakeStorage(StandInHost& host, const Arguments& arguments);
int Config(StandInHost& host, const Arguments& arguments);
int New(const Arguments& arguments);

const int kAllArguments = 1000;

struct VerbUsage {
  const char* verb;
  const char* arguments;
  const char* options;  // the options the verb takes, each followed by a blank
  const char* text;
  VerbFunction run;     // null for the verbs that need no module
  int diskPaths;        // how many of the first arguments name paths on disk, for the module
  HostlessVerbFunction runWithoutHost = nullptr;  // takes its arguments as typed (Arguments::typed)
};

const VerbUsage kVerbs[] = {
    {"list", "FILE [PATH] [--path P] [--recursive] [--json]", "--path --recursive --json ",
     "Lists a storage as the panel shows it: name, size or <Folder>, and the time of the last\n"
     "change in UTC, none when the file keeps none. --recursive lists every storage below it\n"
     "too, each element by its path; --json prints one JSON document for scripts.\n", List, 1},
    {"info", "FILE [PATH] [--path P] [--json]", "--path --json ",
     "Prints what the panel says about itself: title, file, current directory, format and the\n"
     "lines of the information panel; then what the file is: the kind of document, the root's\n"
     "class id, how many storages, streams and bytes it holds, and its summary properties\n"
     "(title, subject, author, keywords, comments, last saved by, revision, application,\n"
     "created and saved times, category, manager, company).\n", Info, 1},
    {"cat", "FILE STREAM [--path P]", "--path ",
     "Writes the bytes of one stream to standard output, copied out by the module as for the\n"
     "host's viewer.\n", Cat, 1},
    {"extract", "FILE DEST [ITEM...] [--path P] [--move] [--yes]", "--path --move --yes ",
     "Copies (or moves) elements into the folder DEST; without ITEMs, all of the storage.\n"
     "A move asks first unless --yes.\n", Extract, 2},
    {"add", "FILE SOURCE... [--path P] [--move]", "--path --move ",
     "Copies (or moves) files and folders into the storage.\n", Add, kAllArguments},
    {"delete", "FILE ITEM... [--path P] [--yes]", "--path --yes ",
     "Deletes elements; asks first unless --yes.\n", Delete, 1},
    {"mkdir", "FILE NAME [--path P]", "--path ", "Creates a new empty storage, as F7 does.\n", MakeStorage, 1},
    {"new", "FILE [--force]", "--force ",
     "Makes FILE an empty compound file; an existing file is replaced only with --force.\n", nullptr, 0, New},
    {"config", "[--enabled on|off]", "--enabled ",
     "Prints whether Enter opens compound files, as stored after changing it with --enabled.\n", Config, 0},
    {"help", "[VERB]", "", "Prints the usage of every verb, or of one verb with what it does.\n", nullptr, 0},
};

const char kPathText[] =
    "PATH and P name a storage inside FILE, its parts joined by backslashes. An element whose\n"
    "name the code page cannot hold is named by its place in the listing, #1 for the first.\n";
const char kUsageTail[] =
    "-- ends the options; --verbose adds the module's own text to a failure's message.\n"
    "kelmora help [VERB] and kelmora VERB --help print this; kelmora --version the versions.\n";

const VerbUsage* FindVerb(const std::string& verb) {
  for (const VerbUsage& usage : kVerbs)
    if (verb == usage.verb) return &usage;
  return nullptr;
}

bool TakesOption(const VerbUsage& usage, const std::string& option) {
  return std::strstr(usage.options, (option + " ").c_str()) != nullptr;
}

// Every verb's usage line, or one verb's with what it does.
std::string Usage(const VerbUsage* only) {
  std::string text;
  for (const VerbUsage& usage : kVerbs) {
    if (only != nullptr && only != &usage) continue;
    text += std::string(text.empty() ? "usage: " : "       ") + "kelmora " + usage.verb + " " +
            usage.arguments + "\n";
  }
  if (only != nullptr) text += only->text;
  if (only == nullptr || TakesOption(*only, "--path")) text += kPathText;
  return text + kUsageTail;
}

const int kFailed = 1;
const int kUsageError = 2;

struct UsageError {
  std::string text;
};

// A failure the front end finds itself, in the terminal's terms (wide), before or without the
// module.
struct Failure {
  std::wstring text;
};

// What the Unix wrapper tells about the paths the user typed; nothing when started from Windows.
TypedPaths& Typed() {
  static TypedPaths paths = TypedPaths::FromEnvironment();
  return paths;
}

const TerminalText& Terminal() {
  static const TerminalText terminal(Typed().FromUnixShell());
  return terminal;
}

// A text of the module's code page for the terminal, its paths as the user typed them.
std::string Shown(const std::string& oem) { return Terminal().FromWide(Typed().Spell(OemToWide(oem))); }

struct Arguments {
  std::string verb;
  std::vector<std::string> positional;  // in the module's code page; disk paths as it opens them
  std::vector<std::wstring> typed;      // the same as given
  std::string path;
  bool pathGiven = false;
  std::string enabled;
  bool move = false;
  bool yes = false;
  bool recursive = false;
  bool json = false;
  bool force = false;
  bool help = false;
  bool verbose = false;
  std::wstring createdFolder;  // the destination made for a copy, removed again if it stays empty
};

std::string CodePageName() { return std::to_string(GetOEMCP()); }

// A name inside the compound file, in the module's code page.
std::string ElementArgument(const std::wstring& argument) {
  std::optional<std::string> oem = WideToOem(argument);
  if (!oem)
    throw Failure{L"the name `" + argument + L"` has characters that code page " + Utf8ToWide(CodePageName()) +
                  L" cannot hold (a listed element is also named by its place in the listing: #1 for the first)"};
  return *oem;
}

// The last part of a path, without the separators that may end it.
std::wstring LastName(std::wstring path) {
  while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path.substr(path.find_last_of(L"\\/") + 1);
}

// The longest part of the path that exists, and the rest, which does not.
std::pair<std::wstring, std::wstring> SplitExisting(const std::wstring& full) {
  std::wstring existing = full;
  while (!existing.empty() && GetFileAttributesW(existing.c_str()) == INVALID_FILE_ATTRIBUTES) {
    size_t separator = existing.find_last_of(L"\\/");
    if (separator == std::wstring::npos) return {std::wstring(), full};
    existing.erase(separator);
  }
  return {existing, full.substr(existing.size())};
}

// A path on disk as the module opens it: in its code page, through the file system's short
// names where a long name has characters the code page cannot hold.
// A folder to copy into may not exist yet: then it is made first (and its path given back in
// created), since only a folder on disk has a short name.
std::string DiskArgument(const std::wstring& argument, std::wstring* created = nullptr) {
  if (argument.empty()) throw UsageError{"an empty argument names no file"};
  std::wstring full(MAX_PATH, L'\0');
  DWORD length = GetFullPathNameW(argument.c_str(), MAX_PATH, &full[0], nullptr);
  if (length == 0 || length >= MAX_PATH) throw Failure{L"the path " + Typed().Spell(argument) + L" is too long"};
  full.resize(length);
  if (std::optional<std::string> oem = WideToOem(full)) return *oem;
  if (created != nullptr && GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES &&
      CreateDirectoryW(full.c_str(), nullptr))
    *created = full;
  std::pair<std::wstring, std::wstring> parts = SplitExisting(full);
  std::wstring shortPath(MAX_PATH, L'\0');
  DWORD shortLength = parts.first.empty() ? 0 : GetShortPathNameW(parts.first.c_str(), &shortPath[0], MAX_PATH);
  if (shortLength > 0 && shortLength < MAX_PATH) {
    shortPath.resize(shortLength);
    if (std::optional<std::string> oem = WideToOem(shortPath + parts.second)) {
      Typed().Add(shortPath + parts.second, Typed().Spell(argument));
      // The panel's title names the file alone.
      if (parts.second.empty()) Typed().Add(LastName(shortPath), LastName(Typed().Spell(argument)));
      return *oem;
    }
  }
  throw Failure{L"the path " + Typed().Spell(argument) + L" has characters that code page " +
                Utf8ToWide(CodePageName()) + L" cannot hold, and no short name stands for them"};
}

Arguments Parse(const std::vector<std::wstring>& words) {
  if (words.empty()) throw UsageError{"no verb given"};
  Arguments arguments;
  arguments.verb = WideToUtf8(words[0]);
  const VerbUsage* usage = FindVerb(arguments.verb);
  std::vector<std::wstring> positional;
  bool optionsEnded = false;
  for (size_t i = 1; i < words.size(); ++i) {
    std::string argument = WideToUtf8(words[i]);
    bool option = !optionsEnded && argument.size() > 1 && argument[0] == '-';
    if (!option) {
      positional.push_back(words[i]);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--help" || argument == "-h") {
      arguments.help = true;
    } else if (argument == "--verbose") {
      arguments.verbose = true;
    } else if (usage != nullptr && !TakesOption(*usage, argument)) {
      throw UsageError{arguments.verb + " takes no option " + argument};
    } else if (argument == "--path" || argument == "--enabled") {
      if (i + 1 >= words.size()) throw UsageError{argument + " needs a value"};
      if (argument == "--path") {
        arguments.path = ElementArgument(words[++i]);
        arguments.pathGiven = true;
      } else {
        arguments.enabled = WideToUtf8(words[++i]);
      }
    } else if (argument == "--move") {
      arguments.move = true;
    } else if (argument == "--yes") {
      arguments.yes = true;
    } else if (argument == "--recursive") {
      arguments.recursive = true;
    } else if (argument == "--json") {
      arguments.json = true;
    } else if (argument == "--force") {
      arguments.force = true;
    } else {
      throw UsageError{"unknown option " + argument};
    }
  }
  if (usage == nullptr || arguments.help) {
    for (const std::wstring& word : positional) arguments.positional.push_back(WideToUtf8(word));
    return arguments;
  }
  arguments.typed = positional;
  if (usage->runWithoutHost != nullptr) return arguments;
  for (size_t i = 0; i < positional.size(); ++i) {
    bool destination = arguments.verb == "extract" && i == 1;
    arguments.positional.push_back(static_cast<int>(i) < usage->diskPaths
                                       ? DiskArgument(positional[i], destination ? &arguments.createdFolder : nullptr)
                                       : ElementArgument(positional[i]));
  }
  // What is added gets the name it has on disk, which a short name would replace.
  if (arguments.verb == "add")
    for (size_t i = 1; i < positional.size(); ++i) {
      if (!WideToOem(LastName(positional[i])))
        throw Failure{L"the name of " + Typed().Spell(positional[i]) + L" has characters that code page " +
                      Utf8ToWide(CodePageName()) + L" cannot hold, so no element can be named after it"};
    }
  return arguments;
}

void Require(bool condition, const char* text) {
  if (!condition) throw UsageError{text};
}

// The storage a verb works in: PATH or --path, never both.
std::string StoragePath(const Arguments& arguments, size_t positionalWithPath) {
  bool positionalPath = arguments.positional.size() == positionalWithPath;
  if (positionalPath && arguments.pathGiven) throw UsageError{"give PATH or --path, not both"};
  return positionalPath ? arguments.positional.back() : arguments.path;
}

// The boxes' lines since the last look, oldest first: how the module reports a failure.
std::vector<std::string> WarningLines(const StandInHost& host) {
  std::vector<std::string> lines;
  for (const MessageCall& box : host.Boxes())
    if ((box.flags & FMSG_WARNING) != 0)
      for (const std::string& line : box.Lines()) lines.push_back(line);
  return lines;
}

// The module's line without the name of the entry point it failed in: "GetFiles: text" gives
// "text"; a line that is only an entry point and a number says nothing a person can use.
std::optional<std::string> PlainModuleText(const std::string& line) {
  size_t colon = line.find(": ");
  std::string head = line.substr(0, colon);
  bool entryPoint = !head.empty() && std::all_of(head.begin(), head.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }) &&
                    std::isupper(static_cast<unsigned char>(head[0])) != 0;
  if (colon != std::string::npos && entryPoint) return line.substr(colon + 2);
  if (line.find(" #") != std::string::npos) return std::nullopt;
  return line;
}

bool verbose = false;

// A failure the module reported: its text without the entry point's name, or the fallback
// where it gave only a number; with --verbose its own lines as well.
int Fail(const StandInHost& host, const std::string& fallback) {
  std::vector<std::string> lines = WarningLines(host);
  std::optional<std::string> moduleText = lines.empty() ? std::nullopt : PlainModuleText(lines.back());
  std::cerr << "kelmora: " << Shown(moduleText ? *moduleText : fallback) << "\n";
  if (verbose)
    for (const std::string& line : lines) std::cerr << "kelmora: the module says: " << Shown(line) << "\n";
  return kFailed;
}

// A failure the front end finds itself, with no box of the module behind it.
int Report(const std::string& oem) {
  std::cerr << "kelmora: " << Shown(oem) << "\n";
  return kFailed;
}

std::string WithTrailingBackslash(std::string path) {
  if (path.empty() || path.back() != '\\') path += '\\';
  return path;
}

bool IsPositionName(const std::string& name) {
  return name.size() > 1 && name[0] == '#' && name[1] != '0' &&
         std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::wstring UpperCase(const std::string& oem) {
  std::wstring wide = OemToWide(oem);
  CharUpperBuffW(&wide[0], static_cast<DWORD>(wide.size()));
  return wide;
}

// The names by which the items of a listing are given back: the panel's own name, or "#N" (N
// from 1 in the listing's order) where the name may stand for another item: a character the
// code page cannot hold became '?', or another item has the same name but for case.
std::vector<std::string> ArgumentNames(const std::vector<PanelItem>& items) {
  std::map<std::wstring, int> count;
  for (const PanelItem& item : items) ++count[UpperCase(item.name)];
  std::vector<std::string> names;
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string& name = items[i].name;
    bool own = name.find('?') == std::string::npos && count[UpperCase(name)] == 1 && !IsPositionName(name);
    names.push_back(own ? name : "#" + std::to_string(i + 1));
  }
  return names;
}

// The item a name gives: the one of that name, else the one at that place of the listing.
std::optional<size_t> FindByName(const std::vector<PanelItem>& items, const std::string& name) {
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].name == name) return i;
  if (IsPositionName(name)) {
    size_t position = std::stoul(name.substr(1));
    if (position <= items.size()) return position - 1;
  }
  return std::nullopt;
}

// The file as the user typed it, in the module's code page, for messages.
const std::string& FileOf(const Arguments& arguments) { return arguments.positional[0]; }

std::string Quoted(const std::string& name) { return "`" + name + "`"; }

// Enters the storage by the path's parts, one at a time, so that a failure names the part.
void EnterPath(PluginPanel& panel, const std::string& path, const std::string& file) {
  std::string entered;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    entered += (entered.empty() ? "" : "\\") + part;
    const std::vector<PanelItem>& items = panel.Items();
    std::optional<size_t> found = FindByName(items, part);
    std::string name = part;
    if (found && items[*found].IsFolder()) {
      name = items[*found].name;
      // The module enters the first storage of a name, whatever its case.
      for (size_t i = 0; i < *found; ++i)
        if (items[i].IsFolder() && UpperCase(items[i].name) == UpperCase(name))
          throw Failure{OemToWide("the storage " + Quoted(entered) + " cannot be entered: the module takes #" +
                                  std::to_string(i + 1) + " for its name")};
    }
    if (panel.SetDirectory(name) != 1)
      throw Failure{OemToWide("no storage " + Quoted(entered) + " in ") + Typed().Spell(OemToWide(file))};
  }
}

// Why the file cannot be opened as a compound file, found on the disk before the module tries:
// the module's own word for all of these is only that it did not open the file.
std::optional<std::string> WhyNotACompoundFile(const std::string& file, bool writes) {
  std::wstring path = OemToWide(file);
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return file + " does not exist";
    return "cannot read " + file;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return file + " is a folder, not a compound file";
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return GetLastError() == ERROR_SHARING_VIOLATION ? file + " is open in another program" : "cannot read " + file;
  static const unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  unsigned char start[8] = {};
  DWORD read = 0;
  BOOL readable = ReadFile(handle, start, sizeof(start), &read, nullptr);
  LARGE_INTEGER size = {};
  GetFileSizeEx(handle, &size);
  CloseHandle(handle);
  if (!readable) return "cannot read " + file;
  if (size.QuadPart == 0) return file + " is empty, not a compound file";
  if (read < sizeof(start) || std::memcmp(start, kSignature, sizeof(start)) != 0) return file + " is not a compound file";
  if (writes && (attributes & FILE_ATTRIBUTE_READONLY) != 0) return file + " is read-only";
  // The module opens the file for itself alone.
  handle = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION)
    return file + " is open in another program";
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  return std::nullopt;
}

// Opens FILE as the command-line prefix does and enters PATH; throws Failure with a plain
// message when it cannot.
PluginPanel& OpenAt(StandInHost& host, const Arguments& arguments, const std::string& path, bool writes) {
  const std::string& file = FileOf(arguments);
  if (std::optional<std::string> why = WhyNotACompoundFile(file, writes)) throw Failure{OemToWide(*why)};
  PluginPanel* panel = host.OpenCommandLine("\"" + file + "\"");
  if (panel == nullptr) {
    // The module says in a box why it refuses a damaged file; it declines others silently.
    std::vector<std::string> lines = WarningLines(host);
    std::optional<std::string> why = lines.empty() ? std::nullopt : PlainModuleText(lines.back());
    throw Failure{OemToWide(why ? "cannot open " + file + ": " + *why : "cannot open " + file + " as a compound file")};
  }
  EnterPath(*panel, path, file);
  return *panel;
}

// The items that the names select. Names can repeat in a listing (element names that the code
// page cannot tell apart), so the n-th time a name is given selects the n-th item of that name;
// a repeated name given any other number of times is refused, as it cannot say which is meant.
// A name that no item has selects the item at that place of the listing when it is "#N".
std::vector<PluginPanelItem> SelectItems(const PluginPanel& panel, const std::vector<std::string>& names,
                                         const std::string& file) {
  const std::vector<PanelItem>& items = panel.Items();
  std::map<std::string, size_t> given;
  for (const std::string& name : names) ++given[name];
  std::map<std::string, size_t> taken;
  std::vector<PluginPanelItem> selected;
  for (const std::string& name : names) {
    std::vector<size_t> matches;
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i].name == name) matches.push_back(i);
    if (matches.empty())
      if (std::optional<size_t> position = FindByName(items, name)) matches.push_back(*position);
    if (matches.empty()) throw Failure{OemToWide("no element " + Quoted(name) + " in " + file)};
    if (given[name] != matches.size())
      throw UsageError{"\"" + name + "\" is the name of " + std::to_string(matches.size()) +
                       " items here and is given " + std::to_string(given[name]) +
                       " times: give it once for each item, the first selects the first listed"};
    selected.push_back(panel.RawItems()[matches[taken[name]++]]);
  }
  return selected;
}

// One element of a listing, with its path from the listed storage in names that give it back.
struct ListedElement {
  std::string path;
  PanelItem item;
};

// A storage the walk could not enter or leave; the module's box, if any, says why.
struct WalkFailure {
  std::string text;
};

size_t Depth(const PluginPanel& panel) {
  std::string directory = panel.Description().curDir.value_or("");
  return directory.empty() ? 0 : 1 + std::count(directory.begin(), directory.end(), '\\');
}

// Whether another storage of the listing has the item's name but for case: the module enters
// the first of them by that name.
bool SharesItsName(const std::vector<PanelItem>& items, size_t index) {
  for (size_t i = 0; i < items.size(); ++i)
    if (i != index && items[i].IsFolder() && UpperCase(items[i].name) == UpperCase(items[index].name)) return true;
  return false;
}

// The panel's items and, when recursive, after each storage everything below it; the panel is
// back in its storage afterwards. A storage is entered only where its name leads one level
// down to it alone: "." and ".." lead elsewhere, as does a name that another storage shares.
void Collect(PluginPanel& panel, const std::string& prefix, bool recursive, std::vector<ListedElement>& listed,
             std::vector<std::string>& notEntered) {
  const std::vector<PanelItem> items = panel.Items();  // entering a storage lists the panel anew
  const std::vector<std::string> names = ArgumentNames(items);
  for (size_t i = 0; i < items.size(); ++i) {
    const PanelItem& item = items[i];
    std::string path = prefix + names[i];
    listed.push_back({path, item});
    if (!recursive || !item.IsFolder()) continue;
    if (item.name == "." || item.name == ".." || SharesItsName(items, i)) {
      notEntered.push_back(path);
      continue;
    }
    // The directory change splits its text at separators: it would enter other storages.
    if (item.name.find_first_of("\\/") != std::string::npos)
      throw WalkFailure{"cannot enter the storage " + path + ": its name holds a separator"};
    size_t depth = Depth(panel);
    if (panel.SetDirectory(item.name) != 1) throw WalkFailure{"cannot enter the storage " + path};
    if (Depth(panel) != depth + 1) throw WalkFailure{"entering the storage " + path + " went elsewhere"};
    Collect(panel, path + "\\", true, listed, notEntered);
    if (panel.SetDirectory("..") != 1) throw WalkFailure{"cannot leave the storage " + path};
  }
}

std::string JsonElement(const ListedElement& element) {
  const PanelItem& item = element.item;
  size_t separator = element.path.find_last_of('\\');
  std::string name = separator == std::string::npos ? element.path : element.path.substr(separator + 1);
  return std::string("{\"name\": ") + JsonString(name) + ", \"path\": " + JsonString(element.path) +
         ", \"panelName\": " + JsonString(item.name) +
         ", \"type\": \"" + (item.IsFolder() ? "storage" : "stream") + "\", \"size\": " +
         std::to_string(item.size) + ", \"created\": " + JsonTime(item.creationTime) +
         ", \"modified\": " + JsonTime(item.lastWriteTime) + ", \"accessed\": " +
         JsonTime(item.lastAccessTime) + ", \"attributes\": " + std::to_string(item.attributes) + "}";
}

std::string JsonOptional(const std::optional<std::string>& text) {
  return text ? JsonString(*text) : "null";
}

int List(StandInHost& host, const Arguments& arguments) {
  Require(arguments.positional.size() == 1 || arguments.positional.size() == 2, "list takes FILE [PATH]");
  PluginPanel& panel = OpenAt(host, arguments, StoragePath(arguments, 2), false);
  std::vector<ListedElement> listed;
  std::vector<std::string> notEntered;
  try {
    Collect(panel, std::string(), arguments.recursive, listed, notEntered);
  } catch (const WalkFailure& failure) {
    return Fail(host, failure.text);
  }
  const PanelDescription& description = panel.Description();
  if (arguments.json) {
    std::cout << "{\"file\": " << JsonString(Typed().Spell(OemToWide(FileOf(arguments))))
              << ", \"path\": " << JsonString(description.curDir.value_or("")) << ", \"elements\": [";
    for (size_t i = 0; i < listed.size(); ++i) std::cout << (i == 0 ? "\n  " : ",\n  ") << JsonElement(listed[i]);
    std::cout << "\n]}\n";
  } else {
    // Every element under the name or path that gives it back; no ".." in a listing of a tree.
    std::vector<PanelItem> items;
    for (const ListedElement& element : listed) {
      items.push_back(element.item);
      items.back().name = element.path;
    }
    PanelDescription shown = description;
    if (arguments.recursive) shown.flags &= ~static_cast<DWORD>(OPIF_ADDDOTS);
    std::cout << Shown(FormatListing(shown, items));
  }
  for (const std::string& path : notEntered)
    std::cerr << "kelmora: " << Shown("the storage " + path + " is listed without what it holds: its name "
                                      "leads to another storage") << "\n";
  return 0;
}

int Info(StandInHost& host, const Arguments& arguments) {
  Require(arguments.positional.size() == 1 || arguments.positional.size() == 2, "info takes FILE [PATH]");
  std::string path = StoragePath(arguments, 2);
  // Read before the module opens the file, which it holds without sharing.
  DocumentInfo document;
  std::string unreadable;
  try {
    document = ReadDocumentInfo(FileOf(arguments));
  } catch (const DocumentInfoError& error) {
    unreadable = error.what();
  }
  PluginPanel& panel = OpenAt(host, arguments, path, false);
  if (!unreadable.empty()) return Report("cannot read " + FileOf(arguments) + ": " + unreadable);
  const PanelDescription& description = panel.Description();
  std::optional<std::string> hostFile;
  if (description.hostFile) hostFile = *description.hostFile;
  if (arguments.json) {
    std::cout << "{\"title\": " << (description.panelTitle ? JsonString(Typed().Spell(OemToWide(*description.panelTitle))) : "null")
              << ", \"file\": " << (hostFile ? JsonString(Typed().Spell(OemToWide(*hostFile))) : "null")
              << ", \"currentDirectory\": " << JsonOptional(description.curDir)
              << ", \"format\": " << JsonOptional(description.format) << ", \"info\": [";
    for (size_t i = 0; i < description.infoLines.size(); ++i)
      std::cout << (i == 0 ? "" : ", ") << "{\"text\": " << JsonString(description.infoLines[i].text)
                << ", \"data\": " << JsonString(description.infoLines[i].data) << "}";
    std::cout << "], " << DocumentInfoJsonMembers(document) << "}\n";
    return 0;
  }
  std::cout << Shown("Title:             " + description.panelTitle.value_or("") + "\n" +
                     "File:              " + hostFile.value_or("") + "\n" +
                     "Current directory: " + description.curDir.value_or("") + "\n" +
                     "Format:            " + description.format.value_or("") + "\n");
  for (const InfoLine& line : description.infoLines)
    std::cout << Shown("Info:              " + line.text + ": " + line.data + "\n");
  std::cout << Terminal().FromWide(DocumentInfoText(document));
  return 0;
}

int New(const Arguments& arguments) {
  Require(arguments.typed.size() == 1, "new takes FILE");
  const std::wstring& file = arguments.typed[0];
  if (file.empty()) throw UsageError{"an empty argument names no file"};
  try {
    MakeEmptyCompoundFile(file, arguments.force);
  } catch (const NewFileError& error) {
    throw Failure{file + L" " + Utf8ToWide(error.what())};
  }
  return 0;
}

// A folder of its own under the system's temporary folder, removed with its files.
class ScratchFolder {
 public:
  ScratchFolder() {
    wchar_t base[MAX_PATH];
    DWORD length = GetTempPathW(MAX_PATH, base);
    if (length == 0 || length >= MAX_PATH) throw std::runtime_error("no temporary folder");
    for (unsigned attempt = 0; path.empty(); ++attempt) {
      std::wstring candidate = std::wstring(base) + L"kelmora-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                               std::to_wstring(attempt);
      if (CreateDirectoryW(candidate.c_str(), nullptr)) path = candidate;
      else if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("cannot create a temporary folder");
    }
  }
  ~ScratchFolder() {
    for (const std::wstring& name : FileNames()) DeleteFileW((path + L"\\" + name).c_str());
    RemoveDirectoryW(path.c_str());
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::wstring& Path() const { return path; }
  std::vector<std::wstring> FileNames() const {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.push_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
  }

 private:
  std::wstring path;
};

// The bytes of the streams among the items; a storage's are not known without walking it.
uint64_t ItemBytes(const std::vector<PluginPanelItem>& items) {
  uint64_t bytes = 0;
  for (const PluginPanelItem& item : items)
    bytes += (static_cast<uint64_t>(item.FindData.nFileSizeHigh) << 32) | item.FindData.nFileSizeLow;
  return bytes;
}

bool CopyToStandardOutput(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
  std::vector<char> buffer(0x10000);
  DWORD read = 0;
  bool copied = true;
  while (copied) {
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) copied = false;
    else if (read == 0) break;
    else if (std::fwrite(buffer.data(), 1, read, stdout) != read) copied = false;
  }
  CloseHandle(file);
  return std::fflush(stdout) == 0 && copied;
}

int Cat(StandInHost& host, const Arguments& arguments) {
  Require(arguments.positional.size() == 2, "cat takes FILE STREAM");
  const std::string& name = arguments.positional[1];
  PluginPanel& panel = OpenAt(host, arguments, arguments.path, false);
  std::vector<PluginPanelItem> selected = SelectItems(panel, {name}, FileOf(arguments));
  if ((selected.front().FindData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return Report(Quoted(name) + " is a storage, not a stream, in " + FileOf(arguments));
  // As the host's viewer does: the stream copied out silently into a folder of its own.
  ScratchFolder scratch;
  int copied;
  {
    CopyProgress progress(ItemBytes(selected), [&] { return BytesInFolder(scratch.Path()); });
    copied = panel.GetFilesWithItems(selected, DiskArgument(scratch.Path()) + "\\", false, OPM_SILENT | OPM_VIEW);
  }
  if (copied != 1) return Fail(host, "cannot copy out " + Quoted(name));
  std::vector<std::wstring> written = scratch.FileNames();
  if (written.size() != 1 || !CopyToStandardOutput(scratch.Path() + L"\\" + written.front()))
    return Report("cannot write " + Quoted(name) + " to standard output");
  return 0;
}

// Asks on the terminal's error stream, which a script's output does not take; yes only for an
// answer of yes.
bool Confirmed(const std::string& question) {
  std::cerr << Shown(question) << " [y/N] " << std::flush;
  std::string reply;
  std::getline(std::cin, reply);
  return reply == "y" || reply == "Y" || reply == "yes";
}

std::string ElementCount(size_t count) { return std::to_string(count) + (count == 1 ? " element" : " elements"); }

int Extract(StandInHost& host, const Arguments& arguments) {
  Require(arguments.positional.size() >= 2, "extract takes FILE DEST [ITEM...]");
  PluginPanel& panel = OpenAt(host, arguments, arguments.path, arguments.move);
  std::vector<std::string> names(arguments.positional.begin() + 2, arguments.positional.end());
  std::vector<PluginPanelItem> selected;
  if (names.empty()) selected.assign(panel.RawItems(), panel.RawItems() + panel.RawItemsNumber());
  else selected = SelectItems(panel, names, FileOf(arguments));
  if (arguments.move && !arguments.yes &&
      !Confirmed("Move " + ElementCount(selected.size()) + " out of " + FileOf(arguments) +
                 ", deleting them there?"))
    return Report("nothing moved");
  std::string destination = WithTrailingBackslash(arguments.positional[1]);
  host.AnswerDialog(DialogAnswer::Press(4).Edit(2, destination));
  if (arguments.move) host.AnswerMessage(0);  // the deletion's confirmation: given above
  std::wstring folder = OemToWide(destination);
  uint64_t before = BytesInFolder(folder);
  int copied;
  {
    CopyProgress progress(ItemBytes(selected), [&] { return BytesInFolder(folder) - before; });
    copied = panel.GetFilesWithItems(selected, destination, arguments.move);
  }
  if (copied != 1) return Fail(host, "extraction failed");
  return 0;
}

// The sources of one folder, handed to the module in one call as the host hands a panel's
// selection: the module then sees every source that gives an element.
struct SourceFolder {
  std::string folder;
  std::vector<std::string> names;
};

std::vector<SourceFolder> SourceFolders(const std::vector<std::string>& sources) {
  std::vector<SourceFolder> folders;
  std::map<std::wstring, std::string> elements;  // each name given, by its element's name
  for (std::string source : sources) {
    while (source.size() > 3 && (source.back() == '\\' || source.back() == '/')) source.pop_back();
    size_t separator = source.find_last_of('\\');
    if (separator == std::string::npos || separator + 1 == source.size())
      throw Failure{OemToWide(source + " names no file or folder to add")};
    if (GetFileAttributesW(OemToWide(source).c_str()) == INVALID_FILE_ATTRIBUTES)
      throw Failure{OemToWide(source + " does not exist")};
    std::string folder = source.substr(0, separator);
    std::string name = source.substr(separator + 1);
    // Sources in different folders reach the module in different calls, where it cannot see
    // that two of them give one element: the second would replace the first.
    auto taken = elements.emplace(UpperCase(name), source);
    if (!taken.second && taken.first->second.substr(0, separator) != folder)
      throw Failure{OemToWide(taken.first->second + " and " + source + " would both become the element " + Quoted(name))};
    auto same = std::find_if(folders.begin(), folders.end(), [&](const SourceFolder& f) { return f.folder == folder; });
    if (same == folders.end()) folders.push_back({folder, {name}});
    else same->names.push_back(name);
  }
  return folders;
}

int Add(StandInHost& host, const Arguments& arguments) {
  Require(arguments.positional.size() >= 2, "add takes FILE SOURCE...");
  std::vector<SourceFolder> folders =
      SourceFolders(std::vector<std::string>(arguments.positional.begin() + 1, arguments.positional.end()));
  PluginPanel& panel = OpenAt(host, arguments, arguments.path, true);
  uint64_t total = 0;
  for (size_t i = 1; i < arguments.positional.size(); ++i) {
    std::wstring source = OemToWide(arguments.positional[i]);
    total += (GetFileAttributesW(source.c_str()) & FILE_ATTRIBUTE_DIRECTORY) ? BytesInFolder(source) : FileBytes(source);
  }
  std::wstring file = OemToWide(FileOf(arguments));
  uint64_t before = FileBytes(file);
  CopyProgress progress(total, [&] { return FileBytes(file) > before ? FileBytes(file) - before : 0; });
  // The host passes names relative to the source panel's folder, which it makes current.
  for (const SourceFolder& folder : folders)
    if (panel.PutFiles(folder.folder + "\\", folder.names, arguments.move) != 1) return Fail(host, "adding failed");
  return 0;
}

int Delete(StandInHost& host, const Arguments& arguments) {
  Require(arguments.positional.size() >= 2, "delete takes FILE ITEM...");
  PluginPanel& panel = OpenAt(host, arguments, arguments.path, true);
  std::vector<std::string> names(arguments.positional.begin() + 1, arguments.positional.end());
  std::vector<PluginPanelItem> selected = SelectItems(panel, names, FileOf(arguments));
  if (!arguments.yes && !Confirmed("Delete " + ElementCount(selected.size()) + " from " + FileOf(arguments) + "?"))
    return Report("nothing deleted");
  host.AnswerMessage(0);  // the module's own question: answered above
  if (panel.DeleteFilesWithItems(selected, arguments.yes ? OPM_SILENT : 0) != 1) return Fail(host, "deletion failed");
  return 0;
}

int MakeStorage(StandInHost& host, const Arguments& arguments) {
  Require(arguments.positional.size() == 2, "mkdir takes FILE NAME");
  const std::string& name = arguments.positional[1];
  PluginPanel& panel = OpenAt(host, arguments, arguments.path, true);
  for (const PanelItem& item : panel.Items())
    if (UpperCase(item.name) == UpperCase(name))
      return Report("there is already an element " + Quoted(item.name) + " in " + FileOf(arguments));
  host.AnswerDialog(DialogAnswer::Press(4).Edit(2, name));
  // A taken name: the module says so, then asks again; the second asking is cancelled.
  host.AnswerDialog(DialogAnswer::Escape());
  if (panel.ProcessKey(VK_F7) == 0) return Fail(host, "the storage " + Quoted(name) + " was not created");
  return 0;
}

// The setting as the module stored it; false when there is no stored value to read.
bool StoredSetting(const StandInHost& host, bool& enabled) {
  std::string key = host.RootKey() + "\\Kelmora";
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (RegGetValueA(HKEY_CURRENT_USER, key.c_str(), "Enabled", RRF_RT_REG_DWORD, nullptr, &value, &size) !=
      ERROR_SUCCESS)
    return false;
  enabled = value != 0;
  return true;
}

int Config(StandInHost& host, const Arguments& arguments) {
  Require(arguments.positional.empty(), "config takes no file");
  Require(arguments.enabled.empty() || arguments.enabled == "on" || arguments.enabled == "off",
          "--enabled takes on or off");
  if (arguments.enabled.empty()) {
    host.AnswerDialog(DialogAnswer::Escape());
    host.Configure();
  } else {
    host.AnswerDialog(DialogAnswer::Press(3).Check(1, arguments.enabled == "on"));
    if (host.Configure() != 1) return Fail(host, "the setting was not stored");
  }
  if (host.Dialogs().empty() || host.Dialogs().back().items.size() < 2)
    return Fail(host, "the configuration dialog was not shown");
  bool enabled = host.Dialogs().back().items[1].selected != 0;
  if (!arguments.enabled.empty() && !StoredSetting(host, enabled)) return Report("the setting was not stored");
  std::cout << "Enter opens compound files: " << (enabled ? "on" : "off") << "\n";
  return 0;
}

// The versions of the front end and of the module it drives, as the module's version record says.
int Version() {
  std::cout << "kelmora " << KELMORA_VERSION << "\n";
  std::string module = DefaultModulePath();
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeA(module.c_str(), &handle);
  std::vector<char> record(size);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (size == 0 || !GetFileVersionInfoA(module.c_str(), 0, size, record.data()) ||
      !VerQueryValueA(record.data(), "\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr)
    return Report("the module " + module + " has no version record");
  std::cout << "Kelmora.dll " << HIWORD(fixed->dwFileVersionMS) << "." << LOWORD(fixed->dwFileVersionMS) << "."
            << HIWORD(fixed->dwFileVersionLS) << "\n";
  return 0;
}

// The folder made for a copy, removed again unless the verb succeeds (and then only if empty,
// which a failed copy may leave it or not).
class MadeFolder {
 public:
  explicit MadeFolder(const std::wstring& path) : path(path) {}
  ~MadeFolder() {
    if (!path.empty() && !kept) RemoveDirectoryW(path.c_str());
  }
  MadeFolder(const MadeFolder&) = delete;
  MadeFolder& operator=(const MadeFolder&) = delete;
  void Keep() { kept = true; }

 private:
  std::wstring path;
  bool kept = false;
};

int Run(const std::vector<std::wstring>& words) {
  std::string first = words.empty() ? "" : WideToUtf8(words[0]);
  if (first == "--version") return Version();
  if (first == "--help" || first == "-h") return Run({L"help"});
  Arguments arguments = Parse(words);
  verbose = arguments.verbose;
  const VerbUsage* verb = FindVerb(arguments.verb);
  if (verb == nullptr) throw UsageError{"unknown verb " + arguments.verb};
  if (arguments.verb == "help" && !arguments.help) {
    Require(arguments.positional.size() <= 1, "help takes one VERB");
    const VerbUsage* about = arguments.positional.empty() ? nullptr : FindVerb(arguments.positional[0]);
    if (!arguments.positional.empty() && about == nullptr) throw UsageError{"unknown verb " + arguments.positional[0]};
    std::cout << Usage(about);
    return 0;
  }
  if (arguments.help) {
    std::cout << Usage(verb);
    return 0;
  }
  if (verb->runWithoutHost != nullptr) return verb->runWithoutHost(arguments);
  HostOptions options;
  options.rootKey = "Software\\Far\\Plugins";
  StandInHost host(options);
  host.AcknowledgeWarnings(true);
  MadeFolder madeFolder(arguments.createdFolder);
  int result = verb->run(host, arguments);
  for (const std::string& violation : host.Violations()) {
    std::cerr << "kelmora: the module broke the host interface: " << violation << "\n";
    result = kFailed;
  }
  if (result == 0) madeFolder.Keep();
  return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // A Unix shell wants its own line ends.
  if (Typed().FromUnixShell()) {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
  }
  std::vector<std::wstring> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    return Run(words);
  } catch (const UsageError& error) {
    std::cerr << "kelmora: " << error.text << "\n" << Usage(words.empty() ? nullptr : FindVerb(WideToUtf8(words[0])));
    return kUsageError;
  } catch (const Failure& failure) {
    std::cerr << "kelmora: " << Terminal().FromWide(Typed().Spell(failure.text)) << "\n";
    return kFailed;
  } catch (const std::exception& error) {
    std::cerr << "kelmora: " << error.what() << "\n";
    return kFailed;
  }
}
