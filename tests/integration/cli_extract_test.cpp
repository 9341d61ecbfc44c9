// The front end's extract verb choosing items whose names repeat in the listing, run as a
// program of its own next to this one.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "compound_file.h"
#include "front_end.h"
#include "temporary_directory.h"

namespace {

TEST(FrontEndExtract, ItemsWhoseNamesRepeatAreEachSentOnceOrRefused) {
  // The front end hands each item to the module in a call of its own: it refuses two that would
  // land on one file before anything is written.
  const char* kSameDiskName = "would both be written to";
  const char* kAmbiguous = "is the name of 2 items here";
  struct Case {
    const char* name;
    const char* items;
    DWORD exitCode;
    const char* message;  // a part of the error output
  } cases[] = {
      {"a name of one item", "plain", 0, ""},
      // A control character and a literal bracket give one panel name, and one disk name.
      {"a name of two items, given once", "[5]x", 2, kAmbiguous},
      {"a name of two items, given three times", "[5]x [5]x [5]x", 2, kAmbiguous},
      {"a name of two items, given twice", "[5]x [5]x", 1, kSameDiskName},
      {"every item", "", 1, kSameDiskName},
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
      }
      if (c.exitCode != 0) {
        EXPECT_FALSE(PathExists(folder / "out")) << label << ": nothing is written";
      }
    }
  }
}

}  // namespace
