// Variable-length numbers (PushValue/PullValue) and column references read
// from walk bytes (PullLocation), including damaged and truncated input.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "columns/column.h"
#include "persist/persist.h"
#include "qv/strategy.h"

namespace {

// Expects groups of seven bits, highest group first, with the top bit set on the last byte only. A
// negative number is a 00 byte followed by the groups of its complement: -300 becomes 299 = 2 *
// 128 + 43, so 00 02 AB. PushValue moves p past what it wrote, which gives the length of the
// result.
std::vector<unsigned char> Encode(long v) {
  unsigned char buf[16];
  unsigned char* p = buf;
  c7_Column::PushValue(p, v);
  return std::vector<unsigned char>(buf, p);
}

// Takes upper-case digits in pairs and skips spaces; "AC" gives 10, then 10 * 16 + 12 = 172. A
// single digit left at the end adds no byte.
std::vector<unsigned char> Hex(const char* text) {
  std::vector<unsigned char> out;
  unsigned value = 0;
  int digits = 0;
  for (const char* c = text; *c != 0; ++c) {
    if (*c == ' ')
      continue;
    value = value * 16 + (unsigned)(*c <= '9' ? *c - '0' : *c - 'A' + 10);
    if (++digits == 2) {
      out.push_back((unsigned char)value);
      value = 0;
      digits = 0;
    }
  }
  return out;
}

// What one PullValue call left behind: its result, the damage flag and how far it moved the read
// pointer.
struct Decoded {
  long value;
  bool damaged;
  long consumed;
};

Decoded Decode(const std::vector<unsigned char>& bytes) {
  const unsigned char* start = bytes.data();
  const unsigned char* p = start;
  bool damaged = false;
  long v = c7_Column::PullValue(p, start + bytes.size(), damaged);
  return {v, damaged, (long)(p - start)};
}

struct Case {
  long value;
  const char* bytes;
};

// Both sides of each step in length, and the two ends of the 32-bit range. A leading 00 can mark
// negative numbers because zero itself is 80 and longer numbers start with a group that is not
// zero.
const Case kCases[] = {
    {0, "80"},
    {1, "81"},
    {127, "FF"},
    {128, "01 80"},
    {300, "02 AC"},
    {16383, "7F FF"},
    {16384, "01 00 80"},
    {2147483647, "07 7F 7F 7F FF"},
    {-1, "00 80"},
    {-2, "00 81"},
    {-300, "00 02 AB"},
    {-2147483647L - 1, "00 07 7F 7F 7F FF"},
};

TEST(VarintTest, EncodesTheTable) {
  for (const Case& c : kCases)
    EXPECT_EQ(Hex(c.bytes), Encode(c.value)) << c.value;
}

TEST(VarintTest, DecodesTheTable) {
  for (const Case& c : kCases) {
    std::vector<unsigned char> bytes = Hex(c.bytes);
    Decoded d = Decode(bytes);
    EXPECT_FALSE(d.damaged) << c.value;
    EXPECT_EQ(c.value, d.value);
    // A correct value is not enough: a reader that stopped early or late would misread whatever
    // follows the number.
    EXPECT_EQ((long)bytes.size(), d.consumed) << c.value;
  }
}

// Bits above the 32nd are dropped and the rest is taken as signed, so 0xFFFFFFFF is written like
// -1 (00 80) and 0x100000005 like 5 (85).
TEST(VarintTest, PushValueTakesTheLow32Bits) {
  EXPECT_EQ(Encode(-1), Encode(0xFFFFFFFFL));
  EXPECT_EQ(Encode(5), Encode(0x100000005L));
}

// Every length of 1 to 5 groups and both sides of each group boundary.
TEST(VarintTest, RoundTripsBoundariesAndRandomValues) {
  std::vector<long> values;
  for (int groups = 1; groups <= 4; ++groups) {
    // The edges are 128, 16384, 2^21 and 2^28. For each v, ~v has the same groups as v behind a 00
    // byte, while -v has those of v - 1: -128 needs one group, -129 needs two.
    long edge = 1L << (7 * groups);
    for (long v : {edge - 1, edge, edge + 1})
      values.insert(values.end(), {v, -v, ~v});
  }
  // The fixed seed repeats the same generator sequence on every run.
  std::mt19937 rng(17);
  std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
  for (int k = 0; k < 5000; ++k)
    values.push_back(any(rng));
  for (long v : values) {
    std::vector<unsigned char> bytes = Encode(v);
    int expectedLength = 1;
    uint32_t magnitude = (uint32_t)(v < 0 ? ~v : v);
    // Counts the groups needed without using the encoder. The limit of 5 also keeps the shift at
    // 28 or less, since shifting a 32-bit value by 35 would be undefined.
    while (expectedLength < 5 && magnitude >= 1u << (7 * expectedLength))
      ++expectedLength;
    EXPECT_EQ((size_t)expectedLength + (v < 0 ? 1 : 0), bytes.size()) << v;
    // Only the last byte may carry the stop bit; one set earlier would end the number too soon.
    for (size_t k = 0; k + 1 < bytes.size(); ++k)
      EXPECT_EQ(0, bytes[k] & 0x80) << v;
    EXPECT_EQ(0x80, bytes.back() & 0x80) << v;
    Decoded d = Decode(bytes);
    ASSERT_FALSE(d.damaged) << v;
    EXPECT_EQ(v, d.value);
  }
}

// Numbers are stored back to back with nothing between them, so each read must leave p on the
// first byte of the next one.
TEST(VarintTest, ReadsConsecutiveNumbers) {
  std::vector<unsigned char> bytes;
  std::vector<long> values = {0, -1, 300, 2147483647, -2147483647L - 1, 16384};
  for (long v : values) {
    std::vector<unsigned char> one = Encode(v);
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  const unsigned char* p = bytes.data();
  const unsigned char* end = p + bytes.size();
  bool damaged = false;
  for (long v : values)
    EXPECT_EQ(v, c7_Column::PullValue(p, end, damaged));
  EXPECT_FALSE(damaged);
  EXPECT_EQ(end, p);
}

// Cutting any encoding short is detected; the reader stops at the end.
TEST(VarintTest, TruncatedNumbersAreDamaged) {
  for (const Case& c : kCases) {
    std::vector<unsigned char> bytes = Hex(c.bytes);
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      std::vector<unsigned char> prefix(bytes.begin(), bytes.begin() + cut);
      // Bytes of a well-formed number follow in memory but lie past the end.
      std::vector<unsigned char> storage = bytes;
      // The reader gets the whole number in memory but an end at the cut. If it ignored the end it
      // would find the stop bit and return the full value, which the checks below would show.
      const unsigned char* p = storage.data();
      const unsigned char* end = p + cut;
      bool damaged = false;
      EXPECT_EQ(0, c7_Column::PullValue(p, end, damaged)) << c.value << " cut " << cut;
      EXPECT_TRUE(damaged) << c.value << " cut " << cut;
      EXPECT_EQ(end, p);
    }
  }
}

// Five groups hold 35 bits, so the number of bytes alone does not prove that a value fits: 08 in
// the first of five groups is already 8 * 2^28 = 2^31. Such numbers read as 0 with the flag set.
TEST(VarintTest, NumbersBeyond32BitsAreDamaged) {
  struct Bad {
    const char* bytes;
  };
  const Bad kBad[] = {
      {"08 00 00 00 80"},        // 2^31
      {"0F 7F 7F 7F FF"},        // 2^32 - 1
      {"01 00 00 00 00 80"},     // 2^35
      {"00 08 00 00 00 80"},     // complement of 2^31
      {"7F 7F 7F 7F 7F 7F 7F"},  // no stop bit before the end
  };
  for (const Bad& b : kBad) {
    Decoded d = Decode(Hex(b.bytes));
    EXPECT_TRUE(d.damaged) << b.bytes;
    EXPECT_EQ(0, d.value) << b.bytes;
  }
}

// PullValue sets the flag but does not clear it, and a good number read later still gives its
// value. A caller can therefore read several numbers and check once at the end.
TEST(VarintTest, DamageIsStickyAcrossReads) {
  std::vector<unsigned char> bytes = Hex("02");
  const unsigned char* p = bytes.data();
  const unsigned char* end = p + bytes.size();
  bool damaged = false;
  c7_Column::PullValue(p, end, damaged);
  ASSERT_TRUE(damaged);
  std::vector<unsigned char> good = Hex("81");
  const unsigned char* q = good.data();
  EXPECT_EQ(1, c7_Column::PullValue(q, q + 1, damaged));
  EXPECT_TRUE(damaged);
}

// A strategy with a map of nothing, so that columns read nothing from it.
class PullLocationTest : public ::testing::Test {
 protected:
  PullLocationTest() : persist(*new c7_Strategy, true, 1) {}
  c7_Persist persist;
};

// A size is followed by a position unless the size is 0. In the fourth entry 03 E8 is 3 * 128 +
// 104 = 488; in the last, 00 85 is the complement of 5, so -6.
TEST_F(PullLocationTest, ReadsSizeAndPosition) {
  struct Loc {
    const char* bytes;
    long size;
    long position;
    long consumed;
  };
  const Loc kLocs[] = {
      {"80", 0, 0, 1},             // empty column: no position follows
      {"80 85", 0, 0, 1},          // ... and the next byte is not read
      {"B2 E4", 50, 100, 2},       // 50 bytes at 100
      {"01 80 03 E8", 128, 488, 4},
      {"85 00 85", 5, -6, 3},      // a commit-aside entry
  };
  for (const Loc& l : kLocs) {
    std::vector<unsigned char> bytes = Hex(l.bytes);
    c7_Column col(&persist);
    // Puts the column in another state first, so that the size, position and clean flag checked
    // below must come from PullLocation.
    col.SetBuffer(3);
    const unsigned char* p = bytes.data();
    EXPECT_TRUE(col.PullLocation(p, bytes.data() + bytes.size())) << l.bytes;
    EXPECT_EQ(l.size, col.ColSize()) << l.bytes;
    EXPECT_EQ(l.position, col.Position()) << l.bytes;
    EXPECT_EQ(l.consumed, p - bytes.data()) << l.bytes;
    EXPECT_FALSE(col.IsDirty()) << l.bytes;
  }
}

TEST_F(PullLocationTest, OccupiesTheFileRange) {
  long bytes = -1;
  // FreeBytes returns the number of free ranges and puts their total size in bytes. The open-ended
  // space after the last used byte is not counted, so 99 remains once 100 to 149 are taken.
  ASSERT_EQ(0, persist.FreeBytes(&bytes));
  std::vector<unsigned char> walk = Hex("B2 E4");  // 50 bytes at 100
  c7_Column col(&persist);
  const unsigned char* p = walk.data();
  ASSERT_TRUE(col.PullLocation(p, p + walk.size()));
  // Free now: [1, 100) and everything from 150 on.
  EXPECT_EQ(1, persist.FreeBytes(&bytes));
  EXPECT_EQ(99, bytes);
}

TEST_F(PullLocationTest, DamagedReferencesLeaveTheColumnEmpty) {
  const char* kDamaged[] = {
      "",                // nothing at all
      "85",              // a size without its position
      "B2 01",           // a position cut short
      "00 80",           // a negative size
      "07 7F 7F 7F FF 07 7F 7F 7F FF",  // a range past 2^31 - 1
  };
  for (const char* text : kDamaged) {
    std::vector<unsigned char> bytes = Hex(text);
    bytes.push_back(0x81);  // readable, but beyond the end given
    c7_Column col(&persist);
    // Starts from a location that is not empty, so the zeros expected below show that a failed
    // read resets the column.
    col.SetLocation(7, 9);
    const unsigned char* p = bytes.data();
    const unsigned char* end = p + bytes.size() - 1;
    EXPECT_FALSE(col.PullLocation(p, end)) << text;
    EXPECT_EQ(0, col.ColSize()) << text;
    EXPECT_EQ(0, col.Position()) << text;
    // The pointer need not reach the end, since a reference can be refused before all its bytes
    // are read, but it must not pass it.
    EXPECT_LE(p, end) << text;
  }
  // No free range has appeared, so none of the refused references took up space in the file.
  long bytes = -1;
  EXPECT_EQ(0, persist.FreeBytes(&bytes));
}

// Without a persist object there is no file range to occupy, yet size and position are still taken
// from the bytes.
TEST(PullLocationNoEngineTest, WorksWithoutPersistence) {
  std::vector<unsigned char> walk = Hex("B2 E4");
  c7_Column col(nullptr);
  const unsigned char* p = walk.data();
  EXPECT_TRUE(col.PullLocation(p, p + walk.size()));
  EXPECT_EQ(50, col.ColSize());
  EXPECT_EQ(100, col.Position());
}

}  // namespace
