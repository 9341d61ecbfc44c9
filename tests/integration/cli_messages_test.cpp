// The front end's messages for files and names it cannot work with, run as a program of its own
// next to this one: each says in plain words what is wrong, with the exit code of a failure.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "compound_file.h"
#include "front_end.h"
#include "temporary_directory.h"

namespace {

// A file held open by this process alone, as another program holding a document does.
class HeldOpen {
 public:
  explicit HeldOpen(const std::string& path)
      : handle(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~HeldOpen() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;
  bool IsOpen() const { return handle != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle;
};

TEST(FrontEndMessages, EachFileOrNameThatCannotBeUsedIsToldInPlainWords) {
  struct Case {
    const char* name;
    std::function<void(const std::string& file)> make;  // makes FILE, the path given
    const char* verb;
    const char* rest;     // the arguments after FILE
    const char* message;  // %F stands for FILE
  } cases[] = {
      {"missing file", [](const std::string&) {}, "list", "", "%F does not exist"},
      {"folder", [](const std::string& file) { CreateDirectoryA(file.c_str(), nullptr); }, "list", "",
       "%F is a folder, not a compound file"},
      {"text file", [](const std::string& file) { WriteFileBytes(file, "just some text\r\n"); }, "list", "",
       "%F is not a compound file"},
      {"empty file", [](const std::string& file) { WriteFileBytes(file, ""); }, "list", "",
       "%F is empty, not a compound file"},
      {"locked file", [](const std::string& file) { MakeDocumentFile(file); }, "list", "",
       "%F is open in another program"},
      {"read-only file", [](const std::string& file) { MakeDocumentFile(file); SetReadOnly(file, true); }, "mkdir",
       "New", "%F is read-only"},
      {"missing storage", [](const std::string& file) { MakeDocumentFile(file); }, "list", "ObjectPool\\Nope",
       "no storage `ObjectPool\\Nope` in %F"},
      {"missing element", [](const std::string& file) { MakeDocumentFile(file); }, "cat", "Nope",
       "no element `Nope` in %F"},
      // info reads the file itself before the module opens it: its failures must not hide these.
      {"text file, info", [](const std::string& file) { WriteFileBytes(file, "just some text\r\n"); }, "info", "",
       "%F is not a compound file"},
      {"locked file, info", [](const std::string& file) { MakeDocumentFile(file); }, "info", "",
       "%F is open in another program"},
      {"missing storage, info", [](const std::string& file) { MakeDocumentFile(file); }, "info",
       "--path ObjectPool\\Nope", "no storage `ObjectPool\\Nope` in %F"},
  };
  for (const Case& c : cases) {
    TemporaryDirectory folder;
    std::string file = folder / "report.doc";
    c.make(file);
    std::unique_ptr<HeldOpen> held;
    if (std::string(c.name).rfind("locked file", 0) == 0) {
      held = std::make_unique<HeldOpen>(file);
      ASSERT_TRUE(held->IsOpen());
    }
    RunResult run = RunFrontEnd(std::string(c.verb) + " \"" + file + "\" " + c.rest);
    std::string message = c.message;
    message.replace(message.find("%F"), 2, file);
    EXPECT_EQ(run.exitCode, 1u) << c.name;
    EXPECT_EQ(run.errors, "kelmora: " + message + "\n") << c.name;
    held.reset();
    if (std::string(c.name) == "read-only file") SetReadOnly(file, false);
  }
}

}  // namespace
