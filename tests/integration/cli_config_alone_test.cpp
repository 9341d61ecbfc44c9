// The front end's config verb, run as a program of its own next to this one. The front end
// keeps the setting where the host does, under Software\Far\Plugins; the test puts back what
// it found there. It runs with no other test beside it (the name's _alone_test): while the setting
// is off, every front end run in the same prefix refuses to open a compound file.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "front_end.h"

namespace {

const char kModuleKey[] = "Software\\Far\\Plugins\\Kelmora";

struct StoredValue {
  bool exists = false;
  DWORD type = REG_NONE;
  std::vector<BYTE> bytes;
};

StoredValue ReadEnabled() {
  StoredValue value;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kModuleKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return value;
  BYTE data[64];
  DWORD size = sizeof(data);
  if (RegQueryValueExA(key, "Enabled", nullptr, &value.type, data, &size) == ERROR_SUCCESS) {
    value.exists = true;
    value.bytes.assign(data, data + size);
  }
  RegCloseKey(key);
  return value;
}

bool KeyExists(const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Takes the value away for the test, and afterwards puts back the value it found, or removes
// the keys that the test made.
class FrontEndConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* path : {"Software\\Far", "Software\\Far\\Plugins", kModuleKey}) {
      if (!KeyExists(path)) {
        firstMadeKey = path;
        break;
      }
    }
    saved = ReadEnabled();
    RegDeleteKeyValueA(HKEY_CURRENT_USER, kModuleKey, "Enabled");
  }

  void TearDown() override {
    if (!firstMadeKey.empty()) {
      RegDeleteTreeA(HKEY_CURRENT_USER, firstMadeKey.c_str());
      RegDeleteKeyA(HKEY_CURRENT_USER, firstMadeKey.c_str());
    } else if (saved.exists) {
      HKEY key = nullptr;
      ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kModuleKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
      RegSetValueExA(key, "Enabled", 0, saved.type, saved.bytes.data(), static_cast<DWORD>(saved.bytes.size()));
      RegCloseKey(key);
    } else {
      RegDeleteKeyValueA(HKEY_CURRENT_USER, kModuleKey, "Enabled");
    }
  }

  std::string firstMadeKey;  // empty when the module's key was there before the test
  StoredValue saved;
};

TEST_F(FrontEndConfig, PrintsTheSettingAndChangesItThroughTheDialog) {
  struct Step {
    const char* arguments;
    DWORD exitCode;
    const char* output;
    std::vector<BYTE> stored;  // empty: no value
  } steps[] = {
      {"config", 0, "Enter opens compound files: on\n", {}},
      {"config --enabled off", 0, "Enter opens compound files: off\n", {0, 0, 0, 0}},
      {"config", 0, "Enter opens compound files: off\n", {0, 0, 0, 0}},
      {"config --enabled on", 0, "Enter opens compound files: on\n", {1, 0, 0, 0}},
      {"config", 0, "Enter opens compound files: on\n", {1, 0, 0, 0}},
      {"config --enabled maybe", 2, "", {1, 0, 0, 0}},
      {"config somefile", 2, "", {1, 0, 0, 0}},
  };
  for (const Step& step : steps) {
    RunResult result = RunFrontEnd(step.arguments);

    EXPECT_EQ(result.exitCode, step.exitCode) << step.arguments << "\n" << result.errors;
    EXPECT_EQ(result.output, step.output) << step.arguments;
    StoredValue stored = ReadEnabled();
    EXPECT_EQ(stored.bytes, step.stored) << step.arguments;
    if (stored.exists) {
      EXPECT_EQ(stored.type, static_cast<DWORD>(REG_DWORD)) << step.arguments;
    }
  }
}

}  // namespace
