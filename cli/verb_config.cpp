// config: the Enter setting, read back from where the module stores it.
#include <windows.h>

#include <iostream>
#include <string>

#include "arguments.h"
#include "messages.h"
#include "stand_in_host.h"
#include "verb_table.h"

namespace {

// The setting as the module stored it; false when there is no stored value to read.
bool StoredSetting(const StandInHost& host, bool& enabled) {
  std::string key = host.RootKey() + "\\Kelmora";
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (RegGetValueA(HKEY_CURRENT_USER, key.c_str(), "Enabled", RRF_RT_REG_DWORD, nullptr, &value, &size) !=
      ERROR_SUCCESS)
    return false;
  enabled = value != 0;
  return true;
}

}  // namespace

int Config(StandInHost& host, const Arguments& arguments) {
  Require(arguments.positional.empty(), "config takes no file");
  Require(arguments.enabled.empty() || arguments.enabled == "on" || arguments.enabled == "off",
          "--enabled takes on or off");
  if (arguments.enabled.empty()) {
    host.AnswerDialog(DialogAnswer::Escape());
    host.Configure();
  } else {
    host.AnswerDialog(DialogAnswer::Press(3).Check(1, arguments.enabled == "on"));
    if (host.Configure() != 1) return Fail(host, "the setting was not stored");
  }
  if (host.Dialogs().empty() || host.Dialogs().back().items.size() < 2)
    return Fail(host, "the configuration dialog was not shown");
  bool enabled = host.Dialogs().back().items[1].selected != 0;
  if (!arguments.enabled.empty() && !StoredSetting(host, enabled)) return Report("the setting was not stored");
  std::cout << "Enter opens compound files: " << (enabled ? "on" : "off") << "\n";
  return 0;
}
