// Row limits of views: an operation that would take a view past
// c7_View::kMaxRows rows, or that carries a negative count or index, is
// refused and leaves every column as it was, and a column that refuses its
// items or fails part way leaves the row count and the other columns alone.
// The limits are reached by arithmetic only: nothing here allocates more than
// a few megabytes.
#include "qv/view.h"

#include <gtest/gtest.h>

#include <climits>
#include <new>
#include <string>
#include <vector>

#include "formats/handler_seq.h"
#include "model/field.h"
#include "model/sequence.h"
#include "qv/property.h"
#include "qv/reference.h"

namespace {

// Keeps its items as strings; Insert refuses or throws when told to.
class ArmedHandler : public c7_Handler {
 public:
  explicit ArmedHandler(const c7_Property& prop) : c7_Handler(prop) {}
  int ItemSize(int index) override { return (int)items[index].size(); }
  const void* Get(int index, int& length) override {
    length = (int)items[index].size();
    return items[index].data();
  }
  void Set(int index, const c7_Bytes& value) override {
    items[index].assign((const char*)value.Contents(), value.Size());
  }
  bool Insert(int index, const c7_Bytes& value, int count) override {
    if (throwOnInsert)
      throw std::bad_alloc();
    if (refuseInsert)
      return false;
    items.insert(items.begin() + index, count,
                 std::string((const char*)value.Contents(), value.Size()));
    return true;
  }
  void Remove(int index, int count) override {
    items.erase(items.begin() + index, items.begin() + index + count);
  }

  std::vector<std::string> items;
  bool refuseInsert = false;
  bool throwOnInsert = false;
};

// A text long enough to live on the heap, different for every row.
std::string TextOf(int row) {
  return "row number " + std::to_string(row) + " with a long text";
}

// Views with integer, double, string, bytes and subview columns, either in
// memory or described by a structure, holding three rows.
class ViewLimitsTest : public ::testing::TestWithParam<bool> {
 protected:
  ViewLimitsTest() {
    if (GetParam()) {
      c7_HandlerSeq* root = new c7_HandlerSeq(nullptr);
      root->DefineRoot();
      const char* text = "[v[i:I,d:D,s:S,b:B,kids[k:I]]]";
      root->Restructure(*new c7_Field(text, nullptr), false);
      _root = c7_View(root);
      view = c7_View(&root->SubEntry(0, 0));
    }
    for (int r = 0; r < kRows; ++r)
      EXPECT_EQ(r, view.Add(RowOf(r)));
  }

  static constexpr int kRows = 3;

  c7_Row RowOf(int r) {
    c7_Row row;
    pI(row) = r + 1000;
    pD(row) = r + 0.5;
    pS(row) = TextOf(r).c_str();
    std::string bytes(20, (char)('a' + r));
    pB(row) = c7_Bytes(bytes.data(), (int)bytes.size(), true);
    c7_View kids;
    for (int k = 0; k <= r; ++k)
      kids.Add(pK[k]);
    pKids(row) = kids;
    return row;
  }

  void ExpectRow(int index, int r) {
    SCOPED_TRACE(index);
    EXPECT_EQ(r + 1000, (int)pI(view[index]));
    EXPECT_EQ(r + 0.5, (double)pD(view[index]));
    EXPECT_EQ(TextOf(r), (const char*)pS(view[index]));
    c7_Bytes bytes = pB(view[index]);
    EXPECT_EQ(std::string(20, (char)('a' + r)),
              std::string((const char*)bytes.Contents(), bytes.Size()));
    c7_View kids = pKids(view[index]);
    ASSERT_EQ(r + 1, kids.GetSize());
    EXPECT_EQ(r, (int)pK(kids[r]));
  }

  // The three rows are as they were, and every column still has exactly one
  // item per row: a row added now is read back in every column.
  void ExpectUnchanged() {
    ASSERT_EQ(kRows, view.GetSize());
    EXPECT_EQ(5, view.NumProperties());
    for (int r = 0; r < kRows; ++r)
      ExpectRow(r, r);
    ASSERT_EQ(kRows, view.Add(RowOf(7)));
    ExpectRow(kRows, 7);
  }

  c7_View _root;
  c7_View view;
  c7_IntProp pI{"i"};
  c7_DoubleProp pD{"d"};
  c7_StringProp pS{"s"};
  c7_BytesProp pB{"b"};
  c7_ViewProp pKids{"kids"};
  c7_IntProp pK{"k"};
};

TEST_P(ViewLimitsTest, RefusedRowChangesLeaveEveryColumnAsItWas) {
  const int kMax = c7_View::kMaxRows;
  enum Op { kSetSize, kInsertAt, kSetAtGrow, kInsertView };
  struct Case {
    Op op;
    int index;  // of InsertAt and SetAtGrow
    int n;      // the size, the count, or the rows of the view inserted
  } cases[] = {
      {kSetSize, 0, kMax + 1},          {kSetSize, 0, 1 << 29},
      {kSetSize, 0, INT_MAX - 1},       {kSetSize, 0, INT_MAX},
      {kSetSize, 0, -1},                {kSetSize, 0, INT_MIN},
      {kInsertAt, 1, kMax - kRows + 1}, {kInsertAt, 1, 1 << 29},
      {kInsertAt, 0, INT_MAX - 1},      {kInsertAt, kRows, INT_MAX},
      {kInsertAt, 1, -1},               {kInsertAt, 1, INT_MIN},
      {kSetAtGrow, kMax, 0},            {kSetAtGrow, 1 << 29, 0},
      {kSetAtGrow, INT_MAX - 1, 0},     {kSetAtGrow, INT_MAX, 0},
      {kSetAtGrow, -1, 0},              {kSetAtGrow, INT_MIN, 0},
      {kInsertView, 1, kMax - kRows + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("operation " + std::to_string(c.op) + " at " + std::to_string(c.index) +
                 " with " + std::to_string(c.n));
    c7_Row source = RowOf(9);
    bool done = false;
    switch (c.op) {
      case kSetSize: done = view.SetSize(c.n); break;
      case kInsertAt: done = view.InsertAt(c.index, source, c.n); break;
      case kSetAtGrow: done = view.SetAtGrow(c.index, source); break;
      case kInsertView: {
        c7_View many;  // no columns: its rows cost no memory
        ASSERT_TRUE(many.SetSize(c.n));
        done = view.InsertAt(c.index, many);
        break;
      }
    }
    EXPECT_FALSE(done);
    ExpectUnchanged();
    view.RemoveAt(kRows);
  }
}

// Rows whose strings would take the string column past 2 GB: the integer and
// double columns, which took their items first, give them up again.
TEST_P(ViewLimitsTest, StringDataBeyondItsLimitIsRefusedForAllColumns) {
  c7_Row source;
  pI(source) = 5;
  pD(source) = 2.5;
  std::string big(4096, 'x');
  pS(source) = big.c_str();
  EXPECT_FALSE(view.InsertAt(1, source, 1 << 19));
  ExpectUnchanged();
}

// A column that refuses, or runs out of memory, after others have grown.
TEST_P(ViewLimitsTest, FailingColumnLeavesTheRowCountAndTheOtherColumns) {
  ArmedHandler* armed = new ArmedHandler(c7_StringProp("armed"));
  armed->items.assign(kRows, "");
  ASSERT_EQ(5, view.Seq()->AddHandler(armed));
  armed->refuseInsert = true;
  EXPECT_FALSE(view.InsertAt(1, RowOf(9), 2));
  EXPECT_EQ(-1, view.Add(RowOf(9)));
  EXPECT_FALSE(view.SetSize(10));
  armed->refuseInsert = false;
  armed->throwOnInsert = true;
  EXPECT_THROW(view.InsertAt(1, RowOf(9), 2), std::bad_alloc);
  EXPECT_THROW(view.SetSize(10), std::bad_alloc);
  armed->throwOnInsert = false;

  ASSERT_EQ(kRows, view.GetSize());
  EXPECT_EQ(kRows, (int)armed->items.size());
  for (int r = 0; r < kRows; ++r)
    ExpectRow(r, r);
  ASSERT_EQ(kRows, view.Add(RowOf(7)));
  ExpectRow(kRows, 7);
  EXPECT_EQ(kRows + 1, (int)armed->items.size());
}

INSTANTIATE_TEST_SUITE_P(InMemoryOrDescribed, ViewLimitsTest, ::testing::Bool());

// Views of more columns than one machine word has bits keep track of the
// grown columns differently; refusal and success must look the same there.
TEST(ViewLimits, WideViewsGiveUpTheItemsOfAFailedInsertion) {
  for (int columns : {63, 64, 65, 130}) {
    SCOPED_TRACE(columns);
    std::vector<c7_IntProp> props;
    for (int c = 0; c < columns; ++c)
      props.emplace_back(("p" + std::to_string(c)).c_str());
    c7_View view;
    c7_Row row;
    for (int c = 0; c < columns; ++c)
      props[c](row) = c + 1;
    ASSERT_EQ(0, view.Add(row));
    ArmedHandler* armed = new ArmedHandler(c7_StringProp("armed"));
    armed->items.assign(1, "");
    view.Seq()->AddHandler(armed);
    armed->refuseInsert = true;
    EXPECT_FALSE(view.InsertAt(0, row, 3));
    armed->refuseInsert = false;
    armed->throwOnInsert = true;
    EXPECT_THROW(view.InsertAt(0, row, 3), std::bad_alloc);
    armed->throwOnInsert = false;
    EXPECT_EQ(1, view.GetSize());
    for (int c = 0; c < columns; ++c)
      props[c](row) = -c;
    ASSERT_EQ(1, view.Add(row));
    for (int c = 0; c < columns; ++c) {
      ASSERT_EQ(c + 1, (int)props[c](view[0])) << c;
      ASSERT_EQ(-c, (int)props[c](view[1])) << c;
    }
    EXPECT_EQ(2, (int)armed->items.size());
  }
}

// A view without columns keeps only its row count, so it reaches the limit
// without memory: the limit itself is accepted, one row more is not.
TEST(ViewLimits, RowCountStopsAtTheMaximum) {
  const int kMax = c7_View::kMaxRows;
  EXPECT_EQ((1 << 28) - 1, kMax);
  c7_View view;
  EXPECT_TRUE(view.SetSize(kMax));
  EXPECT_EQ(kMax, view.GetSize());
  EXPECT_FALSE(view.SetSize(kMax + 1));
  EXPECT_EQ(-1, view.Add(c7_Row()));
  c7_Row row;
  c7_IntProp("i")(row) = 1;
  EXPECT_EQ(-1, view.Add(row));
  EXPECT_FALSE(view.InsertAt(0, row, 1));
  EXPECT_FALSE(view.SetAtGrow(kMax, row));
  EXPECT_EQ(kMax, view.GetSize());
  EXPECT_EQ(0, view.NumProperties());
  EXPECT_TRUE(view.InsertAt(0, row, 0));
  EXPECT_TRUE(view.SetSize(0));
  EXPECT_EQ(0, view.GetSize());
}

// Where two columns carry one property, the value goes into the column that
// lookups find (the higher one) and the other takes defaults: each grows once.
TEST(ViewLimits, ColumnsSharingAPropertyEachGrowByTheInsertedRows) {
  c7_View view;
  ArmedHandler* low = new ArmedHandler(c7_StringProp("a"));
  ArmedHandler* high = new ArmedHandler(c7_StringProp("A"));
  ASSERT_EQ(0, view.Seq()->AddHandler(low));
  ASSERT_EQ(1, view.Seq()->AddHandler(high));
  c7_StringProp pA("a");
  ASSERT_EQ(0, view.Add(pA["x"]));
  ASSERT_TRUE(view.InsertAt(0, pA["y"], 2));
  EXPECT_EQ(3, view.GetSize());
  const std::string empty(1, '\0');  // the default string
  EXPECT_EQ((std::vector<std::string>{empty, empty, empty}), low->items);
  ASSERT_EQ(3u, high->items.size());
  EXPECT_STREQ("y", high->items[0].c_str());
  EXPECT_STREQ("x", high->items[2].c_str());
  c7_View copy = view.Duplicate();
  EXPECT_EQ(3, copy.GetSize());
  ASSERT_EQ(1, copy.NumProperties());
  EXPECT_STREQ("y", (const char*)pA(copy[1]));
}

TEST(ViewLimits, RowsWithinTheLimitAreAdded) {
  c7_IntProp pI("i");
  c7_View view;
  EXPECT_TRUE(view.SetAtGrow(4, pI[3]));
  EXPECT_EQ(5, view.GetSize());
  EXPECT_EQ(3, (int)pI(view[4]));
  EXPECT_TRUE(view.InsertAt(1, pI[8], 2));
  EXPECT_EQ(7, view.GetSize());
  EXPECT_EQ(8, (int)pI(view[2]));
  EXPECT_EQ(7, view.Add(pI[1]));
  EXPECT_TRUE(view.SetSize(2));
  EXPECT_EQ(2, view.GetSize());
}

}  // namespace
