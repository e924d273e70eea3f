// Limits of the formats' insertions: a count that is negative or would take a
// column past c7_View::kMaxRows items, and byte columns whose data would pass
// 2 GB, are refused with the column unchanged. The limits are reached by
// arithmetic only, before anything is allocated.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "columns/colofints.h"
#include "formats/format.h"
#include "qv/property.h"
#include "qv/view.h"

namespace {

// The value of row r for a column of the type letter.
std::string ValueOf(char type, int r) {
  switch (type) {
    case 'I':
    case 'F': {
      int32_t v = 1000 * (r + 1);
      return std::string((const char*)&v, sizeof v);
    }
    case 'L':
    case 'D': {
      int64_t v = 1000000007LL * (r + 1);
      return std::string((const char*)&v, sizeof v);
    }
    case 'S':
      return "text of row " + std::to_string(r) + std::string(1, '\0');
    case 'B':
      return std::string(30 + r, (char)('a' + r));
  }
  return std::string();
}

c7_Bytes BytesOf(const std::string& s) { return c7_Bytes(s.data(), (int)s.size()); }

class FormatLimitsTest : public ::testing::TestWithParam<char> {
 protected:
  FormatLimitsTest() {
    char name[] = {'c', GetParam(), 0};
    handler = f7_CreateFormat(c7_Property(GetParam(), name), seq);
    seq.AddHandler(handler);
    for (int r = 0; r < kRows; ++r) {
      EXPECT_TRUE(handler->Insert(r, BytesOf(ValueOf(GetParam(), r)), 1));
      seq.SetNumRows(r + 1);
    }
  }

  // Every item as bytes; a subview item as its row count.
  std::vector<std::string> Items() {
    std::vector<std::string> items;
    for (int r = 0; r < seq.NumRows(); ++r) {
      if (GetParam() == 'V') {
        items.push_back(std::to_string(handler->ItemSize(r)));
        continue;
      }
      int length = 0;
      const char* item = (const char*)handler->Get(r, length);
      items.push_back(std::string(item, length));
    }
    return items;
  }

  static constexpr int kRows = 3;
  c7_View holder;
  c7_HandlerSeq& seq = *static_cast<c7_HandlerSeq*>(holder.Seq());
  c7_Handler* handler = nullptr;
};

TEST_P(FormatLimitsTest, CountsBeyondTheLimitsAreRefused) {
  std::vector<std::string> before = Items();
  const int counts[] = {-1, INT_MIN, c7_View::kMaxRows - kRows + 1, 1 << 29, INT_MAX - 1,
                        INT_MAX};
  for (int count : counts) {
    SCOPED_TRACE(count);
    for (int index : {0, 1, kRows}) {
      EXPECT_FALSE(handler->Insert(index, BytesOf(ValueOf(GetParam(), 9)), count));
      EXPECT_EQ(before, Items());
    }
  }
  EXPECT_TRUE(handler->Insert(1, BytesOf(ValueOf(GetParam(), 9)), 0));
  EXPECT_EQ(before, Items());

  // The column still takes items, exactly where they are asked for.
  ASSERT_TRUE(handler->Insert(1, BytesOf(ValueOf(GetParam(), 9)), 2));
  seq.SetNumRows(kRows + 2);
  std::vector<std::string> after = Items();
  ASSERT_EQ(5u, after.size());
  EXPECT_EQ(before[0], after[0]);
  EXPECT_EQ(before[1], after[3]);
  EXPECT_EQ(before[2], after[4]);
}

INSTANTIATE_TEST_SUITE_P(TypeLetters, FormatLimitsTest,
                         ::testing::Values('I', 'L', 'F', 'D', 'S', 'B', 'V'));

// The offsets of byte and string items are 32-bit: data beyond INT32_MAX
// bytes is refused before the column grows.
TEST(FormatBytesLimits, DataBeyondTwoGigabytesIsRefused) {
  for (char type : {'B', 'S'}) {
    SCOPED_TRACE(type);
    c7_View holder;
    c7_HandlerSeq& seq = *static_cast<c7_HandlerSeq*>(holder.Seq());
    char name[] = {'c', type, 0};
    c7_Handler* handler = f7_CreateFormat(c7_Property(type, name), seq);
    seq.AddHandler(handler);
    std::string small = ValueOf(type, 0);
    ASSERT_TRUE(handler->Insert(0, BytesOf(small), 1));
    seq.SetNumRows(1);
    std::string big(4096, 'x');
    // 2^19 items of 4096 bytes are 2^31 bytes, one more than the data holds;
    // the last count is within the row limit but far beyond the data's.
    const int counts[] = {1 << 19, 1 << 20, c7_View::kMaxRows - 1};
    for (int count : counts) {
      EXPECT_FALSE(handler->Insert(1, BytesOf(big), count));
      EXPECT_FALSE(handler->Insert(0, BytesOf(big), count));
      int length = 0;
      const char* item = (const char*)handler->Get(0, length);
      EXPECT_EQ(small, std::string(item, length));
      EXPECT_EQ(type == 'S' ? (int)small.size() - 1 : (int)small.size(), handler->ItemSize(0));
    }
    ASSERT_TRUE(handler->Insert(1, BytesOf(big), 3));
    int length = 0;
    handler->Get(3, length);
    EXPECT_EQ(type == 'S' ? 4097 : 4096, length);
  }
}

TEST(ColOfIntsLimits, CountsBeyondTheLimitsAreRefused) {
  c7_ColOfInts column(nullptr, 4);
  int32_t v = 77;
  ASSERT_TRUE(column.Insert(0, c7_Bytes(&v, 4), 2));
  const int counts[] = {-1, INT_MIN, c7_View::kMaxRows - 1, INT_MAX};
  for (int count : counts) {
    SCOPED_TRACE(count);
    EXPECT_FALSE(column.Insert(1, c7_Bytes(&v, 4), count));
    EXPECT_EQ(2, column.RowCount());
    EXPECT_EQ(77, column.GetInt(0));
    EXPECT_EQ(77, column.GetInt(1));
  }
  EXPECT_TRUE(column.Insert(1, c7_Bytes(&v, 4), 0));
  EXPECT_EQ(2, column.RowCount());
}

}  // namespace
