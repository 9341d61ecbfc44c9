// extract: elements copied (or moved) out into a folder on disk.
#include <windows.h>

#include <iostream>
#include <string>
#include <vector>

#include "arguments.h"
#include "code_pages.h"
#include "copy_progress.h"
#include "document_opening.h"
#include "item_selection.h"
#include "messages.h"
#include "names/element_names.h"
#include "stand_in_host.h"
#include "verb_table.h"

namespace {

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

}  // namespace

int Extract(StandInHost& host, const Arguments& arguments) {
  Require(arguments.positional.size() >= 2, "extract takes FILE DEST [ITEM...]");
  StoredNames stored = StoredNamesAt(arguments, arguments.path, arguments.storedNames);
  PluginPanel& panel = OpenAt(host, arguments, arguments.path, arguments.move);
  // Read before anything is copied: a move takes the file for writing.
  const StoredElement* storage = arguments.storedNames ? &stored.Read(panel.Items()) : nullptr;
  std::vector<std::string> names(arguments.positional.begin() + 2, arguments.positional.end());
  std::vector<size_t> indexes;
  if (names.empty())
    for (size_t i = 0; i < panel.Items().size(); ++i) indexes.push_back(i);
  else
    indexes = SelectItems(panel, stored, names, FileOf(arguments));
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
    for (size_t index : indexes) GiveStoredNames(folder, storage->elements[index]);
  return 0;
}
