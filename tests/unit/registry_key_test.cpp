// The registry key holder and the module's one bool setting, against the real registry of the
// Windows layer, each test in a key of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/registry_key.h"
#include "host_api/host_services.h"
#include "registry_sandbox.h"

namespace {

// What one query of the registry gave back, read through the plain Windows calls so that the
// checks do not rest on the code they test.
struct RawValue {
  LONG result;
  DWORD type;
  std::vector<BYTE> bytes;
};

// Starts from ERROR_FILE_NOT_FOUND, so a key that cannot be opened and a value that is not there
// look alike to the caller. The type and bytes mean something only when result is ERROR_SUCCESS.
RawValue ReadRawValue(const std::string& keyPath, const char* valueName) {
  RawValue value{ERROR_FILE_NOT_FOUND, REG_NONE, {}};
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return value;
  // The query fails for a value longer than 64 bytes, and bytes then stays empty.
  BYTE data[64];
  DWORD size = sizeof(data);
  value.result = RegQueryValueExA(key, valueName, nullptr, &value.type, data, &size);
  // The query has replaced size with the length of the stored value, so a REG_DWORD gives exactly
  // four bytes here.
  if (value.result == ERROR_SUCCESS) value.bytes.assign(data, data + size);
  RegCloseKey(key);
  return value;
}

// Creates the levels of the path that do not exist yet. A failed ASSERT_EQ returns from this
// helper only, and the calling test runs on.
void WriteRawValue(const std::string& keyPath, const char* valueName, DWORD type,
                   const std::vector<BYTE>& bytes) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, keyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, valueName, 0, type, bytes.data(), static_cast<DWORD>(bytes.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// hostServices with the sandbox as the host's plugin root key; the host's services stay null.
class PluginKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PluginStartupInfo info = {};
    info.StructSize = sizeof(info);
    info.RootKey = sandbox.Path().c_str();
    hostServices.Initialize(&info, CStringBase<char>("Kelmora"));
  }

  RegistrySandbox sandbox;
};

// Closing a holder that never held a key counts as success, so callers need not ask first.
TEST(RegistryKey, CloseOfAnEmptyKeyReturnsSuccess) {
  CRegistryKey key;
  EXPECT_EQ(key.Close(), ERROR_SUCCESS);
  EXPECT_EQ(key.Handle(), nullptr);
}

// An equal handle alone could be a stale one, so the test also writes through it: DWORD 7 is
// stored low byte first, as 7, 0, 0, 0.
TEST(RegistryKey, FailedOpenKeepsTheHeldKeyOpen) {
  RegistrySandbox sandbox;
  CRegistryKey key;
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, sandbox.Path().c_str(), nullptr, 0, KEY_ALL_ACCESS,
                       nullptr, nullptr),
            ERROR_SUCCESS);
  HKEY held = key.Handle();

  // Open does not create keys, and nothing has made "missing", so this has to fail.
  EXPECT_NE(key.Open(HKEY_CURRENT_USER, (sandbox.Path() + "\\missing").c_str(), KEY_ALL_ACCESS),
            ERROR_SUCCESS);

  EXPECT_EQ(key.Handle(), held);
  EXPECT_EQ(key.SetDword("still", 7), ERROR_SUCCESS);
  EXPECT_EQ(ReadRawValue(sandbox.Path(), "still").bytes, (std::vector<BYTE>{7, 0, 0, 0}));
}

// The value "where" exists only under "second", so reading 2 through the holder shows that it has
// moved from the first key to that one.
TEST(RegistryKey, OpenReplacesTheHeldKey) {
  RegistrySandbox sandbox;
  WriteRawValue(sandbox.Path() + "\\second", "where", REG_DWORD, {2, 0, 0, 0});
  CRegistryKey key;
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, sandbox.Path().c_str(), nullptr, 0, KEY_ALL_ACCESS,
                       nullptr, nullptr),
            ERROR_SUCCESS);

  ASSERT_EQ(key.Open(HKEY_CURRENT_USER, (sandbox.Path() + "\\second").c_str(), KEY_ALL_ACCESS),
            ERROR_SUCCESS);

  DWORD where = 0;
  EXPECT_EQ(key.QueryDword("where", where), ERROR_SUCCESS);
  EXPECT_EQ(where, 2u);
}

// Both defaults are tried, since one alone would also pass with a fixed answer. The last check
// keeps reading free of side effects: even the sandbox's root key must not appear.
TEST_F(PluginKeyTest, ReadWithoutTheModuleKeyGivesTheDefaultAndCreatesNothing) {
  EXPECT_TRUE(hostServices.ReadBoolSetting(HKEY_CURRENT_USER, "Enabled", true));
  EXPECT_FALSE(hostServices.ReadBoolSetting(HKEY_CURRENT_USER, "Enabled", false));
  EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, sandbox.Path()));
}

TEST_F(PluginKeyTest, SaveCreatesTheKeyPathAndWritesAFourByteDword) {
  struct Case {
    bool value;
    std::vector<BYTE> bytes;
  } cases[] = {{true, {1, 0, 0, 0}}, {false, {0, 0, 0, 0}}};
  for (const Case& c : cases) {
    // Removes what the case before saved, so that each save has to build the whole path again. In
    // the first round there is nothing to delete, and the result is ignored.
    RegDeleteTreeA(HKEY_CURRENT_USER, sandbox.Path().c_str());

    hostServices.SaveBoolSetting(HKEY_CURRENT_USER, "Enabled", c.value);

    RawValue stored = ReadRawValue(sandbox.ModuleKeyPath(), "Enabled");
    ASSERT_EQ(stored.result, ERROR_SUCCESS) << c.value;
    EXPECT_EQ(stored.type, static_cast<DWORD>(REG_DWORD)) << c.value;
    EXPECT_EQ(stored.bytes, c.bytes) << c.value;
    // The default is the opposite of the saved value, so a read that fell back on it would fail
    // here.
    EXPECT_EQ(hostServices.ReadBoolSetting(HKEY_CURRENT_USER, "Enabled", !c.value), c.value);
  }
}

// The cases show that the length decides whether a value counts, and any set byte then makes it
// true. Bytes 0, 0, 0, 1 are 0x01000000, which a look at the low byte alone would take for false.
// Two bytes are still used, while none or seven give the default.
TEST_F(PluginKeyTest, StoredValuesReadAsTheSetting) {
  struct Case {
    const char* name;
    DWORD type;
    std::vector<BYTE> bytes;  // empty with type REG_NONE: no value at all
    bool defaultValue;
    bool expected;
  } cases[] = {
      {"five is true", REG_DWORD, {5, 0, 0, 0}, false, true},
      {"zero is false", REG_DWORD, {0, 0, 0, 0}, true, false},
      {"only the high byte set is true", REG_DWORD, {0, 0, 0, 1}, false, true},
      {"the type plays no part", REG_BINARY, {0, 1, 0, 0}, false, true},
      {"seven bytes read as the default true", REG_BINARY, {0, 0, 0, 0, 0, 0, 0}, true, true},
      {"seven bytes read as the default false", REG_BINARY, {1, 1, 1, 1, 1, 1, 1}, false, false},
      {"two zero bytes are false whatever the default", REG_BINARY, {0, 0}, true, false},
      {"two bytes with one set are true whatever the default", REG_BINARY, {0, 1}, false, true},
      {"an empty value reads as the default", REG_BINARY, {}, true, true},
      {"a missing value reads as the default", REG_NONE, {}, false, false},
  };
  for (const Case& c : cases) {
    RegDeleteTreeA(HKEY_CURRENT_USER, sandbox.Path().c_str());
    // Another value is written so that the module's key exists and only "Enabled" is absent. A
    // missing key is a different path, which the read test above covers.
    if (c.type == REG_NONE)
      WriteRawValue(sandbox.ModuleKeyPath(), "Other", REG_DWORD, {1, 0, 0, 0});
    else
      WriteRawValue(sandbox.ModuleKeyPath(), "Enabled", c.type, c.bytes);

    EXPECT_EQ(hostServices.ReadBoolSetting(HKEY_CURRENT_USER, "Enabled", c.defaultValue), c.expected)
        << c.name;
  }
}

}  // namespace
