// Views as sets of rows: unique rows, union, intersection, symmetric
// difference and difference, compared on the properties of the view they
// are called on, with their count property never in the result.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "qv/property.h"
#include "qv/reference.h"
#include "qv/view.h"

namespace {

using Strings = std::vector<std::string>;
using IntPairs = std::vector<std::pair<int, int>>;

// Column s serves the one-column sets, a and b the rows of two properties, and x is a column that
// only the argument of an operation has.
c7_StringProp pS("s");
c7_IntProp pA("a");
c7_IntProp pB("b");
c7_IntProp pX("x");

// Keeps the words in the order given, duplicates included, so the cases can feed unsorted and
// repeated rows.
c7_View Words(const Strings& words) {
  c7_View view(pS);
  for (const std::string& word : words)
    view.Add(pS[word.c_str()]);
  return view;
}

Strings WordsOf(const c7_View& view) {
  Strings words;
  for (int row = 0; row < view.GetSize(); ++row)
    words.push_back((const char*)pS(view[row]));
  return words;
}

c7_View Rows(const IntPairs& rows) {
  c7_View view = (c7_View(), pA, pB);
  for (const auto& r : rows) {
    c7_Row row;
    pA(row) = r.first;
    pB(row) = r.second;
    view.Add(row);
  }
  return view;
}

IntPairs PairsOf(const c7_View& view) {
  IntPairs rows;
  for (int row = 0; row < view.GetSize(); ++row)
    rows.push_back({(int)pA(view[row]), (int)pB(view[row])});
  return rows;
}

enum class Op { kUnion, kIntersect, kDifferent, kMinus };

// The view called on is mine, and its properties alone decide what is compared and shown, so
// swapping the two arguments can change any of the results.
c7_View Apply(Op op, const c7_View& mine, const c7_View& other) {
  switch (op) {
    case Op::kUnion: return mine.Union(other);
    case Op::kIntersect: return mine.Intersect(other);
    case Op::kDifferent: return mine.Different(other);
    case Op::kMinus: return mine.Minus(other);
  }
  return c7_View();
}

const char* NameOf(Op op) {
  switch (op) {
    case Op::kUnion: return "union";
    case Op::kIntersect: return "intersect";
    case Op::kDifferent: return "different";
    case Op::kMinus: return "minus";
  }
  return "";
}

TEST(UniqueTest, EachDistinctRowOnce) {
  // The expected rows are sorted: d, b, c, b, a, d gives a, b, c, d and not the order of first
  // appearance.
  struct Case {
    Strings rows;
    Strings unique;
  } cases[] = {
      {{"a", "b", "a"}, {"a", "b"}},
      {{}, {}},
      {{"x"}, {"x"}},
      {{"c", "c", "c", "c", "c", "c"}, {"c"}},
      {{"d", "b", "c", "b", "a", "d"}, {"a", "b", "c", "d"}},
  };
  for (const Case& c : cases) {
    c7_View unique = Words(c.rows).Unique();
    EXPECT_EQ(WordsOf(unique), c.unique);
    // The count of equal rows needs a property of its own while the view is made; one property
    // left shows that it was taken out again.
    EXPECT_EQ(unique.NumProperties(), 1);
  }
}

TEST(UniqueTest, RowsOfSeveralProperties) {
  c7_View unique = Rows({{1, 2}, {1, 1}, {1, 2}, {0, 5}, {1, 1}}).Unique();
  // Rows are equal only if both columns are, and they sort by a and then b, so (1, 1) comes before
  // (1, 2).
  EXPECT_EQ(PairsOf(unique), (IntPairs{{0, 5}, {1, 1}, {1, 2}}));
}

TEST(SetOpsTest, OneWordSets) {
  // The cases follow from counting each row over both views together: union keeps every distinct
  // row, intersect those that occur exactly twice, and different those that occur exactly once. A
  // row that is twice in mine and once in the other occurs three times and is in neither of the
  // last two.
  struct Case {
    Op op;
    Strings mine, other, result;
  } cases[] = {
      {Op::kIntersect, {"a", "b"}, {"b", "c"}, {"b"}},
      {Op::kDifferent, {"a", "b"}, {"b", "c"}, {"a", "c"}},
      {Op::kMinus, {"a", "b"}, {"b", "c"}, {"a"}},
      {Op::kUnion, {"a", "b"}, {"b", "c"}, {"a", "b", "c"}},
      {Op::kIntersect, {"a", "b"}, {"c", "d"}, {}},
      {Op::kDifferent, {"a", "b"}, {"a", "b"}, {}},
      {Op::kMinus, {"a", "b"}, {"a", "b"}, {}},
      {Op::kMinus, {"a", "b"}, {}, {"a", "b"}},
      {Op::kMinus, {}, {"a"}, {}},
      {Op::kUnion, {}, {}, {}},
      {Op::kUnion, {}, {"b", "a"}, {"a", "b"}},
      {Op::kIntersect, {}, {"a"}, {}},
      {Op::kDifferent, {"c"}, {}, {"c"}},
      // A row twice in this view counts as present in both.
      {Op::kIntersect, {"a", "a"}, {}, {"a"}},
      {Op::kDifferent, {"a", "a"}, {"b"}, {"b"}},
      {Op::kUnion, {"a", "a"}, {"a"}, {"a"}},
      {Op::kIntersect, {"a", "a"}, {"a"}, {}},
  };
  for (const Case& c : cases) {
    // Both views are built anew for each case, so no operation sees what an earlier one left.
    c7_View result = Apply(c.op, Words(c.mine), Words(c.other));
    EXPECT_EQ(WordsOf(result), c.result) << NameOf(c.op);
  }
}

TEST(SetOpsTest, RowsOfSeveralProperties) {
  struct Case {
    Op op;
    IntPairs result;
  } cases[] = {
      {Op::kIntersect, {{1, 2}}},
      {Op::kDifferent, {{1, 1}, {2, 2}}},
      {Op::kMinus, {{1, 1}}},
      {Op::kUnion, {{1, 1}, {1, 2}, {2, 2}}},
  };
  for (const Case& c : cases) {
    // The rows (1, 1) and (1, 2) share their first column, so comparing on a alone would give
    // wrong results here.
    c7_View result = Apply(c.op, Rows({{1, 1}, {1, 2}}), Rows({{1, 2}, {2, 2}}));
    EXPECT_EQ(PairsOf(result), c.result) << NameOf(c.op);
  }
}

// v's own property x plays no part, and no result shows it: v's rows read
// as this view's properties only.
TEST(SetOpsTest, PropertiesOnlyTheOtherViewHasPlayNoPart) {
  c7_View other = (c7_View(), pS, pX);
  const char* words[] = {"b", "c", "b"};
  // Gives the rows (b, 0), (c, 1), (b, 2): the two b rows differ only in x.
  for (int k = 0; k < 3; ++k) {
    c7_Row row;
    pS(row) = words[k];
    pX(row) = k;
    other.Add(row);
  }
  c7_View mine = Words({"a", "b"});
  // Read as s alone, b occurs once in mine and twice in the other. That makes three, so neither
  // intersect nor different has it, while minus still drops it.
  struct Case {
    Op op;
    Strings result;
  } cases[] = {
      {Op::kUnion, {"a", "b", "c"}},
      {Op::kIntersect, {}},  // b occurs three times in all
      {Op::kDifferent, {"a", "c"}},
      {Op::kMinus, {"a"}},
  };
  for (const Case& c : cases) {
    c7_View result = Apply(c.op, mine, other);
    EXPECT_EQ(WordsOf(result), c.result) << NameOf(c.op);
    EXPECT_EQ(result.NumProperties(), 1) << NameOf(c.op);
    EXPECT_EQ(result.FindPropIndexByName("x"), -1) << NameOf(c.op);
  }
  // Unique on the other view compares x too, so both b rows remain and b still occurs three times.
  EXPECT_EQ(WordsOf(mine.Intersect(other.Unique())), (Strings{}));
  // Projecting to s first makes the two b rows equal, so one is left; b then occurs once in each
  // view and is found.
  EXPECT_EQ(WordsOf(mine.Intersect(other.Project(c7_View(pS)).Unique())), (Strings{"b"}));
}

// A property of this view that v lacks reads as its default in v's rows.
TEST(SetOpsTest, APropertyTheOtherViewLacksIsItsDefault) {
  // The other view's row has only a = 1 and is read as (1, 0), so it matches the first row here
  // and not (1, 5).
  c7_View mine = Rows({{1, 0}, {1, 5}});
  c7_View other = c7_View(pA);
  other.Add(pA[1]);
  EXPECT_EQ(PairsOf(mine.Intersect(other)), (IntPairs{{1, 0}}));
  EXPECT_EQ(PairsOf(mine.Minus(other)), (IntPairs{{1, 5}}));
}

TEST(SetOpsTest, TheCountPropertyIsNeverInAResult) {
  // The repeated row (1, 1) gives the operations something to count above one.
  c7_View mine = Rows({{1, 1}, {2, 2}, {1, 1}});
  c7_View other = Rows({{2, 2}, {3, 3}});
  std::vector<c7_View> results = {mine.Unique(), mine.Union(other), mine.Intersect(other),
                                  mine.Different(other), mine.Minus(other)};
  for (const c7_View& result : results) {
    EXPECT_EQ(result.FindPropIndexByName("#N#"), -1);
    EXPECT_EQ(result.NumProperties(), 2);
  }
}

// The results are views like any other: sortable and selectable.
TEST(SetOpsTest, ResultsAreSourcesOfFurtherViews) {
  c7_View result = Words({"d", "a", "c"}).Union(Words({"b", "a"}));
  // Both limits of the range are included, so b and c are selected from a, b, c, d.
  EXPECT_EQ(WordsOf(result.SelectRange(pS["b"], pS["c"])), (Strings{"b", "c"}));
  EXPECT_EQ(WordsOf(result.Minus(Words({"a", "d"}))), (Strings{"b", "c"}));
}

}  // namespace
