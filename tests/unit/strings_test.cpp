// The module's strings and byte buffer: growth rule, limits and the thrown texts.
#include <gtest/gtest.h>

#include <string>

#include "common/strings.h"
#include "thrown.h"

namespace {

// Drives CStringBase, NumberToText and CByteBuffer through their public calls and compares the
// results with literal values. Allocation() counts the terminator, so a string of n characters
// needs at least n + 1, and many expected numbers build on that. Where a call may be refused,
// Thrown runs it and returns a text such as "text String: Index Error", "int 282217" or "nothing",
// so one comparison covers both the kind and the value of the exception. The tests share no
// objects, and rules with several cases sit in local tables walked by a loop.
TEST(String, DefaultHasAllocationSixteenAndEmptyText) {
  CStringBase<char> text;
  EXPECT_EQ(text.Length(), 0);
  EXPECT_EQ(text.Allocation(), 16);
  EXPECT_STREQ(text.Text(), "");
}

TEST(String, ConstructionAllocatesExactly) {
  EXPECT_EQ(CStringBase<char>("hello").Allocation(), 6);
  EXPECT_EQ(CStringBase<char>('x').Allocation(), 2);
  CStringBase<char> source("abc");
  source += "defgh";
  // The copy is sized by the 8 characters plus the terminator, whatever spare room the append left
  // in the source.
  EXPECT_EQ(CStringBase<char>(source).Allocation(), 9);
  CStringBase<char> target("a much longer text than the source");
  target = CStringBase<char>("ab");
  // Assignment gives up the larger block: 35 places become 2 + 1.
  EXPECT_EQ(target.Allocation(), 3);
  EXPECT_STREQ(target.Text(), "ab");
}

TEST(String, AppendingOneCharacterAtATimeFollowsTheGrowthRule) {
  // Reallocations at the 16th, 33rd, 50th and 67th character, then by half the allocation.
  CStringBase<char> text;
  std::string allocations;
  int last = text.Allocation();
  for (int i = 1; i <= 120; ++i) {
    text += 'x';
    if (text.Allocation() != last) {
      allocations += std::to_string(i) + ":" + std::to_string(text.Allocation()) + " ";
      last = text.Allocation();
    }
  }
  // A full text's next character makes the new length equal the old allocation. 16, 33 and 50 each
  // gain 16 plus one; 67 gains 33 (half, rounded down) plus one, which is 101, and 101 gains 50
  // plus one. The following step would come at the 152nd character, beyond the loop.
  EXPECT_EQ(allocations, "16:33 33:50 50:67 67:101 101:152 ");
}

// The new allocation is the old one, plus a step, plus one. Where the step is smaller than the
// number of missing places, that number replaces it: 3 characters in 4 places plus 40 more, with 0
// places free, give 4 + 40 + 1 = 45.
TEST(String, GrowthStepsBySize) {
  struct Case {
    const char* name;
    int initialLength;  // a string constructed from this many characters
    int append;
    int expectedAllocation;
  } cases[] = {
      {"small allocation grows by four", 3, 1, 4 + 4 + 1},
      {"medium allocation grows by sixteen", 10, 1, 11 + 16 + 1},
      {"large allocation grows by half", 100, 1, 101 + 50 + 1},
      {"a large request takes what it needs", 3, 40, 4 + 40 - 0 + 1},
  };
  for (const Case& c : cases) {
    // Construction sizes exactly, so the text starts full and the append below has to reallocate.
    CStringBase<char> text(std::string(c.initialLength, 'a').c_str());
    text += std::string(c.append, 'b').c_str();
    EXPECT_EQ(text.Allocation(), c.expectedAllocation) << c.name;
    EXPECT_EQ(text.Length(), c.initialLength + c.append) << c.name;
  }
}

// SetCapacity counts characters without the terminator, so the highest accepted value, 0x20000000,
// yields an allocation one larger. A capacity below the current length is refused and leaves the
// text whole.
TEST(String, CapacityLimits) {
  CStringBase<char> text("abcdef");
  EXPECT_EQ(Thrown([&] { text.SetCapacity(3); }), "text String: Capacity error");
  EXPECT_STREQ(text.Text(), "abcdef");
  EXPECT_EQ(Thrown([&] { text.SetCapacity(0x20000001); }), "text String: Capacity error");
  CStringBase<char> empty;
  EXPECT_EQ(Thrown([&] { empty.SetCapacity(0x20000000); }), "nothing");
  EXPECT_EQ(empty.Allocation(), 0x20000001);
}

// An index equal to the length, 5 here, is valid and gives the empty text or the terminator; 6 is
// refused even with a count of 0. A count reaching past the end is cut, while a negative one fails
// with the capacity text.
TEST(String, MidLeftAndIndexErrors) {
  CStringBase<char> text("abcde");
  EXPECT_STREQ(text.Mid(2, 100).Text(), "cde");
  EXPECT_STREQ(text.Mid(5, 0).Text(), "");
  EXPECT_STREQ(text.Mid(5, 7).Text(), "");
  EXPECT_STREQ(text.Left(2).Text(), "ab");
  EXPECT_STREQ(text.Mid(0, 5).Text(), "abcde");
  EXPECT_EQ(Thrown([&] { text.Mid(6, 0); }), "text String: Index Error");
  EXPECT_EQ(Thrown([&] { text.Mid(-1, 1); }), "text String: Index Error");
  EXPECT_EQ(Thrown([&] { text.Mid(1, -1); }), "text String: Capacity error");
  EXPECT_EQ(Thrown([&] { text[6]; }), "text String: Index Error");
  EXPECT_EQ(text[5], 0);
}

TEST(String, InsertAndDelete) {
  CStringBase<char> text("abef");
  EXPECT_EQ(text.Insert(2, CStringBase<char>("cd")), 6);
  EXPECT_STREQ(text.Text(), "abcdef");
  // Insert treats an index past the end as the end, whereas Delete and Mid refuse it.
  EXPECT_EQ(text.Insert(100, CStringBase<char>("!")), 7);
  EXPECT_STREQ(text.Text(), "abcdef!");
  EXPECT_EQ(Thrown([&] { text.Insert(-1, CStringBase<char>("x")); }), "text String: Index Error");
  EXPECT_EQ(text.Delete(1, 2), 5);
  EXPECT_STREQ(text.Text(), "adef!");
  // Only "f!" remains from index 3, so the count is cut to 2 and the new length is returned.
  EXPECT_EQ(text.Delete(3, 100), 3);
  EXPECT_STREQ(text.Text(), "ade");
  EXPECT_EQ(Thrown([&] { text.Delete(4, 1); }), "text String: Index Error");
}

TEST(String, Find) {
  CStringBase<char> text("a\\b\\c");
  EXPECT_EQ(text.Find('\\'), 1);
  EXPECT_EQ(text.Find('\\', 2), 3);
  EXPECT_EQ(text.Find('z'), -1);
  // Searching from the length itself finds nothing; one place further throws.
  EXPECT_EQ(text.Find('a', 5), -1);
  EXPECT_EQ(text.Find("b\\c"), 2);
  EXPECT_EQ(text.Find("c\\"), -1);
  EXPECT_EQ(Thrown([&] { text.Find('a', 6); }), "text String: Index Error");
}

TEST(String, Trimming) {
  struct Case {
    const char* name;
    // The last table row splits its literals before the letter a, which would otherwise be read as
    // another digit of the hex escape.
    const char* set;  // nullptr: the default set of blank, line feed and tab
    const char* input;
    const char* left;
    const char* right;
  } cases[] = {
      {"mixed", nullptr, "  a b \t\n", "a b \t\n", "  a b"},
      {"only set characters", nullptr, " \t\n ", "", ""},
      {"carriage return stays", nullptr, "\rx\r", "\rx\r", "\rx\r"},
      {"nothing to trim", nullptr, "abc", "abc", "abc"},
      {"empty", nullptr, "", "", ""},
      {"set of a plain letter", "x", "xxabcxx", "abcxx", "xxabc"},
      {"set bytes of 0x80 and above", "\xA0\xE9", "\xA0\xE9" "a\xE9\xA0", "a\xE9\xA0", "\xA0\xE9" "a"},
  };
  for (const Case& c : cases) {
    // Trimming changes the text in place, so each side gets its own copy of the input.
    CStringBase<char> left(c.input), right(c.input);
    if (c.set == nullptr) {
      left.TrimLeft();
      right.TrimRight();
    } else {
      left.TrimLeft(CStringBase<char>(c.set));
      right.TrimRight(CStringBase<char>(c.set));
    }
    EXPECT_STREQ(left.Text(), c.left) << c.name;
    EXPECT_STREQ(right.Text(), c.right) << c.name;
  }
}

TEST(String, Comparison) {
  // The exact -1 means Compare must return a sign, not a character difference.
  EXPECT_EQ(CStringBase<char>("abc").Compare("abd"), -1);
  EXPECT_EQ(CStringBase<char>("abc").Compare("abc"), 0);
  EXPECT_EQ(CStringBase<char>("ABC").Compare("abc"), -1);
  EXPECT_TRUE(CStringBase<char>("x") == "x");
}

TEST(String, ReleaseBuffer) {
  CStringBase<char> text;
  char* buffer = text.GetBuffer(16);
  // One place stays reserved for the terminator, so 15 is the longest length accepted for a buffer
  // of 16.
  EXPECT_EQ(Thrown([&] { text.ReleaseBuffer(16); }), "int 282217");
  buffer[0] = 'o';
  buffer[1] = 'k';
  EXPECT_EQ(Thrown([&] { text.ReleaseBuffer(15); }), "nothing");
  EXPECT_EQ(text.Length(), 15);
  buffer = text.GetBuffer(16);
  // Without an argument, ReleaseBuffer takes the length from the first terminator, here 2. The
  // letters written earlier must survive the second GetBuffer.
  buffer[2] = 0;
  text.ReleaseBuffer();
  EXPECT_STREQ(text.Text(), "ok");
  // A buffer without any terminator is refused rather than read past its end.
  buffer = text.GetBuffer(16);
  // The loop runs over the whole allocation so that no older terminator is left to be found.
  for (int i = 0; i < text.Allocation(); ++i) buffer[i] = 'z';
  EXPECT_EQ(Thrown([&] { text.ReleaseBuffer(); }), "int 282217");
}

TEST(String, ConcatenationAllocatesExactly) {
  CStringBase<char> left("abc");
  CStringBase<char> joined = left + CStringBase<char>("de");
  EXPECT_STREQ(joined.Text(), "abcde");
  EXPECT_EQ(joined.Allocation(), 6);
  EXPECT_EQ((left + 'x').Allocation(), 5);
  EXPECT_STREQ(("pre" + left).Text(), "preabc");
}

TEST(String, WideFormSharesTheRules) {
  CStringBase<wchar_t> text;
  EXPECT_EQ(text.Allocation(), 16);
  text += L"SummaryInformation";
  EXPECT_EQ(text.Length(), 18);
  EXPECT_EQ(text.Find(L'I'), 7);
  EXPECT_EQ(text.Mid(7).Compare(L"Information"), 0);
}

TEST(NumberToText, Decimal) {
  struct Case {
    uint32_t number;
    const char* text;
  } cases[] = {{0, "0"}, {7, "7"}, {40312, "40312"}, {4294967295u, "4294967295"}, {static_cast<uint32_t>(-1), "4294967295"}};
  for (const Case& c : cases) EXPECT_STREQ(NumberToText(c.number).Text(), c.text);
}

TEST(ByteBuffer, GrowthRule) {
  CByteBuffer empty;
  EXPECT_EQ(empty.Size(), 0u);
  EXPECT_EQ(empty.Data(), nullptr);
  empty.Grow(0x40000);
  EXPECT_EQ(empty.Size(), 0x40000u);

  // Growth adds at least 4 bytes up to size 8, 16 up to 64, and a quarter above that: 100 becomes
  // 125. A larger request wins, so 100 + 60 is 160.
  struct Case {
    uint32_t start;
    uint32_t grow;
    uint32_t expected;
  } cases[] = {{100, 1, 125}, {0, 1, 4}, {8, 1, 12}, {9, 1, 25}, {64, 1, 80}, {65, 1, 81}, {100, 60, 160}};
  for (const Case& c : cases) {
    CByteBuffer buffer;
    if (c.start > 0) buffer.Grow(c.start);
    ASSERT_EQ(buffer.Size(), c.start);
    if (c.start > 0) buffer.Data()[0] = 42;
    buffer.Grow(c.grow);
    EXPECT_EQ(buffer.Size(), c.expected) << c.start << "+" << c.grow;
    if (c.start > 0) {
      EXPECT_EQ(buffer.Data()[0], 42) << "contents kept";
    }
  }
}

}  // namespace
