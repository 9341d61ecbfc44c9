// The module's vectors: growth rule, range checks and ownership of copies.
#include <gtest/gtest.h>

#include <string>

#include "common/strings.h"
#include "common/vectors.h"
#include "thrown.h"

namespace {

// Exercises CVector and COwningVector by filling small vectors, changing them and comparing
// contents, capacity and thrown texts. This helper joins the numbers without separators, so its
// callers use single digits to keep results unambiguous. Ownership is checked through Tracked,
// whose live count shows whether copies and destructions balance.
std::string Contents(const CVector<int>& numbers) {
  std::string text;
  for (int i = 0; i < numbers.Size(); ++i) text += std::to_string(numbers[i]);
  return text;
}

// The nonzero counts are each one addition past a full block. Capacities 0, 4 and 8 gain 4, those
// from 12 to 60 gain 16, and larger ones gain half: 76 + 38 = 114.
TEST(Vector, CapacityAfterAdditions) {
  struct Case {
    int additions;
    int capacity;
  } cases[] = {{0, 0}, {1, 4}, {5, 8}, {9, 12}, {13, 28}, {29, 44}, {45, 60}, {61, 76}, {77, 114}, {115, 171}};
  for (const Case& c : cases) {
    CVector<int> numbers;
    for (int i = 0; i < c.additions; ++i) numbers.Add(i);
    EXPECT_EQ(numbers.Capacity(), c.capacity) << c.additions << " additions";
  }
}

TEST(Vector, DeleteRange) {
  struct Case {
    const char* name;
    int index;
    int count;
    const char* contents;
    // The index is checked even when the count is 0, and a refused call must leave the contents
    // alone.
    const char* thrown;
  } cases[] = {
      {"cut at the end", 2, 10, "01", "nothing"},
      {"at the end removes nothing", 5, 1, "01234", "nothing"},
      {"past the end", 6, 0, "01234", "text Vector: Index Error"},
      {"negative index", -1, 1, "01234", "text Vector: Index Error"},
      {"negative count", 0, -1, "01234", "text Vector: Size Error"},
      {"middle", 1, 2, "034", "nothing"},
  };
  for (const Case& c : cases) {
    CVector<int> numbers;
    for (int i = 0; i < 5; ++i) numbers.Add(i);
    EXPECT_EQ(Thrown([&] { numbers.DeleteRange(c.index, c.count); }), c.thrown) << c.name;
    EXPECT_EQ(Contents(numbers), c.contents) << c.name;
    EXPECT_EQ(numbers.Capacity(), 8) << c.name << ": the block never shrinks";
  }
}

TEST(Vector, Insert) {
  CVector<int> numbers;
  for (int i = 0; i < 3; ++i) numbers.Add(i);
  // Inserting at the size appends, although reading at that index throws.
  numbers.Insert(3, 7);
  EXPECT_EQ(Contents(numbers), "0127");
  numbers.Insert(0, 9);
  EXPECT_EQ(Contents(numbers), "90127");
  EXPECT_EQ(Thrown([&] { numbers.Insert(6, 5); }), "text Vector: Index Error");
  EXPECT_EQ(Contents(numbers), "90127");
  EXPECT_EQ(Thrown([&] { numbers[5]; }), "text Vector: Index Error");
}

TEST(Vector, ReserveLimits) {
  CVector<int> numbers;
  for (int i = 0; i < 5; ++i) numbers.Add(i);
  numbers.Reserve(3);  // never shrinks: nothing happens
  EXPECT_EQ(numbers.Capacity(), 8);
  EXPECT_EQ(Thrown([&] { numbers.Reserve(0x20000001); }), "text Vector: Capacity error");
  EXPECT_EQ(Contents(numbers), "01234");
}

// Counts live copies, to see that an owning vector destroys exactly what it made.
struct Tracked {
  // Both constructors raise this count and the destructor lowers it, so it must be back at 0 once
  // a test's objects are gone.
  static int alive;
  explicit Tracked(int value) : value(value) { ++alive; }
  Tracked(const Tracked& other) : value(other.value) { ++alive; }
  ~Tracked() { --alive; }
  int value;
};
int Tracked::alive = 0;

TEST(OwningVector, OwnsItsCopies) {
  {
    COwningVector<Tracked> items;
    Tracked original(5);
    items.Add(original);
    items.Add(Tracked(6));
    items.Insert(0, Tracked(4));
    // Three stored copies plus the original; the two temporaries are already destroyed.
    EXPECT_EQ(Tracked::alive, 4);
    EXPECT_EQ(items[0].value, 4);
    EXPECT_EQ(items[2].value, 6);
    // The count is cut to the two items after the first, leaving one copy and the original.
    items.DeleteRange(1, 10);
    EXPECT_EQ(Tracked::alive, 2);
    items.Clear();
    EXPECT_EQ(Tracked::alive, 1);
    EXPECT_EQ(items.Capacity(), 4) << "Clear keeps the block";
    // Leaves one copy for the vector's destructor to destroy.
    items.Add(original);
  }
  EXPECT_EQ(Tracked::alive, 0);
}

TEST(OwningVector, StringCopiesAreExact) {
  COwningVector<CStringBase<char>> parts;
  CStringBase<char> text;
  text += "abc";
  parts.Add(text);
  // The source still has its default 16 places; the stored copy takes 3 + 1.
  EXPECT_EQ(parts[0].Allocation(), 4);
  EXPECT_STREQ(parts[0].Text(), "abc");
}

}  // namespace
