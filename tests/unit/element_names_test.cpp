// Element names to panel and disk names and back: the bracket escapes, the "{MSI}" form of
// packed installer-database names, characters that the code page cannot hold as their UTF-16
// codes, the failures of malformed names, disk names that stay one plain file-name component, and
// the exact names that give every element back.
#include <gtest/gtest.h>

#include <windows.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/text_conversion.h"
#include "names/element_names.h"
#include "shown_units.h"

namespace {

std::wstring ToElementName(const std::string& panelName) {
  CBstr element(PanelNameToElementName(CStringBase<char>(panelName.c_str())));
  return std::wstring(element.Get(), SysStringLen(element.Get()));
}

std::string PanelName(const std::wstring& element) {
  return ElementNameToPanelName(element.c_str()).Text();
}

std::string DiskName(const std::wstring& element) {
  return ElementNameToDiskName(element.c_str()).Text();
}

// The mapping back, or the text it threw.
struct MappedBack {
  std::wstring name;
  std::string thrown;
};

MappedBack MapBack(const std::string& panelName) {
  try {
    return {ToElementName(panelName), ""};
  } catch (const char* text) {
    return {L"", text};
  }
}

class ElementNames : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(GetOEMCP(), 437u) << "these cases are written for OEM code page 437"; }
};

TEST_F(ElementNames, DecodeAndMapBack) {
  struct Case {
    const char* name;
    std::wstring element;
    std::string panel;
    std::string disk;
    std::wstring back;  // from the panel name and from the disk name alike
  } cases[] = {
      {"plain", L"WordDocument", "WordDocument", "WordDocument", L"WordDocument"},
      {"control unit 5", std::wstring(1, 5) + L"SummaryInformation", "[5]SummaryInformation",
       "[5]SummaryInformation", std::wstring(1, 5) + L"SummaryInformation"},
      {"control unit 1", std::wstring(1, 1) + L"CompObj", "[1]CompObj", "[1]CompObj", std::wstring(1, 1) + L"CompObj"},
      {"every control unit", std::wstring{1, 9, 10, 13, 31}, "[1][9][10][13][31]", "[1][9][10][13][31]",
       std::wstring{1, 9, 10, 13, 31}},
      {"wildcards on disk only", L"a?b*c", "a?b*c", "a[63]b[42]c", L"a?b*c"},
      {"bytes no file name holds, on disk only", L"\"a<b>|", "\"a<b>|", "[34]a[60]b[62][124]", L"\"a<b>|"},
      {"table marker name", std::wstring{0x4840, 0x3F7F, 0x4164, 0x422F, 0x4836}, "{MSI}[1]_Tables",
       "{MSI}[1]_Tables", std::wstring{0x4840, 0x3F7F, 0x4164, 0x422F, 0x4836}},
      {"single unit", std::wstring{0x4836}, "{MSI}s", "{MSI}s", std::wstring{0x4836}},
      {"first pair unit", std::wstring{0x3800}, "{MSI}00", "{MSI}00", std::wstring{0x3800}},
      {"last pair unit", std::wstring{0x47FF}, "{MSI}__", "{MSI}__", std::wstring{0x47FF}},
      {"first single unit", std::wstring{0x4800}, "{MSI}0", "{MSI}0", std::wstring{0x4800}},
      {"last single unit", std::wstring{0x483F}, "{MSI}_", "{MSI}_", std::wstring{0x483F}},
      {"packed name ending in a dot", std::wstring{0x47A3}, "{MSI}Z.", "{MSI}Z[46]", std::wstring{0x47A3}},
      {"packed dot alone", std::wstring{0x483E}, "{MSI}.", "{MSI}[46]", std::wstring{0x483E}},
      {"units behind a single unit are dropped", std::wstring{0x4836, 0x3F7F}, "{MSI}s", "{MSI}s",
       std::wstring{0x4836}},
      {"a unit outside the band makes the name plain", std::wstring{0x3F7F, 0x41}, "[16255]A", "[16255]A",
       std::wstring{0x3F7F, 0x41}},
      // What the code page cannot hold is its UTF-16 code: never a look-alike, never a ?.
      {"Cyrillic under a Western code page", L"\x041F\x0440\x0438", "[1055][1088][1080]", "[1055][1088][1080]",
       L"\x041F\x0440\x0438"},
      {"a letter with a look-alike", L"\x0100x", "[256]x", "[256]x", L"\x0100x"},
      {"a character beyond the basic plane, unit by unit", L"\xD83D\xDE00.txt", "[55357][56832].txt",
       "[55357][56832].txt", L"\xD83D\xDE00.txt"},
      {"half of a pair alone", L"\xDC00", "[56320]", "[56320]", L"\xDC00"},
      {"bracket in a plain name", L"Data[1]", "Data[1]", "Data[1]", std::wstring(L"Data") + wchar_t(1)},
      {"prefix as plain characters", L"{MSI}AB", "{MSI}AB", "{MSI}AB", std::wstring{0x3ACA}},
      {"prefix alone", L"{MSI}", "{MSI}", "{MSI}", L"{MSI}"},
      {"empty", L"", "", "", L""},
      {"OEM characters", L"\x00C7\x00E9\x2592", "\x80\x82\xB1", "\x80\x82\xB1", L"\x00C7\x00E9\x2592"},
      // On disk, a name must not climb out of the destination, name a drive or a stream, or
      // resolve to the destination itself.
      // The host takes "." and ".." for its own folder items, so the panel writes them too.
      {"parent folder", L"..", "[46][46]", "[46][46]", L".."},
      {"same folder", L".", "[46]", "[46]", L"."},
      {"dots only", L"...", "...", "[46][46][46]", L"..."},
      {"dots and blanks only", L". .", ". .", "[46][32][46]", L". ."},
      {"blank only", L" ", " ", "[32]", L" "},
      {"climbing path", L"..\\..\\evil", "..\\..\\evil", "..[92]..[92]evil", L"..\\..\\evil"},
      {"slash", L"a/b", "a/b", "a[47]b", L"a/b"},
      {"drive path", L"C:\\evil", "C:\\evil", "C[58][92]evil", L"C:\\evil"},
      {"alternate data stream", L"x:y", "x:y", "x[58]y", L"x:y"},
      {"dots inside a name", L"a..b.", "a..b.", "a..b[46]", L"a..b."},
      // The file system drops a trailing dot or blank, and sends device names to the device
      // whatever the folder and the extension: one byte in brackets keeps the name as written.
      {"trailing dot", L"a.", "a.", "a[46]", L"a."},
      {"trailing blank", L"a ", "a ", "a[32]", L"a "},
      {"two trailing dots", L"a..", "a..", "a.[46]", L"a.."},
      {"dot then blank", L"a. ", "a. ", "a.[32]", L"a. "},
      {"device", L"NUL", "NUL", "[78]UL", L"NUL"},
      {"device in small letters with an extension", L"con.txt", "con.txt", "[99]on.txt", L"con.txt"},
      {"device with two extensions", L"Lpt9.log.gz", "Lpt9.log.gz", "[76]pt9.log.gz", L"Lpt9.log.gz"},
      {"numbered device", L"COM1", "COM1", "[67]OM1", L"COM1"},
      {"device with a blank before the extension", L"aux .x", "aux .x", "[97]ux .x", L"aux .x"},
      {"device with a trailing dot", L"PRN.", "PRN.", "[80]RN[46]", L"PRN."},
      {"device with a trailing blank", L"nul ", "nul ", "[110]ul[32]", L"nul "},
      {"console input", L"conin$", "conin$", "[99]onin$", L"conin$"},
      {"console output", L"CONOUT$.txt", "CONOUT$.txt", "[67]ONOUT$.txt", L"CONOUT$.txt"},
      {"clock", L"Clock$", "Clock$", "[67]lock$", L"Clock$"},
      {"superscript digit", L"COM\x00B2", "COM\xFD", "[67]OM\xFD", L"COM\x00B2"},
      {"device as a wildcard escape", L"NUL*", "NUL*", "NUL[42]", L"NUL*"},
      {"device name inside a longer name", L"NULL", "NULL", "NULL", L"NULL"},
      {"device name behind another", L"xcon", "xcon", "xcon", L"xcon"},
      {"unit zero", L"COM0", "COM0", "COM0", L"COM0"},
      {"two digits", L"LPT10", "LPT10", "LPT10", L"LPT10"},
      {"device word alone", L"COM", "COM", "COM", L"COM"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PanelName(c.element), c.panel) << c.name;
    EXPECT_EQ(DiskName(c.element), c.disk) << c.name;
    EXPECT_EQ(ToElementName(c.panel), c.back) << c.name << ": from the panel name";
    EXPECT_EQ(ToElementName(c.disk), c.back) << c.name << ": from the disk name";
  }
}

TEST_F(ElementNames, PanelNamesMappedBack) {
  const char* kOutOfRange = "[Number] in name must be more than 0 and less than 256";
  const char* kIncorrectNumber = "Incorrect [Number] in name";
  const char* kIncorrectChar = "MSI: Incorrect char";
  struct Case {
    const char* panel;
    std::wstring element;
    const char* thrown;
  } cases[] = {
      {"[65]", L"A", ""},
      {"[007]", std::wstring(1, 7), ""},
      // From 128 on, a number is a UTF-16 unit: no longer a byte of the code page.
      {"x[000000255]", L"x\x00FF", ""},
      {"caf[233]", L"caf\x00E9", ""},
      {"[130]", L"\x0082", ""},
      {"[127]", L"\x007F", ""},
      {"[65535]", L"\xFFFF", ""},
      {"abc[12", L"abc", ""},
      {"a]b", L"a]b", ""},
      {"a[[5]", L"", kIncorrectNumber},
      {"x[0]", L"", kOutOfRange},
      {"x[256]", L"x\x0100", ""},
      {"x[65536]", L"", "[Number] in name must be less than 65536"},
      {"x[]", L"", kIncorrectNumber},
      {"x[12a]", L"", kIncorrectNumber},
      {"x[+5]", L"", kIncorrectNumber},
      {"x[0000000001]", L"", kIncorrectNumber},
      {"{MSI}[2]x", L"", "MSI[Number] in name must be 1"},
      {"{MSI}[0]", L"", "MSI[Number] in name must be 1"},
      {"{MSI}[]", L"", kIncorrectNumber},
      {"{MSI}[0001]ab", std::wstring{0x4840, 0x4164}, ""},
      {"{MSI}a-b", L"", kIncorrectChar},
      {"{MSI}a[1]", L"", kIncorrectChar},
      {"{MSI}[1", L"", "Incorrect name"},
      {"{MSI}[1][1]", std::wstring{0x4840, 0x4840}, ""},
  };
  for (const Case& c : cases) {
    MappedBack result = MapBack(c.panel);
    EXPECT_EQ(result.thrown, c.thrown) << c.panel;
    EXPECT_EQ(result.name, c.element) << c.panel << " gave " << Show(result.name);
  }
}

// Generated names: every name of the reversible sets comes back unchanged through both forms,
// and any other name maps without crashing, failing at most with one of the codec's texts.
class GeneratedNames : public ElementNames {
 protected:
  void SetUp() override {
    ElementNames::SetUp();
    // The characters that the OEM code page maps to a byte and back unchanged.
    for (int byte = 0x20; byte <= 0xFF; ++byte) {
      char text[2] = {static_cast<char>(byte), 0};
      wchar_t wide[4] = {};
      if (MultiByteToWideChar(CP_OEMCP, 0, text, 1, wide, 4) != 1) continue;
      char back[4] = {};
      if (WideCharToMultiByte(CP_OEMCP, 0, wide, 1, back, 4, nullptr, nullptr) == 1 && back[0] == text[0])
        oemCharacters.push_back(wide[0]);
    }
  }

  unsigned Pick(unsigned from, unsigned to) { return std::uniform_int_distribution<unsigned>(from, to)(random); }

  std::wstring PackedName() {
    std::wstring name;
    unsigned count = Pick(0, 12);
    for (unsigned i = 0; i < count; ++i) name += static_cast<wchar_t>(Pick(0, 9) == 0 ? 0x4840 : Pick(0x3800, 0x47FF));
    if (Pick(0, 1) == 1) name += static_cast<wchar_t>(Pick(0x4800, 0x483F));
    return name;
  }

  std::wstring PlainName() {
    std::wstring name;
    unsigned count = Pick(1, 20);
    while (name.size() < count) {
      wchar_t character;
      switch (Pick(0, 4)) {
        case 0: character = static_cast<wchar_t>(Pick(1, 0x1F)); break;
        case 1: character = L"?*.:\\/ ]"[Pick(0, 7)]; break;
        case 2: character = oemCharacters[Pick(0, static_cast<unsigned>(oemCharacters.size()) - 1)]; break;
        // Any unit but the packed band's, which would make a packed name of it.
      case 4: character = static_cast<wchar_t>(Pick(0, 1) == 0 ? Pick(0x80, 0x37FF) : Pick(0x4841, 0xFFFF)); break;
      default: character = static_cast<wchar_t>(Pick(0x20, 0x7E)); break;
      }
      if (character != L'[') name += character;
    }
    if (name.compare(0, 5, L"{MSI}") == 0 && name.size() > 5) name[0] = L'x';
    return name;
  }

  // Any units, weighted towards the packed band and the characters of the codec's syntax.
  std::wstring AnyName() {
    std::wstring name = Pick(0, 4) == 0 ? L"{MSI}" : L"";
    unsigned count = Pick(1, 12);
    for (unsigned i = 0; i < count; ++i) {
      switch (Pick(0, 3)) {
        case 0: name += static_cast<wchar_t>(Pick(0x3700, 0x4900)); break;
        case 1: name += L"[]0123456789{}._"[Pick(0, 15)]; break;
        case 2: name += static_cast<wchar_t>(Pick(1, 0x7F)); break;
        default: name += static_cast<wchar_t>(Pick(1, 0xFFFF)); break;
      }
    }
    return name;
  }

  std::string AnyPanelName() {
    std::string name = Pick(0, 2) == 0 ? "{MSI}" : "";
    unsigned count = Pick(0, 14);
    for (unsigned i = 0; i < count; ++i) {
      if (Pick(0, 2) == 0)
        name += "[]0123456789aZ_.-"[Pick(0, 16)];
      else
        name += static_cast<char>(Pick(1, 0xFF));
    }
    return name;
  }

  std::mt19937 random{20240517};
  std::vector<wchar_t> oemCharacters;
};

TEST_F(GeneratedNames, ReversibleNamesComeBackFromBothForms) {
  for (int i = 0; i < 3000; ++i) {
    std::wstring name = i % 2 == 0 ? PackedName() : PlainName();
    ASSERT_EQ(ToElementName(PanelName(name)), name) << "panel name " << PanelName(name) << " of " << Show(name);
    ASSERT_EQ(ToElementName(DiskName(name)), name) << "disk name " << DiskName(name) << " of " << Show(name);
  }
}

TEST_F(GeneratedNames, PanelNamesComeBackFromTheirElementNames) {
  // Panel names as the codec writes them: packed names behind the prefix, or bytes with only
  // the control bytes in brackets ("." and ".." aside).
  for (int i = 0; i < 3000; ++i) {
    std::string panel;
    if (i % 2 == 0) {
      panel = "{MSI}";
      unsigned units = Pick(1, 8);
      for (unsigned unit = 0; unit < units; ++unit) {
        if (Pick(0, 5) == 0) {
          panel += "[1]";
        } else {
          const char* alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._";
          panel += alphabet[Pick(0, 63)];
          if (unit + 1 < units || Pick(0, 1) == 0) panel += alphabet[Pick(0, 63)];
        }
      }
    } else {
      unsigned count = Pick(1, 16);
      for (unsigned k = 0; k < count; ++k) {
        unsigned byte = Pick(1, 0xFF);
        if (byte < 0x20)
          panel += "[" + std::to_string(byte) + "]";
        else if (byte != '[')
          panel += static_cast<char>(byte);
      }
      if (panel.compare(0, 5, "{MSI}") == 0) panel[0] = 'x';
      // The codec writes these two in brackets, as the host keeps them for its own items.
      if (panel == "." || panel == "..") panel += 'x';
    }
    ASSERT_EQ(PanelName(ToElementName(panel)), panel);
  }
}

TEST_F(GeneratedNames, AnyNameMapsWithoutCrashingAndGivesASafeDiskName) {
  const std::set<std::string> codecTexts = {
      "[Number] in name must be more than 0 and less than 256", "[Number] in name must be less than 65536",
      "Incorrect [Number] in name", "MSI: Incorrect char",
      "Incorrect name", "MSI[Number] in name must be 1"};
  for (int i = 0; i < 3000; ++i) {
    std::wstring name = AnyName();
    std::string panel = PanelName(name);
    std::string disk = DiskName(name);
    EXPECT_EQ(disk.find_first_of("\\/:?*"), std::string::npos) << disk;
    EXPECT_NE(disk.find_first_not_of(". "), std::string::npos) << Show(name) << " gave " << disk;
    if (!disk.empty()) {
      EXPECT_EQ(std::string(". ").find(disk.back()), std::string::npos) << Show(name) << " gave " << disk;
    }
    for (const std::string& text : {panel, disk, AnyPanelName()}) {
      MappedBack result = MapBack(text);
      if (!result.thrown.empty()) {
        EXPECT_EQ(codecTexts.count(result.thrown), 1u) << result.thrown;
      }
    }
  }
}

// The exact name gives every element back, whatever it holds, and stays one part of a path.
TEST_F(GeneratedNames, ExactNamesGiveEveryElementBack) {
  for (int i = 0; i < 3000; ++i) {
    std::wstring name = i % 3 == 0 ? PackedName() : (i % 3 == 1 ? PlainName() : AnyName());
    if (i % 7 == 0) name.insert(Pick(0, static_cast<unsigned>(name.size())), 1, L'[');
    std::string exact = ElementNameToExactName(name.c_str()).Text();
    ASSERT_EQ(ToElementName(exact), name) << "exact name " << exact << " of " << Show(name);
    ASSERT_EQ(exact.find_first_of("\\/"), std::string::npos) << exact;
  }
}

TEST_F(ElementNames, ExactNamesAreThePanelNamesWhereThoseGiveTheElementBack) {
  const struct {
    const char* name;
    std::wstring element;
    std::string exact;
  } cases[] = {
      {"plain", L"WordDocument", "WordDocument"},
      {"control unit", L"\x0005Summary", "[5]Summary"},
      {"packed", std::wstring{0x4840, 0x3F7F, 0x4164, 0x422F, 0x4836}, "{MSI}[1]_Tables"},
      {"outside the code page", L"\x041F", "[1055]"},
      {"a bracket of its own", L"Data[1]", "Data[91]1]"},
      {"a backslash", L"a\\b", "a[92]b"},
      {"a slash", L"a/b", "a[47]b"},
      {"the prefix as plain characters", L"{MSI}AB", "[123]MSI}AB"},
      {"a packed unit behind a single one", std::wstring{0x4836, 0x3F7F}, "[18486][16255]"},
      {"parent folder", L"..", "[46][46]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(ElementNameToExactName(c.element.c_str()).Text()), c.exact) << c.name;
    EXPECT_EQ(ToElementName(c.exact), c.element) << c.name;
  }
}

// The name typed for the panel's path: the element it gives back exactly wins over the first whose
// panel name it is, which wins over the first whose panel name matches without regard to case.
TEST_F(ElementNames, ATypedNameStandsForItsOwnElementFirst) {
  const struct {
    const char* name;
    std::vector<std::wstring> elements;  // in listing order
    std::string typed;
    std::wstring chosen;  // empty: none
  } cases[] = {
      {"exact name after a case match", {L"\x00C9", L"\x00E9"}, "\x82", L"\x00E9"},
      {"exact name before a case match", {L"\x00E9", L"\x00C9"}, "\x90", L"\x00C9"},
      {"the element of a bracket's own name", {L"Data\x0001", L"Data[1]"}, "Data[91]1]", L"Data[1]"},
      {"the element the bracket stands for", {L"Data[1]", L"Data\x0001"}, "Data[1]", L"Data\x0001"},
      {"another case when nothing matches exactly", {L"Folder"}, "FOLDER", L"Folder"},
      {"the first of two case matches", {L"ab", L"AB"}, "Ab", L"ab"},
      {"a code the code page cannot hold", {L"x", L"\x041F"}, "[1055]", L"\x041F"},
      {"nothing", {L"Folder"}, "Other", L""},
      {"a malformed bracket still matches a panel name", {L"a[12a]"}, "a[12a]", L"a[12a]"},
  };
  for (const auto& c : cases) {
    CTypedNameMatch match{CStringBase<char>(c.typed.c_str())};
    for (const std::wstring& element : c.elements) match.Offer(element.c_str());
    EXPECT_EQ(match.Best() == CTypedNameMatch::kNone ? std::wstring() : match.BestName(), c.chosen) << c.name;
  }
}

}  // namespace
