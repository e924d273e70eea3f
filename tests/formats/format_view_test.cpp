// The subview format: lazily created row sequences, copying assignment to any
// depth, the release of row sequences, and a randomized run against nested
// vectors.
#include <gtest/gtest.h>

#include <strings.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "formats/format_view.h"
#include "model/field.h"
#include "persist/persist.h"
#include "qv/property.h"
#include "qv/strategy.h"
#include "qv/view.h"

namespace {

// Exercises a column whose cells are whole nested views, both through ordinary cell access and
// through the column's own handler. Values travel as raw bytes, and a subview travels as the bytes
// of a sequence pointer, so small helpers convert in both directions. Plain structs are built into
// an in-memory source view, assigned to a row, and read back into structs for comparison. Most
// tests share a fixture with one fresh root, while those needing storage, no structure or a
// shorter lifetime build their own. The last test applies random steps to a view and to nested
// vectors alike and compares the two after every step.
c7_Bytes PointerBytes(c7_Sequence* seq) {
  return c7_Bytes(&seq, (int)sizeof seq, true);
}

// The bytes have to outlive v, which is gone when the function returns.
c7_Bytes IntBytes(int32_t v) {
  return c7_Bytes(&v, 4, true);
}

// The size includes the terminating zero, so an empty string is a value of one byte, and TextAt
// can read the contents as a C string.
c7_Bytes TextBytes(const std::string& text) {
  return c7_Bytes(text.c_str(), (int)text.size() + 1, true);
}

// Reduces any comparison result to -1, 0 or 1, since strcasecmp promises no more than the sign.
int Sign(int v) {
  return (v > 0) - (v < 0);
}

// One row of a kids subview: two values and a nested subview of integers.
struct Kid {
  int32_t a;
  std::string s;
  std::vector<int32_t> w;
};

// Columns are looked up by these names, so they must match the names in kPeople. The exception is
// the pair of lookalike properties that one test defines for itself.
struct Props {
  c7_IntProp a{"a"};
  c7_StringProp s{"s"};
  c7_ViewProp w{"w"};
  c7_IntProp x{"x"};
  c7_ViewProp kids{"kids"};
  c7_IntProp n{"n"};
};

// A missing column, a failed read and a value shorter than four bytes all give 0, the same as a
// stored 0.
int32_t IntAt(const c7_View& view, int row, const c7_Property& prop) {
  int column = view.FindPropIndexByName(prop.Name());
  c7_Bytes value;
  if (column < 0 || !view.GetItem(row, column, value) || value.Size() < 4)
    return 0;
  int32_t v;
  // Copying the bytes out makes no assumption about their alignment.
  memcpy(&v, value.Contents(), 4);
  return v;
}

// Gives an empty string for a missing column, a failed read or an empty value. Otherwise the text
// ends at the first zero byte.
std::string TextAt(const c7_View& view, int row, const c7_Property& prop) {
  int column = view.FindPropIndexByName(prop.Name());
  c7_Bytes value;
  if (column < 0 || !view.GetItem(row, column, value) || value.Size() == 0)
    return "";
  return std::string((const char*)value.Contents());
}

// The subview in a row, as a view; an empty view when the column is missing.
c7_View SubviewAt(const c7_View& view, int row, const c7_Property& prop) {
  int column = view.FindPropIndexByName(prop.Name());
  c7_Bytes value;
  if (column < 0 || !view.GetItem(row, column, value) || value.Size() < (int)sizeof(void*))
    return c7_View();
  c7_Sequence* seq;
  memcpy(&seq, value.Contents(), sizeof seq);
  return c7_View(seq);
}

// The temporary view is gone on return, so the pointer is good only while the row or another view
// still holds the sequence.
c7_Sequence* SequenceAt(const c7_View& view, int row, const c7_Property& prop) {
  return SubviewAt(view, row, prop).Seq();
}

// A new in-memory view a:I, s:S, w[x:I] holding kids.
c7_View MakeKids(const Props& p, const std::vector<Kid>& kids) {
  c7_View view;
  int a = view.AddProperty(p.a);
  int s = view.AddProperty(p.s);
  int w = view.AddProperty(p.w);
  view.SetSize((int)kids.size());
  for (int i = 0; i < (int)kids.size(); ++i) {
    view.SetItem(i, a, IntBytes(kids[i].a));
    view.SetItem(i, s, TextBytes(kids[i].s));
    // A row without integers still gets a nested view, with its column x and no rows. The local
    // view ends with each pass, so the cell must keep the rows itself.
    c7_View nested;
    int x = nested.AddProperty(p.x);
    nested.SetSize((int)kids[i].w.size());
    for (int k = 0; k < (int)kids[i].w.size(); ++k)
      nested.SetItem(k, x, IntBytes(kids[i].w[k]));
    view.SetItem(i, w, PointerBytes(nested.Seq()));
  }
  return view;
}

// Finds columns by name, so their order does not matter and a column that is absent reads as 0,
// empty text or no nested rows.
std::vector<Kid> ReadKids(const Props& p, const c7_View& view) {
  std::vector<Kid> kids;
  for (int i = 0; i < view.GetSize(); ++i) {
    Kid kid{IntAt(view, i, p.a), TextAt(view, i, p.s), {}};
    c7_View nested = SubviewAt(view, i, p.w);
    for (int k = 0; k < nested.GetSize(); ++k)
      kid.w.push_back(IntAt(nested, k, p.x));
    kids.push_back(kid);
  }
  return kids;
}

// Exact equality, including the case of s, unlike CompareKids, which ignores case.
bool SameKids(const std::vector<Kid>& x, const std::vector<Kid>& y) {
  if (x.size() != y.size())
    return false;
  for (size_t i = 0; i < x.size(); ++i)
    if (x[i].a != y[i].a || x[i].s != y[i].s || x[i].w != y[i].w)
      return false;
  return true;
}

// A root that owns the structure text (e.g. "[people[n:I,kids[a:I]]]"), with
// a persistence engine when persist is not null.
class Root {
 public:
  // Takes one counted reference, which the destructor gives back. The sequence becomes a root
  // before the parsed structure is applied to it.
  explicit Root(const char* text, c7_Persist* persist = nullptr) : _root(new c7_HandlerSeq(persist)) {
    _root->IncRef();
    _root->DefineRoot();
    const char* p = text;
    _root->Restructure(*new c7_Field(p), false);
  }
  ~Root() { _root->DecRef(); }
  // A copy would release the same reference a second time.
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;

  // The top-level view in column 0 of the root's one row.
  c7_View Top() const { return c7_View(&_root->SubEntry(0, 0)); }

 private:
  c7_HandlerSeq* _root;
};

// Three levels deep: each people row holds kids, and each kid holds a w list of integers. The part
// inside the brackets of kids is what a new subview reports as its description.
const char* kPeople = "[people[n:I,kids[a:I,s:S,w[x:I]]]]";

// The members initialize each other in declaration order: root needs kPeople, people needs root,
// seq needs people, and kids needs both seq and kidsColumn. Reordering them would read members
// that are not yet initialized.
class FormatViewTest : public ::testing::Test {
 protected:
  Props p;
  Root root{kPeople};
  c7_View people = root.Top();
  c7_HandlerSeq& seq = *static_cast<c7_HandlerSeq*>(people.Seq());
  int kidsColumn = people.FindPropIndexByName("kids");
  c7_Handler& kids = seq.NthHandler(kidsColumn);

  // The source view ends with this call, so whatever a test reads afterwards comes from the row's
  // own copy.
  void AssignKids(int row, const std::vector<Kid>& value) {
    c7_View source = MakeKids(p, value);
    people.SetItem(row, kidsColumn, PointerBytes(source.Seq()));
  }
  std::vector<Kid> KidsAt(int row) { return ReadKids(p, SubviewAt(people, row, p.kids)); }
};

TEST_F(FormatViewTest, SubviewsComeIntoExistenceWhenFirstRead) {
  people.SetSize(3);
  ASSERT_EQ(typeid(kids), typeid(c7_FormatV));
  // For a subview column the item size is the number of rows, not a count of bytes.
  EXPECT_EQ(kids.ItemSize(1), 0);
  EXPECT_FALSE(kids.HasSubview(1)) << "the row count is read without creating a sequence";

  int length = 0;
  // Reading the item is what creates the sequence. The item itself is just the pointer to it,
  // hence the length checked next.
  const void* item = kids.Get(1, length);
  ASSERT_EQ(length, (int)sizeof(void*));
  c7_HandlerSeq* sub;
  memcpy(&sub, item, sizeof sub);
  ASSERT_NE(sub, nullptr);
  EXPECT_TRUE(kids.HasSubview(1));
  EXPECT_FALSE(kids.HasSubview(0));
  EXPECT_EQ(sub->NumRows(), 0);
  EXPECT_EQ(sub->Parent(), &seq);
  EXPECT_EQ(sub->NumFields(), 3) << "the subview takes the property's structure";
  EXPECT_STREQ(sub->Description(), "a:I,s:S,w[x:I]");
  EXPECT_EQ(&seq.SubEntry(kidsColumn, 1), sub);
  int again = 0;
  EXPECT_EQ(memcmp(kids.Get(1, again), &sub, sizeof sub), 0) << "one sequence per row";
}

TEST_F(FormatViewTest, AssigningAViewCopiesItsRows) {
  people.SetSize(2);
  c7_View source = MakeKids(p, {{1, "one", {10, 11}}, {2, "two", {}}});
  people.SetItem(1, kidsColumn, PointerBytes(source.Seq()));

  c7_View copy = SubviewAt(people, 1, p.kids);
  EXPECT_NE(copy.Seq(), source.Seq());
  EXPECT_TRUE(SameKids(ReadKids(p, copy), {{1, "one", {10, 11}}, {2, "two", {}}}));
  EXPECT_NE(SequenceAt(copy, 0, p.w), SequenceAt(source, 0, p.w)) << "nested rows are copied too";

  // The source is changed in three ways: a value, the nested rows and the row count. None of them
  // may show in the copy.
  source.SetItem(0, source.FindPropIndexByName("a"), IntBytes(99));
  SubviewAt(source, 0, p.w).SetSize(0);
  source.SetSize(3);
  EXPECT_TRUE(SameKids(ReadKids(p, copy), {{1, "one", {10, 11}}, {2, "two", {}}}));

  // The other direction: a change to the copy must not reach the source.
  copy.SetItem(1, copy.FindPropIndexByName("s"), TextBytes("changed"));
  EXPECT_EQ(TextAt(source, 1, p.s), "two");
  EXPECT_EQ(kids.ItemSize(1), 2);
}

TEST_F(FormatViewTest, AssigningARowsOwnSubviewChangesNothing) {
  people.SetSize(1);
  AssignKids(0, {{5, "five", {1}}});
  c7_Sequence* own = SequenceAt(people, 0, p.kids);
  // Assigned value and current subview are the same sequence, so releasing the old one before
  // reading the new would lose the rows. The pointer must stay the same, which shows that no copy
  // replaced it.
  people.SetItem(0, kidsColumn, PointerBytes(own));
  EXPECT_EQ(SequenceAt(people, 0, p.kids), own);
  EXPECT_TRUE(SameKids(KidsAt(0), {{5, "five", {1}}}));
}

// The copy is complete before the row lets go of its old subview, which
// holds the assigned one.
TEST_F(FormatViewTest, AssigningASubviewNestedInTheRowsOwn) {
  people.SetSize(1);
  AssignKids(0, {{5, "five", {7, 8, 9}}});
  c7_Sequence* nested = SequenceAt(SubviewAt(people, 0, p.kids), 0, p.w);
  // The assigned rows have only x, which the kids structure does not contain. The copy gains x as
  // an additional column next to the structure's own.
  people.SetItem(0, kidsColumn, PointerBytes(nested));
  c7_View copy = SubviewAt(people, 0, p.kids);
  ASSERT_EQ(copy.GetSize(), 3);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(IntAt(copy, k, p.x), 7 + k);
    EXPECT_EQ(IntAt(copy, k, p.a), 0) << "structure properties the source lacks are defaults";
  }
}

TEST_F(FormatViewTest, AssigningNullLeavesNoSubview) {
  people.SetSize(2);
  AssignKids(0, {{1, "x", {}}});
  kids.Set(0, PointerBytes(nullptr));
  EXPECT_FALSE(kids.HasSubview(0));
  EXPECT_EQ(kids.ItemSize(0), 0);

  AssignKids(1, {{1, "x", {}}});
  // With eight-byte pointers, four bytes are too short to hold one. With four-byte pointers they
  // spell a null pointer, so the expected result is the same.
  std::vector<unsigned char> fourZeros(4, 0);
  kids.Set(1, c7_Bytes(fourZeros.data(), 4));
  EXPECT_FALSE(kids.HasSubview(1)) << "a value too short for a pointer is a null subview";
  c7_Bytes none;
  kids.Set(1, none);
  EXPECT_FALSE(kids.HasSubview(1));
  // A row without a subview and a null value compare as equal.
  EXPECT_EQ(kids.Compare(1, c7_Bytes(fourZeros.data(), 4)), 0);
}

TEST_F(FormatViewTest, ValuesNeverCrossBetweenSubviewAndOtherColumns) {
  people.SetSize(1);
  c7_View source;
  // The names match the kids structure but the types are swapped: w is text here and a is a view.
  // Matching by name alone would take text bytes for a sequence pointer, so both columns must come
  // out as defaults while s is copied.
  c7_StringProp wAsText("w");
  c7_ViewProp aAsView("a");
  int w = source.AddProperty(wAsText);
  int a = source.AddProperty(aAsView);
  int s = source.AddProperty(p.s);
  source.SetSize(1);
  source.SetItem(0, w, TextBytes("these bytes are no sequence pointer"));
  c7_View inner = MakeKids(p, {{1, "", {}}});
  source.SetItem(0, a, PointerBytes(inner.Seq()));
  source.SetItem(0, s, TextBytes("kept"));
  people.SetItem(0, kidsColumn, PointerBytes(source.Seq()));
  c7_View copy = SubviewAt(people, 0, p.kids);
  ASSERT_EQ(copy.GetSize(), 1);
  EXPECT_EQ(SubviewAt(copy, 0, p.w).GetSize(), 0);
  EXPECT_EQ(IntAt(copy, 0, p.a), 0);
  EXPECT_EQ(TextAt(copy, 0, p.s), "kept");
}

TEST_F(FormatViewTest, InsertedRowsStartEmptyAndSubviewsFollowTheirRows) {
  people.SetSize(2);
  AssignKids(0, {{1, "zero", {}}});
  AssignKids(1, {{2, "one", {}}, {3, "one", {}}});
  c7_Sequence* first = SequenceAt(people, 0, p.kids);
  c7_Sequence* second = SequenceAt(people, 1, p.kids);
  // Two rows go between the old rows 0 and 1, which puts those at 0 and 3. The insertion at 0 then
  // shifts them to 1 and 4, as the present table has it.
  people.InsertAt(1, c7_Row(), 2);
  people.InsertAt(0, c7_Row(), 1);
  ASSERT_EQ(people.GetSize(), 5);
  const bool present[] = {false, true, false, false, true};
  for (int row = 0; row < 5; ++row)
    EXPECT_EQ(kids.HasSubview(row), present[row]) << row;
  // Comparing pointers shows that the sequences themselves moved with their rows and were not
  // copied.
  EXPECT_EQ(SequenceAt(people, 1, p.kids), first);
  EXPECT_EQ(SequenceAt(people, 4, p.kids), second);
  EXPECT_EQ(kids.ItemSize(4), 2);
  EXPECT_EQ(kids.ItemSize(2), 0);
}

TEST_F(FormatViewTest, MovedRowsKeepTheirSubviews) {
  people.SetSize(4);
  // Row r gets r + 1 kids, so the item size alone tells which original row has landed where.
  for (int row = 0; row < 4; ++row)
    AssignKids(row, std::vector<Kid>(row + 1, Kid{row, "r", {row}}));
  // The target is counted before the row is taken out, so moving 0 to 3 puts it in front of old
  // row 3, at index 2: 1, 2, 0, 3.
  seq.Move(0, 3);
  const int afterUp[] = {1, 2, 0, 3};
  for (int row = 0; row < 4; ++row)
    EXPECT_EQ(kids.ItemSize(row), afterUp[row] + 1) << row;
  // Moving toward the front needs no such adjustment: the last row lands at index 0, giving 3, 1,
  // 2, 0.
  seq.Move(3, 0);
  const int afterDown[] = {3, 1, 2, 0};
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(kids.ItemSize(row), afterDown[row] + 1) << row;
    EXPECT_EQ(KidsAt(row)[0].w, std::vector<int32_t>{afterDown[row]}) << row;
  }
}

TEST_F(FormatViewTest, RemovedSubviewOfAnInMemoryViewKeepsItsData) {
  people.SetSize(2);
  AssignKids(1, {{4, "four", {44}}});
  // This view keeps the sequence alive once its row is removed.
  c7_View held = SubviewAt(people, 1, p.kids);
  c7_HandlerSeq& sub = *static_cast<c7_HandlerSeq*>(held.Seq());
  people.RemoveAt(1);
  // Removal cuts the sequence off from its parent and its structure, yet the values remain
  // readable by property name.
  EXPECT_EQ(sub.Parent(), nullptr);
  EXPECT_EQ(sub.NumFields(), 0);
  EXPECT_EQ(held.Description(), nullptr);
  EXPECT_TRUE(SameKids(ReadKids(p, held), {{4, "four", {44}}}));
  EXPECT_FALSE(kids.HasSubview(0));
}

TEST(FormatViewStorage, RemovedSubviewOfAStoredViewLosesItsColumns) {
  Props p;
  c7_Strategy strategy;
  // Declared outside the block so that it outlives the root, and after strategy so that it is
  // destroyed first.
  c7_View held;
  {
    Root root(kPeople, new c7_Persist(strategy, false, 1));
    c7_View people = root.Top();
    people.SetSize(2);
    c7_View source = MakeKids(p, {{4, "four", {44}}});
    people.SetItem(1, people.FindPropIndexByName("kids"), PointerBytes(source.Seq()));
    held = SubviewAt(people, 1, p.kids);
    // The three columns are checked before the removal, so the later count of 0 is known to result
    // from it.
    ASSERT_EQ(held.NumProperties(), 3);
    people.RemoveAt(1);
    EXPECT_EQ(held.NumProperties(), 0);
    EXPECT_EQ(held.Persist(), nullptr);
  }
  EXPECT_EQ(held.NumProperties(), 0) << "the storage is gone, the view lives on";
}

TEST_F(FormatViewTest, DefineForgetsEverySubview) {
  people.SetSize(2);
  AssignKids(0, {{1, "a", {}}});
  c7_View held = SubviewAt(people, 0, p.kids);
  // Defines the column afresh with two rows and no stored data. The held view still has its rows.
  kids.Define(2, nullptr);
  EXPECT_FALSE(kids.HasSubview(0));
  EXPECT_FALSE(kids.HasSubview(1));
  EXPECT_EQ(kids.ItemSize(0), 0);
  EXPECT_TRUE(SameKids(ReadKids(p, held), {{1, "a", {}}}));
}

TEST_F(FormatViewTest, FlipBytesReachesEveryRowsSequence) {
  people.SetSize(3);
  AssignKids(1, {{0x01020304, "", {}}});
  // Rows 0 and 2 have not been read yet, and flipping creates their sequences too, so every row
  // has one afterwards.
  kids.FlipBytes();
  for (int row = 0; row < 3; ++row)
    EXPECT_TRUE(kids.HasSubview(row)) << row;
  // The value uses all four bytes, each different, so a full reversal is visible: 01 02 03 04
  // becomes 04 03 02 01. A second flip restores it.
  EXPECT_EQ(IntAt(SubviewAt(people, 1, p.kids), 0, p.a), 0x04030201);
  kids.FlipBytes();
  EXPECT_EQ(IntAt(SubviewAt(people, 1, p.kids), 0, p.a), 0x01020304);
}

// Without structure the subviews keep their values in temporary columns, so
// releasing mapped segments leaves them alone.
TEST(FormatViewUnmapped, DropsOnlyEmptySubviewsThatNothingElseHolds) {
  Props p;
  c7_View view;
  int column = view.AddProperty(p.kids);
  view.SetSize(4);
  c7_HandlerSeq& seq = *static_cast<c7_HandlerSeq*>(view.Seq());
  c7_Handler& kids = seq.NthHandler(column);
  c7_View filled = MakeKids(p, {{3, "three", {}}});
  view.SetItem(2, column, PointerBytes(filled.Seq()));
  int length;
  // Called just to create the empty subview in row 0; the item is not used.
  kids.Get(0, length);
  c7_View held = SubviewAt(view, 1, p.kids);
  kids.Unmapped();
  EXPECT_FALSE(kids.HasSubview(0));
  EXPECT_TRUE(kids.HasSubview(1));
  EXPECT_TRUE(kids.HasSubview(2));
  EXPECT_FALSE(kids.HasSubview(3));
  EXPECT_TRUE(SameKids(ReadKids(p, SubviewAt(view, 2, p.kids)), {{3, "three", {}}}));
}

TEST(FormatViewCompare, ViewOrder) {
  Props p;
  c7_View empty = MakeKids(p, {});
  c7_View one = MakeKids(p, {{1, "x", {}}});
  c7_View two = MakeKids(p, {{2, "x", {}}});
  c7_View oneLonger = MakeKids(p, {{1, "x", {}}, {0, "", {}}});
  c7_View upper = MakeKids(p, {{1, "X", {}}});
  c7_View nested = MakeKids(p, {{1, "x", {5}}});
  struct Case {
    c7_Sequence* a;
    c7_Sequence* b;
    int expected;
  };
  // Null equals an empty view, a view that is a prefix of a longer one comes first, "x" equals
  // "X", and nested rows decide when a and s tie.
  const Case cases[] = {
      {nullptr, nullptr, 0},         {nullptr, empty.Seq(), 0},   {empty.Seq(), one.Seq(), -1},
      {one.Seq(), two.Seq(), -1},      {two.Seq(), one.Seq(), 1},    {oneLonger.Seq(), one.Seq(), 1},
      {one.Seq(), oneLonger.Seq(), -1}, {one.Seq(), upper.Seq(), 0}, {one.Seq(), nested.Seq(), -1},
      {one.Seq(), one.Seq(), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c7_FormatV::DoCompare(PointerBytes(c.a), PointerBytes(c.b)), c.expected);
    // Comparing through the type letter must agree with the direct call.
    EXPECT_EQ(f7_CompareFormat('V', PointerBytes(c.a), PointerBytes(c.b)), c.expected);
  }
}

TEST_F(FormatViewTest, DestroyingTheOwnerLeavesHeldSubviewsUsable) {
  // Outlives the root in the block below, so the final check reads the subview after its owner is
  // gone.
  c7_View held;
  {
    Root other(kPeople);
    c7_View top = other.Top();
    top.SetSize(1);
    c7_View source = MakeKids(p, {{8, "eight", {1, 2}}});
    top.SetItem(0, top.FindPropIndexByName("kids"), PointerBytes(source.Seq()));
    held = SubviewAt(top, 0, p.kids);
  }
  EXPECT_TRUE(SameKids(ReadKids(p, held), {{8, "eight", {1, 2}}}));
}

// The order of two kids lists as views compare them: row by row on a, then s
// ignoring case, then the nested rows, and finally by size.
int CompareInts(const std::vector<int32_t>& x, const std::vector<int32_t>& y) {
  for (size_t i = 0; i < x.size() && i < y.size(); ++i)
    if (x[i] != y[i])
      return x[i] < y[i] ? -1 : 1;
  return x.size() == y.size() ? 0 : x.size() > y.size() ? 1 : -1;
}

// The reference order for Compare in the random run. For example, {1, "X", {}} against {1, "x",
// {5}} ties on a and on s, and the shorter nested list gives -1.
int CompareKids(const std::vector<Kid>& x, const std::vector<Kid>& y) {
  for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
    int order = x[i].a != y[i].a ? (x[i].a < y[i].a ? -1 : 1) : 0;
    if (order == 0)
      order = Sign(strcasecmp(x[i].s.c_str(), y[i].s.c_str()));
    if (order == 0)
      order = CompareInts(x[i].w, y[i].w);
    if (order != 0)
      return order;
  }
  return x.size() == y.size() ? 0 : x.size() > y.size() ? 1 : -1;
}

// Small pools make ties frequent, so comparisons often get past the first column; "a" and "A" tie
// when case is ignored. Sizes run from 0 to 3 kids with 0 to 2 integers each.
std::vector<Kid> RandomKids(std::mt19937& rng) {
  static const int32_t values[] = {-70000, -1, 0, 1, 2, 1000};
  static const char* texts[] = {"", "a", "A", "ab", "b"};
  std::vector<Kid> kids(rng() % 4);
  for (Kid& kid : kids) {
    kid.a = values[rng() % 6];
    kid.s = texts[rng() % 5];
    for (int k = (int)(rng() % 3); k > 0; --k)
      kid.w.push_back(values[rng() % 6]);
  }
  return kids;
}

// One people row of the model: its number and its kids.
struct Person {
  int32_t n;
  std::vector<Kid> kids;
};

// The row count is checked first, since it can be read without creating a subview. Rows that have
// none are then skipped, because reading them here would create it and the later steps would no
// longer meet such rows.
void CheckPeople(const Props& p, const c7_View& people, c7_Handler& kids, const std::vector<Person>& model) {
  ASSERT_EQ(people.GetSize(), (int)model.size());
  for (int row = 0; row < (int)model.size(); ++row) {
    ASSERT_EQ(IntAt(people, row, p.n), model[row].n) << "row " << row;
    ASSERT_EQ(kids.ItemSize(row), (int)model[row].kids.size()) << "row " << row;
    if (!kids.HasSubview(row))
      continue;
    ASSERT_TRUE(SameKids(ReadKids(p, SubviewAt(people, row, p.kids)), model[row].kids)) << "row " << row;
  }
}

// Applies one random operation to the view and the same one to the model. Of eight equally likely
// draws, two insert, one removes, two assign, one appends a kid, one moves a row and one compares.
void PeopleStep(std::mt19937& rng, const Props& p, c7_View& people, c7_Handler& kids,
                std::vector<Person>& model, int32_t& serial) {
  int size = (int)model.size();
  int kidsColumn = people.FindPropIndexByName("kids");
  int nColumn = people.FindPropIndexByName("n");
  // An empty model can only be inserted into, which also keeps size from being a zero divisor in
  // the other branches.
  int op = size == 0 ? 0 : (int)(rng() % 8);
  if (op < 2) {
    // The extra position allows insertion after the last row.
    int index = (int)(rng() % (size + 1));
    int count = 1 + (int)(rng() % 2);
    people.InsertAt(index, c7_Row(), count);
    for (int i = 0; i < count; ++i) {
      // The numbers are never reused within a round, so a row that ends up in the wrong place is
      // noticed even when its kids look like another's.
      people.SetItem(index + i, nColumn, IntBytes(++serial));
      model.insert(model.begin() + index + i, Person{serial, {}});
    }
  } else if (op < 3) {
    int index = (int)(rng() % size);
    people.RemoveAt(index);
    model.erase(model.begin() + index);
  } else if (op < 5) {
    int index = (int)(rng() % size);
    std::vector<Kid> value = RandomKids(rng);
    c7_View source = MakeKids(p, value);
    people.SetItem(index, kidsColumn, PointerBytes(source.Seq()));
    model[index].kids = value;
  } else if (op < 6) {
    int index = (int)(rng() % size);
    // Nothing is assigned back: a row added through this view must appear in the people row
    // itself.
    c7_View sub = SubviewAt(people, index, p.kids);
    Kid kid = rng() % 2 == 0 ? Kid{3, "new", {}} : Kid{4, "B", {9}};
    c7_View one = MakeKids(p, {kid});
    sub.Add(one[0]);
    model[index].kids.push_back(kid);
  } else if (op < 7) {
    int from = (int)(rng() % size);
    int to = (int)(rng() % (size + 1));
    people.Seq()->Move(from, to);
    // The target counts positions before the row is taken out. With from 0 and to 3 the row lands
    // at index 2, and with to equal to from + 1 it stays where it was.
    if (from != to) {
      Person moved = model[from];
      model.erase(model.begin() + from);
      model.insert(model.begin() + (to > from ? to - 1 : to), moved);
    }
  } else {
    int index = (int)(rng() % size);
    std::vector<Kid> key = RandomKids(rng);
    c7_View source = MakeKids(p, key);
    // Changes neither side; only the sign of the result is compared with the model's order.
    ASSERT_EQ(Sign(kids.Compare(index, PointerBytes(source.Seq()))), CompareKids(model[index].kids, key));
  }
}

TEST(FormatViewModel, NestedRowsAgainstVectors) {
  Props p;
  // A fixed seed makes every run repeat the same steps. The generator carries on across rounds, so
  // the rounds differ from each other.
  std::mt19937 rng(303);
  for (int round = 0; round < 3; ++round) {
    Root root(kPeople);
    c7_View people = root.Top();
    c7_HandlerSeq& seq = *static_cast<c7_HandlerSeq*>(people.Seq());
    c7_Handler& kids = seq.NthHandler(people.FindPropIndexByName("kids"));
    std::vector<Person> model;
    int32_t serial = 0;
    for (int step = 0; step < 250; ++step) {
      SCOPED_TRACE(testing::Message() << "round " << round << " step " << step);
      PeopleStep(rng, p, people, kids, model, serial);
      CheckPeople(p, people, kids, model);
      // A failed ASSERT leaves only the helper function it is in, so the loop has to stop itself
      // before the view and the model drift further apart.
      if (::testing::Test::HasFatalFailure())
        return;
    }
  }
}

}  // namespace
