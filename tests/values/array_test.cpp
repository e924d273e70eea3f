// 64-byte growth of byte arrays and the typed arrays built on them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qv/array.h"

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
  a.SetLength(5);
  a.SetLength(10);
  for (int i = 5; i < 10; ++i)
    EXPECT_EQ(0, *(const char*)a.GetData(i));
  a.Grow(3);
  EXPECT_EQ(10, a.GetLength());
  a.Grow(12);
  EXPECT_EQ(12, a.GetLength());
}

TEST(BaseArrayTest, RandomInsertsAndRemovalsMatchAString) {
  std::mt19937 rng(42);
  c7_BaseArray a;
  std::string model;
  for (int step = 0; step < 3000; ++step) {
    int len = (int)model.size();
    if (len == 0 || rng() % 3 != 0) {
      int off = len ? (int)(rng() % (len + 1)) : 0;
      int n = 1 + (int)(rng() % 100);
      a.InsertAt(off, n);
      std::string fill(n, (char)('a' + step % 26));
      memcpy(a.GetData(off), fill.data(), n);
      model.insert(off, fill);
    } else {
      int off = (int)(rng() % len);
      int n = 1 + (int)(rng() % (len - off));
      a.RemoveAt(off, n);
      model.erase(off, n);
    }
    ASSERT_EQ((int)model.size(), a.GetLength());
    if (!model.empty()) {
      ASSERT_EQ(0, memcmp(model.data(), a.GetData(0), model.size())) << step;
    }
  }
}

TEST(DWordArrayTest, AddInsertRemove) {
  c7_DWordArray a;
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(i, a.Add(i * 10));
  a.InsertAt(5, -1, 3);
  EXPECT_EQ(43, a.GetSize());
  EXPECT_EQ(40, a.GetAt(4));
  EXPECT_EQ(-1, a.GetAt(7));
  EXPECT_EQ(50, a.GetAt(8));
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
  EXPECT_EQ(c7_StringArray::SharedEmpty(), a.GetAt(1));
  EXPECT_EQ(c7_StringArray::SharedEmpty(), a.GetAt(2));
  a.SetAt(0, "");
  EXPECT_EQ(c7_StringArray::SharedEmpty(), a.GetAt(0));
  a.SetAt(0, nullptr);
  EXPECT_EQ(c7_StringArray::SharedEmpty(), a.GetAt(0));
  a.SetSize(6);
  EXPECT_EQ(c7_StringArray::SharedEmpty(), a.GetAt(5));
}

TEST(StringArrayTest, OwnsCopies) {
  c7_StringArray a;
  char name[] = "alpha";
  a.Add(name);
  name[0] = 'X';
  EXPECT_STREQ("alpha", a.GetAt(0));
  a.InsertAt(0, "beta", 2);
  a.RemoveAt(1, 1);
  ASSERT_EQ(2, a.GetSize());
  EXPECT_STREQ("beta", a.GetAt(0));
  EXPECT_STREQ("alpha", a.GetAt(1));
  EXPECT_NE(a.GetAt(0), a.GetAt(1));
  a.SetSize(1);
  EXPECT_EQ(1, a.GetSize());
}
