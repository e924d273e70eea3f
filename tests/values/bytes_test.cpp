// The three states of byte buffers, copying, Swap and equality.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qv/bytes.h"

// Checks where c7_Bytes keeps its data: nowhere, in memory that belongs to the caller, or in a
// copy of its own, which sits inside the object up to 16 bytes and on the heap above that. Passing
// true as the third constructor argument asks for the copy. The tests tell the cases apart by
// comparing Contents() with the source address and by asking IsInline and OwnsHeapCopy, then
// follow them through copying, assignment, clearing and Swap.
TEST(BytesTest, DefaultIsNull) {
  c7_Bytes b;
  EXPECT_EQ(nullptr, b.Contents());
  EXPECT_EQ(0, b.Size());
  EXPECT_FALSE(b.OwnsHeapCopy());
}

TEST(BytesTest, ReferenceDoesNotCopy) {
  char data[] = "foreign";
  c7_Bytes ref(data, 7);
  EXPECT_EQ((const unsigned char*)data, ref.Contents());
  c7_Bytes copy(ref);
  EXPECT_EQ((const unsigned char*)data, copy.Contents());
  EXPECT_FALSE(copy.OwnsHeapCopy());
}

TEST(BytesTest, CopiesUseInlineOrHeapBySize) {
  struct Case {
    int size;
    bool heap;
  };
  // 16 and 17 sit on either side of the inline limit.
  const Case cases[] = {{1, false}, {16, false}, {17, true}, {4096, true}};
  for (const Case& c : cases) {
    std::string data(c.size, 'z');
    c7_Bytes owned(data.data(), c.size, true);
    EXPECT_NE((const unsigned char*)data.data(), owned.Contents());
    EXPECT_EQ(c.heap, owned.OwnsHeapCopy());
    EXPECT_EQ(!c.heap, owned.IsInline());

    c7_Bytes copied(owned);
    // Copying an owning buffer duplicates the bytes, whereas copying a reference repeats the
    // foreign address.
    EXPECT_NE(owned.Contents(), copied.Contents()) << c.size;
    EXPECT_EQ(c.heap, copied.OwnsHeapCopy());
    EXPECT_EQ(!c.heap, copied.IsInline());
    EXPECT_TRUE(copied == owned);

    data[0] = 'y';  // the copies are independent of the source memory
    EXPECT_EQ('z', copied.Contents()[0]);
  }
}

TEST(BytesTest, AssignmentReleasesAndCopies) {
  std::string big(100, 'b');
  c7_Bytes a(big.data(), 100, true);
  c7_Bytes b("small", 5, true);
  // Takes a from a 100-byte heap copy to five inline bytes, so both the size and the kind of
  // storage change.
  a = b;
  EXPECT_TRUE(a.IsInline());
  EXPECT_EQ(0, memcmp("small", a.Contents(), 5));
  a = a;
  EXPECT_EQ(5, a.Size());
  b = c7_Bytes(big.data(), 100, true);
  EXPECT_TRUE(b.OwnsHeapCopy());
}

TEST(BytesTest, SetBuffer) {
  c7_Bytes b;
  unsigned char* p = b.SetBufferClear(16);
  EXPECT_TRUE(b.IsInline());
  EXPECT_EQ(0, p[15]);
  // The pointer must be taken again, because 40 bytes no longer fit inline and the buffer moves to
  // the heap.
  p = b.SetBufferClear(40);
  EXPECT_TRUE(b.OwnsHeapCopy());
  EXPECT_EQ(40, b.Size());
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(0, p[i]);
}

TEST(BytesTest, EqualityBySizeAndContents) {
  const char data[] = "abcdef";
  EXPECT_FALSE(c7_Bytes(data, 3) == c7_Bytes(data, 5));
  EXPECT_TRUE(c7_Bytes() == c7_Bytes());
  // Size zero equals the default buffer even though one was built from a real address and the
  // other holds null.
  EXPECT_TRUE(c7_Bytes(data, 0) == c7_Bytes());
  EXPECT_TRUE(c7_Bytes("abc", 3) == c7_Bytes(data, 3));
  EXPECT_TRUE(c7_Bytes("abd", 3) != c7_Bytes(data, 3));
}

TEST(BytesTest, SwapKeepsEachSideValid) {
  std::string big(50, 'L');
  struct Case {
    int leftSize;
    int rightSize;
  };
  // Covers inline with heap in both directions, inline with inline, heap with heap, and an empty
  // side.
  const Case cases[] = {{5, 50}, {50, 5}, {5, 7}, {50, 60}, {0, 16}};
  for (const Case& c : cases) {
    std::string left(c.leftSize, 'l'), right(c.rightSize, 'r');
    c7_Bytes a(left.data(), c.leftSize, true), b(right.data(), c.rightSize, true);
    a.Swap(b);
    ASSERT_EQ(c.rightSize, a.Size());
    ASSERT_EQ(c.leftSize, b.Size());
    EXPECT_EQ(0, memcmp(right.data(), a.Contents(), c.rightSize));
    EXPECT_EQ(0, memcmp(left.data(), b.Contents(), c.leftSize));
    // Size 0 is left out because this check concerns only buffers that hold bytes; 1 to 16 must
    // end up inline in their new owner.
    if (c.rightSize > 0 && c.rightSize <= 16) {
      EXPECT_TRUE(a.IsInline());
    }
    if (c.leftSize > 0 && c.leftSize <= 16) {
      EXPECT_TRUE(b.IsInline());
    }
  }
}

TEST(BytesTest, SwapWithForeignReference) {
  const char foreign[] = "outside";
  c7_Bytes a(foreign, 7), b("inline", 6, true);
  // The two sides travel differently: the inline bytes must end up inside a, while b takes over
  // the foreign address unchanged.
  a.Swap(b);
  EXPECT_TRUE(a.IsInline());
  EXPECT_EQ(0, memcmp("inline", a.Contents(), 6));
  EXPECT_EQ((const unsigned char*)foreign, b.Contents());
}
