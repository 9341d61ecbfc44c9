// add: files and folders copied (or moved) into a storage.
#include <windows.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "arguments.h"
#include "code_pages.h"
#include "copy_progress.h"
#include "document_opening.h"
#include "item_selection.h"
#include "messages.h"
#include "stand_in_host.h"
#include "verb_table.h"

namespace {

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

}  // namespace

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
