// Handlers and handler sequences: default values, moves, comparisons, and the
// structure operations of handler sequences (restructure, detach, exchange,
// meta description).
#include "formats/handler_seq.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/field.h"
#include "persist/persist.h"
#include "qv/property.h"
#include "qv/reference.h"
#include "qv/strategy.h"
#include "qv/view.h"

namespace {

// A handler keeping its items as strings, independent of the formats.
class VectorHandler : public c7_Handler {
 public:
  explicit VectorHandler(const c7_Property& prop) : c7_Handler(prop) {}
  int ItemSize(int index) override { return (int)items[index].size(); }
  // The pointer leads straight into the string in items, so it holds only until that item or the
  // vector changes. GetBytes tests compare against this address to tell a reference from a copy.
  const void* Get(int index, int& length) override {
    length = (int)items[index].size();
    return items[index].data();
  }
  void Set(int index, const c7_Bytes& value) override { items[index] = Text(value); }
  // Puts count equal rows in front of index; index may equal the number of items, which appends.
  bool Insert(int index, const c7_Bytes& value, int count) override {
    items.insert(items.begin() + index, count, Text(value));
    return true;
  }
  void Remove(int index, int count) override {
    items.erase(items.begin() + index, items.begin() + index + count);
  }

  std::vector<std::string> items;

 private:
  // Takes the length from Size() instead of looking for a terminator, so zero bytes inside a value
  // survive.
  static std::string Text(const c7_Bytes& value) {
    return std::string((const char*)value.Contents(), value.Size());
  }
};

// The cast result is dereferenced unchecked, so the view's sequence must really be a
// c7_HandlerSeq. The reference does not keep the sequence alive; a view or a parent sequence has
// to.
c7_HandlerSeq& HandlerSeqOf(const c7_View& view) {
  return *dynamic_cast<c7_HandlerSeq*>(view.Seq());
}

// Parses a description of several views as a root node, owned by the caller.
c7_Field* ParseRoot(const std::string& description) {
  // The outer brackets turn the views into subfields of one unnamed node: "t[x:I],u[x:I]" becomes
  // "[t[x:I],u[x:I]]".
  std::string text = "[" + description + "]";
  const char* p = text.c_str();
  return new c7_Field(p, nullptr);
}

// A structure node for one view, owned by the caller.
c7_Field* ParseField(const char* description) {
  return new c7_Field(description, nullptr);
}

// A new root holding the views of description; owned by the returned view.
c7_View NewRoot(const std::string& description) {
  c7_HandlerSeq* root = new c7_HandlerSeq(nullptr);
  // Must come before Restructure: it gives the sequence its single row, and the top-level views
  // are the subviews of that row.
  root->DefineRoot();
  root->Restructure(*ParseRoot(description), false);
  return c7_View(root);
}

// Top-level view i of a root.
c7_View TopView(const c7_View& root, int i) {
  // Each top-level view is a column of the root, in the order of the description, and row 0 is the
  // root's only row.
  return c7_View(&HandlerSeqOf(root).SubEntry(i, 0));
}

// Looks the column up by property and not by position, so it also reads a column that is no longer
// part of the structure.
std::vector<int> IntColumn(const c7_View& view, const char* name) {
  c7_IntProp prop(name);
  std::vector<int> values;
  for (int i = 0; i < view.GetSize(); ++i)
    values.push_back(prop(view[i]));
  return values;
}

}  // namespace

TEST(HandlerTest, ClearBytesGivesZerosOfTheTypesSize) {
  struct Case {
    char type;
    int size;
  } cases[] = {{'D', 8}, {'L', 8}, {'F', 4}, {'I', 4}, {'V', (int)sizeof(void*)},
               {'S', 1}, {'B', 0}, {'Q', 0}};
  // Set by the first case with a size, then compared with the later ones: the default values of
  // all types must point at one shared area of zeros.
  const unsigned char* area = nullptr;
  for (const Case& c : cases) {
    VectorHandler handler(c7_Property(c.type, "clear"));
    c7_Bytes value;
    handler.ClearBytes(value);
    ASSERT_EQ(c.size, value.Size()) << c.type;
    EXPECT_FALSE(value.OwnsHeapCopy());
    for (int i = 0; i < value.Size(); ++i)
      EXPECT_EQ(0, value.Contents()[i]) << c.type;
    // Types with size 0 have no bytes to point at, so the address checks leave them out.
    if (c.size > 0) {
      EXPECT_FALSE(value.IsInline()) << c.type;
      if (area == nullptr)
        area = value.Contents();
      EXPECT_EQ(area, value.Contents()) << c.type;
    }
  }
}

TEST(HandlerTest, GetBytesCopiesOnlySmallItemsWhenAsked) {
  VectorHandler handler(c7_BytesProp("bytes"));
  handler.Insert(0, c7_Bytes("12345678", 8), 1);
  // Both items go in before any address is taken, because growing the vector may relocate the
  // strings and change what data() returns.
  handler.Insert(1, c7_Bytes("123456789", 9), 1);

  c7_Bytes value;
  handler.GetBytes(0, value);
  EXPECT_EQ((const unsigned char*)handler.items[0].data(), value.Contents());
  // The third argument asks for a copy. An item of 8 bytes is copied, so the address differs while
  // the contents stay equal.
  handler.GetBytes(0, value, true);
  EXPECT_NE((const unsigned char*)handler.items[0].data(), value.Contents());
  EXPECT_EQ(c7_Bytes("12345678", 8), value);
  // With 9 bytes the item is over the limit for copying, so even with the request the value still
  // refers to the handler's own data.
  handler.GetBytes(1, value, true);
  EXPECT_EQ((const unsigned char*)handler.items[1].data(), value.Contents());
}

// The target is the row to insert before, numbered while the moved row is still in place. For 2 ->
// 5, "2" lands before "5" and ends at index 4, since its removal shifts the rows after it down. 0
// -> 6 names the end, and 1 -> 2 changes nothing because row 1 already stands before row 2.
TEST(HandlerTest, MoveNamesTheRowCountedBeforeTheMove) {
  struct Case {
    int from, to;
    std::vector<std::string> expected;
  } cases[] = {
      {2, 5, {"0", "1", "3", "4", "2", "5"}},
      {5, 2, {"0", "1", "5", "2", "3", "4"}},
      {0, 6, {"1", "2", "3", "4", "5", "0"}},
      {5, 0, {"5", "0", "1", "2", "3", "4"}},
      {1, 1, {"0", "1", "2", "3", "4", "5"}},
      {1, 2, {"0", "1", "2", "3", "4", "5"}},
  };
  for (const Case& c : cases) {
    VectorHandler handler(c7_BytesProp("move"));
    handler.items = {"0", "1", "2", "3", "4", "5"};
    handler.Move(c.from, c.to);
    EXPECT_EQ(c.expected, handler.items) << c.from << " -> " << c.to;
  }
}

TEST(HandlerTest, MoveOfSubviewsKeepsTheirSequences) {
  c7_ViewProp pKids("kids");
  c7_IntProp pK("k");
  struct Case {
    int from, to;
    std::vector<int> expected;
  } cases[] = {{2, 5, {0, 1, 3, 4, 2, 5}}, {5, 2, {0, 1, 5, 2, 3, 4}}};
  for (const Case& c : cases) {
    c7_View view;
    view.AddProperty(pKids);
    view.SetSize(6);
    // Addresses of the subview sequences, noted to tell a moved sequence from a new one filled
    // with the same rows.
    std::vector<c7_Sequence*> before;
    for (int i = 0; i < 6; ++i) {
      c7_View kids = pKids(view[i]);
      // Marks each subview with its original row number, which makes the expected lists readable
      // as "which old row is here now".
      kids.Add(pK[i]);
      before.push_back(kids.Seq());
    }
    view.Seq()->Move(c.from, c.to);
    for (int i = 0; i < 6; ++i) {
      c7_View kids = pKids(view[i]);
      ASSERT_EQ(1, kids.GetSize()) << i;
      EXPECT_EQ(c.expected[i], (int)pK(kids[0])) << i;
      // The value check above would also pass for a copy; equal addresses show that the sequence
      // itself has moved, so views already held on it stay attached.
      EXPECT_EQ(before[c.expected[i]], kids.Seq()) << i;
    }
  }
}

TEST(HandlerTest, CompareWithItsOwnValueIsZero) {
  c7_IntProp pI("ci");
  c7_LongProp pL("cl");
  c7_FloatProp pF("cf");
  c7_DoubleProp pD("cd");
  c7_StringProp pS("cs");
  c7_BytesProp pB("cb");
  c7_View view;
  c7_Row row;
  pI(row) = -5;
  // The lower 32 bits of this number are all zero, so a comparison that looked at only those would
  // wrongly find it equal to the default.
  pL(row) = (int64_t)1 << 40;
  pF(row) = 1.5;
  pD(row) = -2.25;
  pS(row) = "Hello";
  pB(row) = c7_Bytes("\x01\x02\x03", 3);
  view.Add(row);
  for (int column = 0; column < view.NumProperties(); ++column) {
    c7_Handler& handler = view.Seq()->NthHandler(column);
    c7_Bytes value;
    handler.GetBytes(0, value);
    EXPECT_EQ(0, handler.Compare(0, value)) << handler.Property().Type();
    c7_Bytes empty;
    // Every column of the row was given a value other than its type's default, so comparing with
    // the default must give a difference.
    handler.ClearBytes(empty);
    EXPECT_NE(0, handler.Compare(0, empty)) << handler.Property().Type();
  }
}

// One byte cannot fill a 4-byte integer, so the value counts as 0 and not as 7: row 0 holds 0 and
// compares equal, row 1 holds 3 and compares greater. Read as 7, both checks would fail.
TEST(HandlerTest, CompareWithTooShortValueUsesTheDefault) {
  c7_IntProp pI("short");
  c7_View view;
  view.Add(pI[0]);
  view.Add(pI[3]);
  c7_Handler& handler = view.Seq()->NthHandler(0);
  c7_Bytes oneByte("\x07", 1);
  EXPECT_EQ(0, handler.Compare(0, oneByte));
  EXPECT_GT(handler.Compare(1, oneByte), 0);
}

TEST(HandlerSeqTest, NewRootHasOneRowAndAnEmptyStructure) {
  c7_HandlerSeq* root = new c7_HandlerSeq(nullptr);
  root->DefineRoot();
  // The view takes hold of the sequence before the first assertion, so a failing ASSERT that
  // leaves the test early still releases it.
  c7_View view(root);
  EXPECT_EQ(1, root->NumRows());
  EXPECT_EQ(0, root->NumHandlers());
  EXPECT_EQ(0, root->NumFields());
  // A root is its own parent, so code that climbs the parents must stop on that and not wait for
  // null, which is what a free sequence returns.
  EXPECT_EQ(root, root->Parent());
  // The empty description is a real string here, unlike the null of a sequence without a
  // structure.
  ASSERT_NE(nullptr, root->Description());
  EXPECT_STREQ("", root->Description());
}

TEST(HandlerSeqTest, FreeSequenceHasNoStructure) {
  c7_View view;
  c7_HandlerSeq& seq = HandlerSeqOf(view);
  EXPECT_EQ(nullptr, seq.Description());
  EXPECT_EQ(nullptr, seq.Definition());
  EXPECT_EQ(nullptr, seq.Parent());
  EXPECT_EQ(nullptr, seq.Persist());
  EXPECT_EQ(&seq, seq.HandlerContext(0));
}

TEST(HandlerSeqTest, RestructureAddsDefaultsAndKeepsRemovedColumns) {
  // The fields are made outside the inner block and deleted after it, so that the view, whose
  // sequence refers to them as its definition, is gone first.
  c7_Field* withName = ParseField("v[a:I,name:S]");
  c7_Field* withoutA = ParseField("v[name:S]");
  {
    c7_IntProp pA("a");
    c7_StringProp pName("name");
    c7_View view;
    for (int i = 1; i <= 3; ++i)
      view.Add(pA[i * 10]);
    c7_HandlerSeq& seq = HandlerSeqOf(view);

    seq.Restructure(*withName, false);
    EXPECT_EQ(2, seq.NumFields());
    EXPECT_STREQ("a:I,name:S", view.Description());
    for (int i = 0; i < 3; ++i)
      EXPECT_STREQ("", pName(view[i]));
    // Sets only the name, so the fourth row gets the default 0 in column a, the last number
    // expected below.
    view.Add(pName["x"]);

    seq.Restructure(*withoutA, false);
    EXPECT_EQ(1, seq.NumFields());
    // Column a has left the structure but keeps its handler and data, placed behind the
    // structure's columns; hence two handlers for one field, with name now at index 0.
    EXPECT_EQ(2, seq.NumHandlers());
    EXPECT_STREQ("name:S", view.Description());
    EXPECT_EQ(pName.GetId(), seq.NthPropId(0));
    EXPECT_EQ((std::vector<int>{10, 20, 30, 0}), IntColumn(view, "a"));
    EXPECT_STREQ("x", pName(view[3]));
  }
  delete withName;
  delete withoutA;
}

TEST(HandlerSeqTest, RestructureInAnotherOrderMovesTheHandlers) {
  c7_Field* abc = ParseField("v[a:I,b:I,c:S]");
  c7_Field* cab = ParseField("v[c:S,a:I,b:I]");
  {
    c7_IntProp pA("a"), pB("b");
    c7_StringProp pC("c");
    c7_View view;
    c7_HandlerSeq& seq = HandlerSeqOf(view);
    seq.Restructure(*abc, false);
    c7_Row row;
    pA(row) = 1;
    pB(row) = 2;
    pC(row) = "three";
    view.Add(row);
    // Addresses of the handlers in the order a, b, c. After the change to c, a, b they must
    // reappear as 2, 0, 1, which shows that handlers are moved and not rebuilt.
    c7_Handler* handlers[] = {&seq.NthHandler(0), &seq.NthHandler(1), &seq.NthHandler(2)};

    seq.Restructure(*cab, false);
    EXPECT_EQ(3, seq.NumHandlers());
    EXPECT_EQ(handlers[2], &seq.NthHandler(0));
    EXPECT_EQ(handlers[0], &seq.NthHandler(1));
    EXPECT_EQ(handlers[1], &seq.NthHandler(2));
    // The lookup from property to column has to follow the move too; an index left from the old
    // order would make b read another column.
    EXPECT_EQ(2, seq.PropIndex(pB.GetId()));
    EXPECT_EQ(1, (int)pA(view[0]));
    EXPECT_EQ(2, (int)pB(view[0]));
    EXPECT_STREQ("three", pC(view[0]));
    EXPECT_STREQ("c:S,a:I,b:I", view.Description());
  }
  delete abc;
  delete cab;
}

TEST(HandlerSeqTest, SubviewsFollowTheirSubfield) {
  c7_View root = NewRoot("t[name:S,kids[age:I]]");
  c7_View top = TopView(root, 0);
  c7_StringProp pName("name");
  c7_ViewProp pKids("kids");
  c7_IntProp pAge("age");
  top.Add(pName["x"]);
  c7_View kids = pKids(top[0]);
  kids.Add(pAge[4]);

  c7_HandlerSeq& kidSeq = HandlerSeqOf(kids);
  EXPECT_EQ(&HandlerSeqOf(top), kidSeq.Parent());
  EXPECT_EQ(HandlerSeqOf(top).FindField(&HandlerSeqOf(top).NthHandler(1)), kidSeq.Definition());
  EXPECT_STREQ("age:I", kids.Description());
  EXPECT_TRUE(HandlerSeqOf(top).IsNested(1));
  EXPECT_EQ('S', HandlerSeqOf(top).ColumnType(0));

  // Restructuring the root reaches down through both levels. The kids column moves from index 1 to
  // 0 and gains tag, while the views top and kids, obtained earlier, go on working with their
  // rows.
  HandlerSeqOf(root).Restructure(*ParseRoot("t[kids[age:I,tag:S],name:S]"), false);
  EXPECT_STREQ("kids[age:I,tag:S],name:S", top.Description());
  EXPECT_STREQ("age:I,tag:S", kids.Description());
  EXPECT_STREQ("t[kids[age:I,tag:S],name:S]", root.Description());
  EXPECT_EQ(4, (int)pAge(kids[0]));
  EXPECT_STREQ("x", pName(top[0]));
}

TEST(HandlerSeqTest, DetachFromParentKeepsTheData) {
  c7_View root = NewRoot("t[name:S,kids[age:I]]");
  c7_View top = TopView(root, 0);
  c7_StringProp pName("name");
  c7_ViewProp pKids("kids");
  c7_IntProp pAge("age");
  top.Add(pName["x"]);
  c7_View kids = pKids(top[0]);
  kids.Add(pAge[4]);

  HandlerSeqOf(top).DetachFromParent();
  EXPECT_EQ(0, HandlerSeqOf(top).NumFields());
  EXPECT_EQ(nullptr, HandlerSeqOf(top).Parent());
  EXPECT_EQ(nullptr, top.Description());
  // Detaching the parent also takes the structure from the subviews below it, though their rows
  // remain.
  EXPECT_EQ(0, HandlerSeqOf(kids).NumFields());
  EXPECT_STREQ("x", pName(top[0]));
  EXPECT_EQ(4, (int)pAge(kids[0]));
}

TEST(HandlerSeqTest, DetachFromStorageDropsOnlyStoredTemporaryColumns) {
  c7_Field* field = ParseField("v[a:I,b:S]");
  c7_Strategy strategy;
  // Declared before the views that use it and after the strategy it refers to, so destruction runs
  // in the safe order: views, persist, strategy.
  c7_Persist persist(strategy, false, 1);
  {
    c7_IntProp pA("a"), pTemp("temp");
    c7_StringProp pB("b");
    struct Case {
      c7_Persist* persist;
      int columnsLeft;
    } cases[] = {{&persist, 2}, {nullptr, 3}};
    for (const Case& c : cases) {
      c7_View view(new c7_HandlerSeq(c.persist));
      c7_HandlerSeq& seq = HandlerSeqOf(view);
      seq.Restructure(*field, false);
      c7_Row row;
      pA(row) = 1;
      pB(row) = "b";
      // The field does not name temp, so it becomes a third column behind the two of the
      // structure.
      pTemp(row) = 3;
      view.Add(row);
      ASSERT_EQ(3, view.NumProperties());

      seq.DetachFromStorage(false);
      EXPECT_EQ(c.columnsLeft, view.NumProperties());
      EXPECT_EQ(1, (int)pA(view[0]));
      EXPECT_STREQ("b", pB(view[0]));
      // A dropped column reads as the default 0. Without a persist object there is no storage to
      // detach from, and the 3 stays.
      EXPECT_EQ(c.columnsLeft == 3 ? 3 : 0, (int)pTemp(view[0]));
      EXPECT_EQ(c.persist, seq.Persist());
    }
  }
  delete field;
}

TEST(HandlerSeqTest, ExchangeEntriesSwapsRowsAndMovesSubviews) {
  c7_View root = NewRoot("t[x:I,kids[k:I]],u[x:I,kids[k:I]]");
  c7_View t = TopView(root, 0), u = TopView(root, 1);
  c7_IntProp pX("x"), pK("k");
  c7_ViewProp pKids("kids");
  for (int i = 0; i < 2; ++i) {
    t.Add(pX[i]);
    ((c7_View)pKids(t[i])).Add(pK[10 + i]);
  }
  u.Add(pX[7]);
  ((c7_View)pKids(u[0])).Add(pK[70]);
  // Row 0 of t holds x = 0 with the subview value 10, and row 0 of u holds 7 with 70; the
  // sequences are noted to follow them across the exchange.
  c7_Sequence* tKids = ((c7_View)pKids(t[0])).Seq();
  c7_Sequence* uKids = ((c7_View)pKids(u[0])).Seq();

  HandlerSeqOf(t).ExchangeEntries(0, HandlerSeqOf(u), 0);
  EXPECT_EQ(7, (int)pX(t[0]));
  EXPECT_EQ(0, (int)pX(u[0]));
  c7_View nowInT = pKids(t[0]), nowInU = pKids(u[0]);
  EXPECT_EQ(uKids, nowInT.Seq());
  EXPECT_EQ(tKids, nowInU.Seq());
  // A subview that changes sides must also get the parent and the definition of its new side;
  // otherwise it would still refer to the sequence it came from.
  EXPECT_EQ(&HandlerSeqOf(t), HandlerSeqOf(nowInT).Parent());
  EXPECT_EQ(&HandlerSeqOf(u), HandlerSeqOf(nowInU).Parent());
  EXPECT_EQ(&HandlerSeqOf(u).Field(1), HandlerSeqOf(nowInU).Definition());
  EXPECT_EQ(70, (int)pK(nowInT[0]));
  EXPECT_EQ(10, (int)pK(nowInU[0]));
}

TEST(HandlerSeqTest, SubviewSequenceTakesTheColumnsOfItsSubfield) {
  c7_View root = NewRoot("t[a:I,kids[name:S,n:L]]");
  c7_HandlerSeq& top = HandlerSeqOf(TopView(root, 0));
  // Built directly for column 1 of top, outside the column's own storage, so the view below is
  // what releases it.
  c7_HandlerSeq* sub = new c7_HandlerSeq(top, &top.NthHandler(1));
  c7_View hold(sub);
  EXPECT_EQ(&top, sub->Parent());
  EXPECT_EQ(&top.Field(1), sub->Definition());
  ASSERT_EQ(2, sub->NumHandlers());
  EXPECT_EQ('S', sub->ColumnType(0));
  EXPECT_EQ('L', sub->ColumnType(1));
  EXPECT_EQ(0, sub->NumRows());
  // The search covers only top's own handlers, so a handler of the subview sequence finds no field
  // there.
  EXPECT_EQ(nullptr, top.FindField(&sub->NthHandler(0)));
}

TEST(HandlerSeqTest, BuildMetaDescribesEachLevel) {
  c7_Field* field = ParseRoot("a:I,b[c:S]");
  c7_IntProp pP("P"), pC("C");
  c7_ViewProp pF("F");
  c7_StringProp pN("N"), pT("T");
  c7_View meta;
  HandlerSeqOf(meta).BuildMeta(0, 0, meta, *field);

  ASSERT_EQ(2, meta.GetSize());
  struct Level {
    int parent, column;
    std::vector<std::string> fields;
  } levels[] = {{0, 0, {"a", "I", "b", "V"}}, {0, 1, {"c", "S"}}};
  // One row per level. The root level lists a and b, with b shown as type V; the second level has
  // parent row 0 and column 1, because b is column 1 of that row.
  for (int r = 0; r < 2; ++r) {
    EXPECT_EQ(levels[r].parent, (int)pP(meta[r]));
    EXPECT_EQ(levels[r].column, (int)pC(meta[r]));
    c7_View fields = pF(meta[r]);
    std::vector<std::string> seen;
    for (int i = 0; i < fields.GetSize(); ++i) {
      seen.push_back((const char*)pN(fields[i]));
      seen.push_back((const char*)pT(fields[i]));
    }
    EXPECT_EQ(levels[r].fields, seen) << r;
  }
  delete field;
}

TEST(HandlerSeqTest, BuildMetaStopsAtRecursiveFields) {
  c7_Field* field = ParseRoot("tree[name:S,kids[^]]");
  c7_View meta;
  HandlerSeqOf(meta).BuildMeta(0, 0, meta, *field);
  // The two levels are the root and tree. The field kids[^] refers back to an enclosing level and
  // adds no row, as following it would not end.
  EXPECT_EQ(2, meta.GetSize());
  delete field;
}
