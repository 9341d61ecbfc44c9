// The front end's extract verb choosing items whose panel names are the same: each is given by its
// own exact name, and two that meet in one disk name are refused, run as a program of its own next
// to this one.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "compound_file.h"
#include "front_end.h"
#include "temporary_directory.h"

namespace {

TEST(FrontEndExtract, ItemsOfOnePanelNameAreEachGivenByTheirOwnName) {
  // The front end hands each item to the module in a call of its own: it refuses two that would
  // land on one file before anything is written.
  const char* kSameDiskName = "would both be written to";
  struct Case {
    const char* name;
    const char* items;
    DWORD exitCode;
    const char* message;  // a part of the error output
    const char* written;  // the bytes of out\[5]x, when the copy succeeds
  } cases[] = {
      {"a name of one item", "plain", 0, "", nullptr},
      // A control character and a literal bracket give one panel name, and one disk name.
      {"the control character by its bracket form", "[5]x", 0, "", "control"},
      {"the literal bracket by its exact name", "[91]5]x", 0, "", "bracket"},
      {"both", "[5]x [91]5]x", 1, kSameDiskName, nullptr},
      {"every item", "", 1, kSameDiskName, nullptr},
  };
  for (const Case& c : cases) {
    for (bool move : {false, true}) {
      TemporaryDirectory folder;
      std::string file = folder / "file.cfb";
      CompoundFile(file).AddStream({L"\x0005x"}, "control").AddStream({L"[5]x"}, "bracket").AddStream({L"plain"}, "plain");
      std::vector<ElementSnapshot> before = ReadCompoundFile(file);
      RunResult run = RunFrontEnd("extract \"" + file + "\" \"" + (folder / "out") + "\" " + c.items +
                                  (move ? " --move --yes" : ""));
      std::string label = std::string(c.name) + (move ? ", move" : ", copy");
      EXPECT_EQ(run.exitCode, c.exitCode) << label << "\n" << run.errors;
      EXPECT_NE(run.errors.find(c.message), std::string::npos) << label << "\n" << run.errors;
      if (c.exitCode != 0) {
        EXPECT_EQ(ReadCompoundFile(file), before) << label << ": nothing is deleted";
        EXPECT_FALSE(PathExists(folder / "out")) << label << ": nothing is written";
      }
      if (c.written != nullptr) {
        EXPECT_EQ(ReadFileBytes(folder / "out\\[5]x"), c.written) << label;
      }
    }
  }
}

}  // namespace
