// kelmora: the plugin without its host. Drives the real module through the stand-in host in the
// host's own call order, so that a user or a script can list, read, extract, add, delete and
// create storages in a compound file.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "json_text.h"
#include "panel_text.h"
#include "stand_in_host.h"
#include "typed_paths.h"

namespace {

struct Arguments;

// One verb runs as one function: the host's call sequence for it, 0 or a failure's exit code.
using VerbFunction = int (*)(StandInHost& host, const Arguments& arguments);

int List(StandInHost& host, const Arguments& arguments);
int Info(StandInHost& host, const Arguments& arguments);
int Cat(StandInHost& host, const Arguments& arguments);
int Extract(StandInHost& host, const Arguments& arguments);
int Add(StandInHost& host, const Arguments& arguments);
int Delete(StandInHost& host, const Arguments& arguments);
int MakeStorage(StandInHost& host, const Arguments& arguments);
int Config(StandInHost& host, const Arguments& arguments);

struct VerbUsage {
  const char* verb;
  const char* arguments;
  const char* options;  // the options the verb takes, each followed by a blank
  const char* text;
  VerbFunction run;
};

const VerbUsage kVerbs[] = {
    {"list", "FILE [PATH] [--path P] [--recursive] [--json]", "--path --recursive --json ",
     "Lists a storage as the panel shows it: name, size or <Folder>, and the time of the last\n"
     "change in UTC, none when the file keeps none. --recursive lists every storage below it\n"
     "too, each element by its path; --json prints one JSON document for scripts.\n", List},
    {"info", "FILE [PATH] [--path P] [--json]", "--path --json ",
     "Prints what the panel says about itself: title, file, current directory, format and the\n"
     "lines of the information panel.\n", Info},
    {"cat", "FILE STREAM [--path P]", "--path ",
     "Writes the bytes of one stream to standard output, copied out by the module as for the\n"
     "host's viewer.\n", Cat},
    {"extract", "FILE DEST [ITEM...] [--path P] [--move]", "--path --move ",
     "Copies (or moves) elements into the folder DEST; without ITEMs, all of the storage.\n", Extract},
    {"add", "FILE SOURCE... [--path P] [--move]", "--path --move ",
     "Copies (or moves) files and folders into the storage.\n", Add},
    {"delete", "FILE ITEM... [--path P] [--yes]", "--path --yes ",
     "Deletes elements; asks first unless --yes.\n", Delete},
    {"mkdir", "FILE NAME [--path P]", "--path ", "Creates a new empty storage, as F7 does.\n", MakeStorage},
    {"config", "[--enabled on|off]", "--enabled ",
     "Prints whether Enter opens compound files, as stored after changing it with --enabled.\n", Config},
};

const char kUsageTail[] =
    "PATH and P name a storage inside FILE, its parts joined by backslashes.\n"
    "kelmora help [VERB] and kelmora VERB --help print this; kelmora --version the versions.\n";

const VerbUsage* FindVerb(const std::string& verb) {
  for (const VerbUsage& usage : kVerbs)
    if (verb == usage.verb) return &usage;
  return nullptr;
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
  return text + kUsageTail;
}

const int kFailed = 1;
const int kUsageError = 2;

struct UsageError {
  std::string text;
};

struct Arguments {
  std::string verb;
  std::vector<std::string> positional;
  std::string path;
  std::string enabled;
  bool move = false;
  bool yes = false;
  bool recursive = false;
  bool json = false;
  bool help = false;
};

Arguments Parse(int argc, char** argv) {
  if (argc < 2) throw UsageError{"no verb given"};
  Arguments arguments;
  arguments.verb = argv[1];
  const VerbUsage* usage = FindVerb(arguments.verb);
  for (int i = 2; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--help") {
      arguments.help = true;
      continue;
    }
    if (usage != nullptr && argument.rfind("--", 0) == 0 &&
        std::strstr(usage->options, (argument + " ").c_str()) == nullptr)
      throw UsageError{arguments.verb + " takes no option " + argument};
    if (argument == "--path" || argument == "--enabled") {
      if (i + 1 >= argc) throw UsageError{argument + " needs a value"};
      (argument == "--path" ? arguments.path : arguments.enabled) = argv[++i];
    } else if (argument == "--move") {
      arguments.move = true;
    } else if (argument == "--yes") {
      arguments.yes = true;
    } else if (argument == "--recursive") {
      arguments.recursive = true;
    } else if (argument == "--json") {
      arguments.json = true;
    } else if (argument.rfind("--", 0) == 0) {
      throw UsageError{"unknown option " + argument};
    } else {
      arguments.positional.push_back(argument);
    }
  }
  return arguments;
}

void Require(bool condition, const char* text) {
  if (!condition) throw UsageError{text};
}

// What the Unix wrapper tells about the paths the user typed; nothing when started from Windows.
const TypedPaths& Typed() {
  static const TypedPaths paths = TypedPaths::FromEnvironment();
  return paths;
}

// The line of the newest warning box, which is how the module reports a failure.
std::string LastBoxLine(const StandInHost& host) {
  std::vector<MessageCall> boxes = host.Boxes();
  for (auto box = boxes.rbegin(); box != boxes.rend(); ++box) {
    std::vector<std::string> lines = box->Lines();
    if ((box->flags & FMSG_WARNING) != 0 && !lines.empty()) return lines.front();
  }
  return std::string();
}

// A failure the front end finds itself, with no box of the module behind it.
int Report(const std::string& text) {
  std::cerr << "kelmora: " << Typed().Spell(text) << "\n";
  return kFailed;
}

int Fail(const StandInHost& host, const std::string& fallback) {
  std::string line = LastBoxLine(host);
  std::cerr << "kelmora: " << Typed().Spell(line.empty() ? fallback : line) << "\n";
  return kFailed;
}

std::string WithTrailingBackslash(std::string path) {
  if (path.empty() || path.back() != '\\') path += '\\';
  return path;
}

// Opens FILE as the command-line prefix does and enters PATH.
PluginPanel* OpenAt(StandInHost& host, const std::string& file, const std::string& path) {
  PluginPanel* panel = host.OpenCommandLine("\"" + file + "\"");
  if (panel == nullptr) return nullptr;
  if (!path.empty() && panel->SetDirectory(path) != 1) return nullptr;
  return panel;
}

std::vector<std::string> AllNames(const PluginPanel& panel) {
  std::vector<std::string> names;
  for (const PanelItem& item : panel.Items()) names.push_back(item.name);
  return names;
}

// The items that the names select. Names can repeat in a listing (element names that the code
// page cannot tell apart), so the n-th time a name is given selects the n-th item of that name;
// a repeated name given any other number of times is refused, as it cannot say which is meant.
std::vector<PluginPanelItem> SelectItems(const PluginPanel& panel, const std::vector<std::string>& names) {
  const std::vector<PanelItem>& items = panel.Items();
  std::map<std::string, size_t> given;
  for (const std::string& name : names) ++given[name];
  std::map<std::string, size_t> taken;
  std::vector<PluginPanelItem> selected;
  for (const std::string& name : names) {
    std::vector<size_t> matches;
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i].name == name) matches.push_back(i);
    if (matches.empty()) return panel.Select(names);  // says which name the listing lacks
    if (given[name] != matches.size())
      throw UsageError{"\"" + name + "\" is the name of " + std::to_string(matches.size()) +
                       " items here and is given " + std::to_string(given[name]) +
                       " times: give it once for each item, the first selects the first listed"};
    selected.push_back(panel.RawItems()[matches[taken[name]++]]);
  }
  return selected;
}

// One element of a listing, with its path from the listed storage.
struct ListedElement {
  std::string path;
  PanelItem item;
};

// A storage the walk could not enter or leave; the module's box, if any, says why.
struct WalkFailure {
  std::string text;
};

// The panel's items and, when recursive, after each storage everything below it; the panel is
// back in its storage afterwards.
void Collect(PluginPanel& panel, const std::string& prefix, bool recursive, std::vector<ListedElement>& listed) {
  const std::vector<PanelItem> items = panel.Items();  // entering a storage lists the panel anew
  for (const PanelItem& item : items) {
    listed.push_back({prefix + item.name, item});
    if (!recursive || !item.IsFolder()) continue;
    // The directory change splits its text at separators: it would enter other storages.
    if (item.name.find_first_of("\\/") != std::string::npos)
      throw WalkFailure{"cannot enter the storage " + prefix + item.name + ": its name holds a separator"};
    if (panel.SetDirectory(item.name) != 1) throw WalkFailure{"cannot enter the storage " + prefix + item.name};
    Collect(panel, prefix + item.name + "\\", true, listed);
    if (panel.SetDirectory("..") != 1) throw WalkFailure{"cannot leave the storage " + prefix + item.name};
  }
}

std::string JsonElement(const ListedElement& element) {
  const PanelItem& item = element.item;
  return std::string("{\"name\": ") + JsonString(item.name) + ", \"path\": " + JsonString(element.path) +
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
  std::string path = arguments.positional.size() == 2 ? arguments.positional[1] : arguments.path;
  PluginPanel* panel = OpenAt(host, arguments.positional[0], path);
  if (panel == nullptr) return Fail(host, "cannot open " + arguments.positional[0] + " as a compound file");
  if (!arguments.recursive && !arguments.json) {
    std::cout << FormatListing(panel->Description(), panel->Items());
    return 0;
  }
  std::vector<ListedElement> listed;
  try {
    Collect(*panel, std::string(), arguments.recursive, listed);
  } catch (const WalkFailure& failure) {
    return Fail(host, failure.text);
  }
  const PanelDescription& description = panel->Description();
  if (arguments.json) {
    std::cout << "{\"file\": " << JsonString(Typed().Spell(arguments.positional[0]))
              << ", \"path\": " << JsonString(description.curDir.value_or("")) << ", \"elements\": [";
    for (size_t i = 0; i < listed.size(); ++i) std::cout << (i == 0 ? "\n  " : ",\n  ") << JsonElement(listed[i]);
    std::cout << "\n]}\n";
    return 0;
  }
  // Every element under its path; no ".." in a listing of a whole tree.
  std::vector<PanelItem> items;
  for (const ListedElement& element : listed) {
    items.push_back(element.item);
    items.back().name = element.path;
  }
  PanelDescription tree = description;
  tree.flags &= ~static_cast<DWORD>(OPIF_ADDDOTS);
  std::cout << FormatListing(tree, items);
  return 0;
}

int Info(StandInHost& host, const Arguments& arguments) {
  Require(arguments.positional.size() == 1 || arguments.positional.size() == 2, "info takes FILE [PATH]");
  std::string path = arguments.positional.size() == 2 ? arguments.positional[1] : arguments.path;
  PluginPanel* panel = OpenAt(host, arguments.positional[0], path);
  if (panel == nullptr) return Fail(host, "cannot open " + arguments.positional[0] + " as a compound file");
  const PanelDescription& description = panel->Description();
  std::optional<std::string> hostFile;
  if (description.hostFile) hostFile = Typed().Spell(*description.hostFile);
  if (arguments.json) {
    std::cout << "{\"title\": " << JsonOptional(description.panelTitle) << ", \"file\": " << JsonOptional(hostFile)
              << ", \"currentDirectory\": " << JsonOptional(description.curDir)
              << ", \"format\": " << JsonOptional(description.format) << ", \"info\": [";
    for (size_t i = 0; i < description.infoLines.size(); ++i)
      std::cout << (i == 0 ? "" : ", ") << "{\"text\": " << JsonString(description.infoLines[i].text)
                << ", \"data\": " << JsonString(description.infoLines[i].data) << "}";
    std::cout << "]}\n";
    return 0;
  }
  std::cout << "Title:             " << description.panelTitle.value_or("") << "\n"
            << "File:              " << hostFile.value_or("") << "\n"
            << "Current directory: " << description.curDir.value_or("") << "\n"
            << "Format:            " << description.format.value_or("") << "\n";
  for (const InfoLine& line : description.infoLines)
    std::cout << "Info:              " << line.text << ": " << line.data << "\n";
  return 0;
}

// A folder of its own under the system's temporary folder, removed with its files.
class ScratchFolder {
 public:
  ScratchFolder() {
    char base[MAX_PATH];
    DWORD length = GetTempPathA(MAX_PATH, base);
    if (length == 0 || length >= MAX_PATH) throw std::runtime_error("no temporary folder");
    for (unsigned attempt = 0; path.empty(); ++attempt) {
      std::string candidate =
          std::string(base) + "kelmora-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
      if (CreateDirectoryA(candidate.c_str(), nullptr)) path = candidate;
      else if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("cannot create " + candidate);
    }
  }
  ~ScratchFolder() {
    for (const std::string& name : FileNames()) DeleteFileA((path + "\\" + name).c_str());
    RemoveDirectoryA(path.c_str());
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& Path() const { return path; }
  std::vector<std::string> FileNames() const {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.push_back(found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
  }

 private:
  std::string path;
};

bool CopyToStandardOutput(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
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
  const std::string& file = arguments.positional[0];
  const std::string& name = arguments.positional[1];
  PluginPanel* panel = OpenAt(host, file, arguments.path);
  if (panel == nullptr) return Fail(host, "cannot open " + file + " as a compound file");
  const PanelItem* item = panel->FindItem(name);
  if (item == nullptr) return Report("no element " + name + " in " + file);
  if (item->IsFolder()) return Report(name + " is a storage, not a stream, in " + file);
  // As the host's viewer does: the stream copied out silently into a folder of its own.
  ScratchFolder scratch;
  if (panel->GetFiles({name}, scratch.Path() + "\\", false, OPM_SILENT | OPM_VIEW) != 1)
    return Fail(host, "cannot copy out " + name);
  std::vector<std::string> written = scratch.FileNames();
  if (written.size() != 1 || !CopyToStandardOutput(scratch.Path() + "\\" + written.front()))
    return Report("cannot write " + name + " to standard output");
  return 0;
}

int Extract(StandInHost& host, const Arguments& arguments) {
  Require(arguments.positional.size() >= 2, "extract takes FILE DEST [ITEM...]");
  PluginPanel* panel = OpenAt(host, arguments.positional[0], arguments.path);
  if (panel == nullptr) return Fail(host, "cannot open " + arguments.positional[0] + " as a compound file");
  std::vector<std::string> names(arguments.positional.begin() + 2, arguments.positional.end());
  if (names.empty()) names = AllNames(*panel);
  std::vector<PluginPanelItem> selected = SelectItems(*panel, names);
  std::string destination = WithTrailingBackslash(arguments.positional[1]);
  host.AnswerDialog(DialogAnswer::Press(4).Edit(2, destination));
  if (arguments.move) host.AnswerMessage(0);  // the deletion's confirmation: go ahead
  if (panel->GetFilesWithItems(selected, destination, arguments.move) != 1)
    return Fail(host, "extraction failed");
  return 0;
}

int Add(StandInHost& host, const Arguments& arguments) {
  Require(arguments.positional.size() >= 2, "add takes FILE SOURCE...");
  PluginPanel* panel = OpenAt(host, arguments.positional[0], arguments.path);
  if (panel == nullptr) return Fail(host, "cannot open " + arguments.positional[0] + " as a compound file");
  // The host passes names relative to the source panel's folder, which it makes current.
  for (size_t i = 1; i < arguments.positional.size(); ++i) {
    std::string source = arguments.positional[i];
    while (source.size() > 3 && (source.back() == '\\' || source.back() == '/')) source.pop_back();
    char full[MAX_PATH];
    char* fileName = nullptr;
    DWORD length = GetFullPathNameA(source.c_str(), MAX_PATH, full, &fileName);
    if (length == 0 || length >= MAX_PATH || fileName == nullptr) return Fail(host, "no such source: " + source);
    std::string name = fileName;
    std::string directory(full, static_cast<size_t>(fileName - full));
    if (panel->PutFiles(directory, {name}, arguments.move) != 1) return Fail(host, "adding " + source + " failed");
  }
  return 0;
}

int Delete(StandInHost& host, const Arguments& arguments) {
  Require(arguments.positional.size() >= 2, "delete takes FILE ITEM...");
  PluginPanel* panel = OpenAt(host, arguments.positional[0], arguments.path);
  if (panel == nullptr) return Fail(host, "cannot open " + arguments.positional[0] + " as a compound file");
  std::vector<std::string> names(arguments.positional.begin() + 1, arguments.positional.end());
  int answer = 0;
  if (!arguments.yes) {
    std::cout << "Delete " << names.size() << " element(s) from " << Typed().Spell(arguments.positional[0])
              << "? [y/N] " << std::flush;
    std::string reply;
    std::getline(std::cin, reply);
    answer = (reply == "y" || reply == "Y" || reply == "yes") ? 0 : 1;
  }
  host.AnswerMessage(answer);
  int result = panel->DeleteFiles(names, arguments.yes ? OPM_SILENT : 0);
  if (result == 1) return 0;
  if (answer != 0 && LastBoxLine(host).empty()) {
    std::cerr << "kelmora: nothing deleted\n";
    return kFailed;
  }
  return Fail(host, "deletion failed");
}

int MakeStorage(StandInHost& host, const Arguments& arguments) {
  Require(arguments.positional.size() == 2, "mkdir takes FILE NAME");
  PluginPanel* panel = OpenAt(host, arguments.positional[0], arguments.path);
  if (panel == nullptr) return Fail(host, "cannot open " + arguments.positional[0] + " as a compound file");
  host.AnswerDialog(DialogAnswer::Press(4).Edit(2, arguments.positional[1]));
  // A taken name: the module says so, then asks again; the second asking is cancelled.
  host.AnswerDialog(DialogAnswer::Escape());
  if (panel->ProcessKey(VK_F7) == 0) return Fail(host, "the storage was not created");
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

int Run(int argc, char** argv) {
  std::string first = argc >= 2 ? argv[1] : "";
  if (first == "--version") return Version();
  if (first == "--help" || first == "help") {
    const VerbUsage* verb = argc >= 3 ? FindVerb(argv[2]) : nullptr;
    if (argc >= 3 && verb == nullptr) throw UsageError{std::string("unknown verb ") + argv[2]};
    std::cout << Usage(verb);
    return 0;
  }
  Arguments arguments = Parse(argc, argv);
  if (arguments.help) {
    const VerbUsage* verb = FindVerb(arguments.verb);
    if (verb == nullptr) throw UsageError{"unknown verb " + arguments.verb};
    std::cout << Usage(verb);
    return 0;
  }
  HostOptions options;
  options.rootKey = "Software\\Far\\Plugins";
  StandInHost host(options);
  host.AcknowledgeWarnings(true);
  const VerbUsage* verb = FindVerb(arguments.verb);
  if (verb == nullptr) throw UsageError{"unknown verb " + arguments.verb};
  int result = verb->run(host, arguments);
  for (const std::string& violation : host.Violations()) {
    std::cerr << "kelmora: the module broke the host interface: " << violation << "\n";
    result = kFailed;
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // A Unix shell wants its own line ends.
  if (Typed().FromUnixShell()) {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
  }
  try {
    return Run(argc, argv);
  } catch (const UsageError& error) {
    std::cerr << "kelmora: " << error.text << "\n" << Usage(argc >= 2 ? FindVerb(argv[1]) : nullptr);
    return kUsageError;
  } catch (const std::exception& error) {
    std::cerr << "kelmora: " << error.what() << "\n";
    return kFailed;
  }
}
