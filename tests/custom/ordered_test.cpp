// The ordered and indexed views: placement of inserted rows, replacement of
// rows with a present key, key changes, searches on the key properties alone,
// the index map kept in key order, and sorted and selected views built on
// both that follow the changes made through them; each also against a plain
// model under random changes.
#include "custom/indexed.h"
#include "custom/ordered.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "qv/property.h"
#include "qv/reference.h"
#include "qv/view.h"

namespace {

using Ints = std::vector<int>;

// Column k is the ordering key and s joins it when two key properties are asked for. Column v is
// the payload that tells rows apart, and r holds the row numbers in an index map.
c7_IntProp pK("k");
c7_StringProp pS("s");
c7_IntProp pV("v");
c7_IntProp pR("r");

c7_Row Rec(int k, const char* s, int v) {
  c7_Row row;
  pK(row) = k;
  pS(row) = s;
  pV(row) = v;
  return row;
}

// The order of the columns matters: Ordered(n) takes the first n as the key, so Ordered(1) keys on
// k and Ordered(2) on k and then s. Each comma is an overloaded operator that adds a property to
// the empty view.
c7_View Data() {
  return (c7_View(), pK, pS, pV);
}

// Reads row by row in the view's own order, so comparing with a literal list checks both content
// and order. Tests call it on the base view and on the view built on it to see that the two agree.
Ints Keys(const c7_View& view) {
  Ints keys;
  for (int row = 0; row < view.GetSize(); ++row)
    keys.push_back((int)pK(view[row]));
  return keys;
}

Ints Values(const c7_View& view) {
  Ints values;
  for (int row = 0; row < view.GetSize(); ++row)
    values.push_back((int)pV(view[row]));
  return values;
}

// Each entry is the number of a data row, and the entries stand in the key order of the rows they
// name.
Ints Entries(const c7_View& map) {
  Ints entries;
  for (int row = 0; row < map.GetSize(); ++row)
    entries.push_back((int)pR(map[row]));
  return entries;
}

TEST(OrderedView, InsertsGoToTheirKeyPlaceWhereverAsked) {
  // Each list gives the positions asked for in three successive inserts. 5 and 9 lie beyond the
  // end of the view at that moment and must be accepted as well, since the key alone decides the
  // place.
  const std::vector<Ints> positions = {{0, 0, 0}, {0, 1, 2}, {0, 1, 1}, {5, 9, 0}, {0, 0, 2}};
  for (const Ints& at : positions) {
    c7_View data = Data();
    c7_View ordered = data.Ordered(1);
    const Ints keys = {5, 1, 3};
    // The value column records the insertion number, so keys 5, 1, 3 get values 0, 1, 2. In key
    // order that reads 1, 2, 0, which shows that whole rows moved and not just their keys.
    for (size_t n = 0; n < keys.size(); ++n)
      EXPECT_TRUE(ordered.InsertAt(at[n], Rec(keys[n], "x", (int)n)));
    EXPECT_EQ(Ints({1, 3, 5}), Keys(data));
    EXPECT_EQ(Ints({1, 3, 5}), Keys(ordered));
    EXPECT_EQ(Ints({1, 2, 0}), Values(ordered));
  }
}

// Key equality alone decides: the other columns of the new row may sort
// before, equal or after the present row's.
TEST(OrderedView, InsertOfAPresentKeyReplacesThatRow) {
  struct Case {
    const char* s;
    int v;
  };
  // The present row is (4, m, 50). Compared on all columns, (a, 0) and (m, -7) would sort before
  // it, (m, 50) would equal it and (z, 99) would sort after it, so a comparison of more than the
  // key would add a fourth row in some of these cases.
  const Case cases[] = {{"a", 0}, {"m", 50}, {"z", 99}, {"m", -7}};
  for (const Case& c : cases) {
    c7_View data = Data();
    c7_View ordered = data.Ordered(1);
    ordered.Add(Rec(1, "a", 1));
    ordered.Add(Rec(4, "m", 50));
    ordered.Add(Rec(7, "b", 2));
    // Position 0 is asked for although key 4 sits at row 1; the replacement must happen at row 1.
    EXPECT_TRUE(ordered.InsertAt(0, Rec(4, c.s, c.v)));
    // This is fatal because the checks below read row 1 by number and mean nothing if the row
    // count is wrong.
    ASSERT_EQ(3, ordered.GetSize()) << c.s;
    EXPECT_EQ(Ints({1, 4, 7}), Keys(data));
    EXPECT_EQ(std::string(c.s), (const char*)pS(ordered[1]));
    EXPECT_EQ(c.v, (int)pV(ordered[1]));
  }
}

TEST(OrderedView, InsertOfManyCopiesIsOneRow) {
  c7_View data = Data();
  // Without an argument the key is the first property alone, which is why rows with equal k but
  // different s replace each other in the tests below.
  c7_View ordered = data.Ordered();
  // Four copies share one key, and a key can be inserted only once, so the count has no effect
  // beyond the first copy.
  EXPECT_TRUE(ordered.InsertAt(0, Rec(3, "c", 1), 4));
  EXPECT_EQ(Ints({3}), Keys(data));
}

// A key row lacking the other columns compares as if they held defaults
// when all columns are compared; only the key counts here.
TEST(OrderedView, FindComparesTheKeyColumnsOnly) {
  // The inserted rows below name v before k, the reverse of the view's columns, so values have to
  // be matched by property and not by position.
  c7_View data = (c7_View(), pK, pV);
  c7_View ordered = data.Ordered(1);
  ordered.Add(pV[-3] + pK[5]);
  ordered.Add(pV[-1] + pK[2]);
  ordered.Add(pV[-9] + pK[8]);
  EXPECT_EQ(Ints({2, 5, 8}), Keys(data));
  // The stored row is (5, -3), while a key row without v would compare as (5, 0). A search on
  // every column would land after the stored row and miss it.
  EXPECT_EQ(1, ordered.Find(pK[5]));
  EXPECT_EQ(0, ordered.Find(pK[2]));
  EXPECT_EQ(2, ordered.Find(pK[8]));
  EXPECT_EQ(-1, ordered.Find(pK[4]));
  // A viewer made directly on the same sequence gives access to Lookup, whose position and count
  // the view's Find doesn't show.
  c7_OrderedViewer viewer(*data.Seq(), 1);
  c7_Row key = pK[5];
  // Starts at a value Lookup doesn't give here, so the checks prove that the count was written.
  int count = -1;
  EXPECT_EQ(1, viewer.Lookup(&key, count));
  EXPECT_EQ(1, count);
  key = pK[6];
  // For an absent key Lookup returns the place where it would go, with a count of 0: key 6 belongs
  // between 5 and 8, at position 2.
  EXPECT_EQ(2, viewer.Lookup(&key, count));
  EXPECT_EQ(0, count);
}

TEST(OrderedView, KeyRowWithoutAKeyPropertyScansEveryRow) {
  c7_View data = Data();
  c7_View ordered = data.Ordered(2);
  ordered.Add(Rec(1, "b", 10));
  ordered.Add(Rec(1, "a", 20));
  ordered.Add(Rec(2, "a", 30));
  // The rows sort as (1, a), (1, b), (2, a), which puts the values in the order 20, 10, 30
  // although 10 was inserted first.
  EXPECT_EQ(Ints({20, 10, 30}), Values(ordered));
  c7_OrderedViewer viewer(*data.Seq(), 2);
  c7_Row key = pK[1];
  int count = 0;
  // With two key properties, a row holding only k can't be placed by a binary search, so Lookup
  // answers -1 and leaves the search to a scan.
  EXPECT_EQ(-1, viewer.Lookup(&key, count));
  // Find still works by comparing just the properties in the given row: v = 10 is at row 1, and k
  // = 1 matches two rows of which the first, row 0, is returned.
  EXPECT_EQ(1, ordered.Find(pV[10]));
  EXPECT_EQ(0, ordered.Find(pK[1]));
  EXPECT_EQ(2, ordered.Find(pK[2]));
  // The v of 0 differs from the stored 10, yet the row is found, since both key columns are there
  // and nothing else is compared.
  c7_Row both = Rec(1, "b", 0);
  EXPECT_EQ(1, viewer.Lookup(&both, count));
  EXPECT_EQ(1, count);
}

TEST(OrderedView, KeyChangeMovesTheRow) {
  c7_View data = Data();
  c7_View ordered = data.Ordered();
  for (int k : {1, 3, 5, 7})
    ordered.Add(Rec(k, "s", k * 10));
  // The row with key 1 and value 10 goes from the front to the end, so the value list shows that
  // the row was moved whole.
  pK(ordered[0]) = 9;
  EXPECT_EQ(Ints({3, 5, 7, 9}), Keys(data));
  EXPECT_EQ(Ints({30, 50, 70, 10}), Values(data));
  // Writing the key a row already has must not count as a clash with itself, which would remove
  // the row.
  pK(ordered[3]) = 9;
  EXPECT_EQ(Ints({3, 5, 7, 9}), Keys(data));
  EXPECT_EQ(Ints({30, 50, 70, 10}), Values(data));
  // Row 2 now holds key 7 and value 70; the new key 0 takes it to the front.
  pK(ordered[2]) = 0;
  EXPECT_EQ(Ints({0, 3, 5, 9}), Keys(data));
  EXPECT_EQ(Ints({70, 30, 50, 10}), Values(data));
  // Onto a present key: the row that had it is replaced.
  pK(ordered[0]) = 5;
  // The moved row carried value 70, so 70 stands at key 5 now and the former value 50 is gone.
  EXPECT_EQ(Ints({3, 5, 9}), Keys(data));
  EXPECT_EQ(Ints({30, 70, 10}), Values(data));
}

// A whole-row assignment writes every column in the row it named, whether
// its key keeps the row in its place, moves it, or replaces the row that had
// the key; the view stays in key order, and the views built on it follow.
TEST(OrderedView, WholeRowAssignment) {
  c7_View data = Data();
  c7_View ordered = data.Ordered();
  // Built while the view is still empty, so whatever it shows later came to it through change
  // notices.
  c7_View sorted = ordered.SortOn(c7_View(pV));
  for (int k : {1, 3, 5, 7})
    ordered.Add(Rec(k, "s", k * 10));
  // Key 3 becomes 4, which still lies between 1 and 5, so the row keeps its place while all three
  // columns change.
  ordered.SetAt(1, Rec(4, "new", 99));
  EXPECT_EQ(Ints({1, 4, 5, 7}), Keys(data));
  EXPECT_EQ(Ints({10, 99, 50, 70}), Values(data));
  EXPECT_EQ(std::string("new"), (const char*)pS(data[1]));
  ordered.SetAt(3, Rec(7, "same", 1));
  EXPECT_EQ(Ints({10, 99, 50, 1}), Values(data));
  EXPECT_EQ(Ints({1, 10, 50, 99}), Values(sorted));
  // Key 1 becomes 6 and the row goes from row 0 to row 2. The remaining columns must be written at
  // the new place: writing them at row 0 would change the row with key 4.
  ordered.SetAt(0, Rec(6, "moved", 2));
  EXPECT_EQ(Ints({4, 5, 6, 7}), Keys(data));
  EXPECT_EQ(Ints({99, 50, 2, 1}), Values(data));
  EXPECT_EQ(std::string("moved"), (const char*)pS(data[2]));
  // Row 3 takes the key of row 1, so one row disappears and the result stands at row 1 with value
  // 3. The rest of the assignment has to follow the row through both the removal and the move.
  ordered.SetAt(3, Rec(5, "onto", 3));
  EXPECT_EQ(Ints({4, 5, 6}), Keys(data));
  EXPECT_EQ(Ints({99, 3, 2}), Values(data));
  EXPECT_EQ(std::string("onto"), (const char*)pS(data[1]));
  // After all the changes, a freshly built sort must show the same rows as the one made at the
  // start.
  EXPECT_EQ(Values(ordered.SortOn(c7_View(pV))), Values(sorted));
  EXPECT_EQ(Keys(ordered.SortOn(c7_View(pV))), Keys(sorted));
}

TEST(OrderedView, DataOutOfOrderIsPutInOrder) {
  c7_View data = Data();
  for (int k : {4, 2, 9, 2, 1})
    data.Add(Rec(k, "s", k));
  // Making the ordered view sorts the data underneath it. The two rows with key 2 both stay:
  // uniqueness is applied to later changes and not to rows already there.
  c7_View ordered = data.Ordered();
  EXPECT_EQ(Ints({1, 2, 2, 4, 9}), Keys(data));
  EXPECT_EQ(5, ordered.GetSize());
  EXPECT_EQ(3, ordered.Find(pK[4]));
  // With a duplicate key the first of the equal rows is found: row 1 of 1, 2, 2, 4, 9.
  EXPECT_EQ(1, ordered.Find(pK[2]));
}

TEST(OrderedView, RemovalsAndBadPositions) {
  c7_View data = Data();
  c7_View ordered = data.Ordered();
  for (int k : {1, 2, 3, 4})
    ordered.Add(Rec(k, "s", k));
  ordered.RemoveAt(1, 2);
  EXPECT_EQ(Ints({1, 4}), Keys(data));
  // Only two rows are left, so five from row 1 reach past the end. Such a request is refused whole
  // and not cut down to the rows that exist.
  ordered.RemoveAt(1, 5);
  ordered.RemoveAt(-1, 1);
  EXPECT_EQ(Ints({1, 4}), Keys(data));
  // The viewer is asked directly because its return values show the refusals that the calls above
  // leave unseen.
  c7_OrderedViewer viewer(*data.Seq(), 1);
  // With two rows left, position 2 is one past the last; likewise column 3 is one past the last of
  // three columns.
  EXPECT_FALSE(viewer.RemoveRows(2, 1));
  EXPECT_FALSE(viewer.SetItem(5, 0, c7_Bytes()));
  c7_Bytes buf;
  EXPECT_FALSE(viewer.GetItem(-1, 0, buf));
  EXPECT_FALSE(viewer.GetItem(0, 3, buf));
}

// Sorted and selected views on each kind of view, checked against the same
// views built afresh after every change.
void ExpectFollows(const c7_View& view, const c7_View& sorted, const c7_View& sortedByV,
                   const c7_View& selected) {
  // The followed views must have been made with the same arguments as the fresh ones here: a full
  // sort, a sort on v, and a selection of v from 10 to 60, both ends included.
  c7_View freshSorted = view.Sort();
  EXPECT_EQ(Keys(freshSorted), Keys(sorted));
  EXPECT_EQ(Values(freshSorted), Values(sorted));
  c7_View freshByV = view.SortOn(c7_View(pV));
  EXPECT_EQ(Keys(freshByV), Keys(sortedByV));
  c7_View freshSelected = view.SelectRange(pV[10], pV[60]);
  EXPECT_EQ(Keys(freshSelected), Keys(selected));
  EXPECT_EQ(Values(freshSelected), Values(selected));
}

TEST(OrderedView, SortedAndSelectedViewsFollowChanges) {
  c7_View data = Data();
  c7_View ordered = data.Ordered();
  // The three views are made before the first row is inserted, so they have to pick up each row as
  // it comes.
  c7_View sorted = ordered.Sort();
  c7_View sortedByV = ordered.SortOn(c7_View(pV));
  c7_View selected = ordered.SelectRange(pV[10], pV[60]);
  for (int k : {8, 2, 6, 4, 0})
    ordered.InsertAt(0, Rec(k, "s", k * 10));
  ExpectFollows(ordered, sorted, sortedByV, selected);
  // Key 6 is present with value 60, so this is a replacement. The value drops to 15, which stays
  // selected but changes place in the sort on v.
  ordered.InsertAt(3, Rec(6, "t", 15));
  ExpectFollows(ordered, sorted, sortedByV, selected);
  // Key 0 becomes 7: the keys 0, 2, 4, 6, 8 turn into 2, 4, 6, 7, 8, a move towards the end. The
  // next change takes key 8 to 1, a move to the front.
  pK(ordered[0]) = 7;
  ExpectFollows(ordered, sorted, sortedByV, selected);
  pK(ordered[4]) = 1;
  ExpectFollows(ordered, sorted, sortedByV, selected);
  // Key 2 becomes 6, which is taken, so one notice chain has to cover both a removed row and a
  // moved one. The keys are then 1, 4, 6, 7.
  pK(ordered[1]) = 6;
  ExpectFollows(ordered, sorted, sortedByV, selected);
  // The value goes from 20 to 99 and so leaves the selected range, while the row stays where it
  // is.
  pV(ordered[2]) = 99;
  ExpectFollows(ordered, sorted, sortedByV, selected);
  ordered.RemoveAt(0, 2);
  ExpectFollows(ordered, sorted, sortedByV, selected);
  // A full sort starts with the key column, so it must agree with the order of the data itself.
  EXPECT_EQ(Keys(data), Keys(sorted));
}

TEST(IndexedView, RemovalsDropTheirEntriesAndLowerTheOthers) {
  c7_View data = Data();
  for (int k : {50, 10, 40, 20, 30, 0})
    data.Add(Rec(k, "s", k));
  c7_View map(pR);
  c7_View indexed = data.Indexed(map, c7_View(pK));
  // Key 0 is in row 5, 10 in row 1, 20 in row 3 and so on. The data rows stay where they were;
  // only the map is sorted.
  EXPECT_EQ(Ints({5, 1, 3, 4, 2, 0}), Entries(map));
  indexed.RemoveAt(2, 2);
  EXPECT_EQ(Ints({50, 10, 30, 0}), Keys(data));
  // Removing rows 2 and 3 drops the entries 2 and 3, and the entries above them fall by two: 5
  // becomes 3 and 4 becomes 2.
  EXPECT_EQ(Ints({3, 1, 2, 0}), Entries(map));
  EXPECT_EQ(2, indexed.Find(pK[30]));
  EXPECT_EQ(-1, indexed.Find(pK[40]));
}

TEST(IndexedView, MapOfTheWrongSizeIsRebuiltAndOneOfTheRightSizeKept) {
  c7_View data = Data();
  for (int k : {3, 1, 2})
    data.Add(Rec(k, "s", k));
  // The data has three rows, and these maps have none, one and four, so each is discarded and
  // rebuilt from the keys.
  const std::vector<Ints> stored = {{}, {7}, {0, 1, 2, 0}};
  for (const Ints& entries : stored) {
    c7_View map(pR);
    for (int entry : entries)
      map.Add(pR[entry]);
    c7_View indexed = data.Indexed(map, c7_View(pK));
    EXPECT_EQ(Ints({1, 2, 0}), Entries(map));
    EXPECT_EQ(0, indexed.Find(pK[3]));
  }
  // The right size but not in key order: rows 2, 0, 1 hold keys 2, 3, 1. It is kept as it is, so
  // only the size is checked, and a caller passing a stored map must make sure that it belongs to
  // this data.
  c7_View kept(pR);
  for (int entry : {2, 0, 1})
    kept.Add(pR[entry]);
  c7_View indexed = data.Indexed(kept, c7_View(pK));
  EXPECT_EQ(Ints({2, 0, 1}), Entries(kept));
  EXPECT_EQ(3, indexed.GetSize());
}

TEST(IndexedView, UniqueKeysReplaceAndRemove) {
  c7_View data = Data();
  c7_View map(pR);
  c7_View indexed = data.Indexed(map, c7_View(pK), true);
  for (int k : {5, 1, 3})
    EXPECT_TRUE(indexed.InsertAt(0, Rec(k, "s", k)));
  // Each row went in at position 0, so the data shows them in reverse order of insertion; unlike
  // an ordered view, an indexed view respects the position asked for.
  EXPECT_EQ(Ints({3, 1, 5}), Keys(data));
  EXPECT_EQ(Ints({1, 0, 2}), Entries(map));
  // Key 1 is present at row 1, so that row is overwritten in place; the position 3 and the count 3
  // play no part.
  EXPECT_TRUE(indexed.InsertAt(3, Rec(1, "z", 99), 3));
  EXPECT_EQ(Ints({3, 1, 5}), Keys(data));
  EXPECT_EQ(Ints({3, 99, 5}), Values(data));
  // For a new key the position counts, but the three copies become one row. The entries at or
  // above row 1 go up by one to make room.
  EXPECT_TRUE(indexed.InsertAt(1, Rec(4, "s", 4), 3));
  EXPECT_EQ(Ints({3, 4, 1, 5}), Keys(data));
  EXPECT_EQ(Ints({2, 0, 1, 3}), Entries(map));
  // Onto a present key: the row that had it goes.
  pK(indexed[3]) = 3;
  // Row 3 took key 3 from row 0. Row 0 is removed, so the changed row itself falls from 3 to 2,
  // and the map must name its new number.
  EXPECT_EQ(Ints({4, 1, 3}), Keys(data));
  EXPECT_EQ(Ints({1, 2, 0}), Entries(map));
  EXPECT_EQ(2, indexed.Find(pK[3]));
  EXPECT_EQ(-1, indexed.Find(pK[5]));
}

TEST(IndexedView, NonUniqueKeysAreKept) {
  c7_View data = Data();
  c7_View map(pR);
  c7_View indexed = data.Indexed(map, c7_View(pK));
  for (int k : {2, 1, 2, 3, 2})
    EXPECT_TRUE(indexed.InsertAt(indexed.GetSize(), Rec(k, "s", k)));
  EXPECT_TRUE(indexed.InsertAt(1, Rec(1, "t", 7), 2));
  EXPECT_EQ(Ints({2, 1, 1, 1, 2, 3, 2}), Keys(data));
  // Equal keys are listed by rising row number: key 1 is in rows 1, 2, 3, key 2 in rows 0, 4, 6,
  // and key 3 in row 5.
  EXPECT_EQ(Ints({1, 2, 3, 0, 4, 6, 5}), Entries(map));
  c7_IndexedViewer viewer(*data.Seq(), *map.Seq(), c7_View(pK), false);
  c7_Row key = pK[2];
  int count = 0;
  EXPECT_EQ(0, viewer.Lookup(&key, count));
  // The count spans from the first matching row to the last, here rows 0 to 6 for matches at 0, 4
  // and 6. The rows between need not match, so whoever uses the range still has to compare them.
  EXPECT_EQ(7, count);
  key = pK[1];
  EXPECT_EQ(1, viewer.Lookup(&key, count));
  EXPECT_EQ(3, count);
  key = pK[9];
  // For an absent key only the count is checked; a count of 0 is what says that there is no match.
  viewer.Lookup(&key, count);
  EXPECT_EQ(0, count);
  // A row without the indexed property can't use the map, which Lookup reports as -1.
  c7_Row other = pV[1];
  EXPECT_EQ(-1, viewer.Lookup(&other, count));
  EXPECT_EQ(1, indexed.Find(pK[1]));
  EXPECT_EQ(5, indexed.Find(pK[3]));
  // The search starts at row 1 and so passes over the match in row 0.
  EXPECT_EQ(4, indexed.Find(pK[2], 1));
  pK(indexed[0]) = 0;
  // The key of row 0 went from 2 to 0. The data keeps its order, and only the entry for row 0
  // moves to the front of the map.
  EXPECT_EQ(Ints({0, 1, 2, 3, 4, 6, 5}), Entries(map));
}

TEST(IndexedView, MapWithoutAnIntegerPropertyTakesNoChanges) {
  c7_StringProp pName("name");
  // One map has no property at all and the other only a string, so neither can hold row numbers.
  const std::vector<c7_View> maps = {c7_View(), c7_View(pName)};
  for (c7_View map : maps) {
    c7_View data = Data();
    data.Add(Rec(2, "s", 20));
    data.Add(Rec(1, "s", 10));
    c7_View indexed = data.Indexed(map, c7_View(pK), true);
    EXPECT_EQ(Ints({2, 1}), Keys(indexed));
    // Searching doesn't depend on the map: without a usable one the rows are still found.
    EXPECT_EQ(1, indexed.Find(pK[1]));
    EXPECT_FALSE(indexed.InsertAt(0, Rec(3, "s", 30)));
    indexed.RemoveAt(0);
    pK(indexed[0]) = 5;
    // The insertion, the removal and the key change above all had to be dropped, since the map
    // could not have followed them.
    EXPECT_EQ(Ints({2, 1}), Keys(data));
    EXPECT_EQ(0, map.GetSize());
  }
}

TEST(IndexedView, SortedAndSelectedViewsFollowChanges) {
  for (bool unique : {false, true}) {
    c7_View data = Data();
    c7_View map(pR);
    c7_View indexed = data.Indexed(map, c7_View(pK), unique);
    c7_View sorted = indexed.Sort();
    c7_View sortedByV = indexed.SortOn(c7_View(pV));
    c7_View selected = indexed.SelectRange(pV[10], pV[60]);
    for (int k : {8, 2, 6, 4, 0})
      indexed.InsertAt(0, Rec(k, "s", k * 10));
    ExpectFollows(indexed, sorted, sortedByV, selected);
    // With unique keys this overwrites the present row with key 6; otherwise it adds two more rows
    // with that key at position 3.
    indexed.InsertAt(3, Rec(6, "t", 15), 2);
    ExpectFollows(indexed, sorted, sortedByV, selected);
    // Key 4 is present elsewhere, so with unique keys the other row goes, and without them both
    // stay.
    pK(indexed[0]) = 4;
    ExpectFollows(indexed, sorted, sortedByV, selected);
    pV(indexed[1]) = 55;
    ExpectFollows(indexed, sorted, sortedByV, selected);
    // Key 8 is present in both runs, so a whole-row assignment meets the rule on duplicates as
    // well.
    indexed.SetAt(1, Rec(8, "u", 33));
    ExpectFollows(indexed, sorted, sortedByV, selected);
    indexed.RemoveAt(0, 2);
    ExpectFollows(indexed, sorted, sortedByV, selected);
  }
}

// Random changes against a model: for the ordered view a map from key to
// row, for the indexed view the data rows in their own order.
struct Rec3 {
  int k = 0;
  std::string s;
  int v = 0;
};

// Makes the same random change to the view and to a std::map, then compares the two. The map sorts
// by key and overwrites on a present key, which is exactly what the view must do, so position n in
// one is row n in the other. The parameters are the seed and the number of key properties.
class OrderedRandomTest : public ::testing::TestWithParam<std::tuple<unsigned, int>> {
 protected:
  using Key = std::pair<int, std::string>;

  OrderedRandomTest() : random(std::get<0>(GetParam())), keys(std::get<1>(GetParam())) {}

  void SetUp() override {
    data = Data();
    ordered = data.Ordered(keys);
    sorted = ordered.Sort();
    sortedByV = ordered.SortOn(c7_View(pV));
    selected = ordered.SelectRange(pV[10], pV[60]);
  }

  // A number from 0 to n - 1, or 0 for an n of zero or less, which keeps the modulo from dividing
  // by zero.
  int Below(int n) { return n <= 0 ? 0 : (int)(random() % (unsigned)n); }

  // With a single key property s is left out of the model's key, so that rows differing only in s
  // count as the same row there too.
  Key KeyOf(const Rec3& r) const { return {r.k, keys > 1 ? r.s : std::string()}; }

  Rec3 RandomRec() {
    Rec3 r;
    // Keys run from -20 to 39 and values from -30 to 69, so rows fall on both sides of the
    // selected range 10 to 60.
    r.k = Below(60) - 20;
    r.s = std::string(1, "abc"[Below(3)]);
    r.v = Below(100) - 30;
    return r;
  }

  // Sometimes a key that is present, with other columns that may sort
  // before or after the present row's.
  void Insert() {
    Rec3 r = RandomRec();
    if (!model.empty() && Below(3) == 0) {
      auto it = model.begin();
      std::advance(it, Below((int)model.size()));
      r.k = it->second.k;
      if (keys > 1)
        r.s = it->second.s;
    }
    // The position is random and the model never sees it, since it must not influence the result.
    ASSERT_TRUE(ordered.InsertAt(Below(ordered.GetSize() + 1), Rec(r.k, r.s.c_str(), r.v)));
    model[KeyOf(r)] = r;
  }

  Rec3& ModelRow(int row) {
    auto it = model.begin();
    std::advance(it, row);
    return it->second;
  }

  void Remove() {
    int pos = Below((int)model.size());
    // One to three rows, but no more than there are from pos to the end: with 5 rows and pos 3 the
    // count is 1 or 2.
    int count = 1 + Below(std::min(3, (int)model.size() - pos));
    ordered.RemoveAt(pos, count);
    auto first = model.begin();
    std::advance(first, pos);
    auto last = first;
    std::advance(last, count);
    model.erase(first, last);
  }

  void ChangeKey() {
    int row = Below((int)model.size());
    // A copy is needed because the model still has to be found under its old key after the new one
    // is known.
    Rec3 changed = ModelRow(row);
    if (keys > 1 && Below(2) == 0) {
      changed.s = std::string(1, "abc"[Below(3)]);
      pS(ordered[row]) = changed.s.c_str();
    } else {
      changed.k = Below(60) - 20;
      pK(ordered[row]) = changed.k;
    }
    // The old entry is erased before the new one is stored. The other way round, a change to the
    // same key would erase the row just written.
    model.erase(KeyOf(ModelRow(row)));
    model[KeyOf(changed)] = changed;
  }

  void ChangeValue() {
    int row = Below((int)model.size());
    int v = Below(100) - 30;
    pV(ordered[row]) = v;
    ModelRow(row).v = v;
  }

  void Check(int step) {
    // Checked first, so that the loop over the model doesn't read beyond the rows of the view.
    ASSERT_EQ((int)model.size(), ordered.GetSize()) << "step " << step;
    int row = 0;
    for (const auto& entry : model) {
      const Rec3& r = entry.second;
      ASSERT_EQ(r.k, (int)pK(data[row])) << "row " << row << " step " << step;
      ASSERT_EQ(r.v, (int)pV(data[row])) << "row " << row << " step " << step;
      ASSERT_EQ(r.s, (const char*)pS(data[row])) << "row " << row << " step " << step;
      // The key row holds only the key properties, so the search must succeed without s or v being
      // given where they are no part of the key.
      c7_Row key;
      pK(key) = r.k;
      if (keys > 1)
        pS(key) = r.s.c_str();
      ASSERT_EQ(row, ordered.Find(key)) << "row " << row << " step " << step;
      ++row;
    }
    for (int probe = 0; probe < 3; ++probe) {
      c7_Row key;
      // Probe keys lie between 100 and 199, above the highest key of 39, so none can be present.
      pK(key) = 100 + Below(100);
      pS(key) = "a";
      ASSERT_EQ(-1, ordered.Find(key));
    }
    ExpectFollows(ordered, sorted, sortedByV, selected);
  }

  std::mt19937 random;
  int keys;
  c7_View data;
  c7_View ordered;
  c7_View sorted;
  c7_View sortedByV;
  c7_View selected;
  std::map<Key, Rec3> model;
};

TEST_P(OrderedRandomTest, FollowsAModel) {
  // An ASSERT in a helper returns only from that helper, so the loop itself has to look for
  // failures and stop before later steps pile up on a wrong state.
  for (int step = 1; step <= 600 && !HasFatalFailure() && !HasFailure(); ++step) {
    int choice = Below(10);
    SCOPED_TRACE("step " + std::to_string(step) + " choice " + std::to_string(choice));
    // An empty model forces an insertion, since the other three changes need a row to work on.
    // Otherwise four choices in ten insert and two in ten go to each of the others.
    if (model.empty() || choice < 4)
      Insert();
    else if (choice < 6)
      Remove();
    else if (choice < 8)
      ChangeKey();
    else
      ChangeValue();
    Check(step);
  }
}

// Three seeds with one and two key properties give six runs, and a fixed seed makes a failing run
// repeatable.
INSTANTIATE_TEST_SUITE_P(Seeds, OrderedRandomTest,
                         ::testing::Combine(::testing::Values(1u, 7u, 20261224u),
                                            ::testing::Values(1, 2)));

// The model is a vector and not a map, because an indexed view keeps the data in its own order and
// only the map is sorted. The parameters are the seed and whether keys are unique.
class IndexedRandomTest : public ::testing::TestWithParam<std::tuple<unsigned, bool>> {
 protected:
  IndexedRandomTest() : random(std::get<0>(GetParam())), unique(std::get<1>(GetParam())) {}

  void SetUp() override {
    data = Data();
    map = c7_View(pR);
    indexed = data.Indexed(map, c7_View(pK), unique);
    sorted = indexed.Sort();
    sortedByV = indexed.SortOn(c7_View(pV));
    selected = indexed.SelectRange(pV[10], pV[60]);
  }

  int Below(int n) { return n <= 0 ? 0 : (int)(random() % (unsigned)n); }

  // Returns the first row with the key, as Find does. The skip argument lets ChangeKey look for
  // another row with the key it has just written.
  int ModelFind(int k, int skip = -1) const {
    for (size_t r = 0; r < model.size(); ++r)
      if ((int)r != skip && model[r].k == k)
        return (int)r;
    return -1;
  }

  void Insert() {
    Rec3 r;
    r.k = Below(40);
    r.s = "s";
    r.v = Below(100) - 20;
    int pos = Below((int)model.size() + 1);
    int count = 1 + Below(2);
    ASSERT_TRUE(indexed.InsertAt(pos, Rec(r.k, "s", r.v), count));
    // The model hasn't been changed yet, so this tells whether the key was present before the
    // insertion. If it was, the row is overwritten where it stands and pos is ignored.
    int existing = unique ? ModelFind(r.k) : -1;
    if (existing >= 0)
      model[existing] = r;
    else
      model.insert(model.begin() + pos, unique ? 1 : count, r);
  }

  void Remove() {
    int pos = Below((int)model.size());
    int count = 1 + Below(std::min(3, (int)model.size() - pos));
    indexed.RemoveAt(pos, count);
    model.erase(model.begin() + pos, model.begin() + pos + count);
  }

  void ChangeKey() {
    int row = Below((int)model.size());
    int k = Below(40);
    pK(indexed[row]) = k;
    // An unchanged key removes nothing, not even in a view with unique keys.
    if (k == model[row].k)
      return;
    model[row].k = k;
    // Removes the other row with this key. If it stood before the changed row, that row moves down
    // by one: with row 5 and other 2, the changed row is 4 afterwards.
    for (int other; unique && (other = ModelFind(k, row)) >= 0;) {
      model.erase(model.begin() + other);
      row -= other < row ? 1 : 0;
    }
  }

  void ChangeValue() {
    int row = Below((int)model.size());
    int v = Below(100) - 20;
    pV(indexed[row]) = v;
    model[row].v = v;
  }

  void Check(int step) {
    ASSERT_EQ((int)model.size(), indexed.GetSize()) << "step " << step;
    // The map must have one entry for each data row after every change.
    ASSERT_EQ((int)model.size(), map.GetSize()) << "step " << step;
    std::vector<std::pair<int, int>> expected;
    for (size_t r = 0; r < model.size(); ++r) {
      ASSERT_EQ(model[r].k, (int)pK(data[(int)r])) << "row " << r << " step " << step;
      ASSERT_EQ(model[r].v, (int)pV(data[(int)r])) << "row " << r << " step " << step;
      expected.push_back({model[r].k, (int)r});
      ASSERT_EQ(ModelFind(model[r].k), indexed.Find(pK[model[r].k])) << "step " << step;
    }
    // Sorting pairs of key and row number puts equal keys in order of row, the order the map has
    // to keep among duplicates.
    std::sort(expected.begin(), expected.end());
    Ints entries = Entries(map);
    for (size_t p = 0; p < expected.size(); ++p)
      ASSERT_EQ(expected[p].second, entries[p]) << "entry " << p << " step " << step;
    // Keys come from 0 to 39, so 40 to 89 are never present.
    ASSERT_EQ(-1, indexed.Find(pK[40 + Below(50)]));
    ExpectFollows(indexed, sorted, sortedByV, selected);
  }

  std::mt19937 random;
  bool unique;
  c7_View data;
  c7_View map;
  c7_View indexed;
  c7_View sorted;
  c7_View sortedByV;
  c7_View selected;
  std::vector<Rec3> model;
};

TEST_P(IndexedRandomTest, FollowsAModel) {
  for (int step = 1; step <= 500 && !HasFatalFailure(); ++step) {
    int choice = Below(10);
    if (model.empty() || choice < 4)
      Insert();
    else if (choice < 6)
      Remove();
    else if (choice < 8)
      ChangeKey();
    else
      ChangeValue();
    Check(step);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, IndexedRandomTest,
                         ::testing::Combine(::testing::Values(3u, 11u, 20261224u),
                                            ::testing::Bool()));

}  // namespace
