// The grouping, flattening and joining views: the rows and values each
// shows, on views with ties, several keys, empty subviews and rows without
// a partner, that they refuse changes, and that sorted and range-selected
// views built on them show their rows.
#include "custom/group.h"
#include "custom/join.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "qv/property.h"
#include "qv/reference.h"
#include "qv/storage.h"
#include "qv/view.h"

#include "custom_support.h"

namespace {

using Triples = std::vector<std::tuple<int, int, int>>;

// Shared by all tests below. Here a is the usual key, b, x, y and z carry plain values, and count
// and sub name the columns that grouping adds. The string property s stands in where a result
// column of another type is needed.
c7_IntProp pA("a");
c7_IntProp pB("b");
c7_IntProp pX("x");
c7_IntProp pY("y");
c7_IntProp pZ("z");
c7_IntProp pCount("count");
c7_ViewProp pSub("sub");
c7_StringProp pS("s");

// Cells are found by property, not by position, so equal triples say nothing about the column
// order. Tests that care about the order check NamesOf as well.
Triples TriplesOf(const c7_View& view, const c7_IntProp& first, const c7_IntProp& second,
                  const c7_IntProp& third) {
  Triples rows;
  for (int row = 0; row < view.GetSize(); ++row)
    rows.emplace_back(first(view[row]), second(view[row]), third(view[row]));
  return rows;
}

// The row holds this one property only. As a bound for SelectRange it therefore limits just that
// column.
c7_Row RowOf(const c7_IntProp& prop, int value) {
  c7_Row row;
  prop(row) = value;
  return row;
}

// A view of (a, sub) rows, each sub a view of b values.
c7_View Nested(const std::vector<std::pair<int, Ints>>& rows) {
  c7_View view = (c7_View(), pA, pSub);
  for (const auto& r : rows) {
    c7_Row row;
    pA(row) = r.first;
    pSub(row) = Column(pB, r.second);
    view.Add(row);
  }
  return view;
}

// Grouping.

TEST(CountsTest, CountsTheRowsOfEachKeyInKeyOrder) {
  // The keys are given unsorted and the counts are expected in ascending key order: in {1, 2, 1,
  // 1} key 1 occurs three times and key 2 once, giving (1, 3), (2, 1). The longer lists put runs
  // of 7 or 8 equal keys beside single rows, and one list is a single run of 11. An empty list
  // must give no groups but still both columns.
  struct Case {
    Ints keys;
    IntPairs counts;
  } cases[] = {
      {{1, 2, 1, 1}, {{1, 3}, {2, 1}}},
      {{}, {}},
      {{5}, {{5, 1}}},
      {{3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}, {{3, 11}}},
      {{2, 1}, {{1, 1}, {2, 1}}},
      {{4, 1, 4, 2, 2, 9, 1, 1, 1, 1, 1, 1, 7}, {{1, 7}, {2, 2}, {4, 2}, {7, 1}, {9, 1}}},
      {{-1, 0, -1, 0, 0, 6, 6, 6, 6, 6, 6, 6, 6, 5}, {{-1, 2}, {0, 3}, {5, 1}, {6, 8}}},
  };
  for (const Case& c : cases) {
    c7_View counts = Column(pA, c.keys).Counts(c7_View(pA), pCount);
    EXPECT_EQ(NamesOf(counts), (std::vector<std::string>{"a", "count"}));
    EXPECT_EQ(PairsOf(counts, pA, pCount), c.counts) << c.keys.size() << " keys";
  }
}

// Runs of every length, against a plain count, so that the halving search
// for key changes meets runs across every split.
TEST(CountsTest, AgreesWithAPlainCountOnRandomRuns) {
  // The fixed seed repeats the same keys on each run, so a failing round can be reproduced.
  std::mt19937 random(17);
  for (int round = 0; round < 40; ++round) {
    Ints keys;
    std::map<int, int> model;
    int rows = (int)(random() % 200);
    for (int row = 0; row < rows; ++row) {
      // The number of possible keys goes from 1 to 12 with the round. Round 0 has only key 0, so
      // its rows form one run, while round 11 draws from 0 to 11 and gives many shorter ones.
      int key = (int)(random() % (1 + round % 12));
      keys.push_back(key);
      ++model[key];
    }
    // A std::map iterates in ascending key order, which is the order Counts must show, so its
    // pairs serve as the expected rows directly.
    IntPairs expected(model.begin(), model.end());
    c7_View counts = Column(pA, keys).Counts(c7_View(pA), pCount);
    EXPECT_EQ(PairsOf(counts, pA, pCount), expected) << "round " << round;
  }
}

TEST(CountsTest, SeveralKeysGroupOnTheirCombinations) {
  c7_View rows = Rows(pA, pB, {{1, 2}, {2, 1}, {1, 2}, {1, 1}, {2, 1}, {1, 2}, {3, 0}});
  // The view of keys has no rows: only its properties and their order matter. The pair (1, 2)
  // occurs three times in the data and (2, 1) twice.
  c7_View counts = rows.Counts(Rows(pA, pB, {}), pCount);
  EXPECT_EQ(TriplesOf(counts, pA, pB, pCount),
            (Triples{{1, 1, 1}, {1, 2, 3}, {2, 1, 2}, {3, 0, 1}}));
  // The keys' order counts: grouped on b first.
  c7_View swapped = rows.Counts(Rows(pB, pA, {}), pCount);
  EXPECT_EQ(NamesOf(swapped), (std::vector<std::string>{"b", "a", "count"}));
  EXPECT_EQ(TriplesOf(swapped, pB, pA, pCount),
            (Triples{{0, 3, 1}, {1, 1, 1}, {1, 2, 2}, {2, 1, 3}}));
}

TEST(CountsTest, AKeyTheParentLacksReadsAsItsDefault) {
  c7_View rows = Rows(pA, pB, {{2, 5}, {1, 6}, {2, 7}});
  // The parent has no z, so z is 0 for each row and cannot split a group: the two rows with a = 2
  // stay together.
  c7_View counts = rows.Counts(Rows(pA, pZ, {}), pCount);
  EXPECT_EQ(TriplesOf(counts, pA, pZ, pCount), (Triples{{1, 0, 1}, {2, 0, 2}}));
}

TEST(CountsTest, AResultOfAnotherTypeReadsAsItsDefault) {
  c7_View rows = Column(pA, {1, 1, 2});
  // The viewer is built directly here to give it a string property where the count would go. The
  // groups must still be formed, with the string cell reading as empty.
  c7_View groups(f7_CustGroupBy(*rows.Seq(), c7_View(pA), pS));
  ASSERT_EQ(groups.GetSize(), 2);
  EXPECT_EQ(ValuesOf(groups, pA), (Ints{1, 2}));
  EXPECT_STREQ((const char*)pS(groups[0]), "");
}

TEST(GroupByTest, AnEmptyViewHasNoGroups) {
  // The columns come from the parent and the keys, not from the rows, so they are there even
  // without a group.
  c7_View groups = Rows(pA, pB, {}).GroupBy(c7_View(pA), pSub);
  EXPECT_EQ(groups.GetSize(), 0);
  EXPECT_EQ(NamesOf(groups), (std::vector<std::string>{"a", "sub"}));
}

TEST(GroupByTest, EachSubviewHoldsTheGroupsRowsWithoutTheKeys) {
  // Within a group the remaining column comes out in ascending order, not in the order of entry: a
  // = 1 was entered with 40, 10, 30 and shows 10, 30, 40. Equal rows are kept, so 3, 3, 1 shows 1,
  // 3, 3.
  struct Case {
    IntPairs rows;
    Ints keys;
    std::vector<Ints> groups;
  } cases[] = {
      {{{1, 40}, {2, 20}, {1, 10}, {1, 30}}, {1, 2}, {{10, 30, 40}, {20}}},
      {{{7, 3}, {7, 3}, {7, 1}}, {7}, {{1, 3, 3}}},
      {{{3, 1}, {2, 2}, {1, 3}}, {1, 2, 3}, {{3}, {2}, {1}}},
  };
  for (const Case& c : cases) {
    c7_View groups = Rows(pA, pB, c.rows).GroupBy(c7_View(pA), pSub);
    EXPECT_EQ(ValuesOf(groups, pA), c.keys);
    ASSERT_EQ(groups.GetSize(), (int)c.groups.size());
    for (int g = 0; g < groups.GetSize(); ++g) {
      c7_View sub = pSub(groups[g]);
      EXPECT_EQ(NamesOf(sub), (std::vector<std::string>{"b"}));
      EXPECT_EQ(sub.FindPropIndexByName("a"), -1);
      EXPECT_EQ(ValuesOf(sub, pB), c.groups[g]) << "group " << g;
    }
  }
}

TEST(GroupByTest, SubviewsReadEarlierStayValid) {
  c7_View groups = Rows(pA, pB, {{1, 1}, {2, 2}, {1, 3}, {3, 4}}).GroupBy(c7_View(pA), pSub);
  std::vector<c7_View> subs;
  // All three groups are read twice and the six subviews are kept before the first is checked. A
  // later read that disturbed an earlier subview would show up below, where round and group give
  // the index 3 * round + group.
  for (int round = 0; round < 2; ++round)
    for (int g = 0; g < groups.GetSize(); ++g)
      subs.push_back(pSub(groups[g]));
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(ValuesOf(subs[3 * round + 0], pB), (Ints{1, 3}));
    EXPECT_EQ(ValuesOf(subs[3 * round + 1], pB), (Ints{2}));
    EXPECT_EQ(ValuesOf(subs[3 * round + 2], pB), (Ints{4}));
  }
  // A group compared with itself and with another, through their values.
  EXPECT_TRUE(groups[0] == groups[0]);
  EXPECT_TRUE(groups[0] != groups[1]);
}

TEST(GroupByTest, GroupsOfStoredRowsWithTwoKeys) {
  c7_Storage storage;
  c7_View rows = storage.GetAs("rows[a:I,b:I,x:I]");
  // Keys (1, 1) and (2, 1) each occur twice, apart from each other, so their rows must be brought
  // together: x is 5 then 4 for (1, 1), shown as 4, 5.
  int data[][3] = {{1, 1, 5}, {2, 1, 6}, {1, 1, 4}, {1, 2, 7}, {2, 1, 3}};
  for (const auto& d : data) {
    c7_Row row;
    pA(row) = d[0];
    pB(row) = d[1];
    pX(row) = d[2];
    rows.Add(row);
  }
  c7_View groups = rows.GroupBy(Rows(pA, pB, {}), pSub);
  EXPECT_EQ(PairsOf(groups, pA, pB), (IntPairs{{1, 1}, {1, 2}, {2, 1}}));
  std::vector<Ints> expected = {{4, 5}, {7}, {3, 6}};
  for (int g = 0; g < groups.GetSize(); ++g) {
    c7_View sub = pSub(groups[g]);
    EXPECT_EQ(NamesOf(sub), (std::vector<std::string>{"x"}));
    EXPECT_EQ(ValuesOf(sub, pX), expected[g]);
  }
}

// Flattening.

TEST(JoinPropTest, EmptySubviewsVanishOrShowOnceWithOuter) {
  // Without outer, a parent row with an empty subview disappears; with it, the row shows once with
  // b = 0. The empty subviews stand in the middle, at both ends and in all rows, so skipping must
  // work before the first shown row and after the last.
  struct Case {
    std::vector<std::pair<int, Ints>> rows;
    bool outer;
    IntPairs flat;
  } cases[] = {
      {{{1, {10, 11}}, {2, {}}, {3, {30}}}, false, {{1, 10}, {1, 11}, {3, 30}}},
      {{{1, {10, 11}}, {2, {}}, {3, {30}}}, true, {{1, 10}, {1, 11}, {2, 0}, {3, 30}}},
      {{{1, {}}, {2, {20}}, {3, {}}}, false, {{2, 20}}},
      {{{1, {}}, {2, {20}}, {3, {}}}, true, {{1, 0}, {2, 20}, {3, 0}}},
      {{{1, {}}, {2, {}}}, false, {}},
      {{{1, {}}, {2, {}}}, true, {{1, 0}, {2, 0}}},
      {{{4, {1, 2, 3}}}, true, {{4, 1}, {4, 2}, {4, 3}}},
  };
  for (const Case& c : cases) {
    c7_View flat = Nested(c.rows).JoinProp(pSub, c.outer);
    EXPECT_EQ(PairsOf(flat, pA, pB), c.flat) << "outer " << c.outer;
  }
}

TEST(JoinPropTest, TheTemplateReplacesTheSubviewPropertyInPlace) {
  // The subview property sits between a and z, so its columns b and x must take that place and
  // push z to the end. The parent's own values repeat for each subview row, here a = 1 and z = 9
  // twice.
  c7_View parent = (c7_View(), pA, pSub, pZ);
  c7_Row row;
  pA(row) = 1;
  pSub(row) = Rows(pB, pX, {{10, 100}, {11, 110}});
  pZ(row) = 9;
  parent.Add(row);
  c7_View flat = parent.JoinProp(pSub);
  EXPECT_EQ(NamesOf(flat), (std::vector<std::string>{"a", "b", "x", "z"}));
  EXPECT_EQ(TriplesOf(flat, pA, pB, pZ), (Triples{{1, 10, 9}, {1, 11, 9}}));
  EXPECT_EQ(ValuesOf(flat, pX), (Ints{100, 110}));
}

TEST(JoinPropTest, AViewWithoutRowsLacksTheSubviewsProperties) {
  c7_Storage storage;
  // The storage declares b inside sub, but the properties are taken from the subviews of existing
  // rows. With no rows there are none to take, so sub drops out and nothing replaces it.
  c7_View parent = storage.GetAs("orders[id:I,sub[b:I],z:I]");
  for (bool outer : {false, true}) {
    c7_View flat = parent.JoinProp(pSub, outer);
    EXPECT_EQ(flat.GetSize(), 0);
    EXPECT_EQ(NamesOf(flat), (std::vector<std::string>{"id", "z"}));
  }
}

TEST(JoinPropTest, StoredSubviewsWithAnEmptyFirstRow) {
  c7_Storage storage;
  c7_View parent = storage.GetAs("orders[a:I,sub[b:I]]");
  parent.SetSize(3);
  for (int row = 0; row < 3; ++row)
    pA(parent[row]) = row + 1;
  // The subview refers to the stored row, so the rows added through it are seen by the joins on
  // the parent below. The first and third parent rows keep empty subviews.
  c7_View second = pSub(parent[1]);
  second.Add(RowOf(pB, 20));
  second.Add(RowOf(pB, 21));
  struct Case {
    bool outer;
    IntPairs flat;
  } cases[] = {
      {false, {{2, 20}, {2, 21}}},
      {true, {{1, 0}, {2, 20}, {2, 21}, {3, 0}}},
  };
  for (const Case& c : cases) {
    c7_View flat = parent.JoinProp(pSub, c.outer);
    EXPECT_EQ(NamesOf(flat), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(PairsOf(flat, pA, pB), c.flat);
  }
}

// An in-memory empty subview has no properties; the template takes them
// from the first subview that has some.
TEST(JoinPropTest, AnEmptyInMemoryFirstSubviewStillGivesTheProperties) {
  c7_View flat = Nested({{1, {}}, {2, {20}}}).JoinProp(pSub, true);
  EXPECT_EQ(NamesOf(flat), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(PairsOf(flat, pA, pB), (IntPairs{{1, 0}, {2, 20}}));
}

TEST(JoinPropTest, APropertyALaterSubviewLacksReadsAsItsDefault) {
  c7_View parent = (c7_View(), pA, pSub);
  // The first subview has b and x, the second only x. The second must find its x by property,
  // giving 200, and not by the column number it has in the first; its b reads as 0.
  c7_Row first, second;
  pA(first) = 1;
  pSub(first) = Rows(pB, pX, {{10, 100}});
  pA(second) = 2;
  pSub(second) = Column(pX, {200});
  parent.Add(first);
  parent.Add(second);
  c7_View flat = parent.JoinProp(pSub);
  EXPECT_EQ(TriplesOf(flat, pA, pB, pX), (Triples{{1, 10, 100}, {2, 0, 200}}));
}

TEST(JoinPropTest, AParentWithoutTheSubviewPropertyKeepsOnlyOuterRows) {
  c7_View parent = Rows(pA, pB, {{1, 2}, {3, 4}});
  // A missing subview property acts like an empty subview in each row: the plain join drops all
  // rows, the outer one shows each once.
  EXPECT_EQ(parent.JoinProp(pSub, false).GetSize(), 0);
  c7_View outer = parent.JoinProp(pSub, true);
  EXPECT_EQ(PairsOf(outer, pA, pB), (IntPairs{{1, 2}, {3, 4}}));
}

// Joining.

c7_View Left() {
  // Out of key order on purpose of the checks: key 2 occurs twice, and keys 1 and 3 have no
  // partner in Right.
  return Rows(pA, pX, {{3, 30}, {2, 20}, {1, 10}, {2, 21}});
}

c7_View Right() {
  // Key 2 occurs twice, with the y values descending, and key 4 has no partner in Left.
  return Rows(pA, pY, {{4, 400}, {2, 201}, {2, 200}});
}

TEST(JoinTest, InnerAndOuterJoinsOnOneKey) {
  // The two left and two right rows with key 2 combine to four. Outer adds the left rows 1 and 3
  // with y = 0, but never the right row with key 4, since only left rows are kept without a
  // partner.
  struct Case {
    bool outer;
    Triples rows;
  } cases[] = {
      {false, {{2, 20, 200}, {2, 20, 201}, {2, 21, 200}, {2, 21, 201}}},
      {true,
       {{1, 10, 0}, {2, 20, 200}, {2, 20, 201}, {2, 21, 200}, {2, 21, 201}, {3, 30, 0}}},
  };
  for (const Case& c : cases) {
    c7_View joined = Left().Join(c7_View(pA), Right(), c.outer);
    EXPECT_EQ(NamesOf(joined), (std::vector<std::string>{"a", "x", "y"}));
    EXPECT_EQ(TriplesOf(joined, pA, pX, pY), c.rows) << "outer " << c.outer;
  }
}

TEST(JoinTest, EmptySidesAndNoMatches) {
  // An empty left side gives no rows even with outer. In the case with keys 5, 5, 6 against 5, 6,
  // 6, the result has 2 * 1 + 1 * 2 = 4 rows. The last case has to pass two smaller right keys
  // before it finds 9.
  struct Case {
    IntPairs left, right;
    bool outer;
    Triples rows;
  } cases[] = {
      {{}, {{1, 100}}, true, {}},
      {{{1, 10}}, {}, false, {}},
      {{{1, 10}, {1, 11}}, {}, true, {{1, 10, 0}, {1, 11, 0}}},
      {{{1, 10}, {5, 50}}, {{3, 300}}, false, {}},
      {{{1, 10}, {5, 50}}, {{3, 300}}, true, {{1, 10, 0}, {5, 50, 0}}},
      {{{5, 50}, {5, 51}, {6, 60}}, {{5, 500}, {6, 600}, {6, 601}}, false,
       {{5, 50, 500}, {5, 51, 500}, {6, 60, 600}, {6, 60, 601}}},
      {{{9, 90}}, {{1, 100}, {2, 200}, {9, 900}}, false, {{9, 90, 900}}},
  };
  for (const Case& c : cases) {
    c7_View joined = Rows(pA, pX, c.left).Join(c7_View(pA), Rows(pA, pY, c.right), c.outer);
    EXPECT_EQ(TriplesOf(joined, pA, pX, pY), c.rows);
  }
}

TEST(JoinTest, KeysAndSharedPropertiesReadFromTheLeft) {
  c7_View left = Rows(pA, pB, {{1, 10}, {2, 20}});
  // The right side has its columns in another order and shares b, which is not a key. The joined
  // view shows b once, from the left: 20 and not 99, while y = 7 comes from the right.
  c7_View right = (c7_View(), pB, pA, pY);
  c7_Row row;
  pA(row) = 2;
  pB(row) = 99;
  pY(row) = 7;
  right.Add(row);
  c7_View joined = left.Join(c7_View(pA), right, true);
  EXPECT_EQ(NamesOf(joined), (std::vector<std::string>{"a", "b", "y"}));
  EXPECT_EQ(TriplesOf(joined, pA, pB, pY), (Triples{{1, 10, 0}, {2, 20, 7}}));
}

TEST(JoinTest, TwoKeys) {
  c7_View left = (c7_View(), pA, pB, pX);
  c7_View right = (c7_View(), pA, pB, pY);
  // Left (1, 2) meets two right rows, 120 and 121. Left (2, 1) has no partner and shows y = 0, and
  // right (2, 2) does not appear. A match on a alone would wrongly pair (2, 1) with 220.
  int leftRows[][3] = {{1, 1, 11}, {1, 2, 12}, {2, 1, 21}};
  int rightRows[][3] = {{1, 2, 120}, {2, 2, 220}, {1, 1, 110}, {1, 2, 121}};
  for (const auto& r : leftRows) {
    c7_Row row;
    pA(row) = r[0];
    pB(row) = r[1];
    pX(row) = r[2];
    left.Add(row);
  }
  for (const auto& r : rightRows) {
    c7_Row row;
    pA(row) = r[0];
    pB(row) = r[1];
    pY(row) = r[2];
    right.Add(row);
  }
  c7_View joined = left.Join(Rows(pA, pB, {}), right, true);
  EXPECT_EQ(TriplesOf(joined, pX, pA, pY),
            (Triples{{11, 1, 110}, {12, 1, 120}, {12, 1, 121}, {21, 2, 0}}));
}

// A right side without the key: its rows all hold the default key.
TEST(JoinTest, AKeyOneSideLacksCountsAsItsDefault) {
  c7_View left = Rows(pA, pX, {{1, 10}, {0, 5}});
  c7_View right = Column(pY, {7, 6});
  c7_View joined = left.Join(c7_View(pA), right, true);
  EXPECT_EQ(TriplesOf(joined, pA, pX, pY), (Triples{{0, 5, 6}, {0, 5, 7}, {1, 10, 0}}));
  // With the sides exchanged, the left rows are the ones without a. Both match the row with a = 0,
  // and the row with a = 1 vanishes because it is now on the right.
  c7_View reversed = right.Join(c7_View(pA), left, true);
  EXPECT_EQ(PairsOf(reversed, pY, pX), (IntPairs{{6, 5}, {7, 5}}));
}

// Read only, and as sources of sorted and range-selected views.

TEST(GroupJoinTest, EveryViewRefusesChanges) {
  // Each view has a column a and at least one row, which the reads and writes of view[0] below
  // depend on.
  std::vector<c7_View> views = {
      Column(pA, {1, 2, 1}).Counts(c7_View(pA), pCount),
      Column(pA, {1, 2, 1}).GroupBy(c7_View(pA), pSub),
      Nested({{1, {10}}, {2, {20, 21}}}).JoinProp(pSub),
      Left().Join(c7_View(pA), Right(), true),
  };
  for (c7_View& view : views) {
    int rows = view.GetSize();
    int first = pA(view[0]);
    // The assignment must leave the cell as it was, so the value read before it is compared with a
    // fresh read after it.
    pA(view[0]) = 77;
    EXPECT_EQ((int)pA(view[0]), first);
    view.Add(RowOf(pA, 5));
    view.InsertAt(0, RowOf(pA, 6));
    view.RemoveAt(0);
    EXPECT_EQ(view.GetSize(), rows);
  }
}

TEST(GroupJoinTest, SortedAndRangeSelectedViewsOnEachViewer) {
  // The bounds are inclusive, and the selected rows stay in the order of the source view. For
  // counts, the keys give (1, 1), (2, 3), (3, 2): sorted on count, a reads 1, 3, 2, and the range
  // 2 to 3 selects a = 2, 3.
  struct Case {
    const char* name;
    c7_View view;
    // A reference is enough, as each case names one of the properties above, which outlive the
    // test.
    const c7_IntProp& sortOn;
    Ints sorted;  // a, sorted on sortOn
    int low, high;
    Ints selected;  // a of the rows with sortOn in [low, high]
  };
  c7_View keys = Column(pA, {3, 1, 3, 2, 2, 2});
  Case cases[] = {
      {"counts", keys.Counts(c7_View(pA), pCount), pCount, {1, 3, 2}, 2, 3, {2, 3}},
      {"groups", keys.GroupBy(c7_View(pA), pSub), pA, {1, 2, 3}, 2, 2, {2}},
      {"flat", Nested({{1, {5, 2}}, {2, {}}, {3, {4}}}).JoinProp(pSub, true), pB,
       {2, 1, 3, 1}, 1, 4, {1, 3}},
      {"join", Left().Join(c7_View(pA), Right(), true), pY,
       {1, 3, 2, 2, 2, 2}, 1, 200, {2, 2}},
  };
  for (const Case& c : cases) {
    c7_View sorted = c.view.SortOn(c7_View(c.sortOn));
    EXPECT_EQ(ValuesOf(sorted, pA), c.sorted) << c.name;
    EXPECT_EQ(c.view.Sort().GetSize(), c.view.GetSize()) << c.name;
    // In the flat case b is 5, 2, 0, 4 for a = 1, 1, 2, 3, so the range 1 to 4 leaves out the
    // first row and the outer row with b = 0.
    c7_View range = c.view.SelectRange(RowOf(c.sortOn, c.low), RowOf(c.sortOn, c.high));
    EXPECT_EQ(ValuesOf(range, pA), c.selected) << c.name;
  }
}

TEST(GroupJoinTest, SortShowsGroupsAndJoinsInFullOrder) {
  // All three rows share b = 1, so grouping on b alone gives one group of 3, whatever a holds.
  c7_View counts = Rows(pA, pB, {{2, 1}, {1, 1}, {2, 1}}).Counts(c7_View(pB), pCount);
  EXPECT_EQ(PairsOf(counts.Sort(), pB, pCount), (IntPairs{{1, 3}}));
  c7_View joined = Left().Join(c7_View(pA), Right(), false);
  EXPECT_EQ(TriplesOf(joined.Sort(), pA, pX, pY),
            (Triples{{2, 20, 200}, {2, 20, 201}, {2, 21, 200}, {2, 21, 201}}));
  // The flat view follows its parent: (2, 9), (2, 1), (1, 5). Sort must reorder across parent rows
  // as well as inside one subview.
  c7_View flat = Nested({{2, {9, 1}}, {1, {5}}}).JoinProp(pSub);
  EXPECT_EQ(PairsOf(flat.Sort(), pA, pB), (IntPairs{{1, 5}, {2, 1}, {2, 9}}));
}

// The views follow their sources: once the sources have no rows, neither
// do the views.
TEST(GroupJoinTest, SourcesThatShrinkLaterShrinkTheViews) {
  // The sources keep names of their own so that they can be emptied after the views are built on
  // them.
  c7_View keys = Column(pA, {3, 1, 3, 2});
  c7_View nested = Nested({{1, {10, 11}}, {2, {20}}});
  c7_View left = Left();
  std::vector<std::pair<c7_View, int>> views = {
      {keys.Counts(c7_View(pA), pCount), 3},
      {keys.GroupBy(c7_View(pA), pSub), 3},
      {nested.JoinProp(pSub, true), 3},
      {left.Join(c7_View(pA), Right(), true), 6},
  };
  // The sizes are read before the sources shrink, so the second reading has to notice the change
  // and cannot simply repeat the first.
  for (auto& [view, rows] : views)
    EXPECT_EQ(view.GetSize(), rows);
  keys.SetSize(0);
  nested.SetSize(0);
  // Emptying the left side is enough to empty the join, even with outer and with rows still on the
  // right.
  left.SetSize(0);
  for (auto& [view, rows] : views)
    EXPECT_EQ(view.GetSize(), 0);
}

}  // namespace
