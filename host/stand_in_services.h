// The host's half of the startup record: the six services that a module calls, each recording
// what it was given and answering as the caller scripted. Breaches of the interface that the
// real host would not survive are recorded as violations and printed to stderr at once; nothing
// is ever thrown back through the module's frames.
//
// One set of services is active per process, because the services are plain functions in the
// record; making a second while one lives throws std::logic_error.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "call_records.h"
#include "file_panel.h"
#include "host_api/host_interface.h"

class PluginPanel;

// Chosen so that a module which keeps ModuleNumber in a narrower integer hands back a
// different number on a 64-bit build.
#ifdef _WIN64
constexpr INT_PTR kStandInModuleNumber = 0x4B454C4D4F52;
#else
constexpr INT_PTR kStandInModuleNumber = 0x4B454C;
#endif

struct HostOptions {
  std::string modulePath;    // empty: Kelmora.dll next to the running program
  std::string languageFile;  // empty: KelmoraEng.lng next to the module
  std::string rootKey = "Software\\KelmoraStandIn\\Plugins";
  INT_PTR moduleNumber = kStandInModuleNumber;
};

class StandInServices {
 public:
  // Reads the language file; throws std::runtime_error when it cannot.
  explicit StandInServices(const HostOptions& options = HostOptions());
  virtual ~StandInServices();
  StandInServices(const StandInServices&) = delete;
  StandInServices& operator=(const StandInServices&) = delete;

  // The record to hand a module: its own path, the module number, the root key and the six
  // services. The other ten services are null: the module never calls them.
  const PluginStartupInfo& StartupInfo() const { return startupInfo; }
  const std::string& ModulePath() const { return modulePath; }
  INT_PTR ModuleNumber() const { return startupInfo.ModuleNumber; }
  const std::string& RootKey() const { return rootKey; }
  // The language file's messages by id; Text throws std::out_of_range for an unknown id.
  const std::vector<std::string>& LanguageTexts() const { return languageTexts; }
  const std::string& Text(int messageId) const { return languageTexts.at(messageId); }

  // Answers for the calls that wait for the user, used in order. Message: a button index, -1
  // for Esc. A message without buttons returns 0 at once and uses no answer.
  void AnswerMessage(int button) { messageAnswers.push_back(button); }
  void AnswerDialog(const DialogAnswer& answer) { dialogAnswers.push_back(answer); }
  size_t UnusedAnswers() const { return messageAnswers.size() + dialogAnswers.size(); }
  // Whether a warning box with one button and no scripted answer is simply acknowledged, as a
  // user would; otherwise it is a violation. For callers that cannot know which calls fail.
  void AcknowledgeWarnings(bool acknowledge) { acknowledgeWarnings = acknowledge; }

  // The panels that Control works on. FCTL_GETPANELINFO with INVALID_HANDLE_VALUE describes the
  // active panel: the newest open plugin panel (see PluginPanel::HostItems), or, while none is
  // open, the file panel set here (by default one without items). FCTL_UPDATEPANEL reads a
  // plugin panel again before Control returns, as the host does; FCTL_REDRAWPANEL with a
  // record moves its cursor. For the file panel both are only recorded.
  void SetFilePanel(const FilePanel& panel) { filePanel = panel; }
  const FilePanel& GetFilePanel() const { return filePanel; }

  const std::vector<MessageCall>& Messages() const { return messages; }
  // The messages that wait for the user: every one with at least one button.
  std::vector<MessageCall> Boxes() const;
  const std::vector<DialogCall>& Dialogs() const { return dialogs; }
  const std::vector<ControlCall>& Controls() const { return controls; }
  const std::vector<ScreenRecord>& Screens() const { return screens; }
  int UnrestoredScreens() const;
  // Every call across the boundary in order, entry points and services alike, by name, with
  // the caller's own notes among them.
  const std::vector<std::string>& Trace() const { return trace; }
  void Note(const std::string& text) { trace.push_back(text); }
  // Forgets the recorded calls and the trace; screens, scripts and violations stay.
  void ClearRecords();

  const std::vector<std::string>& Violations() const { return violations; }
  void ClearViolations() { violations.clear(); }
  void ReportViolation(const std::string& text);

 protected:
  // The host's plugin panels, which the services only look up.
  virtual PluginPanel* FindOpenPanel(HANDLE handle) { return nullptr; }
  virtual PluginPanel* ActivePluginPanel() { return nullptr; }

 private:
  static const char* WINAPI GetMsgService(INT_PTR moduleNumber, int messageId);
  static int WINAPI MessageService(INT_PTR moduleNumber, DWORD flags, const char* helpTopic,
                                   const char* const* items, int itemsNumber, int buttonsNumber);
  static int WINAPI DialogService(INT_PTR moduleNumber, int x1, int y1, int x2, int y2,
                                  const char* helpTopic, FarDialogItem* items, int itemsNumber);
  static int WINAPI ControlService(HANDLE plugin, int command, void* param);
  static HANDLE WINAPI SaveScreenService(int x1, int y1, int x2, int y2);
  static void WINAPI RestoreScreenService(HANDLE screen);

  const char* GetMsg(INT_PTR moduleNumber, int messageId);
  int Message(INT_PTR moduleNumber, DWORD flags, const char* helpTopic, const char* const* items,
              int itemsNumber, int buttonsNumber);
  int Dialog(INT_PTR moduleNumber, int x1, int y1, int x2, int y2, const char* helpTopic,
             FarDialogItem* items, int itemsNumber);
  int Control(HANDLE plugin, int command, void* param);
  int ControlPanel(HANDLE plugin, int command, void* param, ControlCall& call);
  HANDLE SaveScreen(int x1, int y1, int x2, int y2);
  void RestoreScreen(HANDLE screen);
  void CheckModuleNumber(const char* service, INT_PTR moduleNumber);
  void ApplyDialogAnswer(const DialogAnswer& answer, FarDialogItem* items, int itemsNumber);

  std::string modulePath;
  std::string rootKey;
  std::vector<std::string> languageTexts;
  PluginStartupInfo startupInfo = {};

  std::deque<int> messageAnswers;
  std::deque<DialogAnswer> dialogAnswers;
  bool acknowledgeWarnings = false;
  FilePanel filePanel;

  std::vector<MessageCall> messages;
  std::vector<DialogCall> dialogs;
  std::vector<ControlCall> controls;
  std::vector<ScreenRecord> screens;
  uintptr_t lastScreenHandle = 0x5C000;
  std::vector<std::string> trace;
  std::vector<std::string> violations;
};
