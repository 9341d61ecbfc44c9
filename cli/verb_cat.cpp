// cat: one stream's bytes to standard output, copied out as the host does for its viewer.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "arguments.h"
#include "interruption.h"
#include "document_opening.h"
#include "item_selection.h"
#include "messages.h"
#include "progress.h"
#include "scratch_folder.h"
#include "stand_in_host.h"
#include "verb_table.h"

namespace {

// Returns false when opening, reading, writing or flushing fails; by then part of the bytes may
// already be written.
bool CopyToStandardOutput(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::fflush(stdout);
  // In text mode the C runtime would write each 0x0A byte as 0x0D 0x0A and so alter the stream's
  // data. Text already buffered is flushed first, while the old mode still holds.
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
  // The flush comes first in the condition so that it runs even after a failed copy, and a write
  // error that shows only there still counts.
  return std::fflush(stdout) == 0 && copied;
}

}  // namespace

int Cat(StandInHost& host, const Arguments& arguments) {
  Require(arguments.positional.size() == 2, "cat takes FILE STREAM");
  const std::string& name = arguments.positional[1];
  StoredNames stored = StoredNamesAt(arguments, arguments.path, false);
  PluginPanel& panel = OpenAt(host, arguments, arguments.path, false);
  std::vector<PluginPanelItem> selected =
      ItemsAt(panel, SelectItems(panel, stored, {name}, FileOf(arguments)));
  if ((selected.front().FindData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return Report(Quoted(name) + " is a storage, not a stream, in " + FileOf(arguments));
  // As the host's viewer does: the stream copied out silently into a folder of its own.
  ScratchFolder scratch;
  int copied;
  {
    // The callback reads the scratch folder, which is declared outside this block and so outlives
    // the progress.
    Progress progress(1, ItemBytes(selected));
    progress.Begin([&] { return BytesInFolder(scratch.Path()); });
    copied = panel.GetFilesWithItems(selected, DiskArgument(scratch.Path()) + "\\", false, OPM_SILENT | OPM_VIEW);
  }
  // Asked before the result is looked at, so that a requested stop is not reported as a failed
  // copy.
  StopIfRequested(0, 1);
  if (copied != 1) return Fail(host, "cannot copy out " + Quoted(name));
  std::vector<std::wstring> written = scratch.FileNames();
  // The file is found by listing the folder rather than by the requested name, and any count but
  // one is an error before a byte is output.
  if (written.size() != 1 || !CopyToStandardOutput(scratch.Path() + L"\\" + written.front()))
    return Report("cannot write " + Quoted(name) + " to standard output");
  return 0;
}
