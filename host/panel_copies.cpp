/*
 * Turns the module's raw records into values that own their text, so callers can keep them after
 * the module frees or reuses its memory. A broken rule goes to the report callback and copying
 * carries on with what can still be read, so one bad field does not lose the rest. Reads of fixed
 * fields are bounded by the field's size, while texts behind pointers are read up to their
 * terminator. The raw members of PanelDescription and PluginMenus are shallow copies: their
 * pointers still lead into the module's memory and are good only as long as it is.
 */
#include "panel_copies.h"

#include <cstring>

namespace {

// A fixed field that must hold its own terminator.
std::string CopyField(const char* field, size_t size, const char* what,
                      const ViolationReport& report) {
  // strnlen gives size when it meets no zero byte, so an unterminated field is reported and then
  // copied whole, without a read beyond it.
  size_t length = strnlen(field, size);
  if (length == size)
    report(std::string(what) + " has no terminator inside its " + std::to_string(size) + " bytes");
  return std::string(field, length);
}

std::vector<std::string> CopyTextList(const char* const* texts, int count, const char* what,
                                      const ViolationReport& report) {
  std::vector<std::string> copies;
  // A count of 0 or less means there is no list, whatever the pointer holds; only a positive count
  // makes a null pointer worth a report.
  if (count <= 0) return copies;
  if (texts == nullptr) {
    report(std::string(what) + " is null with a count of " + std::to_string(count));
    return copies;
  }
  for (int i = 0; i < count; ++i) {
    if (texts[i] == nullptr) {
      report(std::string(what) + " holds a null text at index " + std::to_string(i));
      // An empty text holds the place, so the texts after it keep the index the module gave them.
      copies.emplace_back();
    } else {
      copies.emplace_back(texts[i]);
    }
  }
  return copies;
}

// The high word is widened before the shift, because shifting a 32-bit value by 32 is undefined.
// High 1 and low 5 give 4294967301.
uint64_t Join(DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; }

}  // namespace

// Keeps a null pointer apart from an empty text, which comes back as a value of length 0.
std::optional<std::string> CopyOptionalText(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

PanelItem CopyPanelItem(const PluginPanelItem& item, const ViolationReport& report) {
  const FarFindData& data = item.FindData;
  PanelItem copy;
  copy.name = CopyField(data.cFileName, sizeof(data.cFileName), "a panel item's cFileName", report);
  // The short name may fill its field; nothing reads past it.
  copy.alternateName = std::string(
      data.cAlternateFileName, strnlen(data.cAlternateFileName, sizeof(data.cAlternateFileName)));
  copy.attributes = data.dwFileAttributes;
  copy.creationTime = data.ftCreationTime;
  copy.lastAccessTime = data.ftLastAccessTime;
  copy.lastWriteTime = data.ftLastWriteTime;
  copy.size = Join(data.nFileSizeHigh, data.nFileSizeLow);
  copy.packSize = Join(item.PackSizeHigh, item.PackSize);
  copy.flags = item.Flags;
  copy.numberOfLinks = item.NumberOfLinks;
  copy.description = CopyOptionalText(item.Description);
  copy.owner = CopyOptionalText(item.Owner);
  copy.customColumnNumber = item.CustomColumnNumber;
  copy.userData = item.UserData;
  return copy;
}

PanelDescription CopyPanelDescription(const OpenPluginInfo& info, const ViolationReport& report) {
  PanelDescription copy;
  copy.raw = info;
  copy.structSize = info.StructSize;
  copy.flags = info.Flags;
  copy.hostFile = CopyOptionalText(info.HostFile);
  copy.curDir = CopyOptionalText(info.CurDir);
  copy.format = CopyOptionalText(info.Format);
  copy.panelTitle = CopyOptionalText(info.PanelTitle);
  // A count of 0 or less falls to the loop, which then runs zero times, so the pointer is not
  // touched.
  if (info.InfoLinesNumber > 0 && info.InfoLines == nullptr)
    report("OpenPluginInfo.InfoLines is null with a count of " +
           std::to_string(info.InfoLinesNumber));
  else
    for (int i = 0; i < info.InfoLinesNumber; ++i) {
      const InfoPanelLine& line = info.InfoLines[i];
      copy.infoLines.push_back(
          {CopyField(line.Text, sizeof(line.Text), "an info line's Text", report),
           CopyField(line.Data, sizeof(line.Data), "an info line's Data", report), line.Separator});
    }
  copy.descriptionFiles =
      CopyTextList(info.DescrFiles, info.DescrFilesNumber, "OpenPluginInfo.DescrFiles", report);
  copy.panelModesNumber = info.PanelModesNumber;
  copy.startPanelMode = info.StartPanelMode;
  copy.startSortMode = info.StartSortMode;
  copy.startSortOrder = info.StartSortOrder;
  copy.shortcutData = CopyOptionalText(info.ShortcutData);
  return copy;
}

PluginMenus CopyPluginMenus(const PluginInfo& info, const ViolationReport& report) {
  PluginMenus copy;
  copy.raw = info;
  copy.structSize = info.StructSize;
  copy.flags = info.Flags;
  copy.diskMenuStrings = CopyTextList(info.DiskMenuStrings, info.DiskMenuStringsNumber,
                                      "PluginInfo.DiskMenuStrings", report);
  // The numbers have no count of their own and share that of the strings. A null pointer is
  // accepted without a report and leaves the list empty; the clamp to 0 keeps a negative count
  // from putting the end before the start.
  if (info.DiskMenuNumbers != nullptr)
    copy.diskMenuNumbers.assign(
        info.DiskMenuNumbers,
        info.DiskMenuNumbers + (info.DiskMenuStringsNumber > 0 ? info.DiskMenuStringsNumber : 0));
  copy.pluginMenuStrings = CopyTextList(info.PluginMenuStrings, info.PluginMenuStringsNumber,
                                        "PluginInfo.PluginMenuStrings", report);
  copy.pluginConfigStrings = CopyTextList(info.PluginConfigStrings, info.PluginConfigStringsNumber,
                                          "PluginInfo.PluginConfigStrings", report);
  copy.commandPrefix = CopyOptionalText(info.CommandPrefix);
  return copy;
}
