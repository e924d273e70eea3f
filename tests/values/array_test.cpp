// 64-byte growth of byte arrays and the typed arrays built on them.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qv/array.h"

// Exercises the length, zeroing and refusal rules of the byte array first, then those of the
// arrays built on it. Lengths count bytes in the base array and entries in the typed ones, so the
// limits are checked once in each unit. Random edits are compared with a std::string that receives
// the same changes. The refusal tests fill an array with known values, pass it a bad length and
// then read the size and contents back. Each test builds its own arrays, so none depends on
// another having run.
TEST(BaseArrayTest, GrowsInSixtyFourByteSteps) {
  c7_BaseArray a;
  EXPECT_EQ(nullptr, a.GetData(0));
  a.SetLength(1);
  const void* first = a.GetData(0);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(0, *(const char*)first);
  a.SetLength(64);
  EXPECT_EQ(first, a.GetData(0));  // same block: no reallocation
  a.SetLength(65);
  EXPECT_EQ(65, a.GetLength());
  a.SetLength(0);
  EXPECT_EQ(nullptr, a.GetData(0));
}

TEST(BaseArrayTest, GrowingZeroesNewBytes) {
  c7_BaseArray a;
  a.SetLength(10);
  memset(a.GetData(0), 0x5A, 10);
  // Shortening first leaves 0x5A in the bytes past the new end. Growing back to 10 must clear
  // bytes 5 to 9 rather than bring the old values back.
  a.SetLength(5);
  a.SetLength(10);
  for (int i = 5; i < 10; ++i)
    EXPECT_EQ(0, *(const char*)a.GetData(i));
  // Grow only raises the length: 3 is below the current 10 and changes nothing, while 12 takes
  // effect.
  a.Grow(3);
  EXPECT_EQ(10, a.GetLength());
  a.Grow(12);
  EXPECT_EQ(12, a.GetLength());
}

TEST(BaseArrayTest, RandomInsertsAndRemovalsMatchAString) {
  // A fixed seed gives the same edits on every run, so a failing step number can be reproduced.
  std::mt19937 rng(42);
  c7_BaseArray a;
  std::string model;
  for (int step = 0; step < 3000; ++step) {
    int len = (int)model.size();
    // An empty array must take the insert branch, since the removal branch would compute rng() %
    // 0. Otherwise about two steps in three insert, so the array tends to grow.
    if (len == 0 || rng() % 3 != 0) {
      // The offset may equal len, which makes the insert an append.
      int off = len ? (int)(rng() % (len + 1)) : 0;
      int n = 1 + (int)(rng() % 100);
      a.InsertAt(off, n);
      std::string fill(n, (char)('a' + step % 26));
      // InsertAt opens a gap of n bytes, and the caller fills it. The pointer is fetched after the
      // insert because the block may have moved.
      memcpy(a.GetData(off), fill.data(), n);
      model.insert(off, fill);
    } else {
      int off = (int)(rng() % len);
      // Keeps the removal inside the array: with len 10 and off 7, n is 1 to 3.
      int n = 1 + (int)(rng() % (len - off));
      a.RemoveAt(off, n);
      model.erase(off, n);
    }
    ASSERT_EQ((int)model.size(), a.GetLength());
    // An empty array returns a null data pointer, which must not reach memcmp.
    if (!model.empty()) {
      ASSERT_EQ(0, memcmp(model.data(), a.GetData(0), model.size())) << step;
    }
  }
}

TEST(DWordArrayTest, AddInsertRemove) {
  c7_DWordArray a;
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(i, a.Add(i * 10));
  // Puts -1 in slots 5 to 7, so the 50 that stood in slot 5 moves to slot 8.
  a.InsertAt(5, -1, 3);
  EXPECT_EQ(43, a.GetSize());
  EXPECT_EQ(40, a.GetAt(4));
  EXPECT_EQ(-1, a.GetAt(7));
  EXPECT_EQ(50, a.GetAt(8));
  // The ten entries removed are 0 to 40, the three -1 values, 50 and 60, which leaves 70 in front.
  a.RemoveAt(0, 10);
  EXPECT_EQ(33, a.GetSize());
  EXPECT_EQ(70, a.GetAt(0));
  a.ElementAt(0) += 1;
  EXPECT_EQ(71, a.GetAt(0));
  a.SetSize(50);
  EXPECT_EQ(0, a.GetAt(49));
  EXPECT_EQ(16, c7_DWordArray::Off(4));
}

TEST(PtrArrayTest, AddInsertRemove) {
  int x = 0, y = 0;
  c7_PtrArray a;
  a.Add(&x);
  // Both copies of &y go in ahead of &x, which moves from slot 0 to slot 2.
  a.InsertAt(0, &y, 2);
  ASSERT_EQ(3, a.GetSize());
  EXPECT_EQ(&y, a.GetAt(1));
  EXPECT_EQ(&x, a.GetAt(2));
  a.RemoveAt(0, 2);
  EXPECT_EQ(&x, a.GetAt(0));
  a.SetSize(4);
  EXPECT_EQ(nullptr, a.GetAt(3));
}

TEST(StringArrayTest, EmptyAndNullShareTheStaticEmptyString) {
  c7_StringArray a;
  a.Add("first");
  a.Add("");
  a.Add(nullptr);
  EXPECT_STREQ("first", a.GetAt(0));
  // Compares addresses, not text: an empty entry has to be the shared string itself, not merely
  // another empty one.
  EXPECT_EQ(c7_StringArray::SharedEmpty(), a.GetAt(1));
  EXPECT_EQ(c7_StringArray::SharedEmpty(), a.GetAt(2));
  a.SetAt(0, "");
  EXPECT_EQ(c7_StringArray::SharedEmpty(), a.GetAt(0));
  a.SetAt(0, nullptr);
  EXPECT_EQ(c7_StringArray::SharedEmpty(), a.GetAt(0));
  // Slots added by growing read as the shared empty string too, not as null.
  a.SetSize(6);
  EXPECT_EQ(c7_StringArray::SharedEmpty(), a.GetAt(5));
}

TEST(StringArrayTest, OwnsCopies) {
  c7_StringArray a;
  char name[] = "alpha";
  a.Add(name);
  // Changes the caller's buffer after Add; the entry must still read "alpha".
  name[0] = 'X';
  EXPECT_STREQ("alpha", a.GetAt(0));
  a.InsertAt(0, "beta", 2);
  // Removes one of the two "beta" entries. The other must stay readable, so each inserted entry
  // needs text that outlives its neighbour.
  a.RemoveAt(1, 1);
  ASSERT_EQ(2, a.GetSize());
  EXPECT_STREQ("beta", a.GetAt(0));
  EXPECT_STREQ("alpha", a.GetAt(1));
  EXPECT_NE(a.GetAt(0), a.GetAt(1));
  a.SetSize(1);
  EXPECT_EQ(1, a.GetSize());
}

// Lengths that would be negative or pass INT_MAX bytes are refused before any
// memory is asked for, and the array keeps its bytes.
TEST(BaseArrayTest, RefusesLengthsBeyondAnInt) {
  struct Case {
    const char* what;
    int length;  // for SetLength; for InsertAt the number of bytes opened
    bool insert;
  } cases[] = {
      {"negative length", -1, false},
      {"smallest int", INT_MIN, false},
      {"negative insert", -1, true},
      {"insert to INT_MAX + 1", INT_MAX - 99, true},
      {"insert of INT_MAX", INT_MAX, true},
  };
  // Each case starts from 100 bytes, so inserting INT_MAX - 99 would need INT_MAX + 1, one more
  // than an int holds.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c7_BaseArray a;
    a.SetLength(100);
    memset(a.GetData(0), 0x33, 100);
    const void* data = a.GetData(0);
    bool ok = c.insert ? a.InsertAt(10, c.length) : a.SetLength(c.length);
    EXPECT_FALSE(ok);
    ASSERT_EQ(100, a.GetLength());
    // The same address as before shows that a refused call did not move the block.
    EXPECT_EQ(data, a.GetData(0));
    for (int i = 0; i < 100; ++i)
      ASSERT_EQ(0x33, *(const unsigned char*)a.GetData(i)) << i;
  }
}

TEST(BaseArrayTest, FittingLengthsAreAccepted) {
  c7_BaseArray a;
  EXPECT_TRUE(a.SetLength(0));
  EXPECT_TRUE(a.InsertAt(0, 0));
  EXPECT_TRUE(a.InsertAt(0, 70));
  EXPECT_EQ(70, a.GetLength());
  // A request below the current 70 counts as success and leaves the length alone.
  EXPECT_TRUE(a.Grow(10));
  EXPECT_TRUE(a.Grow(80));
  EXPECT_EQ(80, a.GetLength());
  // A negative count removes nothing.
  a.RemoveAt(0, -5);
  EXPECT_EQ(80, a.GetLength());
}

// The same checks for both fixed-width arrays; values are small integers,
// stored as pointers in the pointer array.
template <typename Array, typename Value>
void CheckEntryLimits(const char* name) {
  SCOPED_TRACE(name);
  const int width = (int)sizeof(Value);
  // The limit keeps the byte length within an int: for 4-byte entries it is 2147483647 / 4 =
  // 536870911, rounded down.
  EXPECT_EQ(INT_MAX / width, Array::kMaxSize);
  struct Case {
    const char* what;
    int size;  // for SetSize; for InsertAt the count
    bool insert;
  } cases[] = {
      {"negative size", -1, false},
      {"size above the maximum", Array::kMaxSize + 1, false},
      {"size INT_MAX", INT_MAX, false},
      {"negative count", -1, true},
      {"count to the maximum + 1", Array::kMaxSize - 2, true},
      {"count INT_MAX - 1", INT_MAX - 1, true},
      {"count INT_MAX", INT_MAX, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Array a;
    for (int i = 0; i < 3; ++i)
      ASSERT_EQ(i, a.Add((Value)(intptr_t)(i + 1)));
    // With three entries present, a count of kMaxSize - 2 asks for kMaxSize + 1. For counts near
    // INT_MAX, the sum of count and size would itself overflow an int.
    bool ok = c.insert ? a.InsertAt(1, (Value)(intptr_t)9, c.size) : a.SetSize(c.size);
    EXPECT_FALSE(ok);
    ASSERT_EQ(3, a.GetSize());
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ((Value)(intptr_t)(i + 1), a.GetAt(i));
    // A refusal must leave the array usable: a negative removal and an insert of zero entries
    // change nothing, and an insert of two then brings the size to 5.
    a.RemoveAt(0, -1);
    EXPECT_EQ(3, a.GetSize());
    EXPECT_TRUE(a.InsertAt(1, (Value)(intptr_t)9, 0));
    EXPECT_TRUE(a.InsertAt(1, (Value)(intptr_t)9, 2));
    EXPECT_EQ(5, a.GetSize());
    EXPECT_TRUE(a.SetSize(0));
  }
}

TEST(TypedArrayTest, RefusesEntryCountsBeyondTheMaximum) {
  CheckEntryLimits<c7_DWordArray, int32_t>("c7_DWordArray");
  CheckEntryLimits<c7_PtrArray, void*>("c7_PtrArray");
}

TEST(StringArrayTest, RefusedSizesKeepEveryEntry) {
  // The string array is held to the pointer array's limit, and each value is tried both as a size
  // and as an insert count.
  const int sizes[] = {-1, INT_MIN, c7_PtrArray::kMaxSize + 1, INT_MAX};
  for (int size : sizes) {
    SCOPED_TRACE(size);
    c7_StringArray a;
    a.Add("one");
    a.Add("two");
    EXPECT_FALSE(a.SetSize(size));
    EXPECT_FALSE(a.InsertAt(1, "x", size));
    a.RemoveAt(0, -1);
    ASSERT_EQ(2, a.GetSize());
    EXPECT_STREQ("one", a.GetAt(0));
    EXPECT_STREQ("two", a.GetAt(1));
  }
}
