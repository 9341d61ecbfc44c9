/*
 * Loads a plugin module, hands it the startup record and turns the handles its opening calls
 * return into panels the host owns. The openings end in Adopt, which stores the panel and reads it
 * once. During that read the module may call the services, which find the panel through
 * FindOpenPanel or ActivePluginPanel. Closed panels stay in the list, so both lookups test IsOpen.
 * Each entry point is noted just before its call, which puts it in the trace ahead of the services
 * it uses.
 */
#include "stand_in_host.h"

#include <stdexcept>

#include "current_directory.h"

namespace {

// How much of a file the host reads before it offers the file to the module.
const DWORD kFirstBytes = 4096;

// A file that cannot be opened or read gives an empty vector, just as an empty file does.
std::vector<unsigned char> ReadFirstBytes(const std::string& path) {
  std::vector<unsigned char> bytes;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  bytes.resize(kFirstBytes);
  DWORD read = 0;
  if (!ReadFile(file, bytes.data(), kFirstBytes, &read, nullptr)) read = 0;
  bytes.resize(read);
  CloseHandle(file);
  return bytes;
}

}  // namespace

StandInHost::StandInHost(const HostOptions& options) : StandInServices(options) {
  SetFileApisToOEM();
  library = std::make_unique<ModuleLibrary>(ModulePath());
  Note("SetStartupInfo");
  Exports().SetStartupInfo(&StartupInfo());
}

StandInHost::~StandInHost() {
  // The panels close here, while the module is still loaded and the services still answer, because
  // closing calls into the module.
  for (auto panel = panels.rbegin(); panel != panels.rend(); ++panel) (*panel)->Close();
}

PluginMenus StandInHost::GetPluginInfo() {
  PluginInfo info = {};
  Note("GetPluginInfo");
  Exports().GetPluginInfo(&info);
  return CopyPluginMenus(info, [this](const std::string& text) { ReportViolation(text); });
}

int StandInHost::Configure(int itemNumber) {
  Note("Configure");
  return Exports().Configure(itemNumber);
}

PluginPanel* StandInHost::OpenFile(const std::string& path, bool withFirstBytes) {
  // The name travels in a writable buffer of the host's own.
  std::vector<char> name(path.begin(), path.end());
  // There is always room for a terminator: a name of 259 characters gets 260 bytes, one of 260
  // gets 261.
  name.resize(name.size() < MAX_PATH ? MAX_PATH : name.size() + 1, 0);
  std::vector<unsigned char> firstBytes;
  if (withFirstBytes) firstBytes = ReadFirstBytes(path);
  Note("OpenFilePlugin");
  lastOpenResult =
      Exports().OpenFilePlugin(name.data(), firstBytes.empty() ? nullptr : firstBytes.data(),
                               static_cast<int>(firstBytes.size()));
  return lastOpenResult == INVALID_HANDLE_VALUE ? nullptr : Adopt(lastOpenResult);
}

PluginPanel* StandInHost::OpenCommandLine(const std::string& text) {
  return OpenPlugin(OPEN_COMMANDLINE, reinterpret_cast<INT_PTR>(text.c_str()));
}

PluginPanel* StandInHost::OpenFromPluginsMenu() {
  // The host keeps the process's current directory on the active file panel's folder, where the
  // module finds the item under the cursor by its name.
  std::unique_ptr<CurrentDirectoryGuard> directory;
  // The guard lives until the return, so it also covers the first listing in Adopt.
  if (ActivePluginPanel() == nullptr && !GetFilePanel().Directory().empty())
    directory = std::make_unique<CurrentDirectoryGuard>(GetFilePanel().Directory());
  return OpenPlugin(OPEN_PLUGINSMENU, 0);
}

PluginPanel* StandInHost::OpenPlugin(int openFrom, INT_PTR item) {
  Note("OpenPlugin");
  lastOpenResult = Exports().OpenPlugin(openFrom, item);
  return lastOpenResult == INVALID_HANDLE_VALUE ? nullptr : Adopt(lastOpenResult);
}

PluginPanel* StandInHost::Adopt(HANDLE handle) {
  // Tested before the new panel joins the list, where it would match its own handle.
  if (FindOpenPanel(handle) != nullptr)
    ReportViolation("the module opened a panel with the handle of a panel that is still open");
  panels.push_back(std::make_unique<PluginPanel>(*this, handle));
  PluginPanel* panel = panels.back().get();
  // The panel must be in the list by now, since a Control call made during the listing looks it up
  // there.
  panel->Refresh(0);
  return panel;
}

PluginPanel* StandInHost::ActivePluginPanel() {
  for (auto panel = panels.rbegin(); panel != panels.rend(); ++panel)
    if ((*panel)->IsOpen()) return panel->get();
  return nullptr;
}

PluginPanel* StandInHost::FindOpenPanel(HANDLE handle) {
  for (const auto& panel : panels)
    if (panel->IsOpen() && panel->Handle() == handle) return panel.get();
  return nullptr;
}
