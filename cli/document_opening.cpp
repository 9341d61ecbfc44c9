#include "document_opening.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "arguments.h"
#include "code_pages.h"
#include "item_selection.h"
#include "messages.h"
#include "stand_in_host.h"
#include "storage/document_file.h"

namespace {

// Enters the storage by the path's parts, one at a time, so that a failure names the part. The
// module enters the storage of exactly the name a part gives back before any other.
void EnterPath(PluginPanel& panel, const std::string& path, const std::string& file) {
  std::string entered;
  for (const std::string& part : PathParts(path)) {
    entered += (entered.empty() ? "" : "\\") + part;
    if (panel.SetDirectory(part) != 1) {
      // A stream is not missing: it was taken for a storage.
      std::optional<size_t> stream = ItemNamed(panel, part);
      if (stream && !panel.Items()[*stream].IsFolder())
        throw Failure{OemToWide(Quoted(entered) + " is a stream, not a storage, in ") + Typed().Spell(OemToWide(file))};
      throw Failure{OemToWide("no storage " + Quoted(entered) + " in ") + Typed().Spell(OemToWide(file))};
    }
  }
}

}  // namespace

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
  if (writes) {
    handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
    DWORD error = GetLastError();
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    else if (error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT)
      return file + " cannot be written: the system refuses to write to it (a read-only medium, an immutable "
                    "file, or no permission)";
  }
  // The module reads the file shared with other readers, and takes it alone for a write.
  auto openAsTheModule = [&] {
    handle = CreateFileW(path.c_str(), GENERIC_READ, writes ? 0 : FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    return handle != INVALID_HANDLE_VALUE;
  };
  if (!(writes ? openAsTheModule() : OpenBesideOtherReaders(openAsTheModule)) && GetLastError() == ERROR_SHARING_VIOLATION)
    return file + " is open in another program";
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  return std::nullopt;
}

PluginPanel& OpenAt(StandInHost& host, const Arguments& arguments, const std::string& path, bool writes) {
  const std::string& file = FileOf(arguments);
  if (std::optional<std::string> why = WhyNotACompoundFile(file, writes)) throw Failure{OemToWide(*why)};
  PluginPanel* panel = host.OpenCommandLine("\"" + file + "\"");
  if (panel == nullptr) {
    // Another program may have taken the file since the look above.
    if (std::optional<std::string> why = WhyNotACompoundFile(file, writes)) throw Failure{OemToWide(*why)};
    // The module says in a box why it refuses a damaged file, and declines any other silently.
    std::string why = ModuleTextOr(host, "");
    throw ModuleFailure{"cannot open " + file + (why.empty() ? " as a compound file" : ": " + why), true};
  }
  EnterPath(*panel, path, file);
  return *panel;
}
