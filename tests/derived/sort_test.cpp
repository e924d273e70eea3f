// Sorted views: the order (stable, descending columns, strings ignoring
// case), how it follows inserts, sets, removals and moves in the source so
// that it always equals a fresh stable sort, what the view tells its own
// dependents, and searching in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "derived/derived_support.h"
#include "model/sequence.h"
#include "qv/property.h"
#include "qv/reference.h"
#include "qv/view.h"

namespace {

c7_IntProp pK("k");
c7_StringProp pS("s");
c7_IntProp pExtra("extra");

c7_View Keys(std::initializer_list<const c7_Property*> props) {
  c7_View view;
  for (const c7_Property* prop : props)
    view.AddProperty(*prop);
  return view;
}

using Maker = std::function<c7_View(const c7_View&)>;

TEST(Sort, RowsComeInSortOrderAndEqualRowsInSourceOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, const char*>> rows;
    Maker make;
    std::vector<int> order;  // source rows
  };
  Maker all = [](const c7_View& v) { return v.Sort(); };
  Maker downK = [](const c7_View& v) { return v.SortOnReverse(Keys({&pK}), Keys({&pK})); };
  Maker downS = [](const c7_View& v) { return v.SortOnReverse(Keys({&pS}), Keys({&pS})); };
  const std::vector<Case> cases = {
      {"keys 3 1 2 1", {{3, ""}, {1, ""}, {2, ""}, {1, ""}}, all, {1, 3, 2, 0}},
      {"keys 3 1 2 1, descending", {{3, ""}, {1, ""}, {2, ""}, {1, ""}}, downK, {0, 2, 1, 3}},
      {"all equal", {{1, "a"}, {1, "a"}, {1, "a"}}, all, {0, 1, 2}},
      {"all equal, descending", {{1, "a"}, {1, "a"}, {1, "a"}}, downK, {0, 1, 2}},
      {"strings ignore case", {{0, "b"}, {0, "a"}, {0, "B"}, {0, "c"}, {0, "A"}},
       [](const c7_View& v) { return v.SortOn(Keys({&pS})); }, {1, 4, 0, 2, 3}},
      {"strings descending", {{0, "b"}, {0, "a"}, {0, "B"}, {0, "c"}, {0, "A"}}, downS,
       {3, 0, 2, 1, 4}},
      {"a shorter string first", {{0, "ab"}, {0, "a"}, {0, ""}, {0, "AB"}, {0, "b"}},
       [](const c7_View& v) { return v.SortOn(Keys({&pS})); }, {2, 1, 0, 3, 4}},
      {"every column in column order", {{1, "b"}, {0, "z"}, {1, "a"}, {0, "z"}}, all,
       {1, 3, 2, 0}},
      {"keys first, then the others", {{1, "b"}, {0, "z"}, {1, "a"}, {0, "z"}},
       [](const c7_View& v) { return v.SortOn(Keys({&pS})); }, {2, 0, 1, 3}},
      {"s up, then k down", {{2, "a"}, {5, "a"}, {1, "b"}, {9, "a"}, {5, "A"}},
       [](const c7_View& v) { return v.SortOnReverse(Keys({&pS}), Keys({&pK})); },
       {3, 1, 4, 0, 2}},
      {"k up, then s down", {{1, "a"}, {0, "x"}, {1, "c"}, {1, "B"}},
       [](const c7_View& v) { return v.SortOnReverse(Keys({&pK, &pS}), Keys({&pS})); },
       {1, 2, 3, 0}},
      {"negative keys", {{-1, ""}, {3, ""}, {-7, ""}, {0, ""}}, all, {2, 0, 3, 1}},
      {"one row", {{4, "x"}}, all, {0}},
      {"no rows", {}, all, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c7_View source = KSView(pK, pS, c.rows);
    EXPECT_EQ(c.order, SourceRows(c.make(source), source));
  }
}

TEST(Sort, SortOnShowsTheKeysFirst) {
  c7_View source = KSView(pK, pS, {{1, "b"}});
  EXPECT_EQ("k,s", Names(source.Sort()));
  EXPECT_EQ("s,k", Names(source.SortOn(Keys({&pS}))));
  EXPECT_EQ("s,k", Names(source.SortOnReverse(Keys({&pS}), Keys({&pK}))));
}

// A plain model of the rows of a (k, s) view, sorted stably.
struct Model {
  struct Row {
    int k;
    std::string s;
  };
  std::vector<Row> rows;

  static int Text(const std::string& a, const std::string& b) {
    for (size_t i = 0;; ++i) {
      int x = i < a.size() ? tolower((unsigned char)a[i]) : 0;
      int y = i < b.size() ? tolower((unsigned char)b[i]) : 0;
      if (x != y || x == 0)
        return x - y;
    }
  }

  // Source rows in the order of k descending, then s ascending.
  std::vector<int> KDownSUp() const {
    std::vector<int> order(rows.size());
    for (size_t i = 0; i < order.size(); ++i)
      order[i] = (int)i;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      if (rows[a].k != rows[b].k)
        return rows[a].k > rows[b].k;
      return Text(rows[a].s, rows[b].s) < 0;
    });
    return order;
  }
};

TEST(Sort, AViewOfAnEmptySourceStaysSortedWithDescendingColumnsDescending) {
  c7_View source = (c7_View(), pK, pS);
  c7_View sorted = source.SortOnReverse(Keys({&pK, &pS}), Keys({&pK}));
  Model model;
  std::mt19937 random(7);
  for (int n = 0; n < 60; ++n) {
    int at = (int)(random() % (model.rows.size() + 1));
    int k = (int)(random() % 5);
    std::string s(1, "aAbBc"[random() % 5]);
    int count = 1 + (int)(random() % 2);
    ASSERT_TRUE(source.InsertAt(at, KS(pK, k, pS, s.c_str()), count));
    model.rows.insert(model.rows.begin() + at, count, {k, s});
    ASSERT_EQ(model.KDownSUp(), SourceRows(sorted, source)) << "after insert " << n;
  }
  std::vector<int> k = Ints(sorted, pK);
  EXPECT_TRUE(std::is_sorted(k.rbegin(), k.rend()));
}

// Source k = 1 2 2 3 (rows equal on every column); a row equal to the 2s goes
// where a fresh stable sort puts it: among the 2s by its source position.
TEST(Sort, AnInsertedRowGoesWhereAFreshStableSortPutsIt) {
  struct Case {
    const char* name;
    int at, k, count;
    std::vector<int> order;
    std::vector<std::string> heard;
  };
  const std::vector<Case> cases = {
      {"before all equal rows", 1, 2, 1, {0, 1, 2, 3, 4}, {"insert 1 x1"}},
      {"at the front of the source", 0, 2, 1, {1, 0, 2, 3, 4}, {"insert 1 x1"}},
      {"between the equal rows", 2, 2, 1, {0, 1, 2, 3, 4}, {"insert 2 x1"}},
      {"after the equal rows", 3, 2, 1, {0, 1, 2, 3, 4}, {"insert 3 x1"}},
      {"at the end of the source", 4, 2, 1, {0, 1, 2, 4, 3}, {"insert 3 x1"}},
      {"two copies at the end", 4, 2, 2, {0, 1, 2, 4, 5, 3}, {"insert 3 x2"}},
      {"two copies at the front", 0, 2, 2, {2, 0, 1, 3, 4, 5}, {"insert 1 x2"}},
      {"a new smallest row at the end", 4, 0, 1, {4, 0, 1, 2, 3}, {"insert 0 x1"}},
      {"a new largest row at the front", 0, 9, 1, {1, 2, 3, 4, 0}, {"insert 4 x1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c7_View source = IntView(pK, {1, 2, 2, 3});
    c7_View sorted = source.Sort();
    Recorder* recorder;
    c7_View held = Record(sorted, &recorder, &pK);
    ASSERT_TRUE(source.InsertAt(c.at, pK[c.k], c.count));
    EXPECT_EQ(c.order, SourceRows(sorted, source));
    EXPECT_EQ(SourceRows(source.Sort(), source), SourceRows(sorted, source));
    EXPECT_EQ(c.heard, recorder->Changes());
    ASSERT_EQ(2u, recorder->heard.size());
    EXPECT_EQ(4, recorder->heard[0].rows);
    EXPECT_EQ(4 + c.count, recorder->heard[1].rows);
    EXPECT_EQ(c.k, recorder->heard[1].probe);
  }
}

// Source k = 10 20 30 40. A changed key that stays between its neighbours
// leaves the order; one that passes a neighbour moves its row, announced as a
// move and then the change at the new place.
TEST(Sort, AChangedKeyMovesItsRowOnlyPastItsNeighbours) {
  struct Case {
    const char* name;
    std::function<void(c7_View& source)> change;
    std::vector<int> order;
    std::vector<std::string> heard;
  };
  auto set = [](int row, int k) { return [=](c7_View& v) { pK(v[row]) = k; }; };
  const std::vector<Case> cases = {
      {"stays between", set(1, 25), {0, 1, 2, 3}, {"set 1"}},
      {"unchanged", set(2, 30), {0, 1, 2, 3}, {"set 2"}},
      {"past one neighbour up", set(1, 35), {0, 2, 1, 3}, {"move 1 to 3", "set 2"}},
      {"to the end", set(0, 99), {1, 2, 3, 0}, {"move 0 to 4", "set 3"}},
      {"to the front", set(3, 5), {3, 0, 1, 2}, {"move 3 to 0", "set 0"}},
      {"equal to an earlier row: after it", set(2, 10), {0, 2, 1, 3}, {"move 2 to 1", "set 1"}},
      {"equal to a later row: before it", set(0, 30), {1, 0, 2, 3}, {"move 0 to 2", "set 1"}},
      {"equal to a later row, past others", set(0, 40), {1, 2, 0, 3}, {"move 0 to 3", "set 2"}},
      {"assigned past a neighbour", [](c7_View& v) { v.SetAt(1, pK[45]); }, {0, 2, 3, 1},
       {"move 1 to 4", "setrow 3"}},
      {"assigned in place", [](c7_View& v) { v.SetAt(1, pK[21]); }, {0, 1, 2, 3},
       {"setrow 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c7_View source = IntView(pK, {10, 20, 30, 40});
    c7_View sorted = source.Sort();
    Recorder* recorder;
    c7_View held = Record(sorted, &recorder, &pK);
    c.change(source);
    EXPECT_EQ(c.order, SourceRows(sorted, source));
    EXPECT_EQ(SourceRows(source.Sort(), source), SourceRows(sorted, source));
    EXPECT_EQ(c.heard, recorder->Changes());
  }
}

// A property new to the source becomes its last column and so the last key.
TEST(Sort, AColumnAddedToTheSourceTakesPartInTheOrder) {
  struct Case {
    const char* name;
    std::vector<int> k;
    std::vector<std::pair<int, int>> sets;  // row, extra
    std::vector<int> order;
  };
  const std::vector<Case> cases = {
      {"among equal rows", {10, 10, 10}, {{0, 1}}, {1, 2, 0}},
      {"twice among equal rows", {10, 10, 10}, {{0, 1}, {2, 2}, {1, 3}}, {0, 2, 1}},
      {"rows that differ already", {30, 10, 20}, {{0, 5}, {1, 9}}, {1, 2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c7_View source = IntView(pK, c.k);
    c7_View sorted = source.Sort();
    for (const auto& set : c.sets)
      pExtra(source[set.first]) = set.second;
    EXPECT_EQ("k,extra", Names(sorted));
    EXPECT_EQ(c.order, SourceRows(sorted, source));
    EXPECT_EQ(SourceRows(source.Sort(), source), SourceRows(sorted, source));
  }
}

TEST(Sort, AStringChangedOnlyInLetterCaseKeepsItsPlace) {
  c7_View source = KSView(pK, pS, {{0, "a"}, {0, "b"}, {0, "B"}, {0, "c"}});
  c7_View sorted = source.SortOn(Keys({&pS}));
  Recorder* recorder;
  c7_View held = Record(sorted, &recorder);
  pS(source[1]) = "B";
  pS(source[2]) = "b";
  EXPECT_EQ(std::vector<int>({0, 1, 2, 3}), SourceRows(sorted, source));
  EXPECT_EQ(std::vector<std::string>({"set 1", "set 2"}), recorder->Changes());
  EXPECT_EQ(std::vector<std::string>({"a", "B", "b", "c"}), Strings(sorted, pS));
}

// Source k = 5 1 4 2 3: view rows 0..4 show source rows 1 3 4 2 0. Removed
// rows may lie anywhere in the view; each run of them is announced, the last
// run first.
TEST(Sort, RemovedRowsLeaveAndTheOthersAreRenumbered) {
  struct Case {
    const char* name;
    int at, count;
    std::vector<int> k;
    std::vector<std::string> heard;
  };
  const std::vector<Case> cases = {
      {"rows 1 to 3", 1, 3, {3, 5}, {"remove 3 x1", "remove 0 x2"}},
      {"the first row", 0, 1, {1, 2, 3, 4}, {"remove 4 x1"}},
      {"the last row", 4, 1, {1, 2, 4, 5}, {"remove 2 x1"}},
      {"rows 3 and 4", 3, 2, {1, 4, 5}, {"remove 1 x2"}},
      {"all rows", 0, 5, {}, {"remove 0 x5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c7_View source = IntView(pK, {5, 1, 4, 2, 3});
    c7_View sorted = source.Sort();
    ASSERT_EQ(std::vector<int>({1, 3, 4, 2, 0}), SourceRows(sorted, source));
    Recorder* recorder;
    c7_View held = Record(sorted, &recorder);
    source.RemoveAt(c.at, c.count);
    EXPECT_EQ(c.k, Ints(sorted, pK));
    EXPECT_EQ(SourceRows(source.Sort(), source), SourceRows(sorted, source));
    EXPECT_EQ(c.heard, recorder->Changes());
  }
}

// Source k = 3 1 2 1 2 (rows 1 and 3 equal, rows 2 and 4 equal). After a move
// in the source the view shows what a fresh sort shows; a move that changes
// the order of equal rows arrives as a move in the view's numbers.
TEST(Sort, MovesInTheSourceKeepEqualRowsInSourceOrder) {
  struct Case {
    const char* name;
    int from, to;
    std::vector<int> order;
    std::vector<std::string> heard;
  };
  const std::vector<Case> ascending = {
      {"to the end, nothing passed that ties", 0, 5, {0, 2, 1, 3, 4}, {}},
      {"up past its equal", 1, 4, {2, 3, 1, 4, 0}, {"move 0 to 2"}},
      {"up, not past its equal", 1, 3, {2, 3, 1, 4, 0}, {}},
      {"to the front past its equal", 3, 0, {0, 2, 3, 4, 1}, {"move 1 to 0"}},
      {"the last row to the front", 4, 0, {2, 4, 0, 3, 1}, {"move 3 to 2"}},
      {"to the end past its equal", 2, 5, {1, 2, 3, 4, 0}, {"move 2 to 4"}},
      {"in front of the next row", 1, 2, {1, 3, 2, 4, 0}, {}},
      {"onto itself", 2, 2, {1, 3, 2, 4, 0}, {}},
  };
  const std::vector<Case> descending = {
      {"to the end, nothing passed that ties", 0, 5, {4, 1, 3, 0, 2}, {}},
      {"the last row to the front", 4, 0, {1, 0, 3, 2, 4}, {"move 2 to 1"}},
      {"up past its equal", 1, 4, {0, 1, 4, 2, 3}, {"move 3 to 5"}},
      {"onto itself", 3, 3, {0, 2, 4, 1, 3}, {}},
  };
  struct Kind {
    const char* name;
    Maker make;
    const std::vector<Case>* cases;
  };
  const std::vector<Kind> kinds = {
      {"ascending", [](const c7_View& v) { return v.Sort(); }, &ascending},
      {"descending",
       [](const c7_View& v) { return v.SortOnReverse(Keys({&pK}), Keys({&pK})); }, &descending},
  };
  for (const Kind& kind : kinds)
    for (const Case& c : *kind.cases) {
      SCOPED_TRACE(std::string(kind.name) + ": " + c.name);
      c7_View source = IntView(pK, {3, 1, 2, 1, 2});
      c7_View sorted = kind.make(source);
      Recorder* recorder;
      c7_View held = Record(sorted, &recorder);
      source.Seq()->Move(c.from, c.to);
      EXPECT_EQ(c.order, SourceRows(sorted, source));
      EXPECT_EQ(SourceRows(kind.make(source), source), SourceRows(sorted, source));
      EXPECT_EQ(c.heard, recorder->Changes());
    }
}

// A view built on a sorted view follows every change of the sorted view's
// source.
TEST(Sort, ViewsBuiltOnASortedViewFollowItsSource) {
  c7_View source = KSView(pK, pS, {{3, "c"}, {1, "a"}, {2, "b"}, {5, "e"}});
  c7_View sorted = source.Sort();
  c7_Row low = pK[2];
  c7_Row high = pK[4];
  c7_View filtered = sorted.SelectRange(low, high);
  c7_View projected = sorted.Project(Keys({&pS}));
  struct Step {
    const char* name;
    std::function<void()> change;
    std::vector<int> filteredK;
    std::vector<std::string> projectedS;
  };
  const std::vector<Step> steps = {
      {"insert", [&] { source.InsertAt(0, KS(pK, 4, pS, "d")); }, {2, 3, 4},
       {"a", "b", "c", "d", "e"}},
      {"set into the range", [&] { pK(source[4]) = 2; }, {2, 2, 3, 4}, {"a", "b", "e", "c", "d"}},
      {"set out of the range", [&] { pK(source[1]) = 9; }, {2, 2, 4}, {"a", "b", "e", "d", "c"}},
      {"assign", [&] { source.SetAt(2, KS(pK, 3, pS, "x")); }, {2, 2, 3, 4},
       {"b", "e", "x", "d", "c"}},
      {"move", [&] { source.Seq()->Move(3, 0); }, {2, 2, 3, 4}, {"b", "e", "x", "d", "c"}},
      {"remove", [&] { source.RemoveAt(0, 2); }, {2, 3}, {"e", "x", "c"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    EXPECT_EQ(step.filteredK, Ints(filtered, pK));
    EXPECT_EQ(Ints(source.Sort().SelectRange(low, high), pK), Ints(filtered, pK));
    EXPECT_EQ(step.projectedS, Strings(projected, pS));
  }
}

// Source k = 5 3 9 3 7, sorted on k then s. Search finds the first row not
// below a key, Locate the run of rows equal to it.
TEST(Sort, SearchAndLocateFindRowsByKey) {
  c7_View source = KSView(pK, pS, {{5, "e"}, {3, "b"}, {9, "a"}, {3, "a"}, {7, "c"}});
  c7_View sorted = source.SortOn(Keys({&pK}));
  ASSERT_EQ(std::vector<int>({3, 3, 5, 7, 9}), Ints(sorted, pK));
  struct Case {
    int k;
    int search;
    int count, first;
  };
  const std::vector<Case> cases = {
      {0, 0, 0, 0}, {3, 0, 2, 0}, {4, 2, 0, 2}, {5, 2, 1, 2}, {9, 4, 1, 4}, {10, 5, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.k);
    EXPECT_EQ(c.search, sorted.Search(pK[c.k]));
    int first = -1;
    EXPECT_EQ(c.count, sorted.Locate(pK[c.k], &first));
    EXPECT_EQ(c.first, first);
  }
  // With the second column in the key.
  EXPECT_EQ(1, sorted.Search(KS(pK, 3, pS, "B")));
  EXPECT_EQ(1, sorted.Locate(KS(pK, 3, pS, "b")));
  EXPECT_EQ(0, sorted.Locate(KS(pK, 3, pS, "c")));

  // The searches see the order as it is after changes of the source.
  source.InsertAt(0, KS(pK, 4, pS, "z"), 2);
  pK(source[2]) = 8;
  int first = -1;
  EXPECT_EQ(2, sorted.Search(pK[4]));
  EXPECT_EQ(2, sorted.Locate(pK[4], &first));
  EXPECT_EQ(2, first);
  EXPECT_EQ(5, sorted.Search(pK[8]));
  EXPECT_EQ(1, sorted.Locate(pK[8]));
  EXPECT_EQ(2, sorted.Locate(pK[3], &first));
  EXPECT_EQ(0, first);
}

TEST(Sort, SearchInADescendingViewFollowsItsOrder) {
  c7_View source = IntView(pK, {5, 3, 9, 3, 7});
  c7_View sorted = source.SortOnReverse(Keys({&pK}), Keys({&pK}));
  ASSERT_EQ(std::vector<int>({9, 7, 5, 3, 3}), Ints(sorted, pK));
  struct Case {
    int k, search;
  };
  const std::vector<Case> cases = {{10, 0}, {9, 0}, {8, 1}, {5, 2}, {4, 3}, {3, 3}, {1, 5}};
  for (const Case& c : cases)
    EXPECT_EQ(c.search, sorted.Search(pK[c.k])) << c.k;
}

// A dependent may read the sorted view whenever it hears of a change, also
// between the announcements of one change (a removal of rows that lie apart in
// the view arrives run by run): every row it then reads must be readable, never
// a read outside the source's rows. The rows read in the last PostChange are
// those of the view after the change.
TEST(Sort, ItCanBeReadWhileItAnnouncesAChange) {
  struct Case {
    const char* name;
    std::function<void(c7_View& source)> change;
    // A move of rows with distinct keys changes no sort position: the
    // sorted view then has nothing to tell.
    bool told;
  };
  // k = 5 1 4 2 3: view rows 0..4 show source rows 1 3 4 2 0.
  const std::vector<Case> cases = {
      {"remove rows lying apart", [](c7_View& v) { v.RemoveAt(1, 3); }, true},
      {"remove the last rows", [](c7_View& v) { v.RemoveAt(3, 2); }, true},
      {"remove the first row", [](c7_View& v) { v.RemoveAt(0); }, true},
      {"remove all rows", [](c7_View& v) { v.RemoveAt(0, 5); }, true},
      {"set past neighbours", [](c7_View& v) { pK(v[1]) = 9; }, true},
      {"insert", [](c7_View& v) { v.InsertAt(5, KS(pK, 0, pS, "n"), 2); }, true},
      {"move", [](c7_View& v) { v.Seq()->Move(4, 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c7_View source = KSView(pK, pS, {{5, "e"}, {1, "a"}, {4, "d"}, {2, "b"}, {3, "c"}});
    c7_View sorted = source.Sort();
    Recorder* recorder;
    c7_View held = Record(sorted, &recorder);
    int reads = 0;
    std::vector<std::string> lastPost;
    recorder->onChange = [&](bool pre, const c7_Notifier&) {
      std::vector<std::string> rows;
      for (int i = 0; i < sorted.GetSize(); ++i) {
        c7_Reference(sorted[i], pS).GetSize();
        rows.push_back(std::to_string((int)pK(sorted[i])) + (const char*)pS(sorted[i]));
      }
      ++reads;
      if (!pre)
        lastPost = rows;
    };
    c.change(source);
    c7_View fresh = source.Sort();
    std::vector<std::string> expected, now;
    for (int i = 0; i < fresh.GetSize(); ++i)
      expected.push_back(std::to_string((int)pK(fresh[i])) + (const char*)pS(fresh[i]));
    for (int i = 0; i < sorted.GetSize(); ++i)
      now.push_back(std::to_string((int)pK(sorted[i])) + (const char*)pS(sorted[i]));
    EXPECT_EQ(expected, now);
    if (c.told) {
      EXPECT_GT(reads, 0);
      EXPECT_EQ(expected, lastPost);
    } else {
      EXPECT_EQ(0, reads);
    }
  }
}

}  // namespace
