// add: files and folders copied (or moved) into a storage, a few sources to a call of the module
// (see CallSizes), so that an interrupted add has added whole calls' sources only and can say how
// many. The module checks the names of one call's sources before it writes any of them; what it
// cannot see across calls is checked here first, so that no source fails half-way for its name
// or replaces another.
#include <windows.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "call_sizes.h"
#include "code_pages.h"
#include "common/text_conversion.h"
#include "document_opening.h"
#include "interruption.h"
#include "messages.h"
#include "names/element_names.h"
#include "progress.h"
#include "stand_in_host.h"
#include "storage/element_name_order.h"
#include "verb_table.h"

namespace {

// The service refuses longer element names, in UTF-16 units.
const size_t kLongestElementName = 31;

// One source: its folder, which the host makes current, its name there, and the element it gives.
struct Source {
  std::string folder;
  std::string name;
  std::string path;
  std::wstring element;
  bool isFolder = false;
  bool link = false;
  uint64_t bytes = 0;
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

// The name as a Unix file system holds it: the Windows layer shows the characters that Windows
// refuses in file names as characters of a private band, at this distance from the real ones.
std::wstring UnixName(std::wstring name) {
  for (wchar_t& c : name)
    if (c > 0xF000 && c < 0xF080) c = static_cast<wchar_t>(c - 0xF000);
  return name;
}

// The element a file or folder name gives, as the module makes it; Failure for a name that gives
// none, or one the service refuses for its length. `shown` is the path for the message.
std::wstring ElementOf(const std::wstring& name, const std::wstring& shown) {
  std::wstring element;
  try {
    CBstr made(FileNameToElementName(name.c_str()));
    element.assign(made.Get(), SysStringLen(made.Get()));
  } catch (const char* reason) {
    throw Failure{shown + L" cannot be added: its name gives no element name (" + Utf8ToWide(reason) + L")"};
  }
  if (element.empty()) throw Failure{shown + L" cannot be added: its name gives no element name"};
  if (element.size() > kLongestElementName)
    throw Failure{shown + L" cannot be added: an element name holds at most " + std::to_wstring(kLongestElementName) +
                  L" UTF-16 units, and this name gives " + std::to_wstring(element.size())};
  return element;
}

// Every name below the folder can become an element. Links stay out: the module copies what they
// hold, but a walk through them could go round for ever.
void CheckNamesBelow(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  std::optional<Failure> refused;
  do {
    std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    std::wstring shown = Typed().Spell(folder + L"\\" + UnixName(name));
    try {
      if (std::optional<std::wstring> why = WhyWindowsRefuses(UnixName(name)))
        throw Failure{shown + L" cannot be added: its name " + *why};
      ElementOf(name, shown);
      bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !link) CheckNamesBelow(folder + L"\\" + name);
    } catch (const Failure& failure) {
      refused = failure;
      break;
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  if (refused) throw *refused;
}

// The sources, `paths` as the module opens them and `typed` as given, in the order in which
// creating their elements keeps the storage's tree balanced (the calls go in this order, each
// call's sources balanced again by the module).
std::vector<Source> Sources(const std::vector<std::string>& paths, const std::vector<std::wstring>& typed) {
  std::vector<Source> sources;
  std::map<std::wstring, size_t> elements;  // each source, by its element as the service tells them apart
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    size_t separator = LastSeparator(path);
    if (separator == std::string::npos || separator + 1 == path.size())
      throw Failure{OemToWide(path + " names no file or folder to add")};
    std::wstring wide = OemToWide(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) throw Failure{OemToWide(path + " does not exist")};
    std::wstring shown = Typed().Spell(wide);
    Source source{path.substr(0, separator), path.substr(separator + 1), path,
                  ElementOf(typed[i].substr(typed[i].find_last_of(L"\\/") + 1), shown),
                  (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0};
    // Two sources that give one element: the second would replace the first.
    auto taken = elements.emplace(FoldElementName(source.element.data(), source.element.size()), i);
    if (!taken.second)
      throw Failure{Typed().Spell(OemToWide(paths[taken.first->second])) + L" and " + shown +
                    L" would both become one element"};
    if (source.isFolder && !source.link) CheckNamesBelow(wide);
    source.bytes = source.isFolder ? BytesInFolder(wide) : FileBytes(wide);
    sources.push_back(source);
  }
  return InBalancedCreationOrder(sources, [](const Source& source) { return source.element; });
}

// After a move, the folders below a moved folder that the move left empty, and the folder
// itself when it is then empty; a folder that still holds something stays, and links are
// never followed nor removed.
void RemoveEmptiedFolders(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      if (name != L"." && name != L".." && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !link)
        RemoveEmptiedFolders(folder + L"\\" + name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(folder.c_str());
}

}  // namespace

int Add(StandInHost& host, const Arguments& arguments) {
  Require(arguments.positional.size() >= 2, "add takes FILE SOURCE...");
  std::vector<Source> sources =
      Sources(std::vector<std::string>(arguments.positional.begin() + 1, arguments.positional.end()),
              std::vector<std::wstring>(arguments.typed.begin() + 1, arguments.typed.end()));
  PluginPanel& panel = OpenAt(host, arguments, arguments.path, true);
  uint64_t total = 0;
  for (const Source& source : sources) total += source.bytes;
  std::wstring file = OemToWide(FileOf(arguments));
  Progress progress(sources.size(), total);
  CallSizes sizes;
  for (size_t done = 0; done < sources.size();) {
    StopIfRequested(done, sources.size());
    // The host passes names relative to the source panel's folder, which it makes current: one
    // call takes sources of one folder.
    size_t end = done + 1;
    while (end < sources.size() && end - done < sizes.Next() && sources[end].folder == sources[done].folder) ++end;
    std::vector<std::string> names;
    uint64_t bytes = 0;
    for (size_t i = done; i < end; ++i) {
      names.push_back(sources[i].name);
      bytes += sources[i].bytes;
    }
    uint64_t before = FileBytes(file);
    progress.Begin([&file, before] { return FileBytes(file) > before ? FileBytes(file) - before : 0; });
    host.ClearRecords();
    auto started = std::chrono::steady_clock::now();
    if (panel.PutFiles(sources[done].folder + "\\", names, arguments.move) != 1) {
      StopIfRequested(done, sources.size());
      throw ModuleFailure{"adding failed"};
    }
    sizes.Took(std::chrono::steady_clock::now() - started);
    progress.Done(bytes, end - done);
    for (size_t i = done; i < end; ++i)
      if (arguments.move && sources[i].isFolder && !sources[i].link) RemoveEmptiedFolders(OemToWide(sources[i].path));
    done = end;
  }
  StopIfRequested(sources.size(), sources.size());
  return 0;
}
