// Filtered views: which rows the bounds let through, how the selection
// follows every kind of change of the source (moves in both directions among
// them), what the view tells its own dependents in its own row numbers, and
// that nothing can be written through a filtered or sorted view.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "derived/derived_support.h"
#include "model/sequence.h"
#include "qv/property.h"
#include "qv/reference.h"
#include "qv/view.h"

namespace {

// Checks filtered views against the source rows they should show. Most tests run a table of cases:
// derive a view from a small source, change the source, then compare the source row behind each
// view row, the values read or, through a recorder, the announcements in the view's own numbering.
// Several also build a fresh filter after the change, which the view kept up to date must equal.
// Others write through derived views, which must change nothing, and read a view while it is
// announcing.
c7_IntProp pK("k");
c7_StringProp pS("s");
c7_IntProp pAbsent("absent");
c7_StringProp pAbsentText("absenttext");
c7_IntProp pExtra("extra");

// A row with k alone, so a range end made from it puts no condition on s.
c7_Row Bound(int k) {
  return pK[k];
}

TEST(Filter, TheBoundsChooseTheRows) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, const char*>> rows;
    std::function<c7_View(const c7_View&)> make;
    std::vector<int> shown;
  };
  c7_Row k20s_m;
  pK(k20s_m) = 20;
  pS(k20s_m) = "M";
  c7_Row k20a;
  pK(k20a) = 20;
  pS(k20a) = "a";
  // 19 and 31 lie just outside the range 20 to 30; 20 and 30 are exactly on its bounds.
  const std::vector<std::pair<int, const char*>> ages = {
      {10, "a"}, {20, "b"}, {25, "c"}, {30, "d"}, {31, "e"}, {19, "f"}};
  // A bound tests just the properties it holds, so an empty row tests nothing. With low k = 20 and
  // high s = "M", (99, "") passes because k has no upper bound, while (40, "n") fails on s. A
  // property the source lacks reads as its default, so a bound of 0 on it matches every row and a
  // bound of 1 none. In the string range "b" to "c", "ca" sorts after "c" and is left out.
  const std::vector<Case> cases = {
      {"no properties", ages, [](const c7_View& v) { return v.Select(c7_Row()); },
       {0, 1, 2, 3, 4, 5}},
      {"both bounds inclusive", ages,
       [](const c7_View& v) { return v.SelectRange(Bound(20), Bound(30)); }, {1, 2, 3}},
      {"select one value", ages, [](const c7_View& v) { return v.Select(Bound(25)); }, {2}},
      {"select a value no row has", ages, [](const c7_View& v) { return v.Select(Bound(26)); },
       {}},
      {"low above high", ages,
       [](const c7_View& v) { return v.SelectRange(Bound(30), Bound(20)); }, {}},
      {"low k, high s: each tested on one side",
       {{10, "a"}, {20, "M"}, {30, "m"}, {40, "n"}, {25, "B"}, {99, ""}},
       [](const c7_View& v) { return v.SelectRange(Bound(20), pS["M"]); }, {1, 2, 4, 5}},
      {"string range ignores case",
       {{0, "B"}, {0, "c"}, {0, "ca"}, {0, "a"}, {0, "b"}, {0, "C"}},
       [](const c7_View& v) { return v.SelectRange(pS["b"], pS["c"]); }, {0, 1, 4, 5}},
      {"select on two properties", {{20, "a"}, {20, "b"}, {21, "a"}, {20, "A"}},
       [=](const c7_View& v) { return v.Select(k20a); }, {0, 3}},
      {"select of a row with both properties", {{20, "m"}, {20, "n"}, {21, "M"}},
       [=](const c7_View& v) { return v.Select(k20s_m); }, {0}},
      {"absent property, bound at its default", ages,
       [](const c7_View& v) { return v.Select(pAbsent[0]); }, {0, 1, 2, 3, 4, 5}},
      {"absent property, other bound", ages,
       [](const c7_View& v) { return v.Select(pAbsent[1]); }, {}},
      {"absent string, bound at its default", ages,
       [](const c7_View& v) { return v.Select(pAbsentText[""]); }, {0, 1, 2, 3, 4, 5}},
      {"absent string, other bound", ages,
       [](const c7_View& v) { return v.Select(pAbsentText["x"]); }, {}},
      {"absent property in a range around its default", ages,
       [](const c7_View& v) { return v.SelectRange(pAbsent[-1], pAbsent[1]); },
       {0, 1, 2, 3, 4, 5}},
      {"empty source", {}, [](const c7_View& v) { return v.SelectRange(Bound(0), Bound(9)); },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c7_View source = KSView(pK, pS, c.rows);
    c7_View filtered = c.make(source);
    EXPECT_EQ(c.shown, SourceRows(filtered, source));
    // Bounding an absent property must not add it to the columns.
    EXPECT_EQ("k,s", Names(filtered));
  }
}

TEST(Filter, TheBoundRowsAreCopies) {
  c7_View source = IntView(pK, {1, 5, 9});
  c7_Row low = Bound(4);
  c7_Row high = Bound(6);
  c7_View filtered = source.SelectRange(low, high);
  // If the view read these rows live, 0 and 10 would let in the values 1 and 9 too; it keeps to 4
  // and 6.
  pK(low) = 0;
  pK(high) = 10;
  EXPECT_EQ(std::vector<int>({1}), SourceRows(filtered, source));
  // 4 is on the copied lower bound, which is inclusive, so row 0 enters.
  pK(source[0]) = 4;
  EXPECT_EQ(std::vector<int>({0, 1}), SourceRows(filtered, source));
}

TEST(Filter, AViewWithoutBoundsKeepsEveryRowThroughAnyChange) {
  c7_View source = KSView(pK, pS, {{1, "a"}, {2, "b"}, {3, "c"}});
  c7_View all = source.Select(c7_Row());
  pK(source[0]) = -1000;
  pS(source[1]) = "zzz";
  source.SetAt(2, KS(pK, 7, pS, ""));
  source.InsertAt(1, KS(pK, 9, pS, "q"), 2);
  // Before the move k is -1000 9 9 2 7, after it 9 9 2 7 -1000. The row numbers stay 0 to 4, so it
  // takes the comparison of values to show that the view followed the new order.
  source.Seq()->Move(0, 5);
  EXPECT_EQ(std::vector<int>({0, 1, 2, 3, 4}), SourceRows(all, source));
  EXPECT_EQ(Ints(source, pK), Ints(all, pK));
}

// Each step changes the source of a filter on 20 <= k <= 30; the view must
// then show the listed source rows.
TEST(Filter, TheSelectionFollowsEveryChange) {
  struct Step {
    const char* name;
    std::function<void(c7_View& source)> change;
    std::vector<int> shown;
  };
  // k: 20 5 25 30 7 22  -> shown 0 2 3 5
  const std::vector<Step> steps = {
      {"unbounded value of a shown row", [](c7_View& v) { pS(v[2]) = "x"; }, {0, 2, 3, 5}},
      {"unbounded value of a hidden row", [](c7_View& v) { pS(v[1]) = "y"; }, {0, 2, 3, 5}},
      {"bounded value leaves the range", [](c7_View& v) { pK(v[2]) = 31; }, {0, 3, 5}},
      {"and comes back", [](c7_View& v) { pK(v[2]) = 30; }, {0, 2, 3, 5}},
      {"a hidden row enters", [](c7_View& v) { pK(v[1]) = 21; }, {0, 1, 2, 3, 5}},
      {"value stays in the range", [](c7_View& v) { pK(v[1]) = 29; }, {0, 1, 2, 3, 5}},
      {"assigned row leaves", [](c7_View& v) { v.SetAt(0, KS(pK, 1, pS, "a")); }, {1, 2, 3, 5}},
      {"assigned row enters", [](c7_View& v) { v.SetAt(4, KS(pK, 24, pS, "b")); },
       {1, 2, 3, 4, 5}},
      {"assigned row stays", [](c7_View& v) { v.SetAt(4, KS(pK, 23, pS, "c")); },
       {1, 2, 3, 4, 5}},
      {"two matching copies at 3", [](c7_View& v) { v.InsertAt(3, KS(pK, 22, pS, ""), 2); },
       {1, 2, 3, 4, 5, 6, 7}},
      {"non-matching rows at 0", [](c7_View& v) { v.InsertAt(0, KS(pK, 99, pS, ""), 2); },
       {3, 4, 5, 6, 7, 8, 9}},
      {"rows at the end", [](c7_View& v) { v.InsertAt(v.GetSize(), KS(pK, 20, pS, ""), 2); },
       {3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"hidden rows removed", [](c7_View& v) { v.RemoveAt(0, 3); }, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"shown rows removed", [](c7_View& v) { v.RemoveAt(2, 3); }, {0, 1, 2, 3, 4, 5}},
      {"property new to the source", [](c7_View& v) { pExtra(v[0]) = 5; }, {0, 1, 2, 3, 4, 5}},
      {"everything removed", [](c7_View& v) { v.SetSize(0); }, {}},
  };
  c7_View source = KSView(pK, pS, {{20, "a"}, {5, "b"}, {25, "c"}, {30, "d"}, {7, "e"}, {22, "f"}});
  c7_View filtered = source.SelectRange(Bound(20), Bound(30));
  ASSERT_EQ(std::vector<int>({0, 2, 3, 5}), SourceRows(filtered, source));
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change(source);
    EXPECT_EQ(step.shown, SourceRows(filtered, source));
    // The view updated step by step must agree with a filter built now on the same rows.
    EXPECT_EQ(SourceRows(source.SelectRange(Bound(20), Bound(30)), source),
              SourceRows(filtered, source));
    for (int i = 0; i < filtered.GetSize(); ++i)
      EXPECT_EQ((int)pK(source[step.shown[i]]), (int)pK(filtered[i]));
  }
}

TEST(Filter, TwoMatchingCopiesAtRow3ShiftTheLaterEntriesByTwo) {
  c7_View source = IntView(pK, {20, 5, 25, 21, 7, 30});
  c7_View filtered = source.SelectRange(Bound(20), Bound(30));
  ASSERT_EQ(std::vector<int>({0, 2, 3, 5}), SourceRows(filtered, source));
  source.InsertAt(3, Bound(22), 2);
  // Entries 0 and 2 lie before the insertion and stay, 3 and 5 become 5 and 7, and the copies add
  // 3 and 4.
  EXPECT_EQ(std::vector<int>({0, 2, 3, 4, 5, 7}), SourceRows(filtered, source));
  EXPECT_EQ(std::vector<int>({20, 25, 22, 22, 21, 30}), Ints(filtered, pK));
}

TEST(Filter, RemovingRows2To4LowersTheLaterEntriesByThree) {
  c7_View source = IntView(pK, {20, 21, 22, 5, 23, 24, 25});
  c7_View filtered = source.SelectRange(Bound(20), Bound(30));
  ASSERT_EQ(std::vector<int>({0, 1, 2, 4, 5, 6}), SourceRows(filtered, source));
  source.RemoveAt(2, 3);
  // Source rows 2, 3 and 4 (22, 5, 23) go, and with them entries 2 and 4; entries 5 and 6 become 2
  // and 3.
  EXPECT_EQ(std::vector<int>({0, 1, 2, 3}), SourceRows(filtered, source));
  EXPECT_EQ(std::vector<int>({20, 21, 24, 25}), Ints(filtered, pK));
}

// With low k = 20 and high s = "m", a row belongs when k >= 20 and s <= "m"
// both hold for the row as it is after the change.
TEST(Filter, BoundsOnSeveralPropertiesTestTheWholeRow) {
  struct Case {
    const char* name;
    int k;
    const char* s;
    std::function<void(c7_RowRef row)> change;
    bool shownBefore, shownAfter;
  };
  // Testing only the changed property would be wrong: in the first case s = "b" passes but k = 10
  // does not, and in the fourth k = 30 passes but s = "z" does not. "n" is just above the bound,
  // and "M" counts as equal to it.
  const std::vector<Case> cases = {
      {"s into range, k still below", 10, "a", [](c7_RowRef r) { pS(r) = "b"; }, false, false},
      {"s out of range, k below", 10, "a", [](c7_RowRef r) { pS(r) = "z"; }, false, false},
      {"s into range, k in range", 25, "z", [](c7_RowRef r) { pS(r) = "b"; }, false, true},
      {"k into range, s still above", 10, "z", [](c7_RowRef r) { pK(r) = 30; }, false, false},
      {"k into range, s in range", 10, "m", [](c7_RowRef r) { pK(r) = 30; }, false, true},
      {"k out of range", 25, "a", [](c7_RowRef r) { pK(r) = 10; }, true, false},
      {"s out of range", 25, "a", [](c7_RowRef r) { pS(r) = "n"; }, true, false},
      {"s to the bound, other case", 25, "a", [](c7_RowRef r) { pS(r) = "M"; }, true, true},
      {"whole row into range", 10, "a", [](c7_RowRef r) { r = KS(pK, 30, pS, "b"); }, false,
       true},
      {"whole row, half in range", 10, "a", [](c7_RowRef r) { r = KS(pK, 30, pS, "x"); }, false,
       false},
      {"whole row out of range", 30, "b", [](c7_RowRef r) { r = KS(pK, 30, pS, "x"); }, true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The neighbours (40, "a") and (50, "b") pass both bounds, so row 2 has to stay listed whether
    // row 1 comes or goes.
    c7_View source = KSView(pK, pS, {{40, "a"}, {c.k, c.s}, {50, "b"}});
    c7_View filtered = source.SelectRange(Bound(20), pS["m"]);
    std::vector<int> before = {0, 2};
    if (c.shownBefore)
      before = {0, 1, 2};
    ASSERT_EQ(before, SourceRows(filtered, source));
    c.change(source[1]);
    std::vector<int> after = {0, 2};
    if (c.shownAfter)
      after = {0, 1, 2};
    EXPECT_EQ(after, SourceRows(filtered, source));
  }
}

// A filter of 20 <= k <= 30 over the source k = 20 5 25 30 7 22 (view rows
// 0..3 show source rows 0, 2, 3, 5). A recorder on the filter hears each
// change in the view's own row numbers, each announcement complete (both
// phases); a filter of the filter (k <= 25) follows through them.
TEST(Filter, ItAnnouncesChangesInItsOwnRowNumbers) {
  struct Case {
    const char* name;
    std::function<void(c7_View& source)> change;
    std::vector<int> k;  // what the filter shows after the change
    std::vector<std::string> heard;
  };
  // The inner lambdas run after set and move have returned, so they copy their arguments instead
  // of referring to them.
  auto set = [](int row, int k) { return [=](c7_View& v) { pK(v[row]) = k; }; };
  auto move = [](int from, int to) { return [=](c7_View& v) { v.Seq()->Move(from, to); }; };
  // A change is announced as its effect on the view. Setting source row 4 to 24 lets it in behind
  // three shown rows, hence an insertion at 3. Removing source rows 2 to 4 takes out 25, 30 and
  // the hidden 7, hence "remove 1 x2". Moving source row 2 to 5 passes 30 and 7; in view rows that
  // is 1 to 3, with the destination counted before the row leaves. A move past hidden rows only
  // keeps the view's order and announces nothing.
  const std::vector<Case> cases = {
      {"set out", set(2, 50), {20, 30, 22}, {"remove 1 x1"}},
      {"set in", set(1, 21), {20, 21, 25, 30, 22}, {"insert 1 x1"}},
      {"set in at the end", set(4, 24), {20, 25, 30, 24, 22}, {"insert 3 x1"}},
      {"set within", set(3, 26), {20, 25, 26, 22}, {"set 2"}},
      {"set unbounded, shown row", [](c7_View& v) { pS(v[3]) = "q"; }, {20, 25, 30, 22},
       {"set 2"}},
      {"set unbounded, hidden row", [](c7_View& v) { pS(v[1]) = "q"; }, {20, 25, 30, 22}, {}},
      {"set outside, stays outside", set(4, 8), {20, 25, 30, 22}, {}},
      {"assign in", [](c7_View& v) { v.SetAt(4, Bound(23)); }, {20, 25, 30, 23, 22},
       {"insert 3 x1"}},
      {"assign out", [](c7_View& v) { v.SetAt(0, Bound(1)); }, {25, 30, 22}, {"remove 0 x1"}},
      {"assign within", [](c7_View& v) { v.SetAt(0, Bound(21)); }, {21, 25, 30, 22},
       {"setrow 0"}},
      {"insert matching copies", [](c7_View& v) { v.InsertAt(1, Bound(23), 2); },
       {20, 23, 23, 25, 30, 22}, {"insert 1 x2"}},
      {"insert at the end", [](c7_View& v) { v.InsertAt(6, Bound(20)); },
       {20, 25, 30, 22, 20}, {"insert 4 x1"}},
      {"insert not matching", [](c7_View& v) { v.InsertAt(0, Bound(1)); }, {20, 25, 30, 22}, {}},
      {"remove shown and hidden", [](c7_View& v) { v.RemoveAt(2, 3); }, {20, 22},
       {"remove 1 x2"}},
      {"remove hidden only", [](c7_View& v) { v.RemoveAt(1); }, {20, 25, 30, 22}, {}},
      {"remove all", [](c7_View& v) { v.RemoveAt(0, 6); }, {}, {"remove 0 x4"}},
      {"move last to first", move(5, 0), {22, 20, 25, 30}, {"move 3 to 0"}},
      {"move first to the end", move(0, 6), {25, 30, 22, 20}, {"move 0 to 4"}},
      {"move up past a shown and a hidden row", move(2, 5), {20, 30, 25, 22}, {"move 1 to 3"}},
      {"move down past shown rows", move(5, 2), {20, 22, 25, 30}, {"move 3 to 1"}},
      {"move down past a hidden row only", move(2, 1), {20, 25, 30, 22}, {}},
      {"move up past a hidden row only", move(3, 5), {20, 25, 30, 22}, {}},
      {"move a hidden row to the front", move(4, 0), {20, 25, 30, 22}, {}},
      {"move a hidden row to the end", move(1, 6), {20, 25, 30, 22}, {}},
      {"move onto itself", move(2, 2), {20, 25, 30, 22}, {}},
      {"move in front of the next row", move(2, 3), {20, 25, 30, 22}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c7_View source =
        KSView(pK, pS, {{20, "a"}, {5, "b"}, {25, "c"}, {30, "d"}, {7, "e"}, {22, "f"}});
    c7_View filtered = source.SelectRange(Bound(20), Bound(30));
    Recorder* recorder;
    // held is not read again, but it keeps the recorder alive until its log has been checked.
    c7_View held = Record(filtered, &recorder, &pK);
    c7_View narrow = filtered.SelectRange(Bound(0), Bound(25));
    int rowsBefore = filtered.GetSize();
    c.change(source);
    EXPECT_EQ(c.k, Ints(filtered, pK));
    EXPECT_EQ(SourceRows(source.SelectRange(Bound(20), Bound(30)), source),
              SourceRows(filtered, source));
    EXPECT_EQ(c.heard, recorder->Changes());
    EXPECT_EQ(Ints(source.SelectRange(Bound(20), Bound(30)).SelectRange(Bound(0), Bound(25)), pK),
              Ints(narrow, pK));
    // The dependent saw the rows before the change in PreChange and after it
    // in PostChange; an announced row holds its new value by PostChange.
    if (recorder->heard.size() == 2) {
      const Heard& pre = recorder->heard[0];
      const Heard& post = recorder->heard[1];
      EXPECT_EQ(rowsBefore, pre.rows);
      EXPECT_EQ(filtered.GetSize(), post.rows);
      if (post.kind == c7_Notifier::kInsertAt || post.kind == c7_Notifier::kSet ||
          post.kind == c7_Notifier::kSetAt) {
        // post.index is a view row, so it picks from the expected view values, not from the
        // source.
        EXPECT_EQ(c.k[post.index], post.probe);
      }
      if (post.kind == c7_Notifier::kInsertAt) {
        // The cursor is required even where the source change was a value set or a row assignment
        // that let the row in, not an insertion.
        EXPECT_TRUE(pre.hasCursor);
      }
    }
  }
}

// Filters stacked on a filter hear a value that enters or leaves the lower
// filter as an insertion or removal, and decide from the row as it is.
TEST(Filter, AFilterOfAFilterFollowsAllChanges) {
  c7_View source = KSView(pK, pS, {{5, "a"}, {15, "b"}, {25, "c"}, {35, "d"}});
  c7_View lower = source.SelectRange(Bound(10), Bound(40));
  c7_View upper = lower.SelectRange(pS["b"], pS["c"]);
  // Depends on the source through both filters, so a change has to pass two levels correctly
  // before the order by k is right.
  c7_View sortedUpper = upper.SortOnReverse(c7_View(pK), c7_View(pK));
  struct Step {
    const char* name;
    std::function<void()> change;
    std::vector<int> k;
  };
  // The steps build on each other, and two assignments in one step are two changes. In the first,
  // k = 12 lets row 0 into lower, while s = "a" keeps it out of upper until "bb" follows. In the
  // third, row 1 comes back with k = 20 and s = "b", so it belongs to upper until "z" takes it out
  // again.
  const std::vector<Step> steps = {
      {"enters both", [&] { pK(source[0]) = 12; pS(source[0]) = "bb"; }, {12, 15, 25}},
      {"leaves the lower", [&] { pK(source[1]) = 50; }, {12, 25}},
      {"enters the lower only", [&] { pK(source[1]) = 20; pS(source[1]) = "z"; }, {12, 25}},
      {"enters the upper", [&] { pS(source[1]) = "C"; }, {12, 20, 25}},
      {"assigned into both", [&] { source.SetAt(3, KS(pK, 30, pS, "b")); }, {12, 20, 25, 30}},
      {"moved", [&] { source.Seq()->Move(3, 0); }, {30, 12, 20, 25}},
      {"inserted", [&] { source.InsertAt(2, KS(pK, 11, pS, "c"), 2); }, {30, 12, 11, 11, 20, 25}},
      {"removed", [&] { source.RemoveAt(1, 3); }, {30, 20, 25}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    EXPECT_EQ(step.k, Ints(upper, pK));
    std::vector<int> down = step.k;
    // Sorting through reverse iterators gives descending order: 30, 12, 20, 25 becomes 30, 25, 20,
    // 12.
    std::sort(down.rbegin(), down.rend());
    EXPECT_EQ(down, Ints(sortedUpper, pK));
  }
}

// Nothing written through a filtered or sorted view reaches the source, and
// the view shows what it showed.
TEST(Filter, NothingCanBeWrittenThroughFilteredOrSortedViews) {
  struct Write {
    const char* name;
    std::function<void(c7_View& view)> write;
  };
  // The writes address rows 0 and 1, which each kind of view below has. The values 21 and 22 lie
  // inside the filter's range, so a write that got through would show up as a changed value or an
  // extra row. InsertAt and Add report the refusal with false and -1; the other calls are judged
  // by the state they leave.
  const std::vector<Write> writes = {
      {"set a bounded value", [](c7_View& v) { pK(v[0]) = 21; }},
      {"set an unbounded value", [](c7_View& v) { pS(v[1]) = "x"; }},
      {"set a new property", [](c7_View& v) { pExtra(v[0]) = 1; }},
      {"SetAt", [](c7_View& v) { v.SetAt(0, KS(pK, 22, pS, "y")); }},
      {"row assignment", [](c7_View& v) { v[1] = KS(pK, 22, pS, "y"); }},
      {"row assignment from another row", [](c7_View& v) { v[0] = v[1]; }},
      {"insert", [](c7_View& v) { EXPECT_FALSE(v.InsertAt(0, KS(pK, 22, pS, "y"))); }},
      {"add", [](c7_View& v) { EXPECT_EQ(-1, v.Add(KS(pK, 22, pS, "y"))); }},
      {"insert a view", [](c7_View& v) { v.InsertAt(0, IntView(pK, {22})); }},
      {"remove", [](c7_View& v) { v.RemoveAt(0); }},
      {"move", [](c7_View& v) { v.Seq()->Move(0, 2); }},
      {"grow", [](c7_View& v) { v.SetSize(5); }},
      {"shrink", [](c7_View& v) { v.SetSize(0); }},
  };
  struct Kind {
    const char* name;
    std::function<c7_View(const c7_View&)> make;
    std::vector<int> k;
  };
  // The source is k = 20 5 25 with s = a b c, so the sort on s keeps the source order while the
  // other kinds rearrange or drop rows.
  const std::vector<Kind> kinds = {
      {"filter", [](const c7_View& v) { return v.SelectRange(Bound(20), Bound(30)); }, {20, 25}},
      {"sort", [](const c7_View& v) { return v.Sort(); }, {5, 20, 25}},
      {"sort on s", [](const c7_View& v) { return v.SortOn(c7_View(pS)); }, {20, 5, 25}},
      {"sort down", [](const c7_View& v) { return v.SortOnReverse(c7_View(pK), c7_View(pK)); },
       {25, 20, 5}},
      {"filter of a sort",
       [](const c7_View& v) { return v.Sort().SelectRange(Bound(20), Bound(30)); }, {20, 25}},
  };
  for (const Kind& kind : kinds)
    for (const Write& w : writes) {
      SCOPED_TRACE(std::string(kind.name) + ": " + w.name);
      c7_View source = KSView(pK, pS, {{20, "a"}, {5, "b"}, {25, "c"}});
      c7_View view = kind.make(source);
      w.write(view);
      EXPECT_EQ(std::vector<int>({20, 5, 25}), Ints(source, pK));
      EXPECT_EQ(std::vector<std::string>({"a", "b", "c"}), Strings(source, pS));
      // Fails if setting the new property added a column to the source.
      EXPECT_EQ("k,s", Names(source));
      EXPECT_EQ(kind.k, Ints(view, pK));
    }
}

// A dependent may read the filtered view whenever it hears of a change:
// every row it then reads must be readable (a row of the source, or no values
// for a row on its way out), never a read outside the source's rows. The
// rows read in the last PostChange are those of the view after the change.
TEST(Filter, ItCanBeReadWhileItAnnouncesAChange) {
  struct Case {
    const char* name;
    std::function<void(c7_View& source)> change;
  };
  // Each change alters what the filter shows, so an announcement must come. In the first case
  // three source rows remain after rows 3 to 5 go; a view entry still standing for row 5 must then
  // give no values, not read past the end.
  const std::vector<Case> cases = {
      {"remove the last rows", [](c7_View& v) { v.RemoveAt(3, 3); }},
      {"remove the first rows", [](c7_View& v) { v.RemoveAt(0, 2); }},
      {"remove all rows", [](c7_View& v) { v.RemoveAt(0, 6); }},
      {"set the last row out", [](c7_View& v) { pK(v[5]) = 50; }},
      {"set a row in", [](c7_View& v) { pK(v[1]) = 21; }},
      {"assign a row out", [](c7_View& v) { v.SetAt(0, Bound(1)); }},
      {"insert at the end", [](c7_View& v) { v.InsertAt(6, Bound(23), 2); }},
      {"move the first row to the end", [](c7_View& v) { v.Seq()->Move(0, 6); }},
      {"move the last row to the front", [](c7_View& v) { v.Seq()->Move(5, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c7_View source =
        KSView(pK, pS, {{20, "a"}, {5, "b"}, {25, "c"}, {30, "d"}, {7, "e"}, {22, "f"}});
    c7_View filtered = source.SelectRange(Bound(20), Bound(30));
    Recorder* recorder;
    c7_View held = Record(filtered, &recorder);
    int reads = 0;
    // Overwritten in each PostChange, so after the change it holds the rows read in the last one.
    std::vector<std::string> lastPost;
    recorder->onChange = [&](bool pre, const c7_Notifier&) {
      std::vector<std::string> rows;
      for (int i = 0; i < filtered.GetSize(); ++i) {
        // The size is read and dropped: the call itself has to work, also for a row that is
        // leaving.
        c7_Reference(filtered[i], pS).GetSize();
        rows.push_back(std::to_string((int)pK(filtered[i])) + (const char*)pS(filtered[i]));
      }
      ++reads;
      if (!pre)
        lastPost = rows;
    };
    c.change(source);
    // Without an announcement the callback would not run and no read would have been tested.
    EXPECT_GT(reads, 0);
    c7_View fresh = source.SelectRange(Bound(20), Bound(30));
    std::vector<std::string> expected;
    for (int i = 0; i < fresh.GetSize(); ++i)
      expected.push_back(std::to_string((int)pK(fresh[i])) + (const char*)pS(fresh[i]));
    // By the last PostChange the view must already show its final rows, the same as a filter built
    // after the change.
    EXPECT_EQ(expected, lastPost);
  }
}

}  // namespace
