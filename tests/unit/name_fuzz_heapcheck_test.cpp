// Random texts through the name codec, many thousands per run with a fixed seed: every byte
// text maps to a well-formed element name or fails with one of the codec's own texts, every
// element name decodes to a name that fits the host's fields, and every name that has a way
// back comes back. Runs with the Windows layer's heap checks, which report any write past the
// end of a block.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/text_conversion.h"
#include "names/element_names.h"
#include "shown_units.h"

namespace {

const int kRounds = 20000;

const std::set<std::string> codecTexts = {
    "[Number] in name must be more than 0 and less than 256", "[Number] in name must be less than 65536",
    "Incorrect [Number] in name",
    "MSI: Incorrect char", "Incorrect name", "MSI[Number] in name must be 1"};

std::string ShowBytes(const std::string& bytes) {
  std::string text;
  char byte[8];
  for (char character : bytes) {
    wsprintfA(byte, "%02X ", static_cast<unsigned char>(character));
    text += byte;
  }
  return "[" + text + "]";
}

// A character the OEM code page writes as one byte and reads back unchanged.
bool KeepsThroughOem(wchar_t character) {
  char bytes[4] = {};
  BOOL usedDefault = FALSE;
  if (WideCharToMultiByte(CP_OEMCP, 0, &character, 1, bytes, sizeof(bytes), nullptr, &usedDefault) != 1 ||
      usedDefault)
    return false;
  wchar_t back = 0;
  return MultiByteToWideChar(CP_OEMCP, 0, bytes, 1, &back, 1) == 1 && back == character;
}

bool InPackedBand(wchar_t unit) { return unit >= 0x3800 && unit <= 0x4840; }

// The names whose panel and disk names lead back to them: packed names made of pair units and
// table markers with at most one single unit, the last; and plain names without a left square
// bracket, not "{MSI}" with more behind it, of characters the OEM code page keeps.
// Whether the name comes back from its panel and disk names: a packed name (read as one up to its
// first single unit) whose single unit is its last; or a plain name without a bracket or the
// packed prefix. Characters that the code page cannot hold come back from their bracket form.
bool HasWayBack(const std::wstring& name) {
  for (size_t i = 0; i < name.size(); ++i) {
    if (!InPackedBand(name[i])) break;
    if (name[i] >= 0x4800 && name[i] <= 0x483F) return i + 1 == name.size();
    if (i + 1 == name.size()) return true;
  }
  if (name.empty()) return true;
  if (name.find(L'[') != std::wstring::npos) return false;
  if (name.size() > 5 && name.compare(0, 5, L"{MSI}") == 0) return false;
  return true;
}

class NameFuzz : public testing::Test {
 protected:
  void SetUp() override {
    for (wchar_t character = 0x20; character < 0x3000; ++character)
      if (KeepsThroughOem(character)) oemCharacters.push_back(character);
    ASSERT_FALSE(oemCharacters.empty());
  }

  unsigned Pick(unsigned from, unsigned to) { return std::uniform_int_distribution<unsigned>(from, to)(random); }

  // Bytes of every non-zero value, weighted towards the codec's own syntax.
  std::string ByteText() {
    std::string text;
    switch (Pick(0, 3)) {
      case 0: text = "{MSI}"; break;
      case 1: text = std::string("{MSI}").substr(0, Pick(1, 4)); break;
      default: break;
    }
    unsigned pieces = Pick(0, 16);
    for (unsigned i = 0; i < pieces; ++i) {
      switch (Pick(0, 5)) {
        case 0: {  // a bracket number, often malformed or out of range
          text += '[';
          unsigned digits = Pick(0, 11);
          for (unsigned d = 0; d < digits; ++d) text += static_cast<char>('0' + Pick(0, 9));
          if (Pick(0, 4) != 0) text += ']';
          break;
        }
        case 1: text += "[]0123456789"[Pick(0, 11)]; break;
        case 2: text += "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._"[Pick(0, 63)]; break;
        default: text += static_cast<char>(Pick(1, 0xFF)); break;
      }
    }
    return text;
  }

  // Any units from 1 to 0xFFFF, weighted towards the packed band and its edges, the table
  // marker, control units, unpaired surrogates and the characters that mean something on disk.
  // Some names keep to the packed band and some to characters the OEM code page keeps, so
  // that many have a way back.
  std::wstring UnitText() {
    unsigned flavour = Pick(0, 2);
    unsigned count = Pick(0, 40);
    std::wstring name;
    if (flavour == 1) {
      for (unsigned i = 0; i < count; ++i)
        name += static_cast<wchar_t>(Pick(0, 9) == 0 ? 0x4840 : Pick(0x3800, 0x47FF));
      if (Pick(0, 1) == 0) name += static_cast<wchar_t>(Pick(0x4800, 0x483F));
      return name;
    }
    if (flavour == 0 && Pick(0, 3) == 0) name = L"{MSI}";
    for (unsigned i = 0; i < count; ++i) {
      switch (flavour == 0 ? Pick(0, 7) : Pick(3, 7)) {
        case 0: name += static_cast<wchar_t>(Pick(1, 0xFFFF)); break;
        case 1: name += static_cast<wchar_t>(Pick(0x3800, 0x4840)); break;
        case 2: name += L"\x37FF\x3800\x47FF\x4800\x483F\x4840\x4841\xFFFF\xFFFE"[Pick(0, 8)]; break;
        case 3: name += static_cast<wchar_t>(Pick(1, 0x1F)); break;
        case 4: name += static_cast<wchar_t>(flavour == 0 ? Pick(0xD800, 0xDFFF) : Pick(0x20, 0x7E)); break;
        case 5: name += L"[]{}?*.:\\/ "[Pick(0, 10)]; break;
        default: name += oemCharacters[Pick(0, static_cast<unsigned>(oemCharacters.size()) - 1)]; break;
      }
    }
    return name;
  }

  // Checks one byte text; a failure names the text.
  void MapBack(const std::string& text) {
    BSTR element = nullptr;
    try {
      element = PanelNameToElementName(CStringBase<char>(text.c_str()));
    } catch (const char* thrown) {
      EXPECT_EQ(codecTexts.count(thrown), 1u) << ShowBytes(text) << " threw " << thrown;
      return;
    } catch (...) {
      ADD_FAILURE() << ShowBytes(text) << " threw something other than a message text";
      return;
    }
    CBstr owned(element);
    ASSERT_NE(element, nullptr) << ShowBytes(text);
    // A zero unit inside would cut the name short at the storage service.
    std::wstring name(element, SysStringLen(element));
    ASSERT_EQ(name.find(L'\0'), std::wstring::npos) << ShowBytes(text) << " gave " << Show(name);
    EXPECT_LE(name.size(), text.size()) << ShowBytes(text) << " gave " << Show(name);
    if (HasWayBack(name)) ExpectWayBack(name);
  }

  void ExpectWayBack(const std::wstring& name) {
    for (bool disk : {false, true}) {
      CStringBase<char> shown = disk ? ElementNameToDiskName(name.c_str()) : ElementNameToPanelName(name.c_str());
      CBstr back(PanelNameToElementName(shown));
      ASSERT_EQ(std::wstring(back.Get(), SysStringLen(back.Get())), name)
          << (disk ? "disk name " : "panel name ") << shown.Text() << " of " << Show(name);
    }
  }

  std::mt19937 random{20261216};
  std::vector<wchar_t> oemCharacters;
};

TEST_F(NameFuzz, EveryByteValueAloneAndInTheCodecSyntax) {
  for (unsigned byte = 1; byte <= 0xFF; ++byte) {
    std::string one(1, static_cast<char>(byte));
    for (const std::string& text : {one, "x" + one + "y", "{MSI}" + one, "{MSI}a" + one, "{MSI}" + one + "a",
                                    "[" + one + "]", "[1" + one + "]", "{MSI}[" + one + "]"})
      MapBack(text);
  }
}

TEST_F(NameFuzz, RandomByteTextsMapToAnElementNameOrACodecText) {
  for (int i = 0; i < kRounds && !HasFatalFailure(); ++i) MapBack(ByteText());
}

TEST_F(NameFuzz, RandomUnitStringsDecodeToNamesThatFitTheHostsFields) {
  for (int i = 0; i < kRounds && !HasFatalFailure(); ++i) {
    std::wstring name = UnitText();
    for (bool disk : {false, true}) {
      CStringBase<char> shown = disk ? ElementNameToDiskName(name.c_str()) : ElementNameToPanelName(name.c_str());
      std::string bytes(shown.Text(), static_cast<size_t>(shown.Length()));
      SCOPED_TRACE((disk ? "disk name " : "panel name ") + ShowBytes(bytes) + " of " + Show(name));
      ASSERT_EQ(std::strlen(shown.Text()), bytes.size()) << "no zero byte inside";
      for (char byte : bytes) ASSERT_GE(static_cast<unsigned char>(byte), 0x20u) << "no control byte reaches the host";
      // At most a bracketed number per unit behind the prefix ("[65535]" for a unit that the
      // code page cannot hold), and a packed name's last dot bracketed on disk: an element name
      // of 31 units always fits the 260 bytes of a panel item's name.
      ASSERT_LE(bytes.size(), 8 + 7 * name.size());
      if (disk) {
        ASSERT_EQ(bytes.find_first_of("\\/:?*"), std::string::npos);
        ASSERT_TRUE(bytes.empty() || bytes.find_first_not_of(". ") != std::string::npos);
      }
    }
    if (HasWayBack(name)) ExpectWayBack(name);
  }
}

}  // namespace
