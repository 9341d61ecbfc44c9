// Entering a storage by a name typed in the other letter case, with the OEM code page 866 of a
// Russian system: its Cyrillic letters match as the host's panels match them, not only A to Z.
#include <windows.h>

#include "compound_file.h"
#include "host_test.h"

namespace {

// "ОТЧЁТ" and its spellings in code page 866.
const char kStoredCapitals[] = "\x8e\x92\x97\xf0\x92";

class CyrillicNames : public HostTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(GetOEMCP(), 866u) << "the test needs the Russian locale";
    document = folder / "report.doc";
    CompoundFile(document).AddStream({L"\u041e\u0422\u0427\u0401\u0422", L"Data"}, "text");
  }
  std::string document;
};

TEST_F(CyrillicNames, EnterAStorageWhateverTheLetterCase) {
  struct Case {
    const char* name;
    const char* typed;
    bool enters;
  } cases[] = {
      {"as stored", kStoredCapitals, true},
      {"small letters", "\xae\xe2\xe7\xf1\xe2", true},
      {"first letter capital", "\x8e\xe2\xe7\xf1\xe2", true},
      {"another letter in place of the yo", "\xae\xe2\xe7\xa5\xe2", false},
  };
  for (const Case& c : cases) {
    PluginPanel* panel = host.OpenFile(document);
    ASSERT_NE(panel, nullptr);
    if (!c.enters) host.AnswerMessage(0);

    int result = panel->SetDirectory(c.typed);

    EXPECT_EQ(result, c.enters ? 1 : 0) << c.name;
    if (c.enters) {
      EXPECT_EQ(panel->Description().curDir.value_or(""), kStoredCapitals) << c.name;
    } else {
      ASSERT_FALSE(BoxLines().empty()) << c.name;
      EXPECT_EQ(BoxLines().back(), "SetDirectory #40325") << c.name;
    }
    panel->Close();
  }
}

}  // namespace
