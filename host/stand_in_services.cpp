/*
 * Answers a plugin module's calls to its host from scripted data and records them. The static
 * functions in the startup record carry no object, so RunService finds the one active instance
 * through a process-wide pointer and calls the member that does the work. Depending on the
 * service, that member checks the arguments, takes the next scripted answer and stores a copy of
 * what it was given. A breach is reported and the service still returns, so the module's code goes
 * on.
 */
#include "stand_in_services.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "language_file.h"
#include "module_library.h"
#include "panel_copies.h"
#include "plugin_panel.h"

namespace {

// Set by the last statement of the constructor and cleared by the destructor; null means that
// there is no object to answer a call.
StandInServices* activeServices = nullptr;

// Runs one service for the active host. Nothing may travel back into the module's frames: a
// failure of the stand-in itself becomes a violation and the service gives its fallback.
template <typename Result, typename Body>
Result RunService(const char* service, Result fallback, Body body) {
  // With no object to hold a violation, stderr is the only place left to report the call.
  if (activeServices == nullptr) {
    std::fprintf(stderr, "stand-in host: %s called while no stand-in host is active\n", service);
    std::fflush(stderr);
    return fallback;
  }
  try {
    return body(*activeServices);
  } catch (const std::exception& failure) {
    activeServices->ReportViolation(std::string(service) +
                                    ": the stand-in failed: " + failure.what());
  } catch (...) {
    activeServices->ReportViolation(std::string(service) + ": the stand-in failed");
  }
  // Reached only after a caught exception, which has been reported by then.
  return fallback;
}

std::string FullPath(const std::string& path) {
  char buffer[MAX_PATH];
  // The function returns the length without the terminator when the path fits, the needed size
  // when it does not, and 0 on failure. A result from 1 to 259 therefore means that the buffer
  // holds the whole path.
  DWORD length = GetFullPathNameA(path.c_str(), MAX_PATH, buffer, nullptr);
  if (length == 0 || length >= MAX_PATH)
    throw std::runtime_error("stand-in host: cannot make a full path of " + path);
  return std::string(buffer, length);
}

}  // namespace

StandInServices::StandInServices(const HostOptions& options)
    : modulePath(FullPath(options.modulePath.empty() ? DefaultModulePath() : options.modulePath)),
      rootKey(options.rootKey) {
  if (activeServices != nullptr)
    throw std::logic_error("stand-in host: another stand-in host is active in this process");
  std::string languageFile = options.languageFile;
  if (languageFile.empty())
    languageFile = modulePath.substr(0, modulePath.find_last_of('\\') + 1) + "KelmoraEng.lng";
  languageTexts = ReadLanguageFile(languageFile);
  // A path exactly as long as the field is refused too, because the copy below includes the
  // terminator.
  if (modulePath.size() >= sizeof(startupInfo.ModuleName))
    throw std::length_error("stand-in host: the module path is longer than the host allows");

  startupInfo.StructSize = sizeof(startupInfo);
  std::memcpy(startupInfo.ModuleName, modulePath.c_str(), modulePath.size() + 1);
  startupInfo.ModuleNumber = options.moduleNumber;
  // The record points into rootKey, so that string must stay unchanged for as long as the module
  // may read the record.
  startupInfo.RootKey = rootKey.c_str();
  startupInfo.GetMsg = &GetMsgService;
  startupInfo.Message = &MessageService;
  startupInfo.Dialog = &DialogService;
  startupInfo.Control = &ControlService;
  startupInfo.SaveScreen = &SaveScreenService;
  startupInfo.RestoreScreen = &RestoreScreenService;
  // Registered last, after everything that can throw. A constructor that throws runs no destructor
  // for its object, so registering earlier could leave the pointer aimed at a dead object.
  activeServices = this;
}

StandInServices::~StandInServices() {
  if (activeServices == this) activeServices = nullptr;
}

std::vector<MessageCall> StandInServices::Boxes() const {
  std::vector<MessageCall> boxes;
  for (const MessageCall& call : messages)
    if (!call.IsWaitMessage()) boxes.push_back(call);
  return boxes;
}

int StandInServices::UnrestoredScreens() const {
  int count = 0;
  for (const ScreenRecord& screen : screens)
    if (!screen.restored) ++count;
  return count;
}

// The screens must survive this: RestoreScreen looks its handle up among them, and without the
// record a correct restore would be reported as a violation.
void StandInServices::ClearRecords() {
  messages.clear();
  dialogs.clear();
  controls.clear();
  trace.clear();
}

// Reporting does not stop anything: the caller goes on and still has to choose its return value.
// The flush gets the line out even if the process dies soon afterwards.
void StandInServices::ReportViolation(const std::string& text) {
  violations.push_back(text);
  std::fprintf(stderr, "stand-in host: violation: %s\n", text.c_str());
  std::fflush(stderr);
}

// A wrong number does not end the service, which goes on to answer after the report.
void StandInServices::CheckModuleNumber(const char* service, INT_PTR moduleNumber) {
  if (moduleNumber != startupInfo.ModuleNumber)
    ReportViolation(std::string(service) + " was called with module number " +
                    std::to_string(moduleNumber) + " instead of " +
                    std::to_string(startupInfo.ModuleNumber));
}

// The services as the module reaches them through the record.

const char* WINAPI StandInServices::GetMsgService(INT_PTR moduleNumber, int messageId) {
  return RunService("GetMsg", "",
                    [&](StandInServices& host) { return host.GetMsg(moduleNumber, messageId); });
}

int WINAPI StandInServices::MessageService(INT_PTR moduleNumber, DWORD flags, const char* helpTopic,
                                           const char* const* items, int itemsNumber,
                                           int buttonsNumber) {
  // The fallback -1 is also the answer for Esc, so after a failure the module sees a cancelled
  // message.
  return RunService("Message", -1, [&](StandInServices& host) {
    return host.Message(moduleNumber, flags, helpTopic, items, itemsNumber, buttonsNumber);
  });
}

int WINAPI StandInServices::DialogService(INT_PTR moduleNumber, int x1, int y1, int x2, int y2,
                                          const char* helpTopic, FarDialogItem* items,
                                          int itemsNumber) {
  return RunService("Dialog", -1, [&](StandInServices& host) {
    return host.Dialog(moduleNumber, x1, y1, x2, y2, helpTopic, items, itemsNumber);
  });
}

int WINAPI StandInServices::ControlService(HANDLE plugin, int command, void* param) {
  return RunService("Control", 0,
                    [&](StandInServices& host) { return host.Control(plugin, command, param); });
}

HANDLE WINAPI StandInServices::SaveScreenService(int x1, int y1, int x2, int y2) {
  return RunService("SaveScreen", static_cast<HANDLE>(nullptr),
                    [&](StandInServices& host) { return host.SaveScreen(x1, y1, x2, y2); });
}

void WINAPI StandInServices::RestoreScreenService(HANDLE screen) {
  // RunService needs a value to return, so the body gives a 0 that is dropped here.
  RunService("RestoreScreen", 0, [&](StandInServices& host) {
    host.RestoreScreen(screen);
    return 0;
  });
}

// What each service does.

const char* StandInServices::GetMsg(INT_PTR moduleNumber, int messageId) {
  trace.push_back("GetMsg");
  CheckModuleNumber("GetMsg", moduleNumber);
  // Valid ids run from 0 to one less than the number of texts: with 50 texts, 49 is the last.
  if (messageId < 0 || static_cast<size_t>(messageId) >= languageTexts.size()) {
    ReportViolation("GetMsg was asked for message " + std::to_string(messageId) +
                    ", which the language file does not hold");
    return "";
  }
  // The module gets a pointer into languageTexts, which is filled only in the constructor, so the
  // text stays in place until the host is destroyed.
  return languageTexts[messageId].c_str();
}

// The arguments are examined first, and problem keeps the first fault found. A message with a
// fault returns -1 and takes no scripted answer, so the queue stays in step with the messages that
// do wait.
int StandInServices::Message(INT_PTR moduleNumber, DWORD flags, const char* helpTopic,
                             const char* const* items, int itemsNumber, int buttonsNumber) {
  trace.push_back("Message");
  CheckModuleNumber("Message", moduleNumber);
  MessageCall call;
  call.moduleNumber = moduleNumber;
  call.flags = flags;
  call.helpTopic = CopyOptionalText(helpTopic);
  call.itemsNumber = itemsNumber;
  call.buttonsNumber = buttonsNumber;
  call.answer = -1;

  std::string problem;
  if (itemsNumber <= 0 || items == nullptr)
    problem = "Message was called with " + std::to_string(itemsNumber) + " items at " +
              (items == nullptr ? "a null pointer" : "an item array");
  // Stops at the first null item; the texts before it stay in the record.
  for (int i = 0; problem.empty() && i < itemsNumber; ++i) {
    if (items[i] == nullptr)
      problem =
          "Message item " + std::to_string(i) + " of " + std::to_string(itemsNumber) + " is null";
    else
      call.items.emplace_back(items[i]);
  }
  // At least one item must remain besides the buttons: 4 items allow up to 3 buttons.
  if (problem.empty() && (buttonsNumber < 0 || buttonsNumber > itemsNumber - 1))
    problem = "Message has " + std::to_string(buttonsNumber) + " buttons but only " +
              std::to_string(itemsNumber) + " items";

  if (!problem.empty()) {
    ReportViolation(problem);
  } else if (buttonsNumber == 0) {
    call.answer = 0;
  } else if (messageAnswers.empty() && acknowledgeWarnings && (flags & FMSG_WARNING) != 0 &&
             buttonsNumber == 1) {
    // Reached only with an empty queue, so a scripted answer takes precedence over this automatic
    // one. The 0 is the index of the single button.
    call.answer = 0;
  } else if (messageAnswers.empty()) {
    ReportViolation("Message \"" + call.Title() + "\" waits for an answer that was not scripted");
  } else {
    call.answer = messageAnswers.front();
    messageAnswers.pop_front();
    // With 2 buttons the accepted answers are -1, 0 and 1.
    if (call.answer < -1 || call.answer >= buttonsNumber)
      ReportViolation("the scripted answer " + std::to_string(call.answer) + " is no button of \"" +
                      call.Title() + "\"");
  }
  messages.push_back(call);
  return call.answer;
}

// The items are copied into the record before the scripted answer is written into the module's
// array, so the record shows the dialog as the module set it up. Without a scripted answer the
// array stays as it was and the result is -1.
int StandInServices::Dialog(INT_PTR moduleNumber, int x1, int y1, int x2, int y2,
                            const char* helpTopic, FarDialogItem* items, int itemsNumber) {
  trace.push_back("Dialog");
  CheckModuleNumber("Dialog", moduleNumber);
  DialogCall call;
  call.moduleNumber = moduleNumber;
  call.x1 = x1;
  call.y1 = y1;
  call.x2 = x2;
  call.y2 = y2;
  call.helpTopic = CopyOptionalText(helpTopic);
  call.answer = -1;
  if (itemsNumber <= 0 || items == nullptr) {
    ReportViolation("Dialog was called with " + std::to_string(itemsNumber) + " items at " +
                    (items == nullptr ? "a null pointer" : "an item array"));
    dialogs.push_back(call);
    return -1;
  }
  for (int i = 0; i < itemsNumber; ++i) {
    const FarDialogItem& item = items[i];
    DialogItemRecord record;
    record.type = item.Type;
    record.x1 = item.X1;
    record.y1 = item.Y1;
    record.x2 = item.X2;
    record.y2 = item.Y2;
    record.focus = item.Focus;
    record.selected = item.Selected;
    record.history = item.History;
    record.flags = item.Flags;
    record.defaultButton = item.DefaultButton;
    // The search stops at the size of Data, so text without a terminator is reported and kept at
    // full length instead of being read past its end.
    size_t length = strnlen(item.Data, sizeof(item.Data));
    if (length == sizeof(item.Data))
      ReportViolation("dialog item " + std::to_string(i) + " has no terminator inside its " +
                      std::to_string(sizeof(item.Data)) + " bytes of Data");
    record.data.assign(item.Data, length);
    call.items.push_back(record);
  }
  if (dialogAnswers.empty()) {
    ReportViolation("a dialog of " + std::to_string(itemsNumber) +
                    " items waits for an answer that was not scripted");
  } else {
    // A copy is needed, since pop_front destroys the element in the queue.
    DialogAnswer answer = dialogAnswers.front();
    dialogAnswers.pop_front();
    // An index outside the dialog leaves the answer at the -1 set above. With 5 items, -1 to 4 are
    // accepted.
    if (answer.closingItem < -1 || answer.closingItem >= itemsNumber)
      ReportViolation("the scripted closing item " + std::to_string(answer.closingItem) +
                      " is not an item of the dialog");
    else
      call.answer = answer.closingItem;
    // The edits are applied whatever the closing item is, also for -1.
    ApplyDialogAnswer(answer, items, itemsNumber);
  }
  dialogs.push_back(call);
  return call.answer;
}

// Writes straight into the module's own items, where the module can read the input after the call.
// An entry whose index names no item is reported and skipped, and the remaining entries still
// apply.
void StandInServices::ApplyDialogAnswer(const DialogAnswer& answer, FarDialogItem* items,
                                        int itemsNumber) {
  for (const auto& edit : answer.data) {
    if (edit.first < 0 || edit.first >= itemsNumber) {
      ReportViolation("the scripted edit of item " + std::to_string(edit.first) +
                      " names no item of the dialog");
      continue;
    }
    std::memcpy(items[edit.first].Data, edit.second.c_str(), edit.second.size() + 1);
  }
  for (const auto& check : answer.selected) {
    if (check.first < 0 || check.first >= itemsNumber) {
      ReportViolation("the scripted check of item " + std::to_string(check.first) +
                      " names no item of the dialog");
      continue;
    }
    items[check.first].Selected = check.second;
  }
}

int StandInServices::Control(HANDLE plugin, int command, void* param) {
  trace.push_back("Control");
  // The call is recorded in order before a panel update calls back into the module.
  size_t index = controls.size();
  controls.emplace_back();
  ControlCall call;
  call.plugin = plugin;
  call.command = command;
  call.parameter = reinterpret_cast<uintptr_t>(param);
  call.result = ControlPanel(plugin, command, param, call);
  // An index is used instead of a reference, because a panel update may bring further Control
  // calls whose entries can move the vector's storage. If this call is entry 3, a nested one
  // becomes entry 4, and entry 3 is filled only here.
  controls[index] = call;
  return call.result;
}

// INVALID_HANDLE_VALUE selects the active panel, and panel is then null while no plugin panel is
// open. Other handles must belong to an open panel, so after the check below a null panel can only
// mean the file panel. The result is 1 for a command that was carried out or merely recorded, and
// 0 for one that failed.
int StandInServices::ControlPanel(HANDLE plugin, int command, void* param, ControlCall& call) {
  bool active = plugin == INVALID_HANDLE_VALUE;
  PluginPanel* panel = active ? ActivePluginPanel() : FindOpenPanel(plugin);
  if (!active && panel == nullptr) {
    ReportViolation("Control " + std::to_string(command) + " names a handle that is no open panel");
    return 0;
  }
  switch (command) {
    case FCTL_GETPANELINFO: {
      if (param == nullptr) {
        ReportViolation("FCTL_GETPANELINFO was given no PanelInfo record");
        return 0;
      }
      PanelInfo& info = *static_cast<PanelInfo*>(param);
      if (panel != nullptr) {
        panel->Describe(info);
        return 1;
      }
      // A refusal is a scripted outcome and no breach: the module gets 0, its record stays
      // untouched and no violation is reported.
      if (filePanel.IsRefused()) return 0;
      filePanel.Describe(info);
      return 1;
    }
    case FCTL_UPDATEPANEL:
      // The listing runs inside this call and can lead back into Control. Its result is not passed
      // on: the module gets 1 either way.
      if (panel != nullptr) panel->Refresh(0);
      return 1;
    case FCTL_REDRAWPANEL:
      if (param != nullptr) {
        // Copied, because the record belongs to the module and may be gone once the call has
        // returned. Without a record the cursor stays where it is and the result is still 1.
        call.redrawInfo = *static_cast<const PanelRedrawInfo*>(param);
        if (panel != nullptr) panel->MoveCursor(*call.redrawInfo);
      }
      return 1;
    default:
      ReportViolation("Control was called with the unknown command " + std::to_string(command));
      return 0;
  }
}

HANDLE StandInServices::SaveScreen(int x1, int y1, int x2, int y2) {
  trace.push_back("SaveScreen");
  ScreenRecord screen;
  screen.x1 = x1;
  screen.y1 = y1;
  screen.x2 = x2;
  screen.y2 = y2;
  // Incremented before use, so from the start value 0x5C000 the first handle is 0x5C001 and the
  // next 0x5C002. RestoreScreen relies on the handles being distinct to find the one matching
  // record.
  screen.handle = reinterpret_cast<HANDLE>(++lastScreenHandle);
  screens.push_back(screen);
  return screen.handle;
}

// A restored record stays in the list with its flag set, which tells a second restore of the same
// screen from a handle that was never given. A null handle matches no record and is reported as
// well.
void StandInServices::RestoreScreen(HANDLE screen) {
  trace.push_back("RestoreScreen");
  for (ScreenRecord& record : screens) {
    if (record.handle != screen) continue;
    if (record.restored)
      ReportViolation("RestoreScreen was called twice for the same saved screen");
    record.restored = true;
    return;
  }
  ReportViolation("RestoreScreen was called with a handle that SaveScreen never gave");
}
