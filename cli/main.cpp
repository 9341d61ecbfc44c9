// kelmora: the plugin without its host. Drives the real module through the stand-in host in the
// host's own call order, so that a user or a script can list, extract, add, delete and create
// storages in a compound file.
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "panel_text.h"
#include "stand_in_host.h"

namespace {

const char kUsage[] =
    "usage: kelmora list FILE [PATH]\n"
    "       kelmora info FILE [PATH]\n"
    "       kelmora extract FILE DEST [ITEM...] [--path P] [--move]\n"
    "       kelmora add FILE SOURCE... [--path P] [--move]\n"
    "       kelmora delete FILE ITEM... [--path P] [--yes]\n"
    "       kelmora mkdir FILE NAME [--path P]\n"
    "       kelmora config [--enabled on|off]\n"
    "PATH and P name a storage inside FILE, its parts joined by backslashes.\n";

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
};

Arguments Parse(int argc, char** argv) {
  if (argc < 2) throw UsageError{"no verb given"};
  Arguments arguments;
  arguments.verb = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--path" || argument == "--enabled") {
      if (i + 1 >= argc) throw UsageError{argument + " needs a value"};
      (argument == "--path" ? arguments.path : arguments.enabled) = argv[++i];
    } else if (argument == "--move") {
      arguments.move = true;
    } else if (argument == "--yes") {
      arguments.yes = true;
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

// The line of the newest warning box, which is how the module reports a failure.
std::string LastBoxLine(const StandInHost& host) {
  std::vector<MessageCall> boxes = host.Boxes();
  for (auto box = boxes.rbegin(); box != boxes.rend(); ++box) {
    std::vector<std::string> lines = box->Lines();
    if ((box->flags & FMSG_WARNING) != 0 && !lines.empty()) return lines.front();
  }
  return std::string();
}

int Fail(const StandInHost& host, const std::string& fallback) {
  std::string line = LastBoxLine(host);
  std::cerr << "kelmora: " << (line.empty() ? fallback : line) << "\n";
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

int List(StandInHost& host, const Arguments& arguments) {
  Require(arguments.positional.size() == 1 || arguments.positional.size() == 2, "list takes FILE [PATH]");
  std::string path = arguments.positional.size() == 2 ? arguments.positional[1] : arguments.path;
  PluginPanel* panel = OpenAt(host, arguments.positional[0], path);
  if (panel == nullptr) return Fail(host, "cannot open " + arguments.positional[0] + " as a compound file");
  std::cout << FormatListing(panel->Description(), panel->Items());
  return 0;
}

int Info(StandInHost& host, const Arguments& arguments) {
  Require(arguments.positional.size() == 1 || arguments.positional.size() == 2, "info takes FILE [PATH]");
  std::string path = arguments.positional.size() == 2 ? arguments.positional[1] : arguments.path;
  PluginPanel* panel = OpenAt(host, arguments.positional[0], path);
  if (panel == nullptr) return Fail(host, "cannot open " + arguments.positional[0] + " as a compound file");
  const PanelDescription& description = panel->Description();
  std::cout << "Title:             " << description.panelTitle.value_or("") << "\n"
            << "File:              " << description.hostFile.value_or("") << "\n"
            << "Current directory: " << description.curDir.value_or("") << "\n"
            << "Format:            " << description.format.value_or("") << "\n";
  for (const InfoLine& line : description.infoLines)
    std::cout << "Info:              " << line.text << ": " << line.data << "\n";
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
    std::cout << "Delete " << names.size() << " element(s) from " << arguments.positional[0] << "? [y/N] " << std::flush;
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
  if (!arguments.enabled.empty()) enabled = arguments.enabled == "on";
  std::cout << "Enter opens compound files: " << (enabled ? "on" : "off") << "\n";
  return 0;
}

int Run(int argc, char** argv) {
  Arguments arguments = Parse(argc, argv);
  HostOptions options;
  options.rootKey = "Software\\Far\\Plugins";
  StandInHost host(options);
  host.AcknowledgeWarnings(true);
  int result;
  if (arguments.verb == "list") result = List(host, arguments);
  else if (arguments.verb == "info") result = Info(host, arguments);
  else if (arguments.verb == "extract") result = Extract(host, arguments);
  else if (arguments.verb == "add") result = Add(host, arguments);
  else if (arguments.verb == "delete") result = Delete(host, arguments);
  else if (arguments.verb == "mkdir") result = MakeStorage(host, arguments);
  else if (arguments.verb == "config") result = Config(host, arguments);
  else throw UsageError{"unknown verb " + arguments.verb};
  for (const std::string& violation : host.Violations()) {
    std::cerr << "kelmora: the module broke the host interface: " << violation << "\n";
    result = kFailed;
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const UsageError& error) {
    std::cerr << "kelmora: " << error.text << "\n" << kUsage;
    return kUsageError;
  } catch (const std::exception& error) {
    std::cerr << "kelmora: " << error.what() << "\n";
    return kFailed;
  }
}
