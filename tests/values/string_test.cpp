// Sharing, the 255-copy limit, the long-length rule and the substring calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qv/string.h"

// Checks when c7_String objects share one text block and when they get their own, then the length
// rule and the calls that cut, search, compare and join text. SharesBlockWith is the probe for
// sharing, since equal text alone does not prove it. Several cases hold zero bytes and pass an
// explicit length, so the results are checked by GetLength and memcmp instead of C string calls.
TEST(StringTest, EmptyStringsShareOneBlock) {
  c7_String a, b(""), c(nullptr), d("abc", 0), e(nullptr, 5);
  for (const c7_String* s : {&b, &c, &d, &e}) {
    EXPECT_TRUE(a.SharesBlockWith(*s));
    EXPECT_EQ(0, s->GetLength());
    EXPECT_TRUE(s->IsEmpty());
    EXPECT_STREQ("", s->Data());
  }
}

TEST(StringTest, RepeatedCharacterIsAlwaysAFreshBlock) {
  c7_String none('x', 0), negative('x', -3), five('x', 5);
  // Even with no characters, this constructor does not hand out the shared empty block.
  EXPECT_FALSE(none.SharesBlockWith(c7_String()));
  EXPECT_EQ(0, negative.GetLength());
  EXPECT_STREQ("xxxxx", five.Data());
}

TEST(StringTest, CopiesShareUntilTheCountIsFull) {
  c7_String original("shared text");
  std::vector<c7_String> copies;
  // Reserving up front keeps the vector from relocating its elements, so each push_back makes just
  // one copy and the share count stays predictable.
  copies.reserve(300);
  for (int i = 0; i < 300; ++i)
    copies.push_back(original);
  // The block starts at count 1: 254 more copies fill it to 255.
  for (int i = 0; i < 254; ++i)
    EXPECT_TRUE(copies[i].SharesBlockWith(original)) << i;
  // Once the count is full, a further copy gets another block with equal text.
  for (int i = 254; i < 300; ++i) {
    EXPECT_FALSE(copies[i].SharesBlockWith(original)) << i;
    EXPECT_TRUE(copies[i] == original);
  }
  // Releasing shares makes room again.
  copies.clear();
  // Clearing the vector destroyed the 254 sharers, so the block can be shared once more.
  c7_String again = original;
  EXPECT_TRUE(again.SharesBlockWith(original));
}

TEST(StringTest, AssignmentSharesAndSurvivesSelfAssignment) {
  c7_String a("one"), b("two");
  a = b;
  EXPECT_TRUE(a.SharesBlockWith(b));
  a = a;
  EXPECT_STREQ("two", a.Data());
}

struct LengthCase {
  int size;
  int nulAt;  // -1 for none
  int expected;
};

TEST(StringTest, LengthRuleForLongStrings) {
  // A zero byte at index 255 or beyond ends the string there, as 270 does in a 300-byte input. One
  // at a lower index, such as 10 or 100, is kept as data and the given size stands.
  const LengthCase cases[] = {
      {300, -1, 300}, {300, 270, 270}, {300, 10, 300}, {255, -1, 255},
      {254, 100, 254}, {256, 255, 255}, {1000, 256, 256}, {0, -1, 0},
  };
  for (const LengthCase& c : cases) {
    std::string bytes(c.size, 'a');
    if (c.nulAt >= 0)
      bytes[c.nulAt] = 0;
    c7_String s(bytes.data(), c.size);
    EXPECT_EQ(c.expected, s.GetLength()) << c.size << "/" << c.nulAt;
  }
}

TEST(StringTest, SubstringsShareWhenWhole) {
  c7_String s("abcdef");
  EXPECT_TRUE(s.Mid(0, 6).SharesBlockWith(s));
  EXPECT_TRUE(s.Left(6).SharesBlockWith(s));
  EXPECT_TRUE(s.Right(6).SharesBlockWith(s));
  // A count beyond the end is clipped to the whole string, and so still shares the block.
  EXPECT_TRUE(s.Left(100).SharesBlockWith(s));
  // Starting exactly at the end is allowed and gives an empty string.
  EXPECT_TRUE(s.Mid(6, 5).IsEmpty());
  EXPECT_STREQ("cdef", s.Mid(2, 1000).Data());
  EXPECT_STREQ("bcd", s.Mid(1, 3).Data());
  EXPECT_STREQ("ab", s.Left(2).Data());
  EXPECT_STREQ("ef", s.Right(2).Data());
  EXPECT_TRUE(s.Left(0).IsEmpty());
  // Negative counts act like zero.
  EXPECT_TRUE(s.Left(-2).IsEmpty());
  EXPECT_TRUE(s.Right(-1).IsEmpty());
  EXPECT_TRUE(s.Mid(2, 0).IsEmpty());
}

TEST(StringTest, SubstringsCopyEmbeddedNuls) {
  c7_String s("ab\0cd", 5);
  EXPECT_EQ(5, s.GetLength());
  c7_String tail = s.Right(3);
  EXPECT_EQ(3, tail.GetLength());
  // The tail starts with a zero byte, so a C string comparison would see it as empty.
  EXPECT_EQ(0, memcmp("\0cd", tail.Data(), 3));
}

TEST(StringTest, Searching) {
  c7_String s("abca");
  EXPECT_EQ(-1, s.Find('z'));
  EXPECT_EQ(0, s.Find('a'));
  EXPECT_EQ(3, s.ReverseFind('a'));
  // The result is the earliest position in the string, not that of the first character listed: 'b'
  // at 1 wins over 'c' at 2.
  EXPECT_EQ(1, s.FindOneOf("cb"));
  EXPECT_EQ(-1, s.FindOneOf("xyz"));
  EXPECT_EQ(1, s.Find("bc"));
  EXPECT_EQ(-1, s.Find("cb"));
  // The span covers only the leading run, so the "ab" after the 'x' is not picked up.
  EXPECT_STREQ("ab", c7_String("abxab").SpanIncluding("ab").Data());
  EXPECT_STREQ("abx", c7_String("abx,ab").SpanExcluding(",").Data());
}

TEST(StringTest, ComparingAndConcatenating) {
  c7_String a("Hello"), b("hello");
  EXPECT_NE(0, a.Compare(b));
  EXPECT_EQ(0, a.CompareNoCase(b));
  EXPECT_EQ(0, a.Compare(a.Data()));
  EXPECT_TRUE(a == "Hello");
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a != b);

  c7_String joined = a + ", " + b;
  EXPECT_STREQ("Hello, hello", joined.Data());
  EXPECT_STREQ("<Hello", ("<" + a).Data());
  c7_String grown("x");
  grown += a;
  grown += "!";
  EXPECT_STREQ("xHello!", grown.Data());
  grown.Empty();
  EXPECT_TRUE(grown.IsEmpty());
}

TEST(StringTest, EqualityComparesEveryByteIncludingNuls) {
  // The first two differ only after the zero byte, where a comparison that stops at the terminator
  // would call them equal.
  c7_String a("a\0b", 3), b("a\0c", 3), c("a\0b", 3);
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a == c);
}

TEST(StringTest, ConcatenationPastTheShortLengthLimit) {
  c7_String part('q', 200);
  // Each half is below 255 characters but the sum is not, so the result needs the long form of the
  // length.
  c7_String whole = part + part;
  EXPECT_EQ(400, whole.GetLength());
  EXPECT_EQ('q', whole[399]);
  // Indexing at the length itself reads the terminating zero.
  EXPECT_EQ(0, whole[400]);
}
