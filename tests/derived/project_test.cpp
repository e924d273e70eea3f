// Projections and what every derived view shares: the columns a projection
// shows, rows inserted, removed, moved and assigned through it (rows of the
// source), changes passed on to its dependents, and how derived views and
// their sources keep each other alive, also while a change is announced.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "derived/derived.h"
#include "derived/derived_support.h"
#include "model/sequence.h"
#include "qv/property.h"
#include "qv/reference.h"
#include "qv/view.h"

namespace {

// Each test builds a small source view of integers, derives views from it, makes a change on one
// side and checks what the other side shows. Cell values encode row and column, so a row printed
// as "11/12/13" tells where it came from. The Projection tests compare source rows with expected
// strings, with freshly built views, or with what Recorder dependents heard. The DerivedLifetime
// tests use a source that counts its own destruction and drop handles in various orders. These
// properties are shared by all of them; extra starts out absent from every source, and missing is
// never written to one.
c7_IntProp pA("a");
c7_IntProp pB("b");
c7_IntProp pC("c");
c7_IntProp pExtra("extra");
c7_IntProp pMissing("missing");

// A view of (a, b, c) rows; row r holds 10r + 1, 10r + 2, 10r + 3.
c7_View ABC(int rows) {
  // The overloaded comma operator appends the properties in the order written, which fixes the
  // column order a, b, c. The outer parentheses are needed: without them the commas would declare
  // new variables named pA, pB and pC.
  c7_View view = (c7_View(), pA, pB, pC);
  for (int r = 0; r < rows; ++r) {
    c7_Row row;
    pA(row) = 10 * r + 1;
    pB(row) = 10 * r + 2;
    pC(row) = 10 * r + 3;
    view.Add(row);
  }
  return view;
}

// A free-standing row that carries all three columns, so that a test can offer a projection a
// value for a column it hides.
c7_Row Row3(int a, int b, int c) {
  c7_Row row;
  pA(row) = a;
  pB(row) = b;
  pC(row) = c;
  return row;
}

// Every row of a view of (a, b, c) as "a/b/c".
std::vector<std::string> Rows(const c7_View& view) {
  std::vector<std::string> rows;
  for (int i = 0; i < view.GetSize(); ++i)
    rows.push_back(std::to_string((int)pA(view[i])) + "/" + std::to_string((int)pB(view[i])) +
                   "/" + std::to_string((int)pC(view[i])));
  return rows;
}

// Builds a view with columns but no rows, which is how a list of properties is handed to Project,
// SortOn and the like. Pointers are taken because an initializer_list cannot hold references.
c7_View Props(std::initializer_list<const c7_Property*> props) {
  c7_View view;
  for (const c7_Property* prop : props)
    view.AddProperty(*prop);
  return view;
}

// The projection that SortOn(keys) sorts: keys' properties first, then the
// source's others.
c7_View Reordering(const c7_View& source, const c7_View& keys) {
  // Calling the factory directly gives the reordered columns with the rows still in source order,
  // so the projection can be tested apart from any sorting.
  return c7_View(f7_CreateProject(*source.Seq(), *keys.Seq(), true, nullptr));
}

using Maker = std::function<c7_View(const c7_View&)>;

// The name goes to SCOPED_TRACE, so that a failure inside a loop tells which projection it
// concerns.
struct Projection {
  const char* name;
  Maker make;
};

// Projections of (a, b, c) that hide b, of both kinds that hide columns.
const std::vector<Projection>& HidingB() {
  // Built once, on the first call, and returned by reference. Tests that add cases of their own
  // first copy the vector, so the shared list stays as it is here.
  static const std::vector<Projection> cases = {
      {"without b", [](const c7_View& v) { return v.ProjectWithout(Props({&pB})); }},
      {"c, a", [](const c7_View& v) { return v.Project(Props({&pC, &pA})); }},
  };
  return cases;
}

TEST(Projection, ShowsTheChosenColumnsOverTheSameRows) {
  // columns is the expected result of Names, in display order; hidden lists the source properties
  // that must not be readable through the projection. A reordering projection hides none: keys
  // that the source has come first, then the rest follow.
  struct Case {
    const char* name;
    Maker make;
    const char* columns;
    std::vector<const c7_Property*> hidden;
  };
  const std::vector<Case> cases = {
      {"b, a", [](const c7_View& v) { return v.Project(Props({&pB, &pA})); }, "b,a", {&pC}},
      {"c", [](const c7_View& v) { return v.Project(Props({&pC})); }, "c", {&pA, &pB}},
      {"only missing", [](const c7_View& v) { return v.Project(Props({&pMissing})); }, "",
       {&pA, &pB, &pC}},
      {"missing, b", [](const c7_View& v) { return v.Project(Props({&pMissing, &pB})); }, "b",
       {&pA, &pC}},
      {"without b", [](const c7_View& v) { return v.ProjectWithout(Props({&pB})); }, "a,c",
       {&pB}},
      {"without a, c", [](const c7_View& v) { return v.ProjectWithout(Props({&pA, &pC})); },
       "b", {&pA, &pC}},
      {"without missing", [](const c7_View& v) { return v.ProjectWithout(Props({&pMissing})); },
       "a,b,c", {}},
      {"reordering c, a", [](const c7_View& v) { return Reordering(v, Props({&pC, &pA})); },
       "c,a,b", {}},
      {"reordering missing, b",
       [](const c7_View& v) { return Reordering(v, Props({&pMissing, &pB})); }, "b,a,c", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c7_View source = ABC(4);
    c7_View projected = c.make(source);
    EXPECT_EQ(c.columns, Names(projected));
    // The row count must not depend on the columns: the projection on only a missing property
    // shows no column at all, yet still has four rows.
    ASSERT_EQ(4, projected.GetSize());
    for (int r = 0; r < 4; ++r) {
      for (int col = 0; col < projected.NumProperties(); ++col) {
        // The projection is read by column position and the source by property id, because
        // positions differ between the two. In "b, a", column 0 is b, which is column 1 of the
        // source.
        const c7_Property& prop = projected.NthProperty(col);
        c7_Bytes shown, original;
        ASSERT_TRUE(projected.GetItem(r, col, shown));
        ASSERT_TRUE(source.Seq()->Get(r, prop.GetId(), original));
        EXPECT_TRUE(shown == original) << prop.Name() << " row " << r;
      }
      for (const c7_Property* prop : c.hidden) {
        c7_Bytes value;
        // A hidden property is tried in three ways. Get by id reports failure, a reference gives
        // size -1, and reading it as an integer falls back to 0, although the source holds a
        // nonzero value there.
        EXPECT_FALSE(projected.Seq()->Get(r, prop->GetId(), value)) << prop->Name();
        EXPECT_EQ(-1, c7_Reference(projected[r], *prop).GetSize()) << prop->Name();
        EXPECT_EQ(0, (int)c7_IntRef(c7_Reference(projected[r], *prop))) << prop->Name();
      }
    }
  }
}

TEST(Projection, SortOnSortsTheReorderingProjection) {
  c7_View source = ABC(3);
  // These edits leave 1/2/50, 11/12/13 and 0/22/13. Sorting on c ties the last two at 13, so a
  // decides and 0 comes before 11; the row with c = 50 goes last. Both keys are therefore needed
  // for the expected order.
  pC(source[0]) = 50;
  pA(source[2]) = 0;
  pC(source[2]) = 13;
  c7_View sorted = source.SortOn(Props({&pC, &pA}));
  EXPECT_EQ("c,a,b", Names(sorted));
  // Rows reads by property and not by position, so it still prints a/b/c although the sorted
  // view's columns are c, a, b.
  EXPECT_EQ(std::vector<std::string>({"0/22/13", "11/12/13", "1/2/50"}), Rows(sorted));
}

// The source does not have extra yet, so a write through the projection must add it to the source.
// It then shows up as the last column of the projection too, even where the columns were chosen by
// an explicit list.
TEST(Projection, AWrittenNewPropertyBecomesOneOfItsColumns) {
  struct Case {
    const char* name;
    Maker make;
    const char* columns;
  };
  const std::vector<Case> cases = {
      {"a, b (frozen)", [](const c7_View& v) { return v.Project(Props({&pA, &pB})); },
       "a,b,extra"},
      {"without b", [](const c7_View& v) { return v.ProjectWithout(Props({&pB})); },
       "a,c,extra"},
      {"reordering c", [](const c7_View& v) { return Reordering(v, Props({&pC})); },
       "c,a,b,extra"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c7_View source = ABC(3);
    c7_View projected = c.make(source);
    pExtra(projected[1]) = 7;
    EXPECT_EQ("a,b,c,extra", Names(source));
    EXPECT_EQ(c.columns, Names(projected));
    // Only row 1 was written; the rows that existed before the column was added read as 0.
    EXPECT_EQ(std::vector<int>({0, 7, 0}), Ints(source, pExtra));
    EXPECT_EQ(std::vector<int>({0, 7, 0}), Ints(projected, pExtra));
  }
}

// Unlike a property new to the source, b already exists there and was hidden on purpose. Writing
// it changes the source cell from 12 to 99, but must not make b a column of the projection.
TEST(Projection, AValueOfAHiddenPropertyIsWrittenToTheSource) {
  c7_View source = ABC(2);
  c7_View projected = source.ProjectWithout(Props({&pB}));
  pB(projected[1]) = 99;
  EXPECT_EQ(std::vector<std::string>({"1/2/3", "11/99/13"}), Rows(source));
  EXPECT_EQ("a,c", Names(projected));
  EXPECT_FALSE(Has(projected, 1, pB));
}

TEST(Projection, InsertedRowsAreSourceRowsWithDefaultsInHiddenColumns) {
  struct Case {
    const char* name;
    Maker make;
    std::vector<std::string> after;
  };
  // The inserted row offers b = 8, but b is hidden, so both new source rows get the default 0
  // there. The reordering projection hides nothing and keeps the 8, while the one without columns
  // passes on no value at all and gives 0/0/0.
  const std::vector<std::string> hidingB = {"1/2/3", "7/0/9", "7/0/9", "11/12/13", "21/22/23"};
  std::vector<Case> cases;
  for (const Projection& p : HidingB())
    cases.push_back({p.name, p.make, hidingB});
  cases.push_back({"reordering c", [](const c7_View& v) { return Reordering(v, Props({&pC})); },
                   {"1/2/3", "7/8/9", "7/8/9", "11/12/13", "21/22/23"}});
  cases.push_back({"no columns", [](const c7_View& v) { return v.Project(Props({&pMissing})); },
                   {"1/2/3", "0/0/0", "0/0/0", "11/12/13", "21/22/23"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c7_View source = ABC(3);
    c7_View projected = c.make(source);
    ASSERT_TRUE(projected.InsertAt(1, Row3(7, 8, 9), 2));
    EXPECT_EQ(c.after, Rows(source));
    EXPECT_EQ(5, projected.GetSize());
  }
}

TEST(Projection, AnInsertedRowWithANewPropertyAddsItToTheSource) {
  c7_View source = ABC(1);
  c7_View projected = source.Project(Props({&pA}));
  // The row mixes three situations: a is shown and is stored, b exists in the source but is hidden
  // and so its 6 is dropped, and extra is unknown to the source and so is added as a column.
  c7_Row row;
  pA(row) = 5;
  pB(row) = 6;
  pExtra(row) = 7;
  // Add returns the index of the appended row, here 1 as the source had one row.
  ASSERT_EQ(1, projected.Add(row));
  EXPECT_EQ("a,b,c,extra", Names(source));
  EXPECT_EQ("a,extra", Names(projected));
  EXPECT_EQ(std::vector<std::string>({"1/2/3", "5/0/0"}), Rows(source));
  EXPECT_EQ(std::vector<int>({0, 7}), Ints(source, pExtra));
}

TEST(Projection, RemovalsRemoveWholeSourceRows) {
  std::vector<Projection> cases = HidingB();
  cases.push_back({"reordering c", [](const c7_View& v) { return Reordering(v, Props({&pC})); }});
  cases.push_back({"no columns", [](const c7_View& v) { return v.Project(Props({&pMissing})); }});
  for (const Projection& c : cases) {
    SCOPED_TRACE(c.name);
    c7_View source = ABC(4);
    c7_View projected = c.make(source);
    // Takes out rows 1 and 2, the ones starting with 11 and 21, hidden columns included. This must
    // work even for a projection that shows no columns.
    projected.RemoveAt(1, 2);
    EXPECT_EQ(std::vector<std::string>({"1/2/3", "31/32/33"}), Rows(source));
    EXPECT_EQ(2, projected.GetSize());
    projected.RemoveAt(0);
    EXPECT_EQ(std::vector<std::string>({"31/32/33"}), Rows(source));
  }
}

TEST(Projection, MovesMoveSourceRows) {
  struct Case {
    int from, to;
    std::vector<std::string> after;
  };
  // The target index counts positions before the row is taken out, so a target equal to the size
  // means the end: moving 0 to 3 among three rows puts the first row last. Moving a row to its own
  // index changes nothing.
  const std::vector<Case> cases = {
      {0, 3, {"11/12/13", "21/22/23", "1/2/3"}},
      {2, 0, {"21/22/23", "1/2/3", "11/12/13"}},
      {1, 1, {"1/2/3", "11/12/13", "21/22/23"}},
  };
  for (const Projection& p : HidingB())
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(p.name) + " move " + std::to_string(c.from) + " to " +
                   std::to_string(c.to));
      c7_View source = ABC(3);
      c7_View projected = p.make(source);
      projected.Seq()->Move(c.from, c.to);
      EXPECT_EQ(c.after, Rows(source));
    }
}

TEST(Projection, SetSizeResizesTheSource) {
  std::vector<Projection> cases = HidingB();
  cases.push_back({"no columns", [](const c7_View& v) { return v.Project(Props({&pMissing})); }});
  for (const Projection& c : cases) {
    SCOPED_TRACE(c.name);
    c7_View source = ABC(2);
    c7_View projected = c.make(source);
    // Growing from 2 to 4 appends rows of zeros in shown and hidden columns alike; shrinking to 1
    // then drops rows from the end.
    ASSERT_TRUE(projected.SetSize(4));
    EXPECT_EQ(std::vector<std::string>({"1/2/3", "11/12/13", "0/0/0", "0/0/0"}), Rows(source));
    ASSERT_TRUE(projected.SetSize(1));
    EXPECT_EQ(std::vector<std::string>({"1/2/3"}), Rows(source));
  }
}

// An assignment replaces the whole visible part of a row. A shown column that the assigned row
// lacks is reset to 0, while a hidden column keeps its value whatever the assigned row holds for
// it.
TEST(Projection, AssigningARowWritesTheShownColumnsOfThatRowOnly) {
  struct Case {
    const char* name;
    Maker make;
    // Receives the source as well, because one case assigns a row of the source itself to a row of
    // the projection.
    std::function<void(c7_View& source, c7_View& projected)> assign;
    std::vector<std::string> after;
  };
  Maker without = [](const c7_View& v) { return v.ProjectWithout(Props({&pB})); };
  Maker ca = [](const c7_View& v) { return v.Project(Props({&pC, &pA})); };
  Maker reordering = [](const c7_View& v) { return Reordering(v, Props({&pC})); };
  // For example, pA[7] is a row with only a, so row 1 turns from 11/12/13 into 7/12/0: c is shown
  // but absent, b is hidden and stays. SetAtGrow at 3 creates the row, so its hidden b is 0.
  // Assigning a row to itself must not clear it before it has been read.
  const std::vector<Case> cases = {
      {"without b: full row", without,
       [](c7_View&, c7_View& p) { p.SetAt(1, Row3(7, 8, 9)); },
       {"1/2/3", "7/12/9", "21/22/23"}},
      {"without b: row lacking c", without,
       [](c7_View&, c7_View& p) { p.SetAt(1, pA[7]); },
       {"1/2/3", "7/12/0", "21/22/23"}},
      {"without b: row of b only", without,
       [](c7_View&, c7_View& p) { p.SetAt(1, pB[8]); },
       {"1/2/3", "0/12/0", "21/22/23"}},
      {"c, a: assignment", ca,
       [](c7_View&, c7_View& p) { p[1] = Row3(7, 8, 9); },
       {"1/2/3", "7/12/9", "21/22/23"}},
      {"c, a: SetAtGrow", ca,
       [](c7_View&, c7_View& p) { ASSERT_TRUE(p.SetAtGrow(3, Row3(7, 8, 9))); },
       {"1/2/3", "11/12/13", "21/22/23", "7/0/9"}},
      {"reordering: full row", reordering,
       [](c7_View&, c7_View& p) { p.SetAt(1, Row3(7, 8, 9)); },
       {"1/2/3", "7/8/9", "21/22/23"}},
      {"reordering: row of c only", reordering,
       [](c7_View&, c7_View& p) { p[1] = pC[5]; },
       {"1/2/3", "0/0/5", "21/22/23"}},
      {"without b: a row of the source", without,
       [](c7_View& s, c7_View& p) { p[0] = s[2]; },
       {"21/2/23", "11/12/13", "21/22/23"}},
      {"without b: a row of the projection", without,
       [](c7_View&, c7_View& p) { p[2] = p[0]; },
       {"1/2/3", "11/12/13", "1/22/3"}},
      {"c, a: its own row", ca,
       [](c7_View&, c7_View& p) { p.SetAt(1, p[1]); },
       {"1/2/3", "11/12/13", "21/22/23"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c7_View source = ABC(3);
    c7_View projected = c.make(source);
    c.assign(source, projected);
    EXPECT_EQ(c.after, Rows(source));
  }
}

TEST(Projection, AnAssignedRowWithANewPropertyAddsItToTheSource) {
  c7_View source = ABC(2);
  c7_View projected = source.ProjectWithout(Props({&pB}));
  // Row 1 had 11/12/13. It becomes 7/12/0, since a is given, b is hidden and c is shown but not
  // given, and extra arrives as a new source column.
  c7_Row row;
  pA(row) = 7;
  pExtra(row) = 5;
  projected.SetAt(1, row);
  EXPECT_EQ("a,b,c,extra", Names(source));
  EXPECT_EQ(std::vector<std::string>({"1/2/3", "7/12/0"}), Rows(source));
  EXPECT_EQ(std::vector<int>({0, 5}), Ints(source, pExtra));
}

// The views that the source's other dependents show must equal the same views
// built afresh after each change made through the projection.
TEST(Projection, ChangesThroughItReachEveryViewOnTheSource) {
  struct Step {
    const char* name;
    std::function<void(c7_View& projected)> change;
  };
  // The steps run one after another on the same views, so their order and indices matter. The
  // values of a go from 1, 11, 21, 31 to 1, 15, 15, 11, 21, 31 after the insert, and end as 15,
  // 12, 31, 25, 0. "set a" turns 1 into 25 and so brings a row into the filter's range.
  const std::vector<Step> steps = {
      {"insert", [](c7_View& p) { p.InsertAt(1, Row3(15, 8, 9), 2); }},
      {"set a", [](c7_View& p) { pA(p[0]) = 25; }},
      {"set c", [](c7_View& p) { pC(p[3]) = -4; }},
      {"assign", [](c7_View& p) { p.SetAt(4, Row3(12, 8, 1)); }},
      {"move", [](c7_View& p) { p.Seq()->Move(0, p.GetSize()); }},
      {"remove", [](c7_View& p) { p.RemoveAt(1, 2); }},
      {"resize", [](c7_View& p) { p.SetSize(p.GetSize() + 1); }},
  };
  c7_Row low, high;
  // Only a is set in the two bound rows, so only a limits the range, from 10 to 30.
  pA(low) = 10;
  pA(high) = 30;
  // Passed twice to SortOnReverse: once as the sort key and once as the set of keys that run
  // downwards, which sorts on c in descending order.
  c7_View down = Props({&pC});
  std::vector<Projection> projections = HidingB();
  projections.push_back(
      {"reordering c", [](const c7_View& v) { return Reordering(v, Props({&pC})); }});
  for (const Projection& p : projections) {
    SCOPED_TRACE(p.name);
    c7_View source = ABC(4);
    c7_View projected = p.make(source);
    c7_View filtered = source.SelectRange(low, high);
    c7_View sorted = source.SortOnReverse(down, down);
    // Depends on the source only through the sorted view, so it checks that a change made through
    // the projection travels up two levels.
    c7_View filterOfSort = sorted.SelectRange(low, high);
    c7_View sortedOnB = source.SortOn(Props({&pB}));
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      step.change(projected);
      EXPECT_EQ(SourceRows(source.SortOn(Props({&pB})), source), SourceRows(sortedOnB, source));
      EXPECT_EQ(Rows(source.SelectRange(low, high)), Rows(filtered));
      EXPECT_EQ(SourceRows(source.SortOnReverse(down, down), source), SourceRows(sorted, source));
      EXPECT_EQ(Rows(source.SortOnReverse(down, down).SelectRange(low, high)), Rows(filterOfSort));
    }
  }
}

// What a dependent of the source and a dependent of a projection hear of one
// change must agree field by field.
void ExpectSameHeard(const Recorder& expected, const Recorder& actual) {
  // Ends this helper when the counts differ, so the loop cannot index past the shorter list. The
  // calling test still goes on, as ASSERT returns only from the function it stands in.
  ASSERT_EQ(expected.heard.size(), actual.heard.size());
  for (size_t k = 0; k < expected.heard.size(); ++k) {
    const Heard& e = expected.heard[k];
    const Heard& a = actual.heard[k];
    EXPECT_EQ(e.pre, a.pre) << k;
    EXPECT_EQ(e.kind, a.kind) << k;
    EXPECT_EQ(e.index, a.index) << k;
    EXPECT_EQ(e.count, a.count) << k;
    EXPECT_EQ(e.propId, a.propId) << k;
    EXPECT_EQ(e.bytes, a.bytes) << k;
    EXPECT_EQ(e.hasCursor, a.hasCursor) << k;
    EXPECT_EQ(e.rows, a.rows) << k;
    EXPECT_EQ(e.probe, a.probe) << k;
  }
}

TEST(Projection, PassesEachChangeOnWithTheSameKindRowsAndValues) {
  // heard is the expected list for the source's recorder. The same strings hold for changes made
  // on either side, because a change through the projection is carried out by the source and comes
  // back from there. Setting hidden b is passed on as well.
  struct Case {
    const char* name;
    std::function<void(c7_View& source, c7_View& projected)> change;
    std::vector<std::string> heard;
  };
  const std::vector<Case> cases = {
      {"set", [](c7_View& s, c7_View&) { pA(s[1]) = 5; }, {"set 1"}},
      {"set of a hidden column", [](c7_View& s, c7_View&) { pB(s[2]) = 5; }, {"set 2"}},
      {"assign", [](c7_View& s, c7_View&) { s.SetAt(0, Row3(4, 5, 6)); }, {"setrow 0"}},
      {"insert", [](c7_View& s, c7_View&) { s.InsertAt(2, Row3(4, 5, 6), 2); }, {"insert 2 x2"}},
      {"remove", [](c7_View& s, c7_View&) { s.RemoveAt(0, 2); }, {"remove 0 x2"}},
      {"move", [](c7_View& s, c7_View&) { s.Seq()->Move(2, 0); }, {"move 2 to 0"}},
      {"insert through it", [](c7_View&, c7_View& p) { p.InsertAt(3, Row3(4, 5, 6)); },
       {"insert 3 x1"}},
      {"remove through it", [](c7_View&, c7_View& p) { p.RemoveAt(1); }, {"remove 1 x1"}},
      {"set through it", [](c7_View&, c7_View& p) { pA(p[2]) = 8; }, {"set 2"}},
      {"move through it", [](c7_View&, c7_View& p) { p.Seq()->Move(0, 3); }, {"move 0 to 3"}},
  };
  for (const Projection& p : HidingB())
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(p.name) + ": " + c.name);
      c7_View source = ABC(3);
      // Record fills in this pointer, but the returned view is what keeps the recorder alive. Each
      // such view must stay in scope for as long as its pointer is used, though nothing reads the
      // view itself.
      Recorder* onSource;
      c7_View sourceRecorder = Record(source, &onSource, &pA);
      c7_View projected = p.make(source);
      Recorder* onProjection;
      c7_View projectionRecorder = Record(projected, &onProjection, &pA);
      // A projection of the projection passes the same change on again.
      c7_View twice = projected.ProjectWithout(Props({&pMissing}));
      Recorder* onTwice;
      c7_View twiceRecorder = Record(twice, &onTwice, &pA);
      c.change(source, projected);
      EXPECT_EQ(c.heard, onSource->Changes());
      ExpectSameHeard(*onSource, *onProjection);
      ExpectSameHeard(*onSource, *onTwice);
    }
}

TEST(Projection, TheValueOfASetArrivesWithTheChange) {
  c7_View source = ABC(2);
  c7_View projected = source.ProjectWithout(Props({&pB}));
  Recorder* recorder;
  c7_View held = Record(projected, &recorder, &pA);
  // Four different byte values make a lost or swapped byte visible. The expected string is copied
  // from an int32_t in memory, so the comparison holds for either byte order.
  pA(source[1]) = 0x01020304;
  // One set gives two entries: the first is heard before the change and carries the property id
  // and the new bytes, the second is heard after it, when the probe already reads the new value.
  ASSERT_EQ(2u, recorder->heard.size());
  const Heard& pre = recorder->heard[0];
  EXPECT_EQ(pA.GetId(), pre.propId);
  int32_t value = 0x01020304;
  EXPECT_EQ(std::string((const char*)&value, 4), pre.bytes);
  EXPECT_EQ(0x01020304, recorder->heard[1].probe);
}

TEST(Projection, WithoutDependentsItAnnouncesNothing) {
  c7_View source = ABC(2);
  c7_View projected = source.ProjectWithout(Props({&pB}));
  int32_t nine = 9;
  c7_Bytes value(&nine, 4);
  // A hand-made announcement of a set in row 1, passed straight to the projection's PreChange so
  // that its return value can be examined. The source's cell itself is not written.
  c7_Notifier change(source.Seq());
  change._kind = c7_Notifier::kSet;
  change._index = 1;
  change._propId = pA.GetId();
  change._bytes = &value;
  EXPECT_EQ(nullptr, projected.Seq()->PreChange(change));

  // Every kind of change made while nobody listens leaves it right.
  pA(source[0]) = 9;
  source.InsertAt(1, Row3(4, 5, 6));
  source.Seq()->Move(0, 3);
  source.SetAt(0, Row3(7, 8, 9));
  projected.RemoveAt(1);
  EXPECT_EQ(std::vector<std::string>({"7/8/9", "9/2/3"}), Rows(source));
  EXPECT_EQ(std::vector<int>({7, 9}), Ints(projected, pA));

  // With a dependent it hands out a started notifier of its own.
  Recorder* recorder;
  c7_View held = Record(projected, &recorder);
  // The same announcement now yields an object, because the projection has a dependent to tell. It
  // names the projection as its origin instead of the source, and it belongs to the caller, hence
  // the delete below.
  c7_Notifier* mine = projected.Seq()->PreChange(change);
  ASSERT_NE(nullptr, mine);
  EXPECT_EQ(projected.Seq(), mine->_origin);
  EXPECT_EQ(c7_Notifier::kSet, mine->_kind);
  delete mine;
  EXPECT_EQ(std::vector<std::string>({"set 1"}), recorder->Changes());
}

// Lifetime of derived views in general.

c7_Row AB(int a, int b) {
  c7_Row row;
  pA(row) = a;
  pB(row) = b;
  return row;
}

// A source of (a, b) rows that counts its destruction.
c7_View CountedSource(int* destroyed) {
  c7_View source(new CountedSeq(destroyed));
  source.Add(AB(3, 1));
  source.Add(AB(1, 2));
  source.Add(AB(2, 3));
  return source;
}

// The member a holds the values of property a that the derived view must show when it is built on
// an unchanged CountedSource.
struct DerivedCase {
  const char* name;
  Maker make;
  std::vector<int> a;
};

std::vector<DerivedCase> EveryKind() {
  // Both bounds belong to the range: 2 to 3 keeps the rows with 3 and 2. The lambdas that use
  // these rows capture them by value, since they are called after this function has returned.
  c7_Row low, high;
  pA(low) = 2;
  pA(high) = 3;
  return {
      {"project", [](const c7_View& v) { return v.Project(Props({&pA})); }, {3, 1, 2}},
      {"without", [](const c7_View& v) { return v.ProjectWithout(Props({&pB})); }, {3, 1, 2}},
      {"select", [](const c7_View& v) { return v.Select(pA[1]); }, {1}},
      {"range", [=](const c7_View& v) { return v.SelectRange(low, high); }, {3, 2}},
      {"sort", [](const c7_View& v) { return v.Sort(); }, {1, 2, 3}},
      {"sort on b", [](const c7_View& v) { return v.SortOn(Props({&pB})); }, {3, 1, 2}},
      {"sort down", [](const c7_View& v) { return v.SortOnReverse(Props({&pA}), Props({&pA})); },
       {3, 2, 1}},
      {"range of sort", [=](const c7_View& v) { return v.Sort().SelectRange(low, high); }, {2, 3}},
      {"sort of range of projection",
       [=](const c7_View& v) {
         // The two views in between are temporaries, so the outermost view has to keep them alive,
         // and through them the source.
         return v.ProjectWithout(Props({&pB})).SelectRange(low, high).Sort();
       },
       {2, 3}},
  };
}

TEST(DerivedLifetime, ADerivedViewKeepsItsSourceAlive) {
  for (const DerivedCase& c : EveryKind()) {
    SCOPED_TRACE(c.name);
    int destroyed = 0;
    c7_View source = CountedSource(&destroyed);
    c7_View derived = c.make(source);
    // Drops the test's own handle, leaving the derived view as the only thing that holds the
    // source.
    source = c7_View();
    EXPECT_EQ(0, destroyed);
    EXPECT_EQ(c.a, Ints(derived, pA));
    c7_View copy = derived;
    derived = c7_View();
    EXPECT_EQ(0, destroyed);
    EXPECT_EQ(c.a, Ints(copy, pA));
    // This was the last handle, so the source must now be destroyed, exactly once, also when
    // several derived views lie between it and the copy.
    copy = c7_View();
    EXPECT_EQ(1, destroyed);
  }
}

TEST(DerivedLifetime, DerivedViewsMayGoWhileTheirSourceLives) {
  int destroyed = 0;
  c7_View source = CountedSource(&destroyed);
  {
    std::vector<c7_View> derived;
    for (const DerivedCase& c : EveryKind())
      derived.push_back(c.make(source));
    // Shows that the derived views really are attached, which gives meaning to the null check
    // after the block.
    ASSERT_NE(nullptr, source.Seq()->GetDependencies());
    pA(source[0]) = 5;
  }
  // When the last dependent goes, the source gives up its dependency record altogether, and the
  // only reference left is the local handle. The changes that follow therefore run with a null
  // record: 5, 1, 2 becomes 9, 5, 1, 2, then 5, 1, 2, 9, then 5, 2, 9.
  EXPECT_EQ(nullptr, source.Seq()->GetDependencies());
  EXPECT_EQ(1, source.Seq()->NumRefs());
  source.InsertAt(0, AB(9, 9));
  source.Seq()->Move(0, 4);
  source.RemoveAt(1);
  EXPECT_EQ(std::vector<int>({5, 2, 9}), Ints(source, pA));
  EXPECT_EQ(0, destroyed);
  source = c7_View();
  EXPECT_EQ(1, destroyed);
}

// Only the source and the top of a stack of derived views are held: the views
// between live on in the stack and pass every change up.
TEST(DerivedLifetime, AStackHeldOnlyAtItsTopFollowsTheSource) {
  for (const DerivedCase& c : EveryKind()) {
    SCOPED_TRACE(c.name);
    int destroyed = 0;
    c7_View source = CountedSource(&destroyed);
    // The view returned by make is a temporary, so after this line only the projection on top
    // refers to it.
    c7_View top = c.make(source).Project(Props({&pA}));
    source.Add(AB(2, 0));
    pA(source[0]) = 1;
    source.RemoveAt(1);
    // The three changes leave a as 1, 2, 2. Comparing with a view built now avoids an expected
    // list for each kind.
    EXPECT_EQ(Ints(c.make(source), pA), Ints(top, pA));
    // The source handle goes first, so the stack alone holds the source until top is released as
    // well.
    source = c7_View();
    top = c7_View();
    EXPECT_EQ(1, destroyed);
  }
}

// A recorder on the source releases the last handle on another dependent of
// the source (the victim) while a change is announced: in PreChange or in
// PostChange, attached before or after the victim. A filter and a sorted view
// built last sit behind both in the source's list of dependents.
enum Victim { kFilter, kSort, kProjectionWithDependent };

struct ReleaseCase {
  const char* name;
  Victim victim;
  bool inPreChange;
  bool recorderFirst;
};

const std::vector<ReleaseCase>& ReleaseCases() {
  static const std::vector<ReleaseCase> cases = {
      {"filter, pre, recorder first", kFilter, true, true},
      {"filter, pre, recorder second", kFilter, true, false},
      {"filter, post, recorder first", kFilter, false, true},
      {"filter, post, recorder second", kFilter, false, false},
      {"sort, pre, recorder first", kSort, true, true},
      {"sort, post, recorder first", kSort, false, true},
      {"sort, post, recorder second", kSort, false, false},
      {"projection, pre, recorder first", kProjectionWithDependent, true, true},
      {"projection, pre, recorder second", kProjectionWithDependent, true, false},
      {"projection, post, recorder first", kProjectionWithDependent, false, true},
      {"projection, post, recorder second", kProjectionWithDependent, false, false},
  };
  return cases;
}

// Builds the dependents in the order the case asks for and arms the recorder to drop the victim.
// The callback captures this, so an instance must stay where it was constructed and must not be
// copied.
class ReleaseSetup {
 public:
  explicit ReleaseSetup(const ReleaseCase& c) : source(CountedSource(&destroyed)) {
    pA(low) = 2;
    pA(high) = 5;
    if (c.recorderFirst) {
      AddRecorder();
      AddVictim(c.victim);
    } else {
      AddVictim(c.victim);
      AddRecorder();
    }
    // Attached after both the recorder and the victim, so that the test can see whether the
    // release disturbs dependents further down the list.
    filtered = source.SelectRange(low, high);
    sorted = source.Sort();
    bool inPre = c.inPreChange;
    // Runs in both halves of each announcement and acts only in the chosen one. Clearing victim
    // drops its last handle while the source is still going through its dependents.
    recorder->onChange = [this, inPre](bool pre, const c7_Notifier&) {
      if (pre == inPre)
        victim = c7_View();
    };
  }

  // The views that remain show what they show when built afresh.
  void ExpectCurrent() {
    EXPECT_EQ(Ints(source.SelectRange(low, high), pA), Ints(filtered, pA));
    EXPECT_EQ(SourceRows(source.Sort(), source), SourceRows(sorted, source));
  }

  // Declared before source so that it is destroyed after it; the source writes to this counter
  // when it goes.
  int destroyed = 0;
  c7_View source;
  c7_Row low, high;
  c7_View victim, held, filtered, sorted;
  Recorder* recorder = nullptr;

 private:
  void AddRecorder() { held = Record(source, &recorder); }
  void AddVictim(Victim kind) {
    switch (kind) {
      case kFilter: victim = source.SelectRange(low, high); break;
      case kSort: victim = source.Sort(); break;
      case kProjectionWithDependent: {
        // The projection lives only through its own recorder, which hears
        // the change through it.
        Recorder* inner;
        // Clearing victim later destroys this recorder first and with it the projection, so two
        // levels disappear within one announcement.
        victim = Record(source.ProjectWithout(Props({&pB})), &inner);
        break;
      }
    }
  }
};

// The victim goes at once and leaves nothing behind that is used later (no
// use of freed memory, under the sanitizers).
TEST(DerivedLifetime, ADependentReleasedWhileAChangeIsAnnouncedIsGoneCleanly) {
  for (const ReleaseCase& c : ReleaseCases()) {
    SCOPED_TRACE(c.name);
    ReleaseSetup setup(c);
    // The four are the recorder, the victim, the filter and the sorted view. The victim
    // projection's own recorder is a dependent of the projection and does not count here.
    ASSERT_EQ(4, setup.source.Seq()->GetDependencies()->NumDependencies());
    setup.source.InsertAt(0, AB(4, 4));
    EXPECT_EQ(3, setup.source.Seq()->GetDependencies()->NumDependencies());
    // The insert itself must complete as usual although a dependent vanished while it was
    // announced.
    EXPECT_EQ(std::vector<int>({4, 3, 1, 2}), Ints(setup.source, pA));
    EXPECT_EQ(0, setup.destroyed);
  }
}

// Every dependent that stays hears the whole change, also when the release
// reordered the list of dependents during the announcement.
TEST(DerivedLifetime, TheOtherDependentsHearAChangeDuringWhichOneWasReleased) {
  for (const ReleaseCase& c : ReleaseCases()) {
    SCOPED_TRACE(c.name);
    ReleaseSetup setup(c);
    // The new row has a = 4, inside the range 2 to 5, so both the filter and the sorted view must
    // take it in and would be out of date if they had missed either half of the announcement.
    setup.source.InsertAt(0, AB(4, 4));
    setup.ExpectCurrent();
    // Disarms the recorder, so the next change is an ordinary one with no release during it.
    setup.recorder->onChange = nullptr;
    // Later changes reach the views that remain.
    pA(setup.source[1]) = 4;
    setup.ExpectCurrent();
  }
}

}  // namespace
