// Adaptive-width integer columns: the width tables, the item layout in both
// byte orders, widening, sub-byte insertion and removal, damaged sizes, a
// mapped column, and a randomized comparison with a plain vector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "columns/colofints.h"
#include "persist/persist.h"
#include "qv/strategy.h"

namespace {

// Copies the column's content out into a vector, so that later changes to the column do not alter
// the bytes a test has saved. An empty column skips the memcpy, because the vector's data pointer
// may then be null.
std::vector<unsigned char> Raw(c7_Column& col) {
  std::vector<unsigned char> out(col.ColSize());
  c7_Bytes buf;
  const unsigned char* p = col.FetchBytes(0, (int)col.ColSize(), buf, true);
  if (!out.empty())
    std::memcpy(out.data(), p, out.size());
  return out;
}

// Get hands back an item of the column's data width, however few bits the row takes in storage, so
// the length says how to read it. A 4-byte value is sign-extended on return, which lets columns of
// both data widths be compared with int64_t models.
int64_t ValueAt(c7_ColOfInts& col, int row) {
  int len = 0;
  const void* p = col.Get(row, len);
  EXPECT_EQ(col.DataWidth(), len);
  if (len == 8) {
    int64_t v;
    std::memcpy(&v, p, 8);
    return v;
  }
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Set takes an item of the full data width and not of the current access width. In a column of
// 4-byte values v is cut to 32 bits, so callers must pass values that fit.
void SetValue(c7_ColOfInts& col, int row, int64_t v) {
  if (col.DataWidth() == 8) {
    col.Set(row, c7_Bytes(&v, 8));
  } else {
    int32_t w = (int32_t)v;
    col.Set(row, c7_Bytes(&w, 4));
  }
}

// Inserts count copies of one value in a single call. Like SetValue it passes an item of the data
// width, so v must fit in 32 bits when the column holds 4-byte values.
void InsertValue(c7_ColOfInts& col, int row, int64_t v, int count) {
  if (col.DataWidth() == 8) {
    col.Insert(row, c7_Bytes(&v, 8), count);
  } else {
    int32_t w = (int32_t)v;
    col.Insert(row, c7_Bytes(&w, 4), count);
  }
}

// Rows go in one at a time, so the column widens on the way as larger values arrive. For {1, 2} it
// goes from 0 bits to 1 and then to 2, moving the first item along.
void Append(c7_ColOfInts& col, const std::vector<int64_t>& values) {
  for (int64_t v : values)
    InsertValue(col, col.RowCount(), v, 1);
}

std::vector<int64_t> Values(c7_ColOfInts& col) {
  std::vector<int64_t> out;
  for (int i = 0; i < col.RowCount(); ++i)
    out.push_back(ValueAt(col, i));
  return out;
}

// The expected stored form of a value on the machine that runs the test. The only sizes allowed
// are 2, 4 and 8: any other size takes the last branch, which copies 8 bytes whatever the vector's
// length.
std::vector<unsigned char> NativeBytes(int64_t v, int bytes) {
  std::vector<unsigned char> out(bytes);
  if (bytes == 2) {
    int16_t w = (int16_t)v;
    std::memcpy(out.data(), &w, 2);
  } else if (bytes == 4) {
    int32_t w = (int32_t)v;
    std::memcpy(out.data(), &w, 4);
  } else {
    std::memcpy(out.data(), &v, 8);
  }
  return out;
}

std::vector<unsigned char> Reversed(std::vector<unsigned char> v) {
  std::reverse(v.begin(), v.end());
  return v;
}

// A column loaded from raw bytes, as the formats do when they read a file.
std::unique_ptr<c7_ColOfInts> Load(const std::vector<unsigned char>& bytes, int rows,
                                   int dataWidth, bool* ok = nullptr) {
  // The bytes must be in place before SetRowCount, because the width is deduced from the byte
  // count together with the row count. The result of that deduction goes to ok when the caller
  // asks for it.
  std::unique_ptr<c7_ColOfInts> col(new c7_ColOfInts(nullptr, dataWidth));
  col->InsertData(0, (long)bytes.size(), false);
  col->StoreBytes(0, c7_Bytes(bytes.data(), (int)bytes.size()));
  bool result = col->SetRowCount(rows);
  if (ok != nullptr)
    *ok = result;
  return col;
}

// Values from 0 to 15 are stored unsigned in 0, 1, 2 or 4 bits, while wider items are signed. So
// 127 still fits in 8 bits but 128 needs 16, and a negative value takes at least 8. The last case
// shows that only the low 32 bits count: 0x100000001 is judged as 1.
TEST(BitsNeededTest, Table) {
  struct Case {
    long value;
    int bits;
  };
  const Case kCases[] = {
      {0, 0},        {1, 1},         {2, 2},          {3, 2},         {4, 4},
      {15, 4},       {16, 8},        {127, 8},        {128, 16},      {32767, 16},
      {32768, 32},   {-1, 8},        {-128, 8},       {-129, 16},     {-32768, 16},
      {-32769, 32},  {2147483647, 32}, {-2147483647L - 1, 32}, {0x100000001L, 1},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.bits, fBitsNeeded(c.value)) << c.value;
}

TEST(CalcAccessWidthTest, SmallColumnTable) {
  // Indexed by rows - 1 and size - 1. Small columns need a table because rounding up to whole
  // bytes hides the width: one row takes 1 byte at 1, 2, 4 or 8 bits. Sizes that no plain layout
  // would give stand for the narrow widths, so one row in 3 bytes means 1 bit and one row in 6
  // bytes means 4 bits.
  const int kTable[7][6] = {
      {8, 16, 1, 32, 2, 4}, {4, 8, 1, 16, 2, 0}, {2, 4, 8, 1, 0, 16}, {2, 4, 0, 8, 1, 0},
      {1, 2, 4, 0, 8, 0},   {1, 2, 4, 0, 0, 8},  {1, 2, 0, 4, 0, 0},
  };
  for (int rows = 1; rows <= 7; ++rows)
    for (int size = 1; size <= 6; ++size)
      EXPECT_EQ(kTable[rows - 1][size - 1], c7_ColOfInts::CalcAccessWidth(rows, size))
          << rows << " rows, " << size << " bytes";
}

TEST(CalcAccessWidthTest, DivisionAndImpossibleSizes) {
  struct Case {
    int rows;
    long size;
    int width;
  };
  // Outside the small table the width is the number of bits divided by the rows, rounded down. 3
  // bytes for 10 rows give 24 / 10 = 2 bits, while 3 bytes for 8 rows give 3, which is no valid
  // width, so the answer is -1. 7 rows in 7 bytes already lie past the table and divide to 8. Zero
  // rows are valid only with zero bytes.
  const Case kCases[] = {
      {10, 3, 2},   {8, 3, -1},   {3, 5, 0},     {3, 4, 1},    {8, 0, 0},     {8, 1, 1},
      {8, 8, 8},    {8, 16, 16},  {8, 32, 32},   {8, 64, 64},  {9, 2, 1},     {7, 7, 8},
      {1, 8, 64},   {1, 16, -1},  {8, 128, -1},  {3, 7, -1},   {5, 11, -1},   {0, 0, 0},
      {0, 5, -1},   {-1, 0, -1},  {5, -1, -1},   {100, 24, 1},  {100, 40, -1},
      // Sizes of 256 MiB and more must not overflow.
      {1 << 25, 1L << 28, 64},    {1 << 26, 1L << 28, 32},  {1 << 27, 1L << 30, 64},
      {1, 1L << 28, -1},          {1 << 28, (1L << 31) - 1, -1},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.width, c7_ColOfInts::CalcAccessWidth(c.rows, c.size))
        << c.rows << " rows, " << c.size << " bytes";
}

TEST(FixSizeTest, SavingTable) {
  struct Case {
    int width;
    int rows;
    long size;
  };
  // The saving side of the table in SmallColumnTable: looking up each size here under its row
  // count gives back the width. The two tables must change together, or small columns would load
  // at another width than they were saved with.
  const Case kCases[] = {
      {4, 1, 6}, {4, 2, 1}, {4, 3, 2}, {4, 4, 2}, {2, 1, 5}, {2, 2, 5},
      {2, 3, 1}, {2, 4, 1}, {1, 1, 3}, {1, 2, 3}, {1, 3, 4}, {1, 4, 5},
  };
  // Indexed by width, giving the largest value that fits in it. The entry for 3 is a filler, since
  // no column is 3 bits wide.
  const int64_t kTop[] = {0, 1, 3, 0, 15};
  for (const Case& c : kCases) {
    c7_ColOfInts col(nullptr);
    std::vector<int64_t> values(c.rows, 0);
    values.back() = kTop[c.width];
    Append(col, values);
    ASSERT_EQ(c.width, col.AccessWidth());
    // FixSize(false) leaves the exact size and FixSize(true) the size for saving. One row of 4
    // bits takes (1 * 4 + 7) / 8 = 1 byte at first and 6 bytes after the second call. The values
    // must read the same with the padding in place.
    col.FixSize(false);
    EXPECT_EQ((c.rows * c.width + 7) / 8, col.ColSize());
    col.FixSize(true);
    EXPECT_EQ(c.size, col.ColSize()) << c.width << " bits, " << c.rows << " rows";
    EXPECT_EQ(values, Values(col));
  }
}

// Whatever FixSize(true) writes, loading deduces the same width and values.
TEST(FixSizeTest, SavedColumnsLoadAtTheirWidth) {
  const int kWidths[] = {0, 1, 2, 4, 8, 16, 32};
  std::mt19937 rng(5);
  for (int width : kWidths) {
    // Takes each row count from 1 to 20, which covers the small table and the start of the
    // division rule, then goes on in steps of 37: 57, 94 and so on up to 279.
    for (int rows = 1; rows <= 300; rows += rows < 20 ? 1 : 37) {
      c7_ColOfInts col(nullptr);
      InsertValue(col, 0, 0, rows);
      std::vector<int64_t> values(rows, 0);
      if (width > 0) {
        // A value that needs exactly this width: all ones below 8 bits, and a negative number of
        // fitting size for the signed widths. For width 4 it is (1 << 4) - 1 = 15.
        int64_t top = width < 8 ? (1 << width) - 1 : width == 8 ? -100 : width == 16 ? -30000 : -70000;
        values[rng() % rows] = top;
        for (int64_t& v : values)
          if (rng() % 2 == 0)
            v = width < 8 ? (int64_t)(rng() % (1u << width)) : (int8_t)rng();
        // The loop above may have overwritten the top value placed at a random row. Storing it
        // once more in the last row makes sure that the column reaches the intended width.
        values[rows - 1] = top;
      }
      for (int i = 0; i < rows; ++i)
        SetValue(col, i, values[i]);
      ASSERT_EQ(width, col.AccessWidth());
      col.FixSize(true);
      // Checks the size on its own first, then the full round trip through Load, so a failure
      // shows whether the saved size or the loading is at fault.
      EXPECT_EQ(width, c7_ColOfInts::CalcAccessWidth(rows, col.ColSize()))
          << width << " bits, " << rows << " rows";
      bool ok = false;
      std::unique_ptr<c7_ColOfInts> loaded = Load(Raw(col), rows, 4, &ok);
      EXPECT_TRUE(ok);
      EXPECT_EQ(width, loaded->AccessWidth());
      EXPECT_EQ(values, Values(*loaded)) << width << " bits, " << rows << " rows";
    }
  }
}

TEST(ColOfIntsTest, NewColumnIsEmpty) {
  c7_ColOfInts col(nullptr);
  EXPECT_EQ(0, col.RowCount());
  EXPECT_EQ(0, col.AccessWidth());
  EXPECT_EQ(4, col.DataWidth());
  EXPECT_EQ(0, col.ColSize());
  c7_ColOfInts wide(nullptr, 8);
  EXPECT_EQ(8, wide.DataWidth());
}

TEST(ColOfIntsTest, ZerosTakeNoBytesAndOneGivesOneBit) {
  c7_ColOfInts col(nullptr);
  InsertValue(col, 0, 0, 10);
  EXPECT_EQ(10, col.RowCount());
  EXPECT_EQ(0, col.ColSize());
  EXPECT_EQ(0, ValueAt(col, 7));
  col.SetInt(5, 1);
  EXPECT_EQ(1, col.AccessWidth());
  // Row 5 sits in bit 5 of the first byte, counted from the low end, hence 0x20. Ten rows of 1 bit
  // need 10 bits, which round up to 2 bytes.
  EXPECT_EQ((std::vector<unsigned char>{0x20, 0x00}), Raw(col));
  EXPECT_EQ(1, col.GetInt(5));
  EXPECT_EQ(0, col.GetInt(4));
}

TEST(ColOfIntsTest, WideningKeepsEveryValue) {
  struct Case {
    std::vector<int64_t> before;
    int64_t value;
    int widthBefore;
    int widthAfter;
  };
  // Storing 200 in a 1-bit column skips 8 bits and goes to 16, since 8-bit items are signed and
  // end at 127. Storing 3 in a 2-bit column fits and must leave the width alone. The last case
  // starts at width 0, where there are no stored bytes to widen from.
  const Case kCases[] = {
      {{1, 0, 1, 1, 0, 1, 0, 0, 1}, 200, 1, 16},
      {{1, 0, 1, 1, 0, 1, 0, 0, 1}, -1, 1, 8},
      {{3, 0, 2, 1, 0, 3}, 5, 2, 4},
      {{3, 0, 2, 1, 0, 3}, 3, 2, 2},
      {{15, 7, 0, 9}, 16, 4, 8},
      {{15, 7, 0, 9}, 70000, 4, 32},
      {{-5, 100, 0}, 1000, 8, 16},
      {{-5, 100, 0}, -2147483647L - 1, 8, 32},
      {{-300, 3000}, 40000, 16, 32},
      {{0, 0, 0}, 9, 0, 4},
  };
  for (const Case& c : kCases) {
    c7_ColOfInts col(nullptr);
    Append(col, c.before);
    ASSERT_EQ(c.widthBefore, col.AccessWidth());
    std::vector<int64_t> expected = c.before;
    expected[1] = c.value;
    SetValue(col, 1, c.value);
    EXPECT_EQ(c.widthAfter, col.AccessWidth()) << c.value;
    EXPECT_EQ(expected, Values(col)) << c.value;
    // After widening, the size is exact, rounded up to whole bytes: 6 rows at 4 bits take (24 + 7)
    // / 8 = 3 bytes.
    EXPECT_EQ(((long)expected.size() * c.widthAfter + 7) / 8, col.ColSize()) << c.value;
  }
}

TEST(ColOfIntsTest, WidthNeverShrinks) {
  c7_ColOfInts col(nullptr);
  Append(col, {1000, 2});
  // Removes the value that needed 16 bits. Neither this removal nor the store of a 1 after it may
  // bring the width down again.
  col.Remove(0, 1);
  SetValue(col, 0, 1);
  EXPECT_EQ(16, col.AccessWidth());
  EXPECT_EQ(1, ValueAt(col, 0));
}

TEST(ColOfIntsTest, SubByteItemsAndBitPositions) {
  struct Case {
    std::vector<int64_t> values;
    std::vector<unsigned char> bytes;
  };
  // Item 0 lies in the lowest bits of byte 0. At 2 bits, {1, 2, 3, 0} packs to 1 + (2 << 2) + (3
  // << 4) = 0x39, and the fifth value starts the next byte. At 4 bits, 5 and 10 give 0xA5.
  const Case kCases[] = {
      {{1, 0, 0, 1, 0, 0, 0, 1, 1}, {0x89, 0x01}},
      {{1, 2, 3, 0, 2}, {0x39, 0x02}},
      {{5, 10, 15}, {0xA5, 0x0F}},
      {{-2, 127}, {0xFE, 0x7F}},
  };
  for (const Case& c : kCases) {
    c7_ColOfInts col(nullptr);
    Append(col, c.values);
    EXPECT_EQ(c.bytes, Raw(col));
    EXPECT_EQ(c.values, Values(col));
  }
}

TEST(ColOfIntsTest, RemovingFromTheMiddleOfAOneBitColumn) {
  c7_ColOfInts col(nullptr);
  std::vector<int64_t> values;
  for (int i = 0; i < 20; ++i)
    values.push_back(i % 3 == 0 ? 1 : 0);
  Append(col, values);
  ASSERT_EQ(1, col.AccessWidth());
  // Three items of 1 bit are less than a byte, so the tail cannot be moved by whole bytes and has
  // to shift by bits. 17 rows remain, which take 3 bytes.
  col.Remove(8, 3);
  values.erase(values.begin() + 8, values.begin() + 11);
  EXPECT_EQ(17, col.RowCount());
  EXPECT_EQ(values, Values(col));
  EXPECT_EQ(3, col.ColSize());
}

TEST(ColOfIntsTest, InsertingIntoAFourBitColumn) {
  // Runs once with zeros and once with a value that has bits set, because the new rows must hold
  // the right value in both cases whatever bits lay there before. Row 3 starts in the upper half
  // of a byte, and 7 + 5 = 12 rows at 4 bits make 6 bytes.
  for (int64_t inserted : {0, 6}) {
    c7_ColOfInts col(nullptr);
    std::vector<int64_t> values = {1, 2, 3, 4, 5, 6, 7};
    Append(col, values);
    ASSERT_EQ(4, col.AccessWidth());
    InsertValue(col, 3, inserted, 5);
    values.insert(values.begin() + 3, 5, inserted);
    EXPECT_EQ(values, Values(col)) << inserted;
    EXPECT_EQ(6, col.ColSize());
  }
}

// Every count and start position within a byte, at every sub-byte width.
TEST(ColOfIntsTest, SubByteInsertAndRemoveAtEveryAlignment) {
  for (int width : {1, 2, 4}) {
    int64_t top = (1 << width) - 1;
    for (int start = 0; start <= 9; ++start) {
      for (int count = 1; count <= 17; ++count) {
        std::vector<int64_t> values;
        // None of these values is zero: even rows hold the top value, and an odd row number stays
        // odd modulo 2, 4 or 16. An inserted zero in the wrong place, or a neighbour damaged by
        // the shift, therefore shows up in the comparison.
        for (int i = 0; i < 11; ++i)
          values.push_back(i % 2 == 0 ? top : i % (int)(top + 1));
        c7_ColOfInts col(nullptr);
        Append(col, values);
        ASSERT_EQ(width, col.AccessWidth());
        InsertValue(col, start, 0, count);
        values.insert(values.begin() + start, count, 0);
        ASSERT_EQ(values, Values(col)) << width << " " << start << " " << count;
        EXPECT_EQ(((long)values.size() * width + 7) / 8, col.ColSize());
        // Removal starts one row after the insertion point, so it meets the byte boundary at
        // another offset than the insertion did. The count is capped at 10 to keep the range
        // inside the column: with start 9 and count 17 it removes rows 10 to 19 of 28.
        col.Remove(start + 1, std::min(count, 10));
        values.erase(values.begin() + start + 1, values.begin() + start + 1 + std::min(count, 10));
        ASSERT_EQ(values, Values(col)) << width << " " << start << " " << count;
        EXPECT_EQ(((long)values.size() * width + 7) / 8, col.ColSize());
      }
    }
  }
}

// Moving a row hands the item buffer of Get back to Insert or Set, whose own
// item moves overwrite that buffer.
TEST(ColOfIntsTest, ValuesFromGetCanBeStoredBack) {
  c7_ColOfInts col(nullptr);
  std::vector<int64_t> values = {1, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  Append(col, values);
  ASSERT_EQ(1, col.AccessWidth());
  int len = 0;
  const void* item = col.Get(0, len);
  // The item is row 0's value, 1, as Get returned it. Both new rows must receive 1, so the value
  // has to survive the moves that the insertion itself makes.
  col.Insert(5, c7_Bytes(item, len), 2);
  values.insert(values.begin() + 5, 2, 1);
  EXPECT_EQ(values, Values(col));

  // 1000 widens the column to 16 bits, so the same check now runs with Set on items of whole
  // bytes.
  SetValue(col, 9, 1000);
  values[9] = 1000;
  item = col.Get(9, len);
  col.Set(2, c7_Bytes(item, len));
  values[2] = 1000;
  EXPECT_EQ(values, Values(col));
}

TEST(ColOfIntsTest, ItemSizeFollowsTheWidth) {
  struct Case {
    int width;
    int itemSize;
  };
  // Whole-byte widths answer their size in bytes and narrower ones the negated number of bits.
  // Code that uses the size must look at the sign first, as -4 means 4 bits while 4 means 4 bytes.
  const Case kCases[] = {{0, 0}, {1, -1}, {2, -2}, {4, -4}, {8, 1}, {16, 2}, {32, 4}, {64, 8}};
  for (const Case& c : kCases) {
    c7_ColOfInts col(nullptr, 8);
    ASSERT_TRUE(col.SetAccessWidth(c.width));
    EXPECT_EQ(c.itemSize, col.ItemSize(0)) << c.width;
  }
}

TEST(ColOfIntsTest, SetAccessWidthRejectsOtherWidths) {
  c7_ColOfInts col(nullptr);
  // A refused width must leave the column as it was, here at width 0.
  for (int bits : {-1, 3, 5, 12, 24, 128}) {
    EXPECT_FALSE(col.SetAccessWidth(bits)) << bits;
    EXPECT_EQ(0, col.AccessWidth());
  }
}

TEST(ColOfIntsTest, DoCompareIsSigned) {
  struct Case {
    int32_t a;
    int32_t b;
    int result;
  };
  // The pairs with INT32_MIN rule out a comparison by subtraction: INT32_MIN - INT32_MAX does not
  // fit in 32 bits and would wrap round to a positive number.
  const Case kCases[] = {
      {-1, 1, -1}, {1, -1, 1}, {5, 5, 0}, {INT32_MIN, INT32_MAX, -1}, {0, INT32_MIN, 1}};
  for (const Case& c : kCases)
    EXPECT_EQ(c.result, c7_ColOfInts::DoCompare(c7_Bytes(&c.a, 4), c7_Bytes(&c.b, 4)));
}

TEST(ColOfIntsTest, MultiByteItemsInNativeAndReversedOrder) {
  struct Case {
    int dataWidth;
    int64_t value;
    int width;
  };
  const Case kCases[] = {
      {4, 0x1234, 16}, {4, -300, 16}, {4, 0x12345678, 32}, {4, -70000, 32},
      {8, 0x0102030405060708LL, 64}, {8, -3, 64},
  };
  for (bool flip : {false, true}) {
    for (const Case& c : kCases) {
      c7_ColOfInts col(nullptr, c.dataWidth);
      if (flip)
        col.ForceFlip();
      // The leading zero is stored at width 0 and has to be widened when the second value arrives.
      // It reads as zero bytes in either order, so the second item alone shows the byte order.
      Append(col, {0, c.value});
      ASSERT_EQ(c.width, col.AccessWidth());
      int bytes = c.width / 8;
      std::vector<unsigned char> expected(bytes, 0);
      std::vector<unsigned char> item = NativeBytes(c.value, bytes);
      if (flip)
        item = Reversed(item);
      expected.insert(expected.end(), item.begin(), item.end());
      EXPECT_EQ(expected, Raw(col)) << c.value << (flip ? " flipped" : "");
      EXPECT_EQ(c.value, ValueAt(col, 1));
    }
  }
}

TEST(ColOfIntsTest, ForcedFlipStoresOneBigEndianOnThisMachine) {
  c7_ColOfInts col(nullptr);
  col.ForceFlip();
  // 70000 is there to bring the column to 32 bits, so that the 1 before it takes four bytes with a
  // visible order.
  Append(col, {1, 70000});
  ASSERT_EQ(32, col.AccessWidth());
  std::vector<unsigned char> raw = Raw(col);
  std::vector<unsigned char> one = Reversed(NativeBytes(1, 4));
  EXPECT_EQ(one, std::vector<unsigned char>(raw.begin(), raw.begin() + 4));
  uint16_t probe = 1;
  // The literal bytes are checked on little-endian machines only, where the reversed order is
  // big-endian. On a big-endian machine the reversed form of 1 would be 1, 0, 0, 0.
  if (*(unsigned char*)&probe == 1) {
    EXPECT_EQ((std::vector<unsigned char>{0, 0, 0, 1}), one);
  }
}

TEST(ColOfIntsTest, FlippedFileSelectsReversedAccess) {
  c7_Strategy* strategy = new c7_Strategy;
  // No ForceFlip here: the column has to learn the byte order from the strategy behind its
  // c7_Persist, so the flag is set before both are created.
  strategy->SetBytesFlipped(true);
  c7_Persist persist(*strategy, true, 0);
  c7_ColOfInts col(&persist);
  Append(col, {5, 0x1234});
  ASSERT_EQ(16, col.AccessWidth());
  std::vector<unsigned char> expected = Reversed(NativeBytes(5, 2));
  std::vector<unsigned char> item = Reversed(NativeBytes(0x1234, 2));
  expected.insert(expected.end(), item.begin(), item.end());
  EXPECT_EQ(expected, Raw(col));
  EXPECT_EQ(0x1234, col.GetInt(1));
}

TEST(ColOfIntsTest, FlipBytesReversesEveryItem) {
  struct Case {
    int dataWidth;
    std::vector<int64_t> values;
    int width;
  };
  const Case kCases[] = {
      {4, {1, -300, 0x7FFF}, 16},
      {4, {1, -70000, 0x12345678}, 32},
      {8, {1, -(1LL << 40), 0x0102030405060708LL}, 64},
  };
  for (const Case& c : kCases) {
    c7_ColOfInts col(nullptr, c.dataWidth);
    Append(col, c.values);
    ASSERT_EQ(c.width, col.AccessWidth());
    std::vector<unsigned char> before = Raw(col);
    col.FlipBytes();
    std::vector<unsigned char> after = Raw(col);
    int bytes = c.width / 8;
    for (size_t i = 0; i < c.values.size(); ++i)
      EXPECT_EQ(Reversed(std::vector<unsigned char>(before.begin() + i * bytes,
                                                    before.begin() + (i + 1) * bytes)),
                std::vector<unsigned char>(after.begin() + i * bytes,
                                           after.begin() + (i + 1) * bytes));
    // FlipBytes has reversed the stored items, so reading them in reversed order must give the
    // first values again. Elsewhere ForceFlip comes before any data. This column already has its
    // width, so the width is set again after the flip.
    col.ForceFlip();
    col.SetAccessWidth(c.width);
    EXPECT_EQ(c.values, Values(col));
  }
}

TEST(ColOfIntsTest, FlipBytesLeavesNarrowItemsAlone) {
  c7_ColOfInts col(nullptr);
  // These values need 8 bits, and an item of one byte has no order to reverse.
  Append(col, {-5, 100, 3});
  std::vector<unsigned char> before = Raw(col);
  col.FlipBytes();
  EXPECT_EQ(before, Raw(col));
}

// A column of 8-byte values widens to 64 bits for any value that is not 0,
// also when its low 32 bits are all zero, in either byte order.
TEST(ColOfIntsTest, LongColumnsNeverDropAValue) {
  // Several of these have a low half of zero. The width rule for 4-byte values looks at the low 32
  // bits only and would take 1LL << 32 for 0, storing nothing, so columns of 8-byte values need a
  // rule of their own.
  const int64_t kValues[] = {
      1LL << 32, INT64_MIN, -(1LL << 32), 0x7FFFFFFF00000000LL, 5, -1, 0x00000001FFFFFFFFLL};
  for (bool flip : {false, true}) {
    for (int64_t v : kValues) {
      c7_ColOfInts col(nullptr, 8);
      if (flip)
        col.ForceFlip();
      InsertValue(col, 0, 0, 3);
      ASSERT_EQ(0, col.AccessWidth());
      SetValue(col, 1, v);
      EXPECT_EQ(64, col.AccessWidth()) << v;
      EXPECT_EQ((std::vector<int64_t>{0, v, 0}), Values(col)) << v;
      EXPECT_EQ(24, col.ColSize());
      // A second column takes the value by Insert while it is still empty, since the first one got
      // it by Set on rows that already existed.
      c7_ColOfInts inserted(nullptr, 8);
      if (flip)
        inserted.ForceFlip();
      InsertValue(inserted, 0, v, 2);
      EXPECT_EQ((std::vector<int64_t>{v, v}), Values(inserted)) << v;
    }
  }
}

// A long column that a file gave fewer bits per item still reads and widens
// with full 64-bit values.
TEST(ColOfIntsTest, LongColumnLoadedNarrowWidensTo64) {
  std::vector<unsigned char> raw;
  for (int32_t v : {-1, 2, 3}) {
    std::vector<unsigned char> b = NativeBytes(v, 4);
    raw.insert(raw.end(), b.begin(), b.end());
  }
  // 12 bytes for 3 rows are 32 bits each, although the column's values are 8 bytes wide. Get must
  // sign-extend the -1 to 64 bits.
  std::unique_ptr<c7_ColOfInts> col = Load(raw, 3, 8);
  ASSERT_EQ(32, col->AccessWidth());
  EXPECT_EQ((std::vector<int64_t>{-1, 2, 3}), Values(*col));
  SetValue(*col, 2, 1LL << 33);
  EXPECT_EQ(64, col->AccessWidth());
  EXPECT_EQ((std::vector<int64_t>{-1, 2, 1LL << 33}), Values(*col));

  std::unique_ptr<c7_ColOfInts> bytes = Load({0xFF, 0x05, 0x80}, 3, 8);
  ASSERT_EQ(8, bytes->AccessWidth());
  EXPECT_EQ((std::vector<int64_t>{-1, 5, -128}), Values(*bytes));
  // 300 would fit in 16 bits, but a column of 8-byte values goes straight to 64. The untouched
  // -128 shows that the one-byte items keep their sign on the way.
  SetValue(*bytes, 0, 300);
  EXPECT_EQ(64, bytes->AccessWidth());
  EXPECT_EQ((std::vector<int64_t>{300, 5, -128}), Values(*bytes));
}

TEST(ColOfIntsTest, DamagedSizesGiveAWidthZeroColumn) {
  struct Case {
    int rows;
    long size;
  };
  // Most of these divide to no valid width: 3 bytes for 8 rows give 3 bits, 9 bytes for 2 rows
  // give 36. 21 bytes for 10 rows divide to 16, yet SetRowCount must refuse them too, because 10
  // rows of 16 bits fill exactly 20 bytes.
  const Case kCases[] = {{8, 3}, {3, 7}, {10, 21}, {1, 16}, {5, 11}, {2, 9}};
  for (const Case& c : kCases) {
    bool ok = true;
    std::unique_ptr<c7_ColOfInts> col =
        Load(std::vector<unsigned char>(c.size, 0xAB), c.rows, 4, &ok);
    EXPECT_FALSE(ok) << c.rows << " rows, " << c.size << " bytes";
    EXPECT_EQ(0, col->AccessWidth());
    // The refused column keeps its row count and its bytes but reads as zeros. The 0xAB filling
    // would show if a read reached the stored bytes.
    EXPECT_EQ(c.size, col->ColSize());
    EXPECT_EQ(c.rows, col->RowCount());
    EXPECT_EQ(std::vector<int64_t>(c.rows, 0), Values(*col));
    // -7 needs 8 bits, so the column ends with exactly one byte per row. The bytes it was loaded
    // with must neither add to that size nor show up as values in the other rows.
    SetValue(*col, c.rows - 1, -7);
    std::vector<int64_t> expected(c.rows, 0);
    expected.back() = -7;
    EXPECT_EQ(expected, Values(*col));
    EXPECT_EQ(c.rows, col->ColSize());

    std::unique_ptr<c7_ColOfInts> saved =
        Load(std::vector<unsigned char>(c.size, 0xAB), c.rows, 4);
    // Inserting zeros keeps the width at 0, and FixSize(true) then drops the stray bytes, so a
    // damaged column is written out with size 0.
    InsertValue(*saved, 0, 0, 3);
    EXPECT_EQ(std::vector<int64_t>(c.rows + 3, 0), Values(*saved));
    saved->FixSize(true);
    EXPECT_EQ(0, saved->ColSize());
  }
}

TEST(ColOfIntsTest, SetRowCountDeducesTheWidth) {
  // 6 rows in 3 bytes are 4 bits each, low half first, so 0x21 holds 1 and then 2.
  std::unique_ptr<c7_ColOfInts> col = Load({0x21, 0x43, 0x65}, 6, 4);
  EXPECT_EQ(4, col->AccessWidth());
  EXPECT_EQ((std::vector<int64_t>{1, 2, 3, 4, 5, 6}), Values(*col));
  c7_ColOfInts empty(nullptr);
  EXPECT_TRUE(empty.SetRowCount(0));
  EXPECT_EQ(0, empty.AccessWidth());
}

// A small column saved with the extra bytes of the saving table drops them
// when it widens to whole bytes.
TEST(ColOfIntsTest, WideningASavedSmallColumnMakesTheSizeExact) {
  struct Case {
    std::vector<unsigned char> bytes;
    int rows;
    int widthBefore;
    int64_t value;
    int widthAfter;
  };
  // In the first case 6 bytes for one row mean 4 bits. Storing 100 widens it to 8 bits, and one
  // byte must remain of the six. The last case only goes from 2 bits to 4, so it stays below a
  // byte per item.
  const Case kCases[] = {
      {{0x0C, 0, 0, 0, 0, 0}, 1, 4, 100, 8},
      {{0x01, 0, 0}, 1, 1, 1000, 16},
      {{0x03, 0, 0}, 2, 1, -70000, 32},
      {{0x0E, 0, 0, 0, 0}, 2, 2, 9, 4},
  };
  for (const Case& c : kCases) {
    bool ok = false;
    std::unique_ptr<c7_ColOfInts> col = Load(c.bytes, c.rows, 4, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(c.widthBefore, col->AccessWidth());
    std::vector<int64_t> values = Values(*col);
    SetValue(*col, c.rows - 1, c.value);
    values.back() = c.value;
    EXPECT_EQ(c.widthAfter, col->AccessWidth());
    EXPECT_EQ(values, Values(*col));
    long exact = ((long)c.rows * c.widthAfter + 7) / 8;
    // Below 8 bits the padding of the small table may still be there after widening, so the exact
    // size is only a lower limit.
    if (c.widthAfter >= 8) {
      EXPECT_EQ(exact, col->ColSize());
    } else {
      EXPECT_GE(col->ColSize(), exact);
    }
  }
}

// SetInts stores runs as SetInt stores their values one by one: the same
// values, width and bytes, at every width, in both byte orders and in
// columns of 4- and 8-byte values, for runs that cross segment boundaries,
// with values drawn from every width class.
TEST(ColOfIntsTest, SetIntsStoresAsSetIntDoes) {
  // The largest values of 1, 2, 4, 8, 16 and 32 bits. A run draws its values from 0 up to one of
  // them, so the width grows at different points in different rounds.
  const int64_t kLimits[] = {1, 3, 15, 127, 32767, 2147483647};
  const struct {
    int dataWidth;
    bool flip;
  } kKinds[] = {{4, false}, {4, true}, {8, false}, {8, true}};
  for (const auto& kind : kKinds) {
    const int dataWidth = kind.dataWidth;
    const bool flip = kind.flip;
    SCOPED_TRACE(std::to_string(dataWidth) + "-byte values" + (flip ? ", flipped" : ""));
    std::mt19937 rng((flip ? 11 : 7) + dataWidth);
    for (int round = 0; round < 40; ++round) {
      const int rows = 1 + (int)(rng() % 9000);
      c7_ColOfInts bulk(nullptr, dataWidth);
      c7_ColOfInts single(nullptr, dataWidth);
      if (flip) {
        bulk.ForceFlip();
        single.ForceFlip();
      }
      // Setting a row count on a column without bytes gives width 0, so both columns start as
      // zeros, like the model.
      bulk.SetRowCount(rows);
      single.SetRowCount(rows);
      std::vector<int64_t> model(rows, 0);
      for (int run = 0; run < 6; ++run) {
        int first = (int)(rng() % rows);
        // A run may be empty and may reach exactly to the last row.
        int count = (int)(rng() % (rows - first + 1));
        int64_t limit = kLimits[rng() % 6];
        bool negative = rng() % 4 == 0;
        std::vector<int32_t> values(count);
        for (int k = 0; k < count; ++k) {
          // limit + 1 is formed in 64 bits because the largest limit, 2147483647, would overflow a
          // 32-bit int.
          int64_t v = (int64_t)(rng() % (uint64_t)(limit + 1));
          values[k] = (int32_t)(negative && v > 0 ? -v : v);
          single.SetInt(first + k, values[k]);
          model[first + k] = values[k];
        }
        bulk.SetInts(first, count, values.data());
        // Comparing width and raw bytes as well as values catches a bulk store that reads back
        // correctly but lays out its items differently or widens further than needed.
        ASSERT_EQ(single.AccessWidth(), bulk.AccessWidth()) << "round " << round;
        ASSERT_EQ(model, Values(bulk)) << "round " << round << " run " << run;
        ASSERT_EQ(Raw(single), Raw(bulk)) << "round " << round << " run " << run;
      }
    }
  }
}

TEST(ColOfIntsTest, SetIntSignExtendsIntoLongColumns) {
  c7_ColOfInts col(nullptr, 8);
  InsertValue(col, 0, 0, 2);
  // SetInt takes a 32-bit value. In a column of 8-byte values the upper half must be filled with
  // the sign, or -5 would read back as 4294967291.
  col.SetInt(1, -5);
  EXPECT_EQ((std::vector<int64_t>{0, -5}), Values(col));
  EXPECT_EQ(64, col.AccessWidth());
}

// A width-0 column that a file gave stray bytes reads zeros, also after it
// widens.
TEST(ColOfIntsTest, WidthZeroWithBytesWidensFromZeros) {
  // The small table gives width 0 for 2 rows in 6 bytes. Once 1000 widens the column to 16 bits,
  // row 1 must read 0 and not the stray nines, and the size becomes 2 * 2 = 4 bytes.
  std::unique_ptr<c7_ColOfInts> col = Load({9, 9, 9, 9, 9, 9}, 2, 4);
  ASSERT_EQ(0, col->AccessWidth());
  EXPECT_EQ((std::vector<int64_t>{0, 0}), Values(*col));
  SetValue(*col, 0, 1000);
  EXPECT_EQ((std::vector<int64_t>{1000, 0}), Values(*col));
  EXPECT_EQ(4, col->ColSize());
}

// A real file mapped by the file strategy: items read in place, and storing
// one copies only the segment that holds it.
TEST(ColOfIntsTest, MappedColumnCopiesOnlyTheTouchedSegment) {
  const long kPosition = 64;
  const int kRows = 3000;
  std::vector<unsigned char> image(kPosition, 0x11);
  for (int i = 0; i < kRows; ++i) {
    std::vector<unsigned char> b = NativeBytes(i * 1000 - 7, 4);
    image.insert(image.end(), b.begin(), b.end());
  }
  FILE* file = std::tmpfile();
  ASSERT_NE(nullptr, file);
  ASSERT_EQ(image.size(), std::fwrite(image.data(), 1, image.size(), file));
  // The strategy maps the file itself, so bytes still held in the stdio buffer have to be written
  // out first.
  ASSERT_EQ(0, std::fflush(file));
  c7_FileStrategy* strategy = new c7_FileStrategy(file);
  ASSERT_NE(nullptr, strategy->MapStart());
  {
    // The inner scope destroys the column first and then the c7_Persist, both before the file is
    // closed.
    c7_Persist persist(*strategy, true, 0);
    c7_ColOfInts col(&persist);
    // SetLocation gives the column its position and size in the file. It must come before
    // SetRowCount, which derives 12000 * 8 / 3000 = 32 bits from that size.
    col.SetLocation(kPosition, kRows * 4L);
    ASSERT_TRUE(col.SetRowCount(kRows));
    ASSERT_EQ(32, col.AccessWidth());
    for (int i = 0; i < kRows; i += 97)
      EXPECT_EQ(i * 1000 - 7, col.GetInt(i));
    ASSERT_EQ(3, col.SegmentCount());
    // Row 1500 starts at byte 6000 of 12000, in the middle one of the three segments. The segments
    // on either side must go on using the map.
    col.SetInt(1500, 42);
    EXPECT_TRUE(col.UsesMap(col.SegmentAt(0)));
    EXPECT_FALSE(col.UsesMap(col.SegmentAt(1)));
    EXPECT_TRUE(col.UsesMap(col.SegmentAt(2)));
    EXPECT_EQ(42, col.GetInt(1500));
    EXPECT_EQ(1499 * 1000 - 7, col.GetInt(1499));
    // The store went to a private copy, so the mapped image still equals what was written to the
    // file.
    EXPECT_EQ(0, std::memcmp(strategy->MapStart(), image.data(), image.size()));
  }
  std::fclose(file);
}

// Bulk reads over a mapped column run across mapped segments and the private
// copy of a changed one; a negative byte-wide item fails the sum.
TEST(ColOfIntsTest, BulkReadsFollowMappedAndCopiedSegments) {
  const long kPosition = 64;
  const int kRows = 3000;
  const int kBytes = 10000;
  std::vector<unsigned char> image(kPosition, 0x11);
  for (int i = 0; i < kRows; ++i) {
    std::vector<unsigned char> b = NativeBytes(i * 1000 - 7, 4);
    image.insert(image.end(), b.begin(), b.end());
  }
  // The second column follows the first in the file and repeats 0 to 99, which fits in 8-bit
  // items. One cycle adds up to 4950, and 100 cycles make 495000.
  for (int i = 0; i < kBytes; ++i)
    image.push_back((unsigned char)(i % 100));
  FILE* file = std::tmpfile();
  ASSERT_NE(nullptr, file);
  ASSERT_EQ(image.size(), std::fwrite(image.data(), 1, image.size(), file));
  ASSERT_EQ(0, std::fflush(file));
  c7_FileStrategy* strategy = new c7_FileStrategy(file);
  ASSERT_NE(nullptr, strategy->MapStart());
  {
    c7_Persist persist(*strategy, true, 0);
    c7_ColOfInts ints(&persist);
    ints.SetLocation(kPosition, kRows * 4L);
    ASSERT_TRUE(ints.SetRowCount(kRows));
    ints.SetInt(1500, 42);
    ASSERT_FALSE(ints.UsesMap(ints.SegmentAt(1)));
    std::vector<int32_t> got(kRows);
    ints.GetInts(0, kRows, got.data());
    int64_t want = 0;
    for (int i = 0; i < kRows; ++i) {
      int32_t v = i == 1500 ? 42 : i * 1000 - 7;
      ASSERT_EQ(v, got[i]) << i;
      want += v;
    }
    int64_t sum = 0;
    // SumInts answers false when the range holds a negative value, and row 0 holds -7. Starting at
    // row 1 it succeeds, and the total is want without that -7, hence want + 7.
    EXPECT_FALSE(ints.SumInts(0, kRows, sum)) << "row 0 is negative";
    sum = 0;
    EXPECT_TRUE(ints.SumInts(1, kRows - 1, sum));
    EXPECT_EQ(want + 7, sum);

    c7_ColOfInts bytes(&persist);
    bytes.SetLocation(kPosition + kRows * 4L, kBytes);
    ASSERT_TRUE(bytes.SetRowCount(kBytes));
    ASSERT_EQ(8, bytes.AccessWidth());
    struct Case {
      int index;
      int count;
      int64_t sum;
    };
    // Rows 99 and 100 hold 99 and 0, which make 99. Rows 4090 to 4099 hold 90 to 99, which make
    // 945.
    const Case kCases[] = {{0, kBytes, 495000}, {0, 1, 0}, {99, 2, 99}, {4090, 10, 945}};
    for (const Case& c : kCases) {
      int64_t total = 0;
      EXPECT_TRUE(bytes.SumInts(c.index, c.count, total)) << c.index;
      EXPECT_EQ(c.sum, total) << c.index;
    }
    // -1 fits in 8 bits, so the column stays byte-wide and the sum must notice the sign. The
    // replaced value was 9999 % 100 = 99, which is why the sum without the last row is 495000 -
    // 99.
    bytes.SetInt(kBytes - 1, -1);
    int64_t total = 0;
    EXPECT_FALSE(bytes.SumInts(0, kBytes, total));
    total = 0;
    EXPECT_TRUE(bytes.SumInts(0, kBytes - 1, total));
    EXPECT_EQ(495000 - 99, total);
  }
  std::fclose(file);
}

// Random inserts, removals, stores and save-and-reload cycles on a column and
// a vector, compared after every step. The values allowed grow class by class,
// so that the column passes through every width and spends a while at each.
class IntsModel {
 public:
  IntsModel(int dataWidth, bool flip, unsigned seed)
      : _dataWidth(dataWidth), _flip(flip), _rng(seed), _rangeRng(seed + 1) {
    _col = Fresh();
  }

  // Of 100 draws, 35 insert, 25 remove, 37 store and 3 reload. On an empty column a draw to remove
  // or store becomes a reload, as both need a row. Above 2500 rows the kind is forced to a
  // removal, which keeps the comparison after each step affordable.
  void Step(int maxClass) {
    int rows = (int)_model.size();
    int kind = Pick(0, 99);
    if (rows > 2500)
      kind = 50;
    int before = _col->AccessWidth();
    if (kind < 35)
      Insert(maxClass);
    else if (kind < 60 && rows > 0)
      Remove();
    else if (kind < 97 && rows > 0)
      Store(maxClass);
    else
      Reload();
    if (_col->AccessWidth() != before)
      transitions.insert({before, _col->AccessWidth()});
    widths.insert(_col->AccessWidth());
  }

  void Check() {
    ASSERT_EQ((int)_model.size(), _col->RowCount());
    for (int i = 0; i < _col->RowCount(); ++i)
      ASSERT_EQ(_model[i], ValueAt(*_col, i)) << "row " << i;
    long rows = (long)_model.size();
    int width = _col->AccessWidth();
    long exact = (rows * width + 7) / 8;
    // After a reload a column of up to 4 rows may still carry the padding of the saving table,
    // whose largest size is 6 bytes. Otherwise the size must be exact.
    if (width > 0 && width < 8 && rows <= 4) {
      EXPECT_GE(_col->ColSize(), exact);
      EXPECT_LE(_col->ColSize(), 6);
    } else {
      EXPECT_EQ(exact, _col->ColSize());
    }
    // A limit and not an equality, because the width does not shrink when the value that needed it
    // is removed or overwritten.
    for (int64_t v : _model)
      EXPECT_LE(Needed(v), width);
    CheckBulkReads(0, (int)rows);
    if (rows > 0) {
      int index = (int)std::uniform_int_distribution<long>(0, rows - 1)(_rangeRng);
      int count = (int)std::uniform_int_distribution<long>(1, rows - index)(_rangeRng);
      CheckBulkReads(index, count);
    }
  }

  // GetInts and SumInts over [index, index + count) agree with GetInt.
  void CheckBulkReads(int index, int count) {
    // One extra element with a known filling stands behind the range, so that a bulk read that
    // writes too far is noticed.
    std::vector<int32_t> got(count + 1, 12345);
    _col->GetInts(index, count, got.data());
    int64_t sum = 0;
    bool negative = false;
    for (int k = 0; k < count; ++k) {
      int32_t want = FirstWord(_model[index + k]);
      ASSERT_EQ(want, got[k]) << "bulk read of row " << index + k;
      sum += want;
      negative = negative || want < 0;
    }
    EXPECT_EQ(12345, got[count]) << "written past the range";
    // Starts at 7 and not 0 to check that SumInts adds to the caller's total instead of replacing
    // it. When it answers false the total is not looked at.
    int64_t total = 7;
    bool positive = _col->SumInts(index, count, total);
    EXPECT_EQ(!negative, positive);
    if (positive) {
      EXPECT_EQ(7 + sum, total);
    }
  }

  std::set<int> widths;
  std::set<std::pair<int, int>> transitions;
  // These counters and the set of widths let the test confirm at the end that the random steps
  // reached the cases they are meant to cover.
  int subByteInserts = 0;
  int subByteRemoves = 0;
  int reloads = 0;

 private:
  long Pick(long lo, long hi) { return std::uniform_int_distribution<long>(lo, hi)(_rng); }

  std::unique_ptr<c7_ColOfInts> Fresh() {
    std::unique_ptr<c7_ColOfInts> col(new c7_ColOfInts(nullptr, _dataWidth));
    if (_flip)
      col->ForceFlip();
    return col;
  }

  // What GetInt answers for a value: the first 4 bytes of the value.
  int32_t FirstWord(int64_t v) const {
    // In a column of 8-byte values the first 4 bytes in memory depend on the machine. On a
    // little-endian one they are the low half, so 1LL << 32 is expected to read as 0.
    int32_t w = (int32_t)v;
    if (_dataWidth == 8)
      std::memcpy(&w, &v, sizeof w);
    return w;
  }

  int Needed(int64_t v) const {
    if (_dataWidth == 8)
      return v == 0 ? 0 : 64;
    return fBitsNeeded((long)v);
  }

  int64_t Value(int maxClass) {
    // Lower classes stay possible after the limit has grown, so narrow values, zeros among them,
    // keep arriving in a column that is already wide.
    int cls = (int)Pick(0, maxClass);
    switch (cls) {
      case 0: return 0;
      case 1: return Pick(0, 1);
      case 2: return Pick(0, 3);
      case 3: return Pick(0, 15);
      case 4: return Pick(-128, 127);
      case 5: return Pick(-32768, 32767);
      case 6: return (int32_t)_rng();
      default:
        // Half of the values in the last class have a low half of zero, the case where a check of
        // 32 bits would miss the value. The shift is done unsigned because the picked number may
        // be negative.
        if (Pick(0, 1) == 0)
          return (int64_t)((uint64_t)Pick(-(1L << 31), 1L << 31) << 32);
        return (int64_t)((uint64_t)_rng() << 32 | _rng());
    }
  }

  int Count() { return Pick(0, 9) < 7 ? (int)Pick(1, 5) : (int)Pick(6, 300); }

  // True when the rows do not start on a byte boundary or do not fill whole bytes, so the items
  // behind them must shift by bits. At 4 bits a byte holds 2 items, so index 3 or count 5 is
  // unaligned.
  bool Unaligned(int index, int count) const {
    int width = _col->AccessWidth();
    if (width == 0 || width >= 8)
      return false;
    int perByte = 8 / width;
    return index % perByte != 0 || count % perByte != 0;
  }

  void Insert(int maxClass) {
    int index = (int)Pick(0, (long)_model.size());
    int count = Count();
    int64_t v = Value(maxClass);
    // Asked before the insertion, because the new value may widen the column and so change the
    // answer.
    if (Unaligned(index, count))
      ++subByteInserts;
    InsertValue(*_col, index, v, count);
    _model.insert(_model.begin() + index, count, v);
  }

  void Remove() {
    // Needs at least one row, which Step checks before the call. The count is cut to the rows left
    // from index on.
    int index = (int)Pick(0, (long)_model.size() - 1);
    int count = std::min(Count(), (int)_model.size() - index);
    if (Unaligned(index, count))
      ++subByteRemoves;
    _col->Remove(index, count);
    _model.erase(_model.begin() + index, _model.begin() + index + count);
  }

  void Store(int maxClass) {
    int index = (int)Pick(0, (long)_model.size() - 1);
    int64_t v = Value(maxClass);
    SetValue(*_col, index, v);
    _model[index] = v;
  }

  // The column as the save walk writes it, loaded into a new column.
  void Reload() {
    ++reloads;
    // The order matters: FixSize(true) first brings the bytes to the size for saving, and then
    // they are copied. Without it a small column of narrow items could come back at another width.
    _col->FixSize(true);
    std::vector<unsigned char> raw = Raw(*_col);
    int width = _col->AccessWidth();
    std::unique_ptr<c7_ColOfInts> col = Fresh();
    col->InsertData(0, (long)raw.size(), false);
    col->StoreBytes(0, c7_Bytes(raw.data(), (int)raw.size()));
    ASSERT_TRUE(col->SetRowCount((int)_model.size()));
    // With no rows and no bytes there is nothing to deduce a width from. A column of 8-byte values
    // gets its earlier width back, while one of 4-byte values starts again at width 0.
    if (!_model.empty()) {
      ASSERT_EQ(width, col->AccessWidth());
    } else if (_dataWidth == 8) {
      col->SetAccessWidth(width);
    }
    _col = std::move(col);
  }

  int _dataWidth;
  bool _flip;
  std::mt19937 _rng;
  // Picks the ranges of the bulk reads, apart from the steps' choices.
  std::mt19937 _rangeRng;
  std::unique_ptr<c7_ColOfInts> _col;
  std::vector<int64_t> _model;
};

struct RandomConfig {
  int dataWidth;
  bool flip;
  unsigned seed;
};

TEST(ColOfIntsRandomTest, MatchesAVectorThroughEveryWidth) {
  const RandomConfig kConfigs[] = {
      {4, false, 11}, {4, true, 22}, {4, false, 33}, {8, false, 44}, {8, true, 55}};
  const int kStepsPerClass = 400;
  for (const RandomConfig& c : kConfigs) {
    IntsModel model(c.dataWidth, c.flip, c.seed);
    // Class 7 makes values beyond 32 bits, so it is left out for columns of 4-byte values.
    int classes = c.dataWidth == 8 ? 8 : 7;
    for (int step = 0; step < classes * kStepsPerClass; ++step) {
      // The integer division raises the class limit by one after each 400 steps: steps 0 to 399
      // store zeros only, steps 400 to 799 add class 1, and so on.
      model.Step(step / kStepsPerClass);
      // A failed ASSERT inside Check only returns from Check. This wrapper passes the failure on,
      // so the run ends at the first difference and names the seed and step that repeat it.
      ASSERT_NO_FATAL_FAILURE(model.Check()) << "seed " << c.seed << " step " << step;
    }
    EXPECT_GT(model.reloads, 20) << c.seed;
    if (c.dataWidth == 4) {
      EXPECT_EQ((std::set<int>{0, 1, 2, 4, 8, 16, 32}), model.widths) << c.seed;
      EXPECT_GT(model.subByteInserts, 50) << c.seed;
      EXPECT_GT(model.subByteRemoves, 50) << c.seed;
    } else {
      // No step may leave such a column at a width between 0 and 64, since any value but 0 takes
      // the full 8 bytes.
      EXPECT_EQ((std::set<int>{0, 64}), model.widths) << c.seed;
    }
  }
}

}  // namespace
