// info: what the panel says about itself, then what the front end reads of the document.
#include <iostream>
#include <optional>
#include <string>

#include "arguments.h"
#include "code_pages.h"
#include "document_info.h"
#include "document_opening.h"
#include "json_text.h"
#include "messages.h"
#include "stand_in_host.h"
#include "verb_table.h"

namespace {

std::string JsonOptional(const std::optional<std::string>& text) {
  return text ? JsonString(*text) : "null";
}

}  // namespace

int Info(StandInHost& host, const Arguments& arguments) {
  Require(arguments.positional.size() == 1 || arguments.positional.size() == 2, "info takes FILE [PATH]");
  std::string path = StoragePath(arguments, 2);
  // Read before the module opens the file, which it holds without sharing.
  DocumentInfo document;
  std::string unreadable;
  try {
    document = ReadDocumentInfo(FileOf(arguments));
  } catch (const DocumentInfoError& error) {
    unreadable = error.what();
  }
  PluginPanel& panel = OpenAt(host, arguments, path, false);
  if (!unreadable.empty()) return Report("cannot read " + FileOf(arguments) + ": " + unreadable);
  const PanelDescription& description = panel.Description();
  std::optional<std::string> hostFile;
  if (description.hostFile) hostFile = *description.hostFile;
  if (arguments.json) {
    std::cout << "{\"title\": " << (description.panelTitle ? JsonString(Typed().Spell(OemToWide(*description.panelTitle))) : "null")
              << ", \"file\": " << (hostFile ? JsonString(Typed().Spell(OemToWide(*hostFile))) : "null")
              << ", \"currentDirectory\": " << JsonOptional(description.curDir)
              << ", \"format\": " << JsonOptional(description.format) << ", \"info\": [";
    for (size_t i = 0; i < description.infoLines.size(); ++i)
      std::cout << (i == 0 ? "" : ", ") << "{\"text\": " << JsonString(description.infoLines[i].text)
                << ", \"data\": " << JsonString(description.infoLines[i].data) << "}";
    std::cout << "], " << DocumentInfoJsonMembers(document) << "}\n";
    return 0;
  }
  std::cout << Shown("Title:             " + description.panelTitle.value_or("") + "\n" +
                     "File:              " + hostFile.value_or("") + "\n" +
                     "Current directory: " + description.curDir.value_or("") + "\n" +
                     "Format:            " + description.format.value_or("") + "\n");
  for (const InfoLine& line : description.infoLines)
    std::cout << Shown("Info:              " + line.text + ": " + line.data + "\n");
  std::cout << Terminal().FromWide(DocumentInfoText(document));
  return 0;
}
