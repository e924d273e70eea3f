// The simple custom views: slices, products, remappings, pairs,
// concatenations, renamings and read-only views, what rows and values each
// shows, which changes each passes on, and that sorted and selected views
// built on them follow the changes made through them.
#include "custom/simple.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model/sequence.h"
#include "qv/property.h"
#include "qv/reference.h"
#include "qv/view.h"

#include "custom_support.h"

namespace {

// Columns a and b carry the data in most tests, z and b often come from the second view, and n and
// l hold row numbers for remapping. Column x belongs to none of the views, for checking that a
// stray property gets nowhere.
c7_IntProp pA("a");
c7_IntProp pB("b");
c7_IntProp pX("x");
c7_IntProp pZ("z");
c7_IntProp pN("n");
c7_LongProp pL("l");
c7_StringProp pS("s");

// A view of (a, b) rows.
c7_View RowsAB(const IntPairs& rows) {
  return Rows(pA, pB, rows);
}

// first, first + 1, ... (count values).
Ints Counting(int first, int count) {
  Ints values;
  for (int k = 0; k < count; ++k)
    values.push_back(first + k);
  return values;
}

c7_Row RowAB(int a, int b) {
  c7_Row row;
  pA(row) = a;
  pB(row) = b;
  return row;
}

// A viewer of rows (a = 10 × row) that answers searches as told and notes
// the rows read, for checking how far a search reaches.
class ProbeViewer : public c7_CustomViewer {
 public:
  // first and count are the fixed answer Lookup will give. The set of rows read belongs to the
  // test and is held by reference, so it must outlive the viewer.
  ProbeViewer(int rows, int first, int count, std::set<int>& reads)
      : _values(Counting(0, rows)), _first(first), _count(count), _reads(reads) {
    for (int& value : _values)
      value *= 10;
  }

  c7_View GetTemplate() override { return c7_View(pA); }
  int GetSize() override { return (int)_values.size(); }
  // The key is ignored on purpose: the test decides the range and then sees whether the search
  // keeps to it.
  int Lookup(c7_Cursor, int& count) override {
    count = _count;
    return _first;
  }
  bool GetItem(int row, int col, c7_Bytes& buf) override {
    if (row < 0 || row >= GetSize() || col != 0)
      return false;
    // Noted only after the range check, so the set holds just the rows that really gave a value.
    _reads.insert(row);
    // The vector isn't resized after construction, so the address handed out stays good for the
    // life of the viewer.
    buf = c7_Bytes(&_values[row], sizeof(int));
    return true;
  }

 private:
  Ints _values;
  int _first;
  int _count;
  std::set<int>& _reads;
};

// Slices.

TEST(SliceTest, ShowsTheRowsOfFirstLimitAndStep) {
  // The limit is exclusive, and -1 means up to the end. A negative step shows the rows of the same
  // positive step backwards, so 2, 10, -3 gives 8, 5, 2. A step of 0 counts as 1, and a first row
  // below 0 as 0. With INT_MIN, which has no positive counterpart in an int, just the first row is
  // left.
  struct Case {
    int first, limit, step, parentRows;
    Ints rows;
  } cases[] = {
      {2, 10, 3, 20, {2, 5, 8}},
      {2, -1, 3, 20, {2, 5, 8, 11, 14, 17}},
      {2, 10, -3, 20, {8, 5, 2}},
      {1, 6, -2, 20, {5, 3, 1}},
      {3, -1, -1, 6, {5, 4, 3}},
      {5, 3, 1, 20, {}},
      {7, 7, 1, 20, {}},
      {25, -1, 1, 20, {}},
      {0, -1, 1, 0, {}},
      {0, -1, 0, 4, {0, 1, 2, 3}},
      {1, 4, 0, 10, {1, 2, 3}},
      {2, -1, 100, 20, {2}},
      {0, -1, INT_MAX, 5, {0}},
      {0, -1, INT_MIN, 5, {0}},
      {0, 100, 1, 5, {0, 1, 2, 3, 4}},
      {-3, 4, 1, 10, {0, 1, 2, 3}},
      {0, INT_MAX, 7, 15, {0, 7, 14}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + "," + std::to_string(c.limit) + "," +
                 std::to_string(c.step));
    // The value in each parent row equals its row number, so the values of the slice are the
    // parent rows it shows.
    c7_View parent = Column(pA, Counting(0, c.parentRows));
    c7_View slice = parent.Slice(c.first, c.limit, c.step);
    EXPECT_EQ(c.rows, ValuesOf(slice, pA));
    EXPECT_EQ(std::vector<std::string>{"a"}, NamesOf(slice));
  }
}

TEST(SliceTest, InsertsAtFirstPlusPositionAndGrows) {
  c7_View parent = Column(pA, Counting(0, 20));
  // The slice shows rows 5, 6 and 7. Position 0 is parent row 5, and the two new rows push the
  // limit from 8 to 10, so the old rows stay in view behind them.
  c7_View slice = parent.Slice(5, 8, 1);
  EXPECT_TRUE(slice.InsertAt(0, pA[-1], 2));
  EXPECT_EQ(22, parent.GetSize());
  EXPECT_EQ(-1, (int)pA(parent[5]));
  EXPECT_EQ(-1, (int)pA(parent[6]));
  EXPECT_EQ((Ints{-1, -1, 5, 6, 7}), ValuesOf(slice, pA));
}

TEST(SliceTest, RemovesParentRowsAndShrinks) {
  c7_View parent = Column(pA, Counting(0, 20));
  c7_View slice = parent.Slice(5, 10, 1);
  // Position 1 of the slice is parent row 6, so 6 and 7 go. The limit drops by two as well;
  // otherwise 10 and 11 would slide into the slice.
  slice.RemoveAt(1, 2);
  EXPECT_EQ(18, parent.GetSize());
  EXPECT_EQ((Ints{5, 8, 9}), ValuesOf(slice, pA));
  EXPECT_EQ(9, (int)pA(parent[7]));
}

TEST(SliceTest, OtherStepsTakeNoRows) {
  // With a step other than 1, neighbouring rows of the slice aren't neighbours in the same order
  // in the parent, so there is no single place for new rows.
  for (int step : {2, -1, -3, INT_MIN}) {
    SCOPED_TRACE(step);
    c7_View parent = Column(pA, Counting(0, 12));
    c7_View slice = parent.Slice(1, 9, step);
    Ints before = ValuesOf(slice, pA);
    EXPECT_FALSE(slice.InsertAt(0, pA[-1], 2));
    slice.RemoveAt(0, 1);
    EXPECT_EQ(Counting(0, 12), ValuesOf(parent, pA));
    EXPECT_EQ(before, ValuesOf(slice, pA));
  }
}

TEST(SliceTest, RefusesRowChangesOutsideIt) {
  c7_View parent = Column(pA, Counting(0, 10));
  c7_View slice = parent.Slice(2, 5, 1);
  // The slice has three rows, so positions 0 to 3 are open for insertion and 4 is refused,
  // although the parent does have a row there.
  EXPECT_FALSE(slice.InsertAt(4, pA[-1], 1));
  EXPECT_FALSE(slice.InsertAt(-1, pA[-1], 1));
  // Removing five rows from position 1 would reach parent rows beyond the slice. The whole request
  // is refused, and nothing is removed up to the slice's end.
  slice.RemoveAt(1, 5);
  slice.RemoveAt(-1, 1);
  slice.RemoveAt(3, 1);
  EXPECT_EQ(Counting(0, 10), ValuesOf(parent, pA));
  EXPECT_EQ((Ints{2, 3, 4}), ValuesOf(slice, pA));

  // The slice starts at row 15 of a parent with 10 rows. An insertion there would leave a gap, so
  // it is refused.
  c7_View beyond = parent.Slice(15, -1, 1);
  EXPECT_FALSE(beyond.InsertAt(0, pA[-1], 1));
  EXPECT_EQ(10, parent.GetSize());
  EXPECT_EQ(0, beyond.GetSize());
}

TEST(SliceTest, AnEmptySliceShowsRowsInsertedIntoIt) {
  c7_View parent = Column(pA, Counting(0, 10));
  // The limit 3 lies below the first row 5, which makes the slice empty.
  c7_View slice = parent.Slice(5, 3, 1);
  EXPECT_EQ(0, slice.GetSize());
  EXPECT_TRUE(slice.InsertAt(0, pA[-7], 2));
  // After the insertion the slice ends two rows after its first row. Adding 2 to the limit of 3
  // would give 5 and still show nothing.
  EXPECT_EQ((Ints{-7, -7}), ValuesOf(slice, pA));
  EXPECT_EQ((Ints{0, 1, 2, 3, 4, -7, -7, 5, 6, 7, 8, 9}), ValuesOf(parent, pA));
}

TEST(SliceTest, WritesReachTheMappedParentRow) {
  c7_View parent = Column(pA, Counting(0, 10));
  // Rows 1, 4 and 7 in reverse, so position 0 writes to parent row 7 and position 2 to row 1.
  c7_View slice = parent.Slice(1, 8, -3);
  ASSERT_EQ((Ints{7, 4, 1}), ValuesOf(slice, pA));
  pA(slice[0]) = 70;
  pA(slice[2]) = 10;
  EXPECT_EQ((Ints{0, 10, 2, 3, 4, 5, 6, 70, 8, 9}), ValuesOf(parent, pA));
}

TEST(SliceTest, FollowsAShrinkingParent) {
  // The parent sizes are applied one after the other to the same views, down to no rows and up
  // again, so a slice must work out its size from the parent each time it is asked.
  struct Case {
    int parentRows;
    Ints forward;
    Ints backward;
  } cases[] = {
      {10, {2, 4, 6}, {6, 4, 2}},
      {6, {2, 4}, {4, 2}},
      {3, {2}, {2}},
      {2, {}, {}},
      {0, {}, {}},
      {20, {2, 4, 6}, {6, 4, 2}},
  };
  c7_View parent = Column(pA, Counting(0, 10));
  c7_View forward = parent.Slice(2, 8, 2);
  c7_View backward = parent.Slice(2, 8, -2);
  // Made once, from the first size of the slice; changes made in the parent directly don't reach
  // it.
  c7_View sorted = forward.Sort();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parentRows);
    parent.SetSize(c.parentRows);
    // Rows gained by growing hold defaults, so the numbers are written again after every change of
    // size.
    for (int row = 0; row < parent.GetSize(); ++row)
      pA(parent[row]) = row;
    EXPECT_EQ(c.forward, ValuesOf(forward, pA));
    EXPECT_EQ(c.backward, ValuesOf(backward, pA));
    // Rows past the slice's end have no values.
    for (int row = forward.GetSize(); row < 4; ++row)
      EXPECT_EQ(0, (int)pA(forward[row]));
    // The sorted view was not told: it reads what the slice shows, safely.
    for (int row = 0; row < sorted.GetSize(); ++row) {
      // Gives the slice row that a sorted row stands for. That row may lie past the slice's
      // present end, and then both sides must read the default 0.
      int shown = forward.GetIndexOf(sorted[row]);
      EXPECT_EQ((int)pA(forward[shown]), (int)pA(sorted[row]));
    }
  }
}

// Products.

TEST(ProductTest, CyclesTheArgumentRowsFastest) {
  c7_View parent = Column(pA, {10, 11});
  c7_View argument = Column(pB, {20, 21, 22});
  c7_View product = parent.Product(argument);
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), NamesOf(product));
  ASSERT_EQ(6, product.GetSize());
  // Row 4 with three argument rows is parent row 4 / 3 = 1 and argument row 4 % 3 = 1, hence 11
  // and 21.
  EXPECT_EQ(11, (int)pA(product[4]));
  EXPECT_EQ(21, (int)pB(product[4]));
  EXPECT_EQ((IntPairs{{10, 20}, {10, 21}, {10, 22}, {11, 20}, {11, 21}, {11, 22}}),
            PairsOf(product, pA, pB));
}

TEST(ProductTest, ViewsOfUnequalSizes) {
  struct Case {
    int parentRows, argumentRows;
  } cases[] = {{0, 3}, {3, 0}, {1, 4}, {4, 1}, {3, 5}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.parentRows) + "x" + std::to_string(c.argumentRows));
    c7_View parent = Column(pA, Counting(100, c.parentRows));
    c7_View argument = Column(pB, Counting(200, c.argumentRows));
    c7_View product = parent.Product(argument);
    // If either view is empty the product has no rows, so the divisions by argumentRows in the
    // loop are never reached with zero.
    ASSERT_EQ(c.parentRows * c.argumentRows, product.GetSize());
    for (int row = 0; row < product.GetSize(); ++row) {
      EXPECT_EQ(100 + row / c.argumentRows, (int)pA(product[row]));
      EXPECT_EQ(200 + row % c.argumentRows, (int)pB(product[row]));
    }
  }
}

TEST(ProductTest, APropertyBothHaveComesFromTheParentAndNothingChanges) {
  c7_View parent = RowsAB({{1, 2}, {3, 4}});
  c7_View argument = (c7_View(), pB, pZ);
  c7_Row row;
  // The argument has b = 50, but b is also a column of the parent, so the product must show 2 and
  // 4 there and take only z from the argument.
  pB(row) = 50;
  pZ(row) = 60;
  argument.Add(row);
  c7_View product = parent.Product(argument);
  EXPECT_EQ((std::vector<std::string>{"a", "b", "z"}), NamesOf(product));
  EXPECT_EQ((IntPairs{{2, 60}, {4, 60}}), PairsOf(product, pB, pZ));

  // A product row is a combination of two rows, and one parent row shows in several of them.
  // Writes, insertions and removals all have to leave both views as they were.
  pA(product[0]) = 9;
  pZ(product[1]) = 9;
  product.SetAt(0, RowAB(7, 7));
  EXPECT_FALSE(product.InsertAt(0, RowAB(5, 5), 1));
  product.RemoveAt(0, 1);
  EXPECT_EQ((IntPairs{{1, 2}, {3, 4}}), PairsOf(parent, pA, pB));
  EXPECT_EQ(1, argument.GetSize());
  EXPECT_EQ(60, (int)pZ(argument[0]));
  EXPECT_EQ(2, product.GetSize());
}

// Remapped views.

TEST(RemapWithTest, ShowsTheRowsTheMapNames) {
  c7_View parent = Column(pA, Counting(0, 5));
  // The map's values are parent row numbers: the result has one row for each map row, in the map's
  // order, and may repeat a row.
  EXPECT_EQ((Ints{3, 3, 0}), ValuesOf(parent.RemapWith(Column(pN, {3, 3, 0})), pA));
  EXPECT_EQ(std::vector<std::string>{"a"}, NamesOf(parent.RemapWith(Column(pN, {1}))));

  c7_View longs(pL);
  // Maps of long integers work too. Of these numbers only 4 and 2 are rows of the five-row parent;
  // 2 to the power 40 and -1 lie outside and read as 0.
  for (int64_t number : {int64_t(4), int64_t(1) << 40, int64_t(-1), int64_t(2)}) {
    c7_Row row;
    pL(row) = number;
    longs.Add(row);
  }
  EXPECT_EQ((Ints{4, 0, 0, 2}), ValuesOf(parent.RemapWith(longs), pA));

  c7_View texts(pS);
  texts.Add(pS["2"]);
  c7_View byText = parent.RemapWith(texts);
  // A text column names no rows, even where the text is a number, yet the view has as many rows as
  // the map, each without values.
  EXPECT_EQ(1, byText.GetSize());
  EXPECT_EQ(0, (int)pA(byText[0]));
}

TEST(RemapWithTest, NumbersOutsideTheParentHaveNoValuesAndTakeNoWrites) {
  c7_View parent = Column(pA, {10, 11, 12});
  // The parent has rows 0 to 2, so only the last number, 1, is a row of it. The others lie just
  // outside or at the ends of the int range.
  c7_View remapped = parent.RemapWith(Column(pN, {-1, 3, 99, INT_MAX, INT_MIN, 1}));
  EXPECT_EQ((Ints{0, 0, 0, 0, 0, 11}), ValuesOf(remapped, pA));
  for (int row = 0; row < 5; ++row)
    pA(remapped[row]) = 77;
  EXPECT_EQ((Ints{10, 11, 12}), ValuesOf(parent, pA));
  pA(remapped[5]) = 21;
  EXPECT_EQ((Ints{10, 21, 12}), ValuesOf(parent, pA));
}

TEST(RemapWithTest, ARowShownTwiceChangesInBothPlacesAndTakesNoRows) {
  c7_View parent = Column(pA, Counting(0, 5));
  c7_View remapped = parent.RemapWith(Column(pN, {3, 3, 0}));
  // Rows 0 and 1 both stand for parent row 3, so a write through one shows in the other.
  pA(remapped[1]) = 30;
  EXPECT_EQ((Ints{30, 30, 0}), ValuesOf(remapped, pA));
  EXPECT_EQ((Ints{0, 1, 2, 30, 4}), ValuesOf(parent, pA));
  // New rows would need numbers in the map as well as rows in the parent, so a remapped view takes
  // neither insertions nor removals.
  EXPECT_FALSE(remapped.InsertAt(0, pA[8], 1));
  remapped.RemoveAt(0, 1);
  EXPECT_EQ(3, remapped.GetSize());
  EXPECT_EQ(5, parent.GetSize());
}

// Pairs.

TEST(PairTest, ColumnsOfBothWithSharedOnesFromTheParent) {
  c7_View parent = Column(pA, {1, 2});
  // The argument's columns are turned round, with b first, and it has its own a of 91 and 92,
  // which the pair must hide behind the parent's a.
  c7_View argument = (c7_View(), pB, pA);
  argument.Add(RowAB(91, 81));
  argument.Add(RowAB(92, 82));
  c7_View pair = parent.Pair(argument);
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), NamesOf(pair));
  EXPECT_EQ((IntPairs{{1, 81}, {2, 82}}), PairsOf(pair, pA, pB));
  pA(pair[0]) = 5;
  pB(pair[1]) = 6;
  EXPECT_EQ((Ints{5, 2}), ValuesOf(parent, pA));
  // The a of the argument is untouched by the write to a in the pair; only b in its second row
  // changed.
  EXPECT_EQ((IntPairs{{91, 81}, {92, 6}}), PairsOf(argument, pA, pB));
}

TEST(PairTest, ViewsOfUnequalSizes) {
  struct Case {
    // The pair has as many rows as the parent. Rows the argument lacks read as 0, and argument
    // rows beyond the parent aren't shown.
    int parentRows, argumentRows;
  } cases[] = {{3, 1}, {2, 4}, {0, 2}, {2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.parentRows) + "|" + std::to_string(c.argumentRows));
    c7_View parent = Column(pA, Counting(10, c.parentRows));
    c7_View argument = Column(pB, Counting(20, c.argumentRows));
    c7_View pair = parent.Pair(argument);
    ASSERT_EQ(c.parentRows, pair.GetSize());
    for (int row = 0; row < pair.GetSize(); ++row) {
      EXPECT_EQ(10 + row, (int)pA(pair[row]));
      EXPECT_EQ(row < c.argumentRows ? 20 + row : 0, (int)pB(pair[row]));
      // A cell beyond the argument's end takes no write.
      pB(pair[row]) = 99;
    }
    // The writes beyond the argument's end must not have made it longer.
    EXPECT_EQ(c.argumentRows, argument.GetSize());
    for (int row = 0; row < argument.GetSize(); ++row)
      EXPECT_EQ(row < c.parentRows ? 99 : 20 + row, (int)pB(argument[row]));
  }
}

TEST(PairTest, InsertsAndRemovesInBothViews) {
  c7_View parent = Column(pA, {1, 2, 3});
  c7_View argument = Column(pB, {11, 12, 13});
  c7_View pair = parent.Pair(argument);
  // The two copies go in at row 1 of both views so that the rows stay matched, and each view takes
  // only the value of its own column.
  EXPECT_TRUE(pair.InsertAt(1, RowAB(7, 17), 2));
  EXPECT_EQ((Ints{1, 7, 7, 2, 3}), ValuesOf(parent, pA));
  EXPECT_EQ((Ints{11, 17, 17, 12, 13}), ValuesOf(argument, pB));
  // Neither view gains the other's property.
  EXPECT_EQ(1, parent.NumProperties());
  EXPECT_EQ(1, argument.NumProperties());
  pair.RemoveAt(0, 2);
  // The rows (1, 11) and one copy of (7, 17) went from both views.
  EXPECT_EQ((IntPairs{{7, 17}, {2, 12}, {3, 13}}), PairsOf(pair, pA, pB));
  EXPECT_EQ(3, argument.GetSize());
}

TEST(PairTest, AShortArgumentGetsDefaultRowsUpToTheInsertion) {
  c7_View parent = Column(pA, {1, 2, 3});
  c7_View argument = Column(pB, {11});
  c7_View pair = parent.Pair(argument);
  // The argument has one row, so it is first filled with defaults up to row 3. Without them 14
  // would end up in row 1 and no longer beside 4.
  EXPECT_TRUE(pair.InsertAt(3, RowAB(4, 14), 1));
  EXPECT_EQ((IntPairs{{1, 11}, {2, 0}, {3, 0}, {4, 14}}), PairsOf(pair, pA, pB));
  EXPECT_EQ((Ints{11, 0, 0, 14}), ValuesOf(argument, pB));
  // Removing rows the argument lacks removes only the parent's.
  c7_View longer = Column(pA, {1, 2, 3, 4});
  c7_View shorter = Column(pB, {11, 12});
  c7_View uneven = longer.Pair(shorter);
  // Rows 1 to 3 are removed from the longer view, but the shorter has only row 1 in that range and
  // loses just that one.
  uneven.RemoveAt(1, 3);
  EXPECT_EQ((Ints{1}), ValuesOf(longer, pA));
  EXPECT_EQ((Ints{11}), ValuesOf(shorter, pB));
}

TEST(PairTest, WithItselfChangesTheViewOnce) {
  c7_View view = Column(pA, {1, 2});
  // The parent and the argument are the same rows here. An insertion or removal carried out on
  // both sides would happen twice.
  c7_View pair = view.Pair(view);
  EXPECT_EQ(std::vector<std::string>{"a"}, NamesOf(pair));
  EXPECT_TRUE(pair.InsertAt(0, pA[5], 1));
  EXPECT_EQ((Ints{5, 1, 2}), ValuesOf(view, pA));
  pair.RemoveAt(1, 1);
  EXPECT_EQ((Ints{5, 2}), ValuesOf(view, pA));
}

TEST(PairTest, AnArgumentThatRefusesRowsKeepsBothUnchanged) {
  c7_View parent = Column(pA, {1, 2});
  // A sorted view takes no insertions, so the argument will refuse its half of the change.
  c7_View argument = Column(pB, {12, 11}).Sort();
  c7_View pair = parent.Pair(argument);
  // Since the argument refuses, the parent must not keep a new row either, or all rows behind it
  // would be paired with the wrong partners.
  EXPECT_FALSE(pair.InsertAt(1, RowAB(7, 17), 1));
  EXPECT_FALSE(pair.InsertAt(2, RowAB(7, 17), 1));
  EXPECT_EQ((IntPairs{{1, 11}, {2, 12}}), PairsOf(pair, pA, pB));
  EXPECT_EQ(2, argument.GetSize());
}

// Concatenations.

TEST(ConcatTest, ArgumentRowsShowTheArgumentsValuesByProperty) {
  c7_View parent = RowsAB({{1, 2}, {3, 4}});
  c7_View argument = Column(pA, {5, 6});
  // The columns are those of the parent. The argument has no b, so its rows show 0 there.
  c7_View both = parent.Concat(argument);
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), NamesOf(both));
  EXPECT_EQ((IntPairs{{1, 2}, {3, 4}, {5, 0}, {6, 0}}), PairsOf(both, pA, pB));

  // The argument's columns are found by property, whatever their order.
  c7_View turned = (c7_View(), pB, pA);
  turned.Add(RowAB(8, 9));
  EXPECT_EQ((IntPairs{{1, 2}, {3, 4}, {8, 9}}), PairsOf(parent.Concat(turned), pA, pB));
}

TEST(ConcatTest, WritesReachTheRowsSourceAndMissingColumnsStayMissing) {
  c7_View parent = RowsAB({{1, 2}, {3, 4}});
  c7_View argument = Column(pA, {5, 6});
  c7_View both = parent.Concat(argument);
  // Row 1 is the parent's last. Row 3 is row 3 - 2 = 1 of the argument, counted from the end of
  // the parent.
  pA(both[1]) = 30;
  pA(both[3]) = 60;
  // Row 2 comes from the argument, which has no b. The write is dropped and must not add the
  // column there.
  pB(both[2]) = 50;
  EXPECT_EQ((IntPairs{{1, 2}, {30, 4}}), PairsOf(parent, pA, pB));
  EXPECT_EQ((Ints{5, 60}), ValuesOf(argument, pA));
  EXPECT_EQ(1, argument.NumProperties());
  EXPECT_EQ((IntPairs{{1, 2}, {30, 4}, {5, 0}, {60, 0}}), PairsOf(both, pA, pB));
}

TEST(ConcatTest, RefusesInsertsAndRemovalsAlsoAtTheSeam) {
  // The parent ends at row 2. The cases lie before the seam, on it, across it as with 1 + 2 and 1
  // + 3, and at the very end.
  struct Case {
    int pos, count;
  } cases[] = {{0, 1}, {1, 2}, {2, 1}, {2, 2}, {3, 1}, {4, 1}, {1, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pos) + "+" + std::to_string(c.count));
    c7_View parent = RowsAB({{1, 2}, {3, 4}});
    c7_View argument = RowsAB({{5, 6}, {7, 8}});
    c7_View both = parent.Concat(argument);
    // A view built on top shows whether a refused change was announced all the same, since its row
    // count would then be off.
    c7_View sorted = both.Sort();
    EXPECT_FALSE(both.InsertAt(c.pos, RowAB(0, 0), c.count));
    both.RemoveAt(c.pos, c.count);
    EXPECT_EQ((IntPairs{{1, 2}, {3, 4}}), PairsOf(parent, pA, pB));
    EXPECT_EQ((IntPairs{{5, 6}, {7, 8}}), PairsOf(argument, pA, pB));
    EXPECT_EQ((IntPairs{{1, 2}, {3, 4}, {5, 6}, {7, 8}}), PairsOf(both, pA, pB));
    EXPECT_EQ(4, sorted.GetSize());
  }
}

TEST(ConcatTest, WithItselfShowsEachRowTwice) {
  c7_View view = Column(pA, {1, 2});
  c7_View twice = view.Concat(view);
  EXPECT_EQ((Ints{1, 2, 1, 2}), ValuesOf(twice, pA));
  // Row 3 is the second showing of row 1, so the write appears in both halves.
  pA(twice[3]) = 20;
  EXPECT_EQ((Ints{1, 20, 1, 20}), ValuesOf(twice, pA));
}

// Renamed views.

TEST(RenameTest, ShowsTheNewPropertyInPlaceOfTheOld) {
  c7_View parent = RowsAB({{1, 2}, {3, 4}});
  c7_View renamed = parent.Rename(pA, pZ);
  // The new property takes the old one's place as first column, and b keeps its own.
  EXPECT_EQ((std::vector<std::string>{"z", "b"}), NamesOf(renamed));
  EXPECT_EQ((IntPairs{{1, 2}, {3, 4}}), PairsOf(renamed, pZ, pB));
  pZ(renamed[1]) = 30;
  pB(renamed[0]) = 20;
  EXPECT_EQ((IntPairs{{1, 20}, {30, 4}}), PairsOf(parent, pA, pB));
  // The old name is not a property of the renamed view.
  EXPECT_EQ(0, (int)pA(renamed[1]));
  pA(renamed[1]) = 99;
  EXPECT_EQ((IntPairs{{1, 20}, {30, 4}}), PairsOf(parent, pA, pB));
  EXPECT_EQ(2, parent.NumProperties());
  // Neither insertions nor removals are passed on, although single values are.
  EXPECT_FALSE(renamed.InsertAt(0, RowAB(5, 5), 1));
  renamed.RemoveAt(0, 1);
  EXPECT_EQ(2, parent.GetSize());
}

TEST(RenameTest, NamesAndTypesThatDoNotFit) {
  c7_View parent = RowsAB({{1, 2}});
  // A property the parent lacks renames nothing.
  c7_View none = parent.Rename(pX, pZ);
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), NamesOf(none));
  EXPECT_EQ((IntPairs{{1, 2}}), PairsOf(none, pA, pB));
  // A new name the parent has already: listed once, showing the old cells.
  c7_View onto = parent.Rename(pA, pB);
  EXPECT_EQ(std::vector<std::string>{"b"}, NamesOf(onto));
  EXPECT_EQ(1, (int)pB(onto[0]));
  // A new property of another type has no values and takes no writes.
  c7_StringProp text("t");
  c7_View other = parent.Rename(pA, text);
  EXPECT_EQ((std::vector<std::string>{"t", "b"}), NamesOf(other));
  EXPECT_STREQ("", (const char*)text(other[0]));
  text(other[0]) = "word";
  EXPECT_EQ((IntPairs{{1, 2}}), PairsOf(parent, pA, pB));
}

// Read-only views.

TEST(ReadOnlyTest, ReadsTheParentAndRefusesEveryChange) {
  c7_View parent = RowsAB({{1, 2}, {3, 4}});
  c7_View frozen = parent.ReadOnly();
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), NamesOf(frozen));
  EXPECT_EQ((IntPairs{{1, 2}, {3, 4}}), PairsOf(frozen, pA, pB));

  // Changes are tried by value, by whole row, by insertion, by removal and by size; each must stop
  // at the read-only view before it gets to the parent.
  pA(frozen[0]) = 10;
  frozen.SetAt(1, RowAB(30, 40));
  EXPECT_FALSE(frozen.InsertAt(0, RowAB(5, 6), 1));
  // Add gives the new row's number when it works and -1 when it is refused.
  EXPECT_EQ(-1, frozen.Add(RowAB(5, 6)));
  frozen.RemoveAt(0, 2);
  EXPECT_FALSE(frozen.SetSize(5));
  frozen.SetSize(0);
  // A slice normally passes changes on to its parent. Here its parent is the read-only view, which
  // has to refuse them in turn.
  c7_View slice = frozen.Slice(0, -1, 1);
  EXPECT_FALSE(slice.InsertAt(0, RowAB(5, 6), 1));
  pB(slice[0]) = 9;
  slice.RemoveAt(0, 1);

  EXPECT_EQ((IntPairs{{1, 2}, {3, 4}}), PairsOf(parent, pA, pB));
  EXPECT_EQ((IntPairs{{1, 2}, {3, 4}}), PairsOf(frozen, pA, pB));
  EXPECT_EQ(2, parent.NumProperties());
  // Searches still work: a = 3 is in row 1.
  EXPECT_EQ(1, frozen.Find(pA[3]));
}

TEST(ReadOnlyTest, SearchesAsTheParentNarrowsThem) {
  // first and count are what the probe's Lookup answers, and reads is the set of rows the search
  // may look at. With 3 and 2 the key 70 isn't found, though row 7 holds it, because only rows 3
  // and 4 are in the range. A first of -1 means no narrowing, so the scan starts at row 0 and
  // stops at the match.
  struct Case {
    int first, count;
    int key;
    int found;
    std::set<int> reads;
  } cases[] = {
      {7, 1, 70, 7, {7}},
      {7, 1, 30, -1, {7}},
      {0, 0, 70, -1, {}},
      {3, 2, 70, -1, {3, 4}},
      {6, 3, 70, 7, {6, 7}},
      {-1, 0, 20, 2, {0, 1, 2}},
      {8, 5, 90, 9, {8, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + "," + std::to_string(c.count));
    // Fresh for each case, so the rows noted belong to this one search.
    std::set<int> reads;
    c7_View probed(new ProbeViewer(10, c.first, c.count, reads));
    c7_View frozen = probed.ReadOnly();
    EXPECT_EQ(c.found, frozen.Find(pA[c.key]));
    EXPECT_EQ(c.reads, reads);
  }
}

// Properties the template lacks, through every view.

struct Built {
  c7_View view;
  std::vector<c7_View> sources;
};

// A name for failure messages and a function that builds everything anew, so that each test starts
// from untouched rows.
struct Maker {
  const char* name;
  std::function<Built()> make;
};

// Each entry has two columns and at least two rows, which the tests rely on when they write to
// rows 0 and 1. None of the sources has a column x.
std::vector<Maker> AllViews() {
  return {
      {"slice",
       [] {
         c7_View p = RowsAB({{1, 2}, {3, 4}, {5, 6}});
         return Built{p.Slice(0, -1, 1), {p}};
       }},
      {"reverse slice",
       [] {
         c7_View p = RowsAB({{1, 2}, {3, 4}, {5, 6}});
         return Built{p.Slice(0, -1, -1), {p}};
       }},
      {"product",
       [] {
         c7_View p = Column(pA, {1, 2});
         c7_View q = Column(pB, {3, 4});
         return Built{p.Product(q), {p, q}};
       }},
      {"remap",
       [] {
         c7_View p = RowsAB({{1, 2}, {3, 4}});
         // Rows 0 and 2 name the same parent row, so a write that slips through would show twice.
         c7_View m = Column(pN, {1, 0, 1});
         return Built{p.RemapWith(m), {p, m}};
       }},
      {"pair",
       [] {
         c7_View p = Column(pA, {1, 2});
         c7_View q = Column(pB, {3, 4});
         return Built{p.Pair(q), {p, q}};
       }},
      {"concat",
       [] {
         c7_View p = RowsAB({{1, 2}, {3, 4}});
         c7_View q = RowsAB({{5, 6}});
         return Built{p.Concat(q), {p, q}};
       }},
      {"rename",
       [] {
         c7_View p = RowsAB({{1, 2}, {3, 4}});
         return Built{p.Rename(pB, pZ), {p}};
       }},
      {"read-only",
       [] {
         c7_View p = RowsAB({{1, 2}, {3, 4}});
         return Built{p.ReadOnly(), {p}};
       }},
  };
}

// Every property and value of every row of view, as text.
std::string Contents(const c7_View& view) {
  // Gives a text that changes with any value, column or row, so a comparison before and after
  // finds every difference.
  std::string text;
  for (int row = 0; row < view.GetSize(); ++row) {
    for (int col = 0; col < view.NumProperties(); ++col) {
      c7_Bytes value;
      text += view.NthProperty(col).Name();
      text += "=";
      // A cell without a value, or with fewer bytes than an int, leaves nothing behind the equals
      // sign and so differs from a stored 0.
      if (view.GetItem(row, col, value) && value.Size() >= (int)sizeof(int)) {
        int number;
        // Copied out because the bytes need not be aligned for an int.
        memcpy(&number, value.Contents(), sizeof number);
        text += std::to_string(number);
      }
      text += " ";
    }
    text += "|";
  }
  return text;
}

TEST(TemplateTest, APropertyTheTemplateLacksReachesNoSource) {
  for (const Maker& maker : AllViews()) {
    SCOPED_TRACE(maker.name);
    Built built = maker.make();
    std::vector<std::string> before;
    for (const c7_View& source : built.sources)
      before.push_back(Contents(source));
    std::string shown = Contents(built.view);
    int columns = built.view.NumProperties();

    // A write to an unknown property could add a column to the source. It must be dropped, read
    // back as 0 and leave the number of columns alone.
    pX(built.view[0]) = 5;
    pX(built.view[1]) = 6;
    EXPECT_EQ(0, (int)pX(built.view[0]));
    EXPECT_EQ(columns, built.view.NumProperties());
    EXPECT_EQ(shown, Contents(built.view));
    for (size_t k = 0; k < built.sources.size(); ++k)
      EXPECT_EQ(before[k], Contents(built.sources[k]));

    // Whole rows holding the stray property: it becomes no source's column.
    c7_Row stray;
    pX(stray) = 7;
    pA(stray) = 8;
    built.view.SetAt(0, stray);
    built.view.InsertAt(1, stray, 1);
    for (const c7_View& source : built.sources)
      EXPECT_EQ(-1, source.Seq()->PropIndex(pX.GetId()));
    EXPECT_EQ(columns, built.view.NumProperties());
  }
}

TEST(TemplateTest, RowsOutsideTheViewHaveNoValuesAndTakeNoWrites) {
  for (const Maker& maker : AllViews()) {
    SCOPED_TRACE(maker.name);
    Built built = maker.make();
    std::vector<std::string> before;
    for (const c7_View& source : built.sources)
      before.push_back(Contents(source));
    // Rows outside the view: no values, and nothing is written.
    for (int row : {-1, built.view.GetSize(), INT_MAX}) {
      EXPECT_EQ(0, (int)pA(built.view[row]));
      pA(built.view[row]) = 99;
      pB(built.view[row]) = 99;
    }
    for (size_t k = 0; k < built.sources.size(); ++k)
      EXPECT_EQ(before[k], Contents(built.sources[k]));
  }
}

// The viewers themselves, asked for columns beyond their templates (which
// the custom view never passes on): no value, and no write.
TEST(TemplateTest, ViewersRefuseColumnsBeyondTheirTemplates) {
  c7_View parent = RowsAB({{1, 2}, {3, 4}});
  c7_View other = RowsAB({{5, 6}});
  c7_View map = Column(pN, {1, 0});
  // The viewers are made by their factory functions and held here, without a view around them that
  // would check the column first.
  std::unique_ptr<c7_CustomViewer> viewers[] = {
      std::unique_ptr<c7_CustomViewer>(f7_CustSlice(*parent.Seq(), 0, -1, 1)),
      std::unique_ptr<c7_CustomViewer>(f7_CustProduct(*parent.Seq(), other)),
      std::unique_ptr<c7_CustomViewer>(f7_CustRemapWith(*parent.Seq(), map)),
      std::unique_ptr<c7_CustomViewer>(f7_CustPair(*parent.Seq(), other)),
      std::unique_ptr<c7_CustomViewer>(f7_CustConcat(*parent.Seq(), other)),
      std::unique_ptr<c7_CustomViewer>(f7_CustRename(*parent.Seq(), pA, pZ)),
      std::unique_ptr<c7_CustomViewer>(f7_CreateReadOnly(*parent.Seq())),
  };
  int number = 7;
  c7_Bytes value(&number, sizeof number);
  for (auto& viewer : viewers) {
    int columns = viewer->GetTemplate().NumProperties();
    // The sources were chosen so that each of the viewers shows exactly two columns; the refused
    // columns below are counted from that.
    ASSERT_EQ(2, columns);
    // One before the first column, the two after the last, and the largest int.
    for (int col : {-1, columns, columns + 1, INT_MAX}) {
      c7_Bytes out;
      EXPECT_FALSE(viewer->GetItem(0, col, out));
      EXPECT_FALSE(viewer->SetItem(0, col, value));
    }
  }
  EXPECT_EQ((IntPairs{{1, 2}, {3, 4}}), PairsOf(parent, pA, pB));
  EXPECT_EQ((IntPairs{{5, 6}}), PairsOf(other, pA, pB));
  EXPECT_EQ(2, parent.NumProperties());
}

// Sorted and selected views on each custom view follow changes made through
// it. Each step changes the custom view; afterwards the views made when the
// custom view was new must show what new ones show.

enum Op { kSetKey, kSetOther, kInsert, kRemove, kAssign };

// One change of a script. The row is taken modulo the view's size, and the value gives the key
// and, modulo 7, the b of a whole row.
struct Step {
  Op op;
  int row;
  int value;
};

// Row 99 reaches differing rows in views of differing size: 99 % 5 is 4, the last of five rows.
// The values move keys into and out of the range 12 to 40, so rows enter and leave the selections.
const Step kScript[] = {
    {kSetKey, 0, 40},  {kSetOther, 1, 7},  {kInsert, 1, 20},  {kSetKey, 2, 5},
    {kRemove, 0, 0},   {kAssign, 1, 35},   {kInsert, 99, 45}, {kSetKey, 99, 12},
    {kRemove, 99, 0},  {kSetOther, 0, 3},  {kInsert, 0, 30},  {kSetKey, 1, 60},
    {kRemove, 1, 0},   {kSetKey, 0, 25},   {kAssign, 99, 15},
};

// Like a Maker, with the property to sort and select on, which differs for the renamed view.
struct Follow {
  const char* name;
  // The custom view's first sort property (the second is b).
  const c7_IntProp* key;
  std::function<Built()> make;
};

// Views that pass on at least some changes, several of them built so that one write shows in more
// than one row or changes the order of the source.
std::vector<Follow> WritableViews() {
  return {
      {"slice", &pA,
       [] {
         // The parent has a row before and a row after the slice, so mistakes at either edge bring
         // in a wrong row.
         c7_View p = RowsAB({{50, 1}, {10, 2}, {30, 3}, {20, 4}, {40, 5}, {15, 6}, {35, 7}});
         return Built{p.Slice(1, 6, 1), {p}};
       }},
      {"slice to the end", &pA,
       [] {
         c7_View p = RowsAB({{50, 1}, {10, 2}, {30, 3}, {20, 4}});
         return Built{p.Slice(2, -1, 1), {p}};
       }},
      {"reverse slice", &pA,
       [] {
         // This slice shows every second row backwards. It takes writes but no insertions or
         // removals, so those steps of the script must leave the followers alone.
         c7_View p = RowsAB({{50, 1}, {10, 2}, {30, 3}, {20, 4}, {40, 5}, {15, 6}});
         return Built{p.Slice(0, -1, -2), {p}};
       }},
      {"remap with repeated rows", &pA,
       [] {
         c7_View p = RowsAB({{50, 1}, {10, 2}, {30, 3}, {20, 4}});
         c7_View m = Column(pN, {2, 0, 2, 3, 0, 1});
         return Built{p.RemapWith(m), {p, m}};
       }},
      {"remap through its parent sorted", &pA,
       [] {
         // The map is the parent itself, sorted, and its numbers are the values of a. A write to a
         // therefore changes both the value shown and the rows the map names.
         c7_View p = RowsAB({{2, 1}, {0, 2}, {3, 3}, {1, 4}, {2, 5}});
         return Built{p.RemapWith(p.Sort()), {p}};
       }},
      {"pair", &pA,
       [] {
         c7_View p = Column(pA, {50, 10, 30, 20});
         // The key is in one view and b in the other, so sorted order depends on changes in both.
         c7_View q = Column(pB, {1, 2, 3, 4});
         return Built{p.Pair(q), {p, q}};
       }},
      {"pair with a short argument", &pA,
       [] {
         c7_View p = Column(pA, {50, 10, 30, 20});
         // Rows 2 and 3 have no partner, so writes to b there are dropped until an insertion
         // lengthens the argument.
         c7_View q = Column(pB, {1, 2});
         return Built{p.Pair(q), {p, q}};
       }},
      {"pair with a selected argument", &pA,
       [] {
         // All keys are equal, so b alone decides the order.
         c7_View p = Column(pA, {20, 20, 20, 20, 20, 20});
         // A selection is ordered by its values, so writing b can move rows in the argument and
         // pair them with other parent rows.
         c7_View q = Column(pB, {6, 1, 5, 2, 4, 3}).SelectRange(pB[0], pB[9]);
         return Built{p.Pair(q), {p, q}};
       }},
      {"pair with itself", &pA,
       [] {
         c7_View p = RowsAB({{50, 1}, {10, 2}, {30, 3}});
         return Built{p.Pair(p), {p}};
       }},
      {"concat", &pA,
       [] {
         c7_View p = RowsAB({{50, 1}, {10, 2}});
         c7_View q = RowsAB({{30, 3}, {20, 4}});
         return Built{p.Concat(q), {p, q}};
       }},
      {"concat with itself", &pA,
       [] {
         c7_View p = RowsAB({{50, 1}, {10, 2}, {30, 3}});
         // Each row shows in both halves, so one write has to be followed as two changed rows.
         return Built{p.Concat(p), {p}};
       }},
      {"concat with its sorted self", &pA,
       [] {
         c7_View p = RowsAB({{50, 1}, {10, 2}, {30, 3}});
         // Writing a key changes a row in the first half and may also move rows about in the
         // sorted second half.
         return Built{p.Concat(p.Sort()), {p}};
       }},
      {"rename", &pZ,
       [] {
         // The parent's a is shown as z, so z is the key through which it is changed and followed.
         c7_View p = RowsAB({{50, 1}, {10, 2}, {30, 3}, {20, 4}});
         return Built{p.Rename(pA, pZ), {p}};
       }},
  };
}

void Apply(c7_View& view, const c7_IntProp& key, const Step& step) {
  int size = view.GetSize();
  // An empty view would divide by zero; row 0 is then only a placeholder, as the cases that need a
  // row check the size again.
  int row = size == 0 ? 0 : step.row % size;
  c7_Row values;
  key(values) = step.value;
  pB(values) = step.value % 7;
  switch (step.op) {
    case kSetKey:
      if (size > 0)
        key(view[row]) = step.value;
      break;
    case kSetOther:
      if (size > 0)
        pB(view[row]) = step.value;
      break;
    // Taken modulo size + 1 so that the position after the last row can occur too. Odd values
    // insert two copies and even ones a single row. A view that refuses is left unchanged, and the
    // result isn't looked at.
    case kInsert: view.InsertAt(step.row % (size + 1), values, 1 + step.value % 2); break;
    case kRemove:
      if (size > 0)
        view.RemoveAt(row, 1);
      break;
    case kAssign:
      if (size > 0)
        view.SetAt(row, values);
      break;
  }
}

TEST(FollowTest, SortedAndSelectedViewsFollowChangesThroughEachView) {
  for (const Follow& follow : WritableViews()) {
    SCOPED_TRACE(follow.name);
    const c7_IntProp& key = *follow.key;
    Built built = follow.make();
    c7_View& view = built.view;
    // Only the key is limited, to 12 up to 40; b may be anything.
    c7_Row low = key[12], high = key[40];
    c7_View sorted = view.Sort();
    c7_View selected = view.SelectRange(low, high);
    // A sort built on a selection: a change must pass through two views, each of which renumbers
    // rows for the next.
    c7_View sortedSelection = view.SelectRange(low, high).Sort();
    int step = 0;
    for (const Step& s : kScript) {
      SCOPED_TRACE(step++);
      Apply(view, key, s);
      // The views made before the script are compared with ones built at this moment, after every
      // single step, so a failure names the step that caused it.
      EXPECT_EQ(PairsOf(view.Sort(), key, pB), PairsOf(sorted, key, pB));
      EXPECT_EQ(PairsOf(view.SelectRange(low, high), key, pB), PairsOf(selected, key, pB));
      EXPECT_EQ(PairsOf(view.SelectRange(low, high).Sort(), key, pB),
                PairsOf(sortedSelection, key, pB));
    }
  }
}

// Read-only views, products and concatenations changed in their parents:
// views on the custom view are not told, but every row they still show reads
// what the custom view shows there, and rows beyond its end read defaults.

TEST(FollowTest, ViewsOnACustomViewReadSafelyAfterParentChanges) {
  std::vector<Maker> makers = {
      {"read-only",
       [] {
         c7_View p = RowsAB({{50, 1}, {10, 2}, {30, 3}, {20, 4}});
         return Built{p.ReadOnly(), {p}};
       }},
      {"product",
       [] {
         c7_View p = Column(pA, {50, 10, 30});
         c7_View q = Column(pB, {2, 1});
         return Built{p.Product(q), {p, q}};
       }},
      {"concat",
       [] {
         c7_View p = RowsAB({{50, 1}, {10, 2}});
         c7_View q = RowsAB({{30, 3}, {20, 4}});
         return Built{p.Concat(q), {p, q}};
       }},
  };
  for (const Maker& maker : makers) {
    SCOPED_TRACE(maker.name);
    Built built = maker.make();
    c7_View& view = built.view;
    // The script is applied to this first source and not to the custom view, so the change goes
    // past the followers.
    c7_View& parent = built.sources[0];
    c7_Row low = pA[12], high = pA[40];
    c7_View followers[] = {view.Sort(), view.SelectRange(low, high)};
    int step = 0;
    for (const Step& s : kScript) {
      SCOPED_TRACE(step++);
      Apply(parent, pA, s);
      for (const c7_View& follower : followers) {
        for (int row = 0; row < follower.GetSize(); ++row) {
          // The follower may still hold row numbers from before the change. The number found here
          // is compared with what the custom view shows at that row now, whatever the row was
          // earlier.
          int shown = view.GetIndexOf(follower[row]);
          EXPECT_EQ((int)pA(view[shown]), (int)pA(follower[row]));
          EXPECT_EQ((int)pB(view[shown]), (int)pB(follower[row]));
          // The row has gone beyond the view's present end. Reading it must give defaults and not
          // leftover values.
          if (shown >= view.GetSize()) {
            EXPECT_EQ(0, (int)pA(follower[row]));
            EXPECT_EQ(0, (int)pB(follower[row]));
          }
        }
      }
      // New views show the parent's rows as they are.
      EXPECT_EQ(view.GetSize(), view.Sort().GetSize());
    }
  }
}

}  // namespace
