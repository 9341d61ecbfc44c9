// info: what the document is, and what the storage asked about is; the panel's own description
// of itself on request (and always in JSON).
#include <iostream>
#include <optional>
#include <string>
#include <vector>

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

// The path's parts as the panel spells them.
std::vector<std::string> PathParts(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

int Info(StandInHost& host, const Arguments& arguments) {
  Require(arguments.positional.size() == 1 || arguments.positional.size() == 2, "info takes FILE [PATH]");
  std::string path = StoragePath(arguments, 2);
  // The module says first whether the file and the storage can be opened, and spells the path
  // as the file stores it; then it lets go of the file, which the front end reads itself.
  PluginPanel& panel = OpenAt(host, arguments, path, false);
  const PanelDescription description = panel.Description();
  panel.Close();
  DocumentInfo document;
  try {
    std::vector<std::string> storage;
    if (!path.empty()) storage = PathParts(description.curDir.value_or(""));
    document = ReadDocumentInfo(FileOf(arguments), storage);
  } catch (const DocumentInfoError& error) {
    return Report("cannot read " + FileOf(arguments) + ": " + error.what());
  }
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
  if (arguments.panel) {
    std::cout << Shown("Title:             " + description.panelTitle.value_or("") + "\n" +
                       "File:              " + hostFile.value_or("") + "\n" +
                       "Current directory: " + description.curDir.value_or("") + "\n" +
                       "Format:            " + description.format.value_or("") + "\n");
    for (const InfoLine& line : description.infoLines)
      std::cout << Shown("Info:              " + line.text + ": " + line.data + "\n");
  } else {
    std::cout << Shown("File:              " + FileOf(arguments) + "\n");
  }
  std::cout << Terminal().FromWide(DocumentInfoText(document));
  return 0;
}
