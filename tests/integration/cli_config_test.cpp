// The front end's config verb, run as a program of its own next to this one. The front end
// keeps the setting where the host does, under Software\Far\Plugins; the test puts back what
// it found there.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

const char kModuleKey[] = "Software\\Far\\Plugins\\Kelmora";

struct RunResult {
  DWORD exitCode = 0;
  std::string output;  // standard output, line breaks as "\n"
  std::string errors;
};

std::string ProgramFolder() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path, length);
  return folder.substr(0, folder.find_last_of('\\') + 1);
}

std::string ReadToEnd(HANDLE pipe) {
  std::string text;
  char buffer[512];
  DWORD read = 0;
  while (ReadFile(pipe, buffer, sizeof(buffer), &read, nullptr) && read > 0) text.append(buffer, read);
  std::string plain;
  for (char c : text)
    if (c != '\r') plain += c;
  return plain;
}

// Runs kelmora.exe with the arguments and waits for it.
RunResult RunFrontEnd(const std::string& arguments) {
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE outputRead, outputWrite, errorsRead, errorsWrite;
  RunResult result;
  if (!CreatePipe(&outputRead, &outputWrite, &inherit, 0)) throw "CreatePipe failed";
  if (!CreatePipe(&errorsRead, &errorsWrite, &inherit, 0)) throw "CreatePipe failed";
  SetHandleInformation(outputRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errorsRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = outputWrite;
  startup.hStdError = errorsWrite;
  std::string program = ProgramFolder() + "kelmora.exe";
  std::string commandLine = "\"" + program + "\" " + arguments;
  PROCESS_INFORMATION process = {};
  BOOL started = CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                                nullptr, &startup, &process);
  // Only the child holds the writing ends now, so the reads below end when it does.
  CloseHandle(outputWrite);
  CloseHandle(errorsWrite);
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  if (started) {
    result.output = ReadToEnd(outputRead);
    result.errors = ReadToEnd(errorsRead);
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &result.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(outputRead);
  CloseHandle(errorsRead);
  if (!started) throw "kelmora.exe could not be started";
  return result;
}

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
