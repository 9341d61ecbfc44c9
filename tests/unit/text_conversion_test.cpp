// Conversions between 8-bit text in the OEM code page and UTF-16.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "common/text_conversion.h"

namespace {

// A code page that the system does not have: any call to the system with it fails.
const UINT kNoSuchCodePage = 4711;

template <typename Operation>
int ThrownCode(Operation operation) {
  try {
    operation();
  } catch (int code) {
    return code;
  }
  return 0;
}

std::wstring Wide(const CStringBase<wchar_t>& text) {
  return std::wstring(text.Text(), static_cast<size_t>(text.Length()));
}

std::string Narrow(const CStringBase<char>& text) {
  return std::string(text.Text(), static_cast<size_t>(text.Length()));
}

class TextConversion : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(GetOEMCP(), 437u) << "these cases are written for OEM code page 437"; }
};

TEST_F(TextConversion, EmptyTextsNeedNoSystemCall) {
  EXPECT_EQ(Wide(MultiByteToWide(CStringBase<char>(""), kNoSuchCodePage)), L"");
  EXPECT_EQ(Narrow(WideToMultiByte(CStringBase<wchar_t>(L""), kNoSuchCodePage)), "");
  EXPECT_EQ(Narrow(WideTextToMultiByte(L"", kNoSuchCodePage)), "");
  CBstr empty(OemToBstr(CStringBase<char>("")));
  ASSERT_NE(empty.Get(), nullptr);
  EXPECT_EQ(SysStringLen(empty.Get()), 0u);
}

TEST_F(TextConversion, SystemFailuresAreThrownAsCodes) {
  EXPECT_EQ(ThrownCode([] { MultiByteToWide(CStringBase<char>("a"), kNoSuchCodePage); }), 282228);
  EXPECT_EQ(ThrownCode([] { WideToMultiByte(CStringBase<wchar_t>(L"a"), kNoSuchCodePage); }), 282229);
}

TEST_F(TextConversion, UsesTheOemCodePage) {
  // In the ANSI code page 1252 the byte 0x80 is the euro sign; in OEM 437 it is C with cedilla.
  CBstr wide(OemToBstr(CStringBase<char>("\x80\xB1\xFF")));
  EXPECT_EQ(std::wstring(wide.Get()), L"\x00C7\x2592\x00A0");
  EXPECT_EQ(Narrow(WideTextToOem(L"\x00C7\x2592\x00A0")), "\x80\xB1\xFF");
}

// Texts on both sides of the default work allocation (16 characters) convert whole.
TEST_F(TextConversion, TextsOfEveryLengthConvertWhole) {
  for (int length : {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 300}) {
    std::string bytes;
    std::wstring units;
    for (int i = 0; i < length; ++i) {
      bytes += (i % 3 == 0) ? '\x80' : static_cast<char>('a' + i % 26);
      units += (i % 3 == 0) ? L'\x00C7' : static_cast<wchar_t>(L'a' + i % 26);
    }
    EXPECT_EQ(Wide(MultiByteToWide(CStringBase<char>(bytes.c_str()), CP_OEMCP)), units) << length << " bytes";
    EXPECT_EQ(Narrow(WideToMultiByte(CStringBase<wchar_t>(units.c_str()), CP_OEMCP)), bytes) << length << " units";
  }
}

TEST_F(TextConversion, CharactersTheCodePageLacksBecomeItsDefaultCharacter) {
  CPINFO info;
  ASSERT_TRUE(GetCPInfo(CP_OEMCP, &info));
  const char unmapped = static_cast<char>(info.DefaultChar[0]);
  // A Chinese character, a Cyrillic letter and a lone surrogate have no place in code page 437.
  std::string expected = std::string("a") + unmapped + unmapped + unmapped + "b";
  EXPECT_EQ(Narrow(WideTextToOem(L"a\x4E2D\x0416\xD800" L"b")), expected);
}

TEST_F(TextConversion, NullBstrIsTheEmptyText) {
  EXPECT_EQ(Narrow(WideTextToOem(nullptr)), "");
}

}  // namespace
