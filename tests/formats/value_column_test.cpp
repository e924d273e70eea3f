// The direct reads of the formats: the value column of the numeric formats
// (read at every width and byte order as Get reads it), which sequences
// offer it, and the visit of byte and string items.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "columns/colofints.h"
#include "formats/format.h"
#include "formats/format_bytes.h"
#include "formats/handler_seq.h"
#include "qv/property.h"
#include "qv/view.h"

namespace {

// Item index as Get hands it out, widened to 64 bits as a signed number of
// the column's data width.
int64_t ViaGet(c7_ColOfInts& column, int index) {
  int length = 0;
  const void* item = column.Get(index, length);
  if (length == 4) {
    int32_t v;
    std::memcpy(&v, item, sizeof v);
    return v;
  }
  int64_t v;
  std::memcpy(&v, item, sizeof v);
  return v;
}

int32_t FirstWordViaGet(c7_ColOfInts& column, int index) {
  int length = 0;
  const void* item = column.Get(index, length);
  int32_t v;
  std::memcpy(&v, item, sizeof v);
  return v;
}

// Every item read by GetValue, GetLongs and GetInts agrees with Get.
void ExpectReadsAgree(c7_ColOfInts& column, int rows) {
  std::vector<int64_t> longs(rows + 1, 99);
  std::vector<int32_t> ints(rows + 1, 99);
  column.GetLongs(0, rows, longs.data());
  column.GetInts(0, rows, ints.data());
  EXPECT_EQ(99, longs[rows]);
  for (int r = 0; r < rows; ++r) {
    int64_t want = ViaGet(column, r);
    ASSERT_EQ(want, column.GetValue(r)) << "row " << r;
    ASSERT_EQ(want, longs[r]) << "row " << r;
    ASSERT_EQ(FirstWordViaGet(column, r), ints[r]) << "row " << r;
  }
  if (rows > 3) {
    column.GetLongs(1, rows - 2, longs.data());
    for (int r = 1; r < rows - 1; ++r)
      ASSERT_EQ(ViaGet(column, r), longs[r - 1]) << "row " << r << " of a part";
  }
}

struct WidthCase {
  int dataWidth;
  bool flip;
};

class ValueColumnWidths : public ::testing::TestWithParam<WidthCase> {};

// Values that need ever more bits pass the column through every width; at
// each, with items in place or byte-reversed, all reads agree.
TEST_P(ValueColumnWidths, EveryWidthReadsAsGetReadsIt) {
  const WidthCase c = GetParam();
  c7_ColOfInts column(nullptr, c.dataWidth);
  if (c.flip)
    column.ForceFlip();
  const int kRows = 5000;
  std::vector<int64_t> steps = {0, 1, 3, 15, -100, 30000, -2000000000};
  if (c.dataWidth == 8)
    steps.push_back(-(1LL << 40) - 3);
  ASSERT_TRUE(column.Insert(0, c7_Bytes(), kRows));
  std::vector<int> widths;
  for (size_t k = 0; k < steps.size(); ++k) {
    int64_t v = steps[k];
    int row = (int)(k * 611) % kRows;
    if (c.dataWidth == 8)
      column.Set(row, c7_Bytes(&v, 8));
    else {
      int32_t w = (int32_t)v;
      column.Set(row, c7_Bytes(&w, 4));
    }
    if (c.dataWidth == 4 && k + 1 < steps.size() && k > 0) {
      int32_t small = (int32_t)(k % 2);
      column.Set(row + 1, c7_Bytes(&small, 4));
    }
    widths.push_back(column.AccessWidth());
    SCOPED_TRACE(column.AccessWidth());
    ExpectReadsAgree(column, kRows);
    EXPECT_EQ(v, column.GetValue(row));
  }
  std::vector<int> expected = {0, 1, 2, 4, 8, 16, 32};
  if (c.dataWidth == 8)
    expected = {0, 64, 64, 64, 64, 64, 64, 64};
  EXPECT_EQ(expected, widths);
}

// Items of every width as a file may hold them, also for 8-byte values (which
// a column only widens to 64 bits itself), in place and byte-reversed.
TEST_P(ValueColumnWidths, RawItemsOfEveryWidthReadAsGetReadsThem) {
  const WidthCase c = GetParam();
  const int kRows = 3000;
  uint32_t seed = 12345;
  for (int width : {1, 2, 4, 8, 16, 32, 64}) {
    SCOPED_TRACE(width);
    c7_ColOfInts column(nullptr, c.dataWidth);
    if (c.flip)
      column.ForceFlip();
    long size = (long)kRows * width / 8;
    ASSERT_TRUE(column.InsertData(0, size, false));
    std::vector<unsigned char> raw(size);
    for (unsigned char& b : raw) {
      seed = seed * 1103515245 + 12345;
      b = (unsigned char)(seed >> 16);
    }
    column.StoreBytes(0, c7_Bytes(raw.data(), (int)size));
    ASSERT_TRUE(column.SetRowCount(kRows));
    ASSERT_EQ(width, column.AccessWidth());
    ExpectReadsAgree(column, kRows);
  }
}

INSTANTIATE_TEST_SUITE_P(DataWidths, ValueColumnWidths,
                         ::testing::Values(WidthCase{4, false}, WidthCase{4, true},
                                           WidthCase{8, false}, WidthCase{8, true}));

// A column of 4-byte values that a damaged file gave 64-bit items reads the
// low word of each, as Get does.
TEST(ValueColumn, WideItemsOfNarrowValuesReadTheirLowWord) {
  for (bool flip : {false, true}) {
    c7_ColOfInts column(nullptr, 4);
    if (flip)
      column.ForceFlip();
    ASSERT_TRUE(column.SetAccessWidth(64));
    ASSERT_TRUE(column.InsertData(0, 3 * 8, true));
    int64_t items[3] = {-5, (1LL << 33) + 7, 0x7FFFFFFF80000000LL};
    for (int r = 0; r < 3; ++r) {
      unsigned char raw[8];
      std::memcpy(raw, &items[r], 8);
      if (flip)
        std::reverse(raw, raw + 8);
      column.StoreBytes(r * 8, c7_Bytes(raw, 8));
    }
    ASSERT_TRUE(column.SetRowCount(3));
    ASSERT_EQ(64, column.AccessWidth());
    ExpectReadsAgree(column, 3);
    EXPECT_EQ(-5, column.GetValue(0));
    EXPECT_EQ(7, column.GetValue(1));
    EXPECT_EQ(INT32_MIN, column.GetValue(2));
  }
}

// Only the numeric formats keep their values in a column of fixed-size
// items; only a handler sequence reads its own handlers.
TEST(ValueColumn, NumericFormatsOfHandlerSequencesOfferTheirColumn) {
  c7_View holder;
  c7_HandlerSeq& seq = *static_cast<c7_HandlerSeq*>(holder.Seq());
  EXPECT_TRUE(seq.ReadsOwnHandlers());
  struct Case {
    char type;
    int width;
  };
  const Case cases[] = {{'I', 4}, {'F', 4}, {'L', 8}, {'D', 8}, {'S', 0}, {'B', 0}, {'V', 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    c7_Property prop(c.type, (std::string("value_") + c.type).c_str());
    int column = holder.AddProperty(prop);
    c7_ColOfInts* values = seq.NthHandler(column).ValueColumn();
    EXPECT_EQ(c.width != 0, values != nullptr);
    EXPECT_EQ(values, seq.ValueColumn(prop.GetId()));
    EXPECT_EQ(values, seq.KnownValueColumn(prop.GetId()));
    if (values != nullptr) {
      EXPECT_EQ(c.width, values->DataWidth());
    }
  }
  c7_View derived = holder.Sort();
  EXPECT_FALSE(derived.Seq()->ReadsOwnHandlers());
  EXPECT_EQ(nullptr, derived.Seq()->ValueColumn(c7_IntProp("value_I").GetId()));
  c7_View custom = holder.ReadOnly();
  EXPECT_EQ(nullptr, custom.Seq()->ValueColumn(c7_IntProp("value_I").GetId()));
}

class Collector : public c7_ValueVisitor {
 public:
  bool Visit(int row, const c7_Bytes& value) override {
    rows.push_back(row);
    values.emplace_back((const char*)value.Contents(), value.Size());
    return true;
  }
  std::vector<int> rows;
  std::vector<std::string> values;
};

// A string format whose inline part can be written as it is, as damage in a
// file would leave it.
struct RawStrings : c7_FormatS {
  using c7_FormatS::c7_FormatS;
  bool PutRaw(int index, const std::string& bytes) {
    return SetOne(index, c7_Bytes(bytes.data(), (int)bytes.size()));
  }
};

// Items of every kind: empty, short, across a segment boundary, in a memo
// column, and (for strings) one without its terminator.
TEST(ValueColumn, VisitHandsOutItemsAsGetReadsThem) {
  c7_View holder;
  c7_HandlerSeq& seq = *static_cast<c7_HandlerSeq*>(holder.Seq());
  c7_Handler& bytes = seq.NthHandler(seq.AddHandler(f7_CreateFormat(c7_BytesProp("vb"), seq)));
  RawStrings* strings = new RawStrings(c7_StringProp("vs"), seq);
  seq.AddHandler(strings);
  std::vector<std::string> items = {"", "abc", std::string(4000, 'x'), std::string(300, 'y'),
                                    std::string(12000, 'z'), "tail"};
  seq.SetNumRows(0);
  for (size_t r = 0; r < items.size(); ++r) {
    c7_Bytes value(items[r].data(), (int)items[r].size());
    ASSERT_TRUE(bytes.Insert((int)r, value, 1));
    ASSERT_TRUE(strings->Insert((int)r, value, 1));
    seq.SetNumRows((int)r + 1);
  }
  ASSERT_NE(nullptr, bytes.GetNthMemoCol(4, true));
  ASSERT_TRUE(strings->PutRaw(5, "unterminated"));
  for (c7_Handler* handler : {&bytes, (c7_Handler*)strings})
    for (int first = 0; first <= (int)items.size(); ++first) {
      SCOPED_TRACE(handler->Property().Type());
      int count = (int)items.size() - first;
      Collector collector;
      ASSERT_TRUE(handler->VisitItems(first, count, collector));
      ASSERT_EQ(count, (int)collector.values.size());
      for (int k = 0; k < count; ++k) {
        int length = 0;
        const char* item = (const char*)handler->Get(first + k, length);
        EXPECT_EQ(first + k, collector.rows[k]);
        EXPECT_EQ(std::string(item, length), collector.values[k]) << "row " << first + k;
      }
    }
  Collector strings5;
  ASSERT_TRUE(strings->VisitItems(5, 1, strings5));
  EXPECT_EQ(std::string("unterminated\0", 13), strings5.values[0]);
}

}  // namespace
