// Views, rows and cursors: sharing, row operations, searching, comparing and
// moving rows between views.
#include "qv/view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/handler_seq.h"
#include "model/field.h"
#include "model/notify_support.h"
#include "model/sequence.h"
#include "persist/persist.h"
#include "qv/property.h"
#include "qv/reference.h"
#include "qv/strategy.h"

namespace {

// Checks what view handles, rows and cursors promise their callers, mostly on small in-memory
// views with an int column and a text column. Rows builds such a view, the test changes it, and
// IntsOf turns the int column into a vector, so row order and values are compared in one step.
// Tests that need described structures get a c7_HandlerSeq root from NewRoot and reach its nested
// views through TopView. Each test has its own fixture object and shares no views with the others.
class ViewTest : public ::testing::Test {
 protected:
  // A view of (a, s) rows.
  c7_View Rows(const std::vector<std::pair<int, const char*>>& rows) {
    // The view starts without columns and takes them from the first row added, a before s, so
    // column 1 is the text. An empty list leaves it without columns.
    c7_View view;
    for (const auto& r : rows) {
      c7_Row row;
      pA(row) = r.first;
      pS(row) = r.second;
      view.Add(row);
    }
    return view;
  }

  std::vector<int> IntsOf(const c7_View& view) {
    std::vector<int> values;
    for (int i = 0; i < view.GetSize(); ++i)
      values.push_back(pA(view[i]));
    return values;
  }

  c7_IntProp pA{"a"};
  c7_IntProp pB{"b"};
  c7_StringProp pS{"s"};
  c7_ViewProp pKids{"kids"};
};

// A new root holding the views of description, with persist as its engine.
c7_View NewRoot(const std::string& description, c7_Persist* persist = nullptr) {
  // The root is defined before Restructure gives it fields, and only then wrapped in a view.
  c7_HandlerSeq* root = new c7_HandlerSeq(persist);
  root->DefineRoot();
  // The added brackets turn the list into one enclosing field list: "t[a:I],u[a:I]" becomes
  // "[t[a:I],u[a:I]]". The string stays alive while the field is parsed from p.
  std::string text = "[" + description + "]";
  const char* p = text.c_str();
  root->Restructure(*new c7_Field(p, nullptr), false);
  return c7_View(root);
}

c7_View TopView(const c7_View& root, int i) {
  // Takes the i-th field of the description in row 0 of the root. The view must sit on a
  // c7_HandlerSeq, as those from NewRoot do; for another sequence the cast gives null.
  return c7_View(&dynamic_cast<c7_HandlerSeq*>(root.Seq())->SubEntry(i, 0));
}

}  // namespace

TEST_F(ViewTest, CopiesShareRows) {
  c7_View view;
  // Copying a view copies the handle, not the rows, so the row added through copy shows up in
  // view.
  c7_View copy = view;
  copy.Add(pA[1]);
  EXPECT_EQ(1, view.GetSize());
  EXPECT_EQ(1, (int)pA(view[0]));
  EXPECT_EQ(view.Seq(), copy.Seq());
  EXPECT_EQ(view.Seq(), view[0].Container().Seq());
}

TEST_F(ViewTest, PropertiesAndTheCommaOperator) {
  c7_View one(pA);
  EXPECT_EQ(1, one.NumProperties());
  EXPECT_EQ(0, one.GetSize());
  // The comma operator answers a new view and leaves its left operand with one column.
  c7_View two = (one, pS);
  EXPECT_EQ(1, one.NumProperties());
  ASSERT_EQ(2, two.NumProperties());
  EXPECT_EQ(pA.GetId(), two.NthProperty(0).GetId());
  EXPECT_EQ('S', two.NthProperty(1).Type());
  // Adding a property that is already there answers its index, 1, and adds nothing; a new one goes
  // to the end, at 2.
  EXPECT_EQ(1, two.AddProperty(pS));
  EXPECT_EQ(2, two.AddProperty(pB));
}

TEST_F(ViewTest, FindPropIndexByNameIgnoresCase) {
  c7_View view = (c7_View(pA), c7_StringProp("Name"));
  struct Case {
    const char* name;
    int index;
  } cases[] = {{"a", 0}, {"A", 0}, {"name", 1}, {"NAME", 1}, {"nam", -1}, {"", -1}};
  // The whole name has to match: "nam" does not find "Name".
  for (const Case& c : cases)
    EXPECT_EQ(c.index, view.FindPropIndexByName(c.name)) << c.name;
}

TEST_F(ViewTest, SetAtGrowAddsEmptyRows) {
  c7_View view;
  // Row 5 of an empty view needs rows 0 to 4 as well, which are created with the value 0.
  view.SetAtGrow(5, pA[7]);
  ASSERT_EQ(6, view.GetSize());
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0, 0, 7}), IntsOf(view));
  // An index inside the view replaces that row and leaves the size alone.
  view.SetAtGrow(2, pA[3]);
  EXPECT_EQ((std::vector<int>{0, 0, 3, 0, 0, 7}), IntsOf(view));
}

TEST_F(ViewTest, AddInsertRemoveAndItems) {
  c7_View view = Rows({{1, "one"}, {3, "three"}});
  EXPECT_EQ(2, view.Add(pA[4]));
  // The values go from 1, 3, 4 to 1, 2, 2, 3, 4, and removing row 2 takes away the second 2.
  view.InsertAt(1, pA[2], 2);
  view.RemoveAt(2);
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), IntsOf(view));
  EXPECT_STREQ("", pS(view[3]));

  c7_Bytes value;
  ASSERT_TRUE(view.GetItem(2, 1, value));
  // A text item includes its terminating zero, hence 6 bytes for five letters.
  EXPECT_EQ(c7_Bytes("three", 6), value);
  view.SetItem(0, 1, c7_Bytes("uno", 4));
  EXPECT_STREQ("uno", pS(view[0]));
}

TEST_F(ViewTest, InsertViewCopiesRows) {
  c7_View view = Rows({{1, "x"}, {4, "y"}});
  c7_View other = Rows({{2, "p"}, {3, "q"}});
  view.InsertAt(1, other);
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), IntsOf(view));
  // The inserted rows are copies, so a later change in the source must not reach them.
  pA(other[0]) = 20;
  EXPECT_EQ(2, (int)pA(view[1]));
  view.InsertAt(0, c7_View());
  EXPECT_EQ(4, view.GetSize());
}

TEST_F(ViewTest, InsertViewIntoItself) {
  c7_View view = Rows({{1, "x"}, {2, "y"}, {3, "z"}});
  // The inserted rows must be the three that existed before the call: 1, then 1 2 3, then the old
  // 2 3. Reading the source while it grows would give other rows.
  view.InsertAt(1, view);
  EXPECT_EQ((std::vector<int>{1, 1, 2, 3, 2, 3}), IntsOf(view));
}

TEST_F(ViewTest, CloneAndDuplicate) {
  c7_View view = Rows({{1, "x"}, {2, "y"}});
  // Clone takes over the columns only, whereas Duplicate also copies the rows into a sequence of
  // its own.
  c7_View clone = view.Clone();
  EXPECT_EQ(0, clone.GetSize());
  ASSERT_EQ(2, clone.NumProperties());
  EXPECT_EQ(pS.GetId(), clone.NthProperty(1).GetId());

  c7_View dup = view.Duplicate();
  EXPECT_NE(view.Seq(), dup.Seq());
  EXPECT_EQ(0, view.Compare(dup));
  pA(dup[0]) = 9;
  EXPECT_EQ(1, (int)pA(view[0]));
}

TEST_F(ViewTest, InMemoryViewsHaveNoEngineOrDescription) {
  c7_View view = Rows({{1, "x"}});
  EXPECT_EQ(nullptr, view.Persist());
  EXPECT_EQ(nullptr, view.Description());
  int pos = 0, count = 1;
  EXPECT_EQ(0, view.RestrictSearch(view[0], pos, count));
  // An answer of 0 must not disturb the range the caller passed in.
  EXPECT_EQ(1, count);
}

TEST_F(ViewTest, FindMatchesKeyProperties) {
  c7_View view = Rows({{1, "x"}, {2, "y"}, {1, "z"}, {0, "x"}});
  c7_Row key = pA[1];
  c7_Row pair = pA[1] + pS["Z"];
  c7_Row empty;
  c7_Row missing = pB[0];
  c7_Row missingNonZero = pB[5];
  // Only the key's own properties are compared. Searching 1 from row 1 skips the match at row 0
  // and finds row 2; "Z" matches "z"; an empty key matches whichever row the search starts at, but
  // start 4 is past the four rows. A column the view lacks counts as 0, so b = 0 matches and b = 5
  // does not.
  struct Case {
    // The table holds references, so the key rows are named variables that outlive it.
    const c7_RowRef& key;
    int start;
    int found;
  } cases[] = {
      {key, 0, 0},   {key, 1, 2},   {key, 3, -1},   {pair, 0, 2},           {empty, 0, 0},
      {empty, 3, 3}, {empty, 4, -1}, {missing, 1, 1}, {missingNonZero, 0, -1},
  };
  int i = 0;
  for (const Case& c : cases)
    EXPECT_EQ(c.found, view.Find(c.key, c.start)) << "case " << i++;
}

TEST_F(ViewTest, SearchAndLocateInASortedView) {
  c7_View view;
  for (int value : {1, 3, 3, 3, 5, 8})
    view.Add(pA[value]);
  // Search answers the first position whose value is not less than the key, and Locate the length
  // of the run of equal rows. For 3 that is position 1 and three rows; for 4 it is position 4 and
  // none; for 9 it is 6, one past the last row.
  struct Case {
    int key;
    int search;
    int count;
    int pos;
  } cases[] = {{3, 1, 3, 1}, {0, 0, 0, 0}, {4, 4, 0, 4}, {8, 5, 1, 5}, {9, 6, 0, 6}, {1, 0, 1, 0}};
  for (const Case& c : cases) {
    c7_Row key = pA[c.key];
    EXPECT_EQ(c.search, view.Search(key)) << c.key;
    // Starts at -1 to prove that Locate sets the position even when it finds nothing, where it is
    // the place to insert.
    int pos = -1;
    EXPECT_EQ(c.count, view.Locate(key, &pos)) << c.key;
    EXPECT_EQ(c.pos, pos) << c.key;
    EXPECT_EQ(c.count, view.Locate(key)) << c.key;
  }
  c7_View empty(pA);
  EXPECT_EQ(0, empty.Search(pA[1]));
  int pos = -1;
  EXPECT_EQ(0, empty.Locate(pA[1], &pos));
  EXPECT_EQ(0, pos);
}

TEST_F(ViewTest, LocateOnStringsIgnoresCase) {
  c7_View view;
  // The three spellings of banana count as equal, so they form one run from 1 to 3.
  for (const char* name : {"apple", "Banana", "banana", "BANANA", "cherry"})
    view.Add(pS[name]);
  int pos = -1;
  EXPECT_EQ(3, view.Locate(pS["banana"], &pos));
  EXPECT_EQ(1, pos);
}

TEST_F(ViewTest, ValuesOfAnotherTypeStayInBounds) {
  c7_View view = Rows({{5, "x"}, {0, "y"}});
  // These two properties carry the names of existing columns but another type.
  c7_StringProp textA("a");
  c7_IntProp intS("s");
  // An empty text compares equal to the int 0 in row 1 and differs from the 5 in row 0, whichever
  // side it stands on.
  c7_Row key = textA[""];
  EXPECT_TRUE(key == view[1]);
  EXPECT_FALSE(key == view[0]);
  EXPECT_FALSE(view[1] == key);
  EXPECT_EQ(0, view.Find(intS[0]));
  EXPECT_EQ(-1, view.Find(intS[7]));
  // Storing the empty text in the int column has to read back as 0, both for a new row and for an
  // existing cell.
  view.Add(key);
  EXPECT_EQ(0, (int)pA(view[2]));
  textA(view[0]) = "";
  EXPECT_EQ(0, (int)pA(view[0]));
}

TEST_F(ViewTest, CompareViews) {
  c7_View base = Rows({{1, "x"}, {2, "y"}});
  // The first differing row decides, and within it the first differing column: 2 against 3 gives
  // -1 although "y" sorts after "a". If all shared rows are equal, the shorter view is the lesser
  // one. Letter case does not count.
  struct Case {
    c7_View other;
    int result;
  } cases[] = {
      {Rows({{1, "x"}, {2, "y"}}), 0},
      {Rows({{1, "x"}, {2, "y"}, {0, ""}}), -1},
      {Rows({{1, "x"}}), 1},
      {Rows({{1, "x"}, {3, "a"}}), -1},
      {Rows({{0, "x"}, {3, "a"}}), 1},
      {Rows({{1, "x"}, {2, "Y"}}), 0},
  };
  int i = 0;
  for (const Case& c : cases)
    EXPECT_EQ(c.result, base.Compare(c.other)) << "case " << i++;
  EXPECT_EQ(0, base.Compare(base));
}

TEST_F(ViewTest, RowComparisonsFollowTheLeftOperand) {
  c7_Row small = pA[1] + pS["b"];
  c7_Row big = pA[2] + pS["a"];
  c7_Row onlyA = pA[1];
  // Comparison walks the properties of the left operand. onlyA equals small because s is never
  // looked at; the other way round "b" is compared with a missing text, which counts as empty, so
  // small is greater.
  struct Case {
    const c7_RowRef& a;
    const c7_RowRef& b;
    bool eq, lt, gt;
  } cases[] = {
      {small, big, false, true, false},
      {big, small, false, false, true},
      {small, small, true, false, false},
      {onlyA, small, true, false, false},
      {small, onlyA, false, false, true},
  };
  int i = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(c.eq, c.a == c.b) << i;
    EXPECT_EQ(!c.eq, c.a != c.b) << i;
    EXPECT_EQ(c.lt, c.a < c.b) << i;
    EXPECT_EQ(c.gt, c.a > c.b) << i;
    EXPECT_EQ(!c.gt, c.a <= c.b) << i;
    EXPECT_EQ(!c.lt, c.a >= c.b) << i;
    ++i;
  }
}

TEST_F(ViewTest, RowsTakeOnWhatIsAssigned) {
  c7_Row empty;
  EXPECT_EQ(0, empty.Container().NumProperties());
  c7_Row row = pA[5];
  // The row gains s and keeps the column a, but a falls back to 0 because the assigned row has no
  // value for it.
  row = pS["text"];
  ASSERT_EQ(2, row.Container().NumProperties());
  EXPECT_EQ(0, (int)pA(row));
  EXPECT_STREQ("text", pS(row));

  // A copied row has storage of its own, so changing it leaves the original alone.
  c7_Row copy(row);
  pS(copy) = "changed";
  EXPECT_STREQ("text", pS(row));
  row = row;
  EXPECT_STREQ("text", pS(row));

  c7_View view = Rows({{3, "three"}});
  // Constructing a row from a view's row detaches it in the same way.
  c7_Row fromView(view[0]);
  EXPECT_NE(view.Seq(), fromView.Container().Seq());
  EXPECT_EQ(3, (int)pA(fromView));
}

TEST_F(ViewTest, ConcatAndPlusAddPropertiesInOrder) {
  // The right-hand pair is joined first, yet the columns still come out in reading order: s, a, b.
  c7_Row row = pS["x"] + (pA[1] + pB[2]);
  c7_View container = row.Container();
  ASSERT_EQ(3, container.NumProperties());
  EXPECT_EQ(pS.GetId(), container.NthProperty(0).GetId());
  EXPECT_EQ(pA.GetId(), container.NthProperty(1).GetId());
  EXPECT_EQ(pB.GetId(), container.NthProperty(2).GetId());
  EXPECT_EQ(2, (int)pB(row));

  // The existing a is overwritten in place and only t is new, which makes four columns, not five.
  row.ConcatRow(pA[7] + c7_StringProp("t")["u"]);
  EXPECT_EQ(7, (int)pA(row));
  EXPECT_EQ(4, row.Container().NumProperties());
}

TEST_F(ViewTest, CursorsCompareSequenceAndIndex) {
  c7_View view = Rows({{1, "x"}, {2, "y"}});
  c7_View other = Rows({{1, "x"}});
  c7_Cursor first = &view[0];
  EXPECT_TRUE(first == &view[0]);
  EXPECT_TRUE(first != &view[1]);
  // Equal contents and an equal index are not enough; the sequence must be the same one.
  EXPECT_TRUE(first != &other[0]);
  EXPECT_EQ(2, (int)pA(*c7_Cursor(*view.Seq(), 1)));
}

TEST_F(ViewTest, GetIndexOfMapsRowsOfDependentViews) {
  std::vector<std::string> log;
  c7_View view = Rows({{1, "x"}, {2, "y"}});
  c7_View dependent(new RecordingSeq(*view.Seq(), "D", log));
  c7_View other = Rows({{1, "x"}});
  EXPECT_EQ(1, view.GetIndexOf(view[1]));
  // A row of a dependent view is traced down to the view below it, but a row of the base view is
  // not found in the dependent one.
  EXPECT_EQ(1, view.GetIndexOf(dependent[1]));
  EXPECT_EQ(-1, dependent.GetIndexOf(view[1]));
  EXPECT_EQ(-1, view.GetIndexOf(other[0]));
}

TEST_F(ViewTest, SubviewsNestInRows) {
  c7_View view;
  c7_Row row = pA[1];
  pKids(row) = Rows({{10, "ten"}, {11, "eleven"}});
  view.Add(row);
  // Adding the same row twice must give each copy its own subview, which the different sequences
  // and the sizes after the next Add confirm.
  view.Add(row);
  c7_View first = pKids(view[0]), second = pKids(view[1]);
  EXPECT_NE(first.Seq(), second.Seq());
  ASSERT_EQ(2, first.GetSize());
  EXPECT_STREQ("eleven", pS(second[1]));
  first.Add(pA[12]);
  EXPECT_EQ(2, second.GetSize());
  // Fetched afresh from the row, so the row added through first must have gone into the stored
  // subview.
  EXPECT_EQ(3, ((c7_View)pKids(view[0])).GetSize());
}

TEST_F(ViewTest, InMemoryViewsAreNeverCompatible) {
  c7_View a = Rows({{1, "x"}}), b = Rows({{1, "x"}});
  EXPECT_FALSE(a.IsCompatibleWith(b));
  EXPECT_FALSE(a.IsCompatibleWith(a));
  // This root has no engine, so even equal descriptions are not enough.
  c7_View root = NewRoot("t[a:I],u[a:I]");
  EXPECT_FALSE(TopView(root, 0).IsCompatibleWith(TopView(root, 1)));
}

TEST_F(ViewTest, StoredViewsWithEqualStructuresAreCompatible) {
  // Declared before the root, so it is destroyed after the views that use the engine built on it.
  c7_Strategy strategy;
  c7_View root = NewRoot("t[a:I,s:S],u[a:I,s:S],w[a:I],e[]", new c7_Persist(strategy, false, 1));
  c7_View t = TopView(root, 0), u = TopView(root, 1), w = TopView(root, 2), e = TopView(root, 3);
  EXPECT_TRUE(t.IsCompatibleWith(u));
  EXPECT_TRUE(t.IsCompatibleWith(t));
  EXPECT_FALSE(t.IsCompatibleWith(w));
  // A view without columns is not compatible even with itself.
  EXPECT_FALSE(e.IsCompatibleWith(e));
  EXPECT_FALSE(t.IsCompatibleWith(Rows({{1, "x"}})));
  // The current structure counts, not the one the root was described with.
  t.AddProperty(pB);
  EXPECT_FALSE(t.IsCompatibleWith(u));
}

TEST_F(ViewTest, RelocateRowsKeepsSubviewContents) {
  c7_View root = NewRoot("t[a:I,kids[a:I]],u[a:I,kids[a:I]]");
  c7_View t = TopView(root, 0), u = TopView(root, 1);
  // Row i gets one subrow with 100 + i, so each subview shows which row it belongs to.
  for (int i = 0; i < 4; ++i) {
    t.Add(pA[i]);
    ((c7_View)pKids(t[i])).Add(pA[100 + i]);
  }
  // Remembered to show that relocation carries over the subview's sequence itself instead of
  // copying its rows.
  c7_Sequence* moved = ((c7_View)pKids(t[2])).Seq();

  // Within one view, rows 2 and 3 go to the front and the others follow in their old order.
  t.RelocateRows(2, 2, t, 0);
  EXPECT_EQ((std::vector<int>{2, 3, 0, 1}), IntsOf(t));
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(100 + IntsOf(t)[i], (int)pA(((c7_View)pKids(t[i]))[0])) << i;
  EXPECT_EQ(moved, ((c7_View)pKids(t[0])).Seq());

  // A count of -1 takes everything from row 1 on. The rows 3, 0, 1 arrive in that order in u,
  // which was empty.
  t.RelocateRows(1, -1, u, -1);
  EXPECT_EQ((std::vector<int>{2}), IntsOf(t));
  EXPECT_EQ((std::vector<int>{3, 0, 1}), IntsOf(u));
  c7_View kids = pKids(u[0]);
  EXPECT_EQ(103, (int)pA(kids[0]));
  // The subview must name its new owner as parent; with the old one it would still hang on t.
  EXPECT_EQ(dynamic_cast<c7_HandlerSeq*>(u.Seq()), dynamic_cast<c7_HandlerSeq*>(kids.Seq())->Parent());
  EXPECT_STREQ("a:I", kids.Description());

  // A count of zero moves nothing.
  t.RelocateRows(0, 0, u, 0);
  EXPECT_EQ(1, t.GetSize());
}
