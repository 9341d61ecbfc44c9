// The module's version record, read back with the system's version functions as the file's
// properties show it: the project's version, the product and the file name.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "module_library.h"

namespace {

class VersionRecord {
 public:
  explicit VersionRecord(const std::string& path) {
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    if (size == 0) return;
    bytes.resize(size);
    if (!GetFileVersionInfoA(path.c_str(), 0, size, bytes.data())) bytes.clear();
  }

  bool Exists() const { return !bytes.empty(); }

  std::string FixedFileVersion() const {
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(bytes.data(), "\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr)
      return std::string();
    return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionMS)) +
           "." + std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionLS));
  }

  // A text of the English block, as Explorer's properties page reads it.
  std::string Text(const std::string& name) const {
    char* text = nullptr;
    UINT length = 0;
    std::string query = "\\StringFileInfo\\040904B0\\" + name;
    if (!VerQueryValueA(bytes.data(), query.c_str(), reinterpret_cast<void**>(&text), &length) || text == nullptr)
      return std::string();
    return text;
  }

 private:
  std::vector<char> bytes;
};

TEST(ModuleVersion, TheRecordCarriesTheProjectVersion) {
  VersionRecord record(DefaultModulePath());
  ASSERT_TRUE(record.Exists());

  EXPECT_EQ(record.FixedFileVersion(), std::string(KELMORA_VERSION) + ".0");
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"FileVersion", KELMORA_VERSION},
      {"ProductVersion", KELMORA_VERSION},
      {"ProductName", "Kelmora"},
      {"OriginalFilename", "Kelmora.dll"},
  };
  for (const Case& c : cases) EXPECT_EQ(record.Text(c.name), c.text) << c.name;
  EXPECT_NE(record.Text("FileDescription"), "");
}

}  // namespace
