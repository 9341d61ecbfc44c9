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
#include "common/text_conversion.h"
#include "names/element_names.h"
#include "panel_text.h"
#include "stand_in_host.h"
#include "storage/element_name_order.h"
#include "stored_names.h"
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
    {"extract", "FILE DEST [ITEM...] [--path P] [--move] [--yes] [--stored-names]",
     "--path --move --yes --stored-names ",
     "Copies (or moves) elements into the folder DEST; without ITEMs, all of the storage.\n"
     "A move asks first unless --yes. Files and folders are named as the panel names them on\n"
     "disk; --stored-names gives each the element's own name instead, where a file name can\n"
     "hold it.\n", Extract, 2},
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
    "PATH and P name a storage inside FILE, its parts joined by backslashes. Names are given as\n"
    "list prints them: a character that the code page cannot hold as [N], N its UTF-16 code.\n";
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
  bool storedNames = false;
  std::wstring createdFolder;  // the destination made for a copy, removed again if it stays empty
};

std::string CodePageName() { return std::to_string(GetOEMCP()); }

// A name inside the compound file, in the module's code page: a character that the code page
// cannot hold is given in its bracket form, as the listing prints it, never as a look-alike.
std::string ElementArgument(const std::wstring& argument) {
  return TextToOemWithBrackets(argument.c_str(), argument.size()).Text();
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
    } else if (argument == "--stored-names") {
      arguments.storedNames = true;
    } else {
      throw UsageError{"unknown option " + argument};
    }
  }
  if (usage == nullptr || arguments.help) {
    for (const std::wstring& word : positional) arguments.positional.push_back(WideToUtf8(word));
    return arguments;
  }
  // A source's trailing separators would leave it no name of its own.
  if (arguments.verb == "add")
    for (size_t i = 1; i < positional.size(); ++i)
      while (positional[i].size() > 1 && (positional[i].back() == L'\\' || positional[i].back() == L'/') &&
             positional[i][positional[i].size() - 2] != L':')
        positional[i].pop_back();
  arguments.typed = positional;
  if (usage->runWithoutHost != nullptr) return arguments;
  for (size_t i = 0; i < positional.size(); ++i) {
    bool destination = arguments.verb == "extract" && i == 1;
    arguments.positional.push_back(static_cast<int>(i) < usage->diskPaths
                                       ? DiskArgument(positional[i], destination ? &arguments.createdFolder : nullptr)
                                       : ElementArgument(positional[i]));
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

// A storage path in the module's code page, split at its backslashes: whole characters, so that
// a trail byte of that value splits nothing.
std::vector<std::string> PathParts(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '\\') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
      continue;
    }
    part += path[i];
    if (IsDBCSLeadByteEx(CP_OEMCP, static_cast<BYTE>(path[i])) && i + 1 < path.size()) part += path[++i];
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// The file as the user typed it, in the module's code page, for messages.
const std::string& FileOf(const Arguments& arguments) { return arguments.positional[0]; }

std::string Quoted(const std::string& name) { return "`" + name + "`"; }

// Enters the storage by the path's parts, one at a time, so that a failure names the part. The
// module enters the storage of exactly the name a part gives back before any other.
void EnterPath(PluginPanel& panel, const std::string& path, const std::string& file) {
  std::string entered;
  for (const std::string& part : PathParts(path)) {
    entered += (entered.empty() ? "" : "\\") + part;
    if (panel.SetDirectory(part) != 1)
      throw Failure{OemToWide("no storage " + Quoted(entered) + " in ") + Typed().Spell(OemToWide(file))};
  }
}

// The exact names of the storage at `path` and of what it holds (all of it when `recursive`), read
// before the module opens the file; none when the file cannot be read so, which the module's own
// opening then reports.
std::optional<StoredElement> StoredNamesAt(const Arguments& arguments, const std::string& path, bool recursive) {
  try {
    return ReadStoredNames(FileOf(arguments), PathParts(path), recursive);
  } catch (const StoredNamesError&) {
    return std::nullopt;
  }
}

// The stored name of each item of the panel's listing: the front end's own reading lists the
// same elements in the same order. Without that reading, what the panel name gives back.
std::vector<std::wstring> StoredNamesOf(const std::vector<PanelItem>& items, const StoredElement* storage) {
  std::vector<std::wstring> names;
  if (storage != nullptr) {
    if (storage->elements.size() != items.size())
      throw Failure{L"the file changed while the front end read it"};
    for (size_t i = 0; i < items.size(); ++i) {
      if (ElementNameToPanelName(storage->elements[i].name.c_str()).Compare(items[i].name.c_str()) != 0)
        throw Failure{L"the file changed while the front end read it"};
      names.push_back(storage->elements[i].name);
    }
    return names;
  }
  for (const PanelItem& item : items) {
    try {
      CBstr name(PanelNameToElementName(CStringBase<char>(item.name.c_str())));
      names.emplace_back(name.Get(), SysStringLen(name.Get()));
    } catch (const char*) {
      names.push_back(OemToWide(item.name));
    }
  }
  return names;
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
  if (panel == nullptr) throw Failure{OemToWide("cannot open " + file + " as a compound file")};
  EnterPath(*panel, path, file);
  return *panel;
}

// The items that the names select: the element of exactly the name that a name gives back, else
// the first whose panel name it is.
std::vector<size_t> SelectItems(const PluginPanel& panel, const StoredElement* storage,
                                const std::vector<std::string>& names, const std::string& file) {
  const std::vector<PanelItem>& items = panel.Items();
  std::vector<std::wstring> stored = StoredNamesOf(items, storage);
  std::vector<size_t> selected;
  for (const std::string& name : names) {
    CTypedNameMatch match{CStringBase<char>(name.c_str())};
    for (const std::wstring& element : stored)
      if (match.Offer(element.c_str()) == CTypedNameMatch::kExact) break;
    if (match.Best() < CTypedNameMatch::kPanelName) throw Failure{OemToWide("no element " + Quoted(name) + " in " + file)};
    selected.push_back(static_cast<size_t>(std::find(stored.begin(), stored.end(), match.BestName()) - stored.begin()));
  }
  return selected;
}

std::vector<PluginPanelItem> ItemsAt(const PluginPanel& panel, const std::vector<size_t>& indexes) {
  std::vector<PluginPanelItem> items;
  for (size_t index : indexes) items.push_back(panel.RawItems()[index]);
  return items;
}

// One element of a listing, with its path from the listed storage in names that give it back.
struct ListedElement {
  std::string path;
  std::string name;  // the last part of the path
  std::wstring storedName;
  PanelItem item;
};

// A storage the walk could not enter or leave; the module's box, if any, says why.
struct WalkFailure {
  std::string text;
};

// The panel's items and, when recursive, after each storage everything below it; the panel is
// back in its storage afterwards. Every element is listed under the name that gives it back and
// no other, and a storage is entered by that name.
void Collect(PluginPanel& panel, const StoredElement* storage, const std::string& prefix, bool recursive,
             std::vector<ListedElement>& listed) {
  const std::vector<PanelItem> items = panel.Items();  // entering a storage lists the panel anew
  const std::vector<std::wstring> stored = StoredNamesOf(items, storage);
  for (size_t i = 0; i < items.size(); ++i) {
    const PanelItem& item = items[i];
    std::string name = ElementNameToExactName(stored[i].c_str()).Text();
    std::string path = prefix + name;
    listed.push_back({path, name, stored[i], item});
    if (!recursive || !item.IsFolder()) continue;
    std::string directory = panel.Description().curDir.value_or("");
    std::string expected = directory + (directory.empty() ? "" : "\\") + item.name;
    if (panel.SetDirectory(name) != 1) throw WalkFailure{"cannot enter the storage " + path};
    if (panel.Description().curDir.value_or("") != expected) throw WalkFailure{"entering the storage " + path + " went elsewhere"};
    Collect(panel, storage != nullptr ? &storage->elements[i] : nullptr, path + "\\", true, listed);
    if (panel.SetDirectory("..") != 1) throw WalkFailure{"cannot leave the storage " + path};
  }
}

std::string JsonElement(const ListedElement& element) {
  const PanelItem& item = element.item;
  return std::string("{\"name\": ") + JsonString(element.name) + ", \"path\": " + JsonString(element.path) +
         ", \"panelName\": " + JsonString(item.name) + ", \"storedName\": " + JsonUnits(element.storedName) +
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
  std::string path = StoragePath(arguments, 2);
  std::optional<StoredElement> stored = StoredNamesAt(arguments, path, arguments.recursive);
  PluginPanel& panel = OpenAt(host, arguments, path, false);
  std::vector<ListedElement> listed;
  try {
    Collect(panel, stored ? &*stored : nullptr, std::string(), arguments.recursive, listed);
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
  std::optional<StoredElement> stored = StoredNamesAt(arguments, arguments.path, false);
  PluginPanel& panel = OpenAt(host, arguments, arguments.path, false);
  std::vector<PluginPanelItem> selected =
      ItemsAt(panel, SelectItems(panel, stored ? &*stored : nullptr, {name}, FileOf(arguments)));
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

int Extract(StandInHost& host, const Arguments& arguments) {
  Require(arguments.positional.size() >= 2, "extract takes FILE DEST [ITEM...]");
  std::optional<StoredElement> stored = StoredNamesAt(arguments, arguments.path, arguments.storedNames);
  if (arguments.storedNames && !stored) throw Failure{OemToWide("cannot read the names of " + FileOf(arguments))};
  PluginPanel& panel = OpenAt(host, arguments, arguments.path, arguments.move);
  std::vector<std::string> names(arguments.positional.begin() + 2, arguments.positional.end());
  std::vector<size_t> indexes;
  if (names.empty())
    for (size_t i = 0; i < panel.Items().size(); ++i) indexes.push_back(i);
  else
    indexes = SelectItems(panel, stored ? &*stored : nullptr, names, FileOf(arguments));
  std::vector<PluginPanelItem> selected = ItemsAt(panel, indexes);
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
  if (arguments.storedNames)
    for (size_t index : indexes) GiveStoredNames(folder, stored->elements[index]);
  return 0;
}

// The sources of one folder, handed to the module in one call as the host hands a panel's
// selection: the module then sees every source that gives an element.
struct SourceFolder {
  std::string folder;
  std::vector<std::string> names;
};

// Where the folder of a path in the module's code page ends: its last backslash, not a trail byte
// of that value.
size_t LastSeparator(const std::string& path) {
  size_t last = std::string::npos;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '\\') last = i;
    else if (IsDBCSLeadByteEx(CP_OEMCP, static_cast<BYTE>(path[i])) && i + 1 < path.size()) ++i;
  }
  return last;
}

// The element a source becomes: its name on disk as the module reads it, told apart from others
// as the storage service tells names apart.
std::wstring ElementKey(const std::wstring& typed) {
  std::wstring name = typed.substr(typed.find_last_of(L"\\/") + 1);
  try {
    CBstr element(FileNameToElementName(name.c_str()));
    return FoldElementName(element.Get(), SysStringLen(element.Get()));
  } catch (const char*) {
    return name;  // the module refuses it, with its own reason
  }
}

// The sources by folder: `sources` as the module opens them, `typed` as given.
std::vector<SourceFolder> SourceFolders(const std::vector<std::string>& sources, const std::vector<std::wstring>& typed) {
  std::vector<SourceFolder> folders;
  std::map<std::wstring, size_t> elements;  // each source given, by its element's name
  for (size_t i = 0; i < sources.size(); ++i) {
    const std::string& source = sources[i];
    size_t separator = LastSeparator(source);
    if (separator == std::string::npos || separator + 1 == source.size())
      throw Failure{OemToWide(source + " names no file or folder to add")};
    if (GetFileAttributesW(OemToWide(source).c_str()) == INVALID_FILE_ATTRIBUTES)
      throw Failure{OemToWide(source + " does not exist")};
    std::string folder = source.substr(0, separator);
    std::string name = source.substr(separator + 1);
    // Sources in different folders reach the module in different calls, where it cannot see
    // that two of them give one element: the second would replace the first.
    auto taken = elements.emplace(ElementKey(typed[i]), i);
    if (!taken.second) {
      const std::string& other = sources[taken.first->second];
      if (other.substr(0, LastSeparator(other)) != folder)
        throw Failure{Typed().Spell(OemToWide(other)) + L" and " + Typed().Spell(OemToWide(source)) +
                      L" would both become one element"};
    }
    auto same = std::find_if(folders.begin(), folders.end(), [&](const SourceFolder& f) { return f.folder == folder; });
    if (same == folders.end()) folders.push_back({folder, {name}});
    else same->names.push_back(name);
  }
  return folders;
}

int Add(StandInHost& host, const Arguments& arguments) {
  Require(arguments.positional.size() >= 2, "add takes FILE SOURCE...");
  std::vector<SourceFolder> folders =
      SourceFolders(std::vector<std::string>(arguments.positional.begin() + 1, arguments.positional.end()),
                    std::vector<std::wstring>(arguments.typed.begin() + 1, arguments.typed.end()));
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
  std::optional<StoredElement> stored = StoredNamesAt(arguments, arguments.path, false);
  PluginPanel& panel = OpenAt(host, arguments, arguments.path, true);
  std::vector<std::string> names(arguments.positional.begin() + 1, arguments.positional.end());
  std::vector<PluginPanelItem> selected =
      ItemsAt(panel, SelectItems(panel, stored ? &*stored : nullptr, names, FileOf(arguments)));
  if (!arguments.yes && !Confirmed("Delete " + ElementCount(selected.size()) + " from " + FileOf(arguments) + "?"))
    return Report("nothing deleted");
  host.AnswerMessage(0);  // the module's own question: answered above
  if (panel.DeleteFilesWithItems(selected, arguments.yes ? OPM_SILENT : 0) != 1) return Fail(host, "deletion failed");
  return 0;
}

int MakeStorage(StandInHost& host, const Arguments& arguments) {
  Require(arguments.positional.size() == 2, "mkdir takes FILE NAME");
  const std::string& name = arguments.positional[1];
  // The new storage's dialog takes the name as text of the code page, brackets and all.
  if (!WideToOem(arguments.typed[1]))
    throw Failure{L"the name `" + arguments.typed[1] + L"` has characters that code page " +
                  Utf8ToWide(CodePageName()) + L" cannot hold"};
  std::optional<StoredElement> stored = StoredNamesAt(arguments, arguments.path, false);
  PluginPanel& panel = OpenAt(host, arguments, arguments.path, true);
  // The names the storage service takes for one, as it takes them.
  std::wstring wanted = OemToWide(name);
  std::wstring key = FoldElementName(wanted.data(), wanted.size());
  std::vector<std::wstring> existing = StoredNamesOf(panel.Items(), stored ? &*stored : nullptr);
  for (size_t i = 0; i < existing.size(); ++i)
    if (FoldElementName(existing[i].data(), existing[i].size()) == key)
      return Report("there is already an element " + Quoted(panel.Items()[i].name) + " in " + FileOf(arguments));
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
    // The stand-in host's texts name files in the module's code page.
    std::cerr << "kelmora: " << Shown(error.what()) << "\n";
    return kFailed;
  }
}
