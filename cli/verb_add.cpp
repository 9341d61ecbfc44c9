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
#include "common/text_conversion.h"
#include "names/element_names.h"
#include "storage/element_name_order.h"
#include "stand_in_host.h"
#include "verb_table.h"

namespace {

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

}  // namespace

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
