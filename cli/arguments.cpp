/*
 * Turns the words of a command line into an Arguments value. Parse sorts the words into options
 * and positionals, guided by the usage that FindVerb returns for the verb. It then converts the
 * leading positionals that name disk files with DiskArgument and the remaining ones, like the
 * value of --path, with ElementArgument, so that both end up in the OEM code page. Bad usage is
 * thrown as UsageError and an unusable path as Failure. Typed() is shared state: DiskArgument adds
 * to it when it swaps in a short path, and messages spell paths through it. StoragePath and FileOf
 * read the finished result.
 */
#include "arguments.h"

#include <windows.h>

#include <algorithm>
#include <iterator>
#include <optional>

#include "code_pages.h"
#include "messages.h"
#include "names/element_names.h"
#include "verb_table.h"

std::string CodePageName() { return std::to_string(GetOEMCP()); }

namespace {

// A name inside the compound file, in the module's code page: a character that the code page
// cannot hold is given in its bracket form, as the listing prints it, never as a look-alike.
std::string ElementArgument(const std::wstring& argument) {
  return TextToOemWithBrackets(argument.c_str(), argument.size()).Text();
}

// The longest part of the path that exists, and the rest, which does not.
std::pair<std::wstring, std::wstring> SplitExisting(const std::wstring& full) {
  std::wstring existing = full;
  // Cuts one part per round: if only `C:\a` exists, `C:\a\b\c` gives `C:\a` and `\b\c`. The rest
  // keeps its leading separator, so the two halves can simply be joined again.
  while (!existing.empty() && GetFileAttributesW(existing.c_str()) == INVALID_FILE_ATTRIBUTES) {
    size_t separator = existing.find_last_of(L"\\/");
    if (separator == std::wstring::npos) return {std::wstring(), full};
    existing.erase(separator);
  }
  return {existing, full.substr(existing.size())};
}

}  // namespace

// On Linux such names are common, and the Windows layer would report them as missing files.
std::optional<std::wstring> WhyWindowsRefuses(const std::wstring& part) {
  // The part must not be empty, since back() is called on it below. It must not be `.` or `..`
  // either, which the dot test would refuse; the caller skips all three.
  for (wchar_t c : part) {
    if (c < 32) return L"holds the control character " + std::to_wstring(static_cast<unsigned>(c)) +
                       L", which Windows does not allow in a file name";
    if (std::wstring(L"<>:\"|?*").find(c) != std::wstring::npos)
      return std::wstring(L"holds `") + c + L"`, which Windows does not allow in a file name";
  }
  if (part.back() == L'.') return std::wstring(L"ends in a dot, which Windows drops from a file name");
  if (part.back() == L' ') return std::wstring(L"ends in a blank, which Windows drops from a file name");
  // A device name counts even with an extension or blanks before it: `nul .txt` is cut to `nul `,
  // then `nul`, and matches as `NUL`. A name such as `.cfg` leaves an empty base, which matches
  // nothing.
  std::wstring base = part.substr(0, part.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  CharUpperBuffW(&base[0], static_cast<DWORD>(base.size()));
  static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$", L"CLOCK$"};
  // Only one digit from 1 to 9 may follow, so `COM1` is refused while `COM0` and `COM10` pass.
  bool device = std::find(std::begin(kDevices), std::end(kDevices), base) != std::end(kDevices) ||
                (base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0) &&
                 base[3] >= L'1' && base[3] <= L'9');
  if (device) return std::wstring(L"is the name of a device in Windows, not of a file");
  return std::nullopt;
}

namespace {

// Refuses a path with a part that Windows would not read as written.
void RefuseWindowsRefusedNames(const std::wstring& argument) {
  // A device path names what it means to.
  if (argument.rfind(L"\\\\?\\", 0) == 0 || argument.rfind(L"\\\\.\\", 0) == 0) return;
  size_t start = 0;
  // The `<=` lets a trailing separator yield one last empty part, which is skipped. At the end of
  // the text, start becomes size + 1 and ends the loop.
  for (bool first = true; start <= argument.size(); first = false) {
    size_t end = argument.find_first_of(L"\\/", start);
    if (end == std::wstring::npos) end = argument.size();
    std::wstring part = argument.substr(start, end - start);
    start = end + 1;
    // The colon is excused only in a first part like `C:`. `C:file` is a longer part, so its colon
    // is refused.
    bool drive = first && part.size() == 2 && part[1] == L':';
    if (part.empty() || part == L"." || part == L".." || drive) continue;
    if (std::optional<std::wstring> why = WhyWindowsRefuses(part))
      throw Failure{L"cannot use " + Typed().Spell(argument) + L": the name `" + part + L"` " + *why};
  }
}

}  // namespace

std::wstring LastName(std::wstring path) {
  while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  // Without a separator, npos + 1 wraps to 0 and the whole path is returned.
  return path.substr(path.find_last_of(L"\\/") + 1);
}

std::string DiskArgument(const std::wstring& argument, std::wstring* created) {
  if (argument.empty()) throw UsageError{"an empty argument names no file"};
  // Must come before GetFullPathNameW, which itself drops trailing dots and blanks and would hide
  // them from the check.
  RefuseWindowsRefusedNames(argument);
  std::wstring full(MAX_PATH, L'\0');
  DWORD length = GetFullPathNameW(argument.c_str(), MAX_PATH, &full[0], nullptr);
  // With too small a buffer the call returns the size it needs, so a result of MAX_PATH or more
  // means the buffer holds no usable path.
  if (length == 0 || length >= MAX_PATH) throw Failure{L"the path " + Typed().Spell(argument) + L" is too long"};
  full.resize(length);
  if (std::optional<std::string> oem = WideToOem(full)) return *oem;
  // Only something that exists can have a short name, so a missing destination is made first.
  // `*created` is set only if this call made the folder; if that fails, the existing part of the
  // path is still tried.
  if (created != nullptr && GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES &&
      CreateDirectoryW(full.c_str(), nullptr))
    *created = full;
  std::pair<std::wstring, std::wstring> parts = SplitExisting(full);
  std::wstring shortPath(MAX_PATH, L'\0');
  DWORD shortLength = parts.first.empty() ? 0 : GetShortPathNameW(parts.first.c_str(), &shortPath[0], MAX_PATH);
  if (shortLength > 0 && shortLength < MAX_PATH) {
    shortPath.resize(shortLength);
    // The part that does not exist yet has no short name, so its own characters must fit the code
    // page.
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
  // Null for an unknown verb, which is not an error here: parsing goes on, and the positionals are
  // returned as UTF-8.
  const VerbUsage* usage = FindVerb(arguments.verb);
  std::vector<std::wstring> positional;
  bool optionsEnded = false;
  for (size_t i = 1; i < words.size(); ++i) {
    std::string argument = WideToUtf8(words[i]);
    // A lone `-` is a positional, and so is every word after `--`.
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
      // Stands after --help and --verbose, which are therefore accepted with every verb.
      throw UsageError{arguments.verb + " takes no option " + argument};
    } else if (argument == "--path" || argument == "--enabled") {
      if (i + 1 >= words.size()) throw UsageError{argument + " needs a value"};
      if (argument == "--path") {
        // Takes the next word whatever it looks like, so `--path --yes` sets the path to `--yes`.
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
    } else if (argument == "--no-clobber") {
      arguments.noClobber = true;
    } else if (argument == "--panel") {
      arguments.panel = true;
    } else if (argument == "--stored-names") {
      arguments.storedNames = true;
    } else {
      throw UsageError{"unknown option " + argument};
    }
  }
  // Returns before any disk path is checked, so a bad path cannot keep help from being shown.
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
  // A verb without the module that makes its file takes the path as typed.
  if (usage->runWithoutHost != nullptr && usage->diskPaths == 0) return arguments;
  for (size_t i = 0; i < positional.size(); ++i) {
    bool destination = arguments.verb == "extract" && i == 1;
    // The first diskPaths positionals are files on disk, the later ones names inside the compound
    // file. Only the second positional of `extract` may have its folder created.
    arguments.positional.push_back(static_cast<int>(i) < usage->diskPaths
                                       ? DiskArgument(positional[i], destination ? &arguments.createdFolder : nullptr)
                                       : ElementArgument(positional[i]));
  }
  return arguments;
}

// positionalWithPath is the number of positionals when PATH is among them, and must be at least 1.
// With 2, `file path` yields the second, while `file` alone falls back to --path, which may be
// empty.
std::string StoragePath(const Arguments& arguments, size_t positionalWithPath) {
  bool positionalPath = arguments.positional.size() == positionalWithPath;
  if (positionalPath && arguments.pathGiven) throw UsageError{"give PATH or --path, not both"};
  return positionalPath ? arguments.positional.back() : arguments.path;
}

// Needs at least one positional; the reference lives only as long as the Arguments.
const std::string& FileOf(const Arguments& arguments) { return arguments.positional[0]; }

std::string WithTrailingBackslash(std::string path) {
  // An empty path becomes a lone backslash.
  if (path.empty() || path.back() != '\\') path += '\\';
  return path;
}
