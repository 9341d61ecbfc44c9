// add: files and folders copied (or moved) into a storage, a few sources to a call of the module
// (see CallSizes), so that an interrupted add has added whole calls' sources only and can say how
// many; what the sources would become is checked first, across calls, so that none of them fails
// half-way for its name or replaces another.
#include <windows.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "call_sizes.h"
#include "code_pages.h"
#include "document_opening.h"
#include "interruption.h"
#include "messages.h"
#include "common/text_conversion.h"
#include "names/element_names.h"
#include "progress.h"
#include "stand_in_host.h"
#include "storage/element_path_key.h"
#include "verb_table.h"

namespace {

// The service refuses longer element names, in UTF-16 units.
const size_t kLongestElementName = 31;

// One source: its folder, which the host makes current, and its name there.
struct Source {
  std::string folder;
  std::string name;
  std::string path;
  bool isFolder = false;
  bool link = false;
  uint64_t bytes = 0;
};

// The element name a file or folder name gives, as the module makes it; Failure when it gives
// none, with the reason.
std::wstring ElementNameOf(const std::string& name, const std::string& path) {
  try {
    CBstr element(PanelNameToElementName(name.c_str()));
    return std::wstring(element.Get(), SysStringLen(element.Get()));
  } catch (const char* reason) {
    throw Failure{OemToWide(path + " cannot be added: its name gives no element name (" + reason + ")")};
  }
}

void RefuseLongName(const std::string& name, const std::string& path) {
  size_t length = ElementNameOf(name, path).size();
  if (length > kLongestElementName)
    throw Failure{OemToWide(path + " cannot be added: its name gives an element name of " + std::to_string(length) +
                            " characters, and element names hold at most " +
                            std::to_string(kLongestElementName))};
}

// The name as a Unix file system holds it: the Windows layer shows the characters that Windows
// refuses in file names as characters of a private band, at this distance from the real ones.
std::wstring UnixName(std::wstring name) {
  for (wchar_t& c : name)
    if (c > 0xF000 && c < 0xF080) c = static_cast<wchar_t>(c - 0xF000);
  return name;
}

// Every name below the folder can become an element: the copy would otherwise stop at the first
// that cannot, with what came before it in. Links stay out: the module copies what they hold
// but a walk through them could go round for ever.
void CheckNamesBelow(const std::wstring& folder, const std::string& shownFolder) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  std::optional<Failure> refused;
  do {
    std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    std::optional<std::string> oem = WideToOem(name);
    std::string shown = shownFolder + "\\" + (oem ? *oem : std::string("?"));
    try {
      std::wstring path = Typed().Spell(OemToWide(shownFolder) + L"\\" + UnixName(name));
      if (std::optional<std::wstring> why = WhyWindowsRefuses(UnixName(name)))
        throw Failure{path + L" cannot be added: its name " + *why};
      if (!oem)
        throw Failure{path + L" has characters that code page " + std::to_wstring(GetOEMCP()) +
                      L" cannot hold, so no element can be named after it"};
      RefuseLongName(*oem, shown);
      bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !link) CheckNamesBelow(folder + L"\\" + name, shown);
    } catch (const Failure& failure) {
      refused = failure;
      break;
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  if (refused) throw *refused;
}

std::vector<Source> Sources(const std::vector<std::string>& paths) {
  std::vector<Source> sources;
  std::map<std::wstring, std::string> elements;  // each source, by the key of its element
  for (std::string path : paths) {
    while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    size_t separator = path.find_last_of('\\');
    if (separator == std::string::npos || separator + 1 == path.size())
      throw Failure{OemToWide(path + " names no file or folder to add")};
    DWORD attributes = GetFileAttributesW(OemToWide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) throw Failure{OemToWide(path + " does not exist")};
    Source source{path.substr(0, separator), path.substr(separator + 1), path,
                  (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0};
    RefuseLongName(source.name, path);
    // Each source is a call of its own, where the module cannot see that two of them give one
    // element: the second would replace the first.
    std::wstring element = ElementNameOf(source.name, path);
    CElementPathKey key;
    key.Append(element.c_str());
    auto taken = elements.emplace(key.Text(), path);
    if (!taken.second)
      throw Failure{Typed().Spell(OemToWide(taken.first->second)) + L" and " + Typed().Spell(OemToWide(path)) +
                    OemToWide(" would both become the element " + Quoted(ElementNameToPanelName(element.c_str()).Text()))};
    if (source.isFolder && !source.link) CheckNamesBelow(OemToWide(path), path);
    source.bytes = source.isFolder ? BytesInFolder(OemToWide(path)) : FileBytes(OemToWide(path));
    sources.push_back(source);
  }
  return sources;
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
      Sources(std::vector<std::string>(arguments.positional.begin() + 1, arguments.positional.end()));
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
