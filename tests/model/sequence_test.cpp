// Sequences: the property map, the default row operations, reference counting
// and the order of change notifications.
#include "model/sequence.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "formats/handler_seq.h"
#include "model/notify_support.h"
#include "qv/property.h"
#include "qv/reference.h"
#include "qv/view.h"

namespace {

using Log = std::vector<std::string>;

// A column whose changes always throw, to end an operation half-way.
class ThrowingHandler : public c7_Handler {
 public:
  explicit ThrowingHandler(const c7_Property& prop) : c7_Handler(prop) {}
  // Reads report a zero-length value and do not throw, so a view holding this column can still be
  // inspected after a failed change.
  int ItemSize(int) override { return 0; }
  const void* Get(int, int& length) override {
    length = 0;
    return "";
  }
  void Set(int, const c7_Bytes&) override { throw std::runtime_error("set"); }
  bool Insert(int, const c7_Bytes&, int) override { throw std::runtime_error("insert"); }
  void Remove(int, int) override { throw std::runtime_error("remove"); }
};

// No property lives at namespace scope: a test here starts a fresh registry.
class PropsTest : public ::testing::Test {
 protected:
  c7_IntProp pA{"a"};
  c7_IntProp pB{"b"};
  c7_StringProp pS{"s"};
};

class SequenceOpsTest : public PropsTest {};

// A view with an int column a holding the given values.
c7_View IntView(const std::vector<int>& values) {
  // This property has the same name as the fixture's pA, so both reach the same column. The column
  // comes with the first Add, so an empty list gives a view with neither rows nor columns.
  c7_IntProp pA("a");
  c7_View view;
  for (int value : values)
    view.Add(pA[value]);
  return view;
}

std::vector<int> Values(const c7_View& view, const char* name) {
  c7_IntProp prop(name);
  std::vector<int> values;
  for (int i = 0; i < view.GetSize(); ++i)
    values.push_back(prop(view[i]));
  return values;
}

}  // namespace

TEST(DependenciesTest, RemoveMovesTheLastEntryIntoTheGap) {
  c7_Dependencies deps;
  int a, b, c, absent;
  // The addresses of local ints stand in for sequences. The list just stores and compares these
  // pointers here, and they must not be dereferenced.
  deps.Add((c7_Sequence*)&a);
  deps.Add((c7_Sequence*)&b);
  deps.Add((c7_Sequence*)&c);

  // The result says whether entries remain, not whether the argument was found. An absent pointer
  // gives true while three are left, and removing c, the last one, gives false.
  EXPECT_TRUE(deps.Remove((c7_Sequence*)&absent));
  EXPECT_EQ(3, deps.NumDependencies());
  EXPECT_TRUE(deps.Remove((c7_Sequence*)&a));
  ASSERT_EQ(2, deps.NumDependencies());
  // Removing a from [a, b, c] puts c into slot 0 and leaves b where it was, so the list reads [c,
  // b].
  EXPECT_EQ((c7_Sequence*)&c, deps.GetAt(0));
  EXPECT_EQ((c7_Sequence*)&b, deps.GetAt(1));
  EXPECT_TRUE(deps.Remove((c7_Sequence*)&b));
  EXPECT_FALSE(deps.Remove((c7_Sequence*)&c));
  EXPECT_EQ(0, deps.NumDependencies());
}

TEST(SequenceRefTest, LastReleaseDestroys) {
  int destroyed = 0;
  c7_Sequence* seq = new TrackedSeq(&destroyed);
  // A new sequence starts at zero references, so whoever creates it must hand it to a view or call
  // IncRef before any DecRef.
  EXPECT_EQ(0, seq->NumRefs());
  seq->IncRef();
  seq->IncRef();
  EXPECT_EQ(2, seq->NumRefs());
  seq->DecRef();
  EXPECT_EQ(0, destroyed);
  // This call takes the count from 1 to 0 and destroys the object inside DecRef, so seq is
  // dangling from here on.
  seq->DecRef();
  EXPECT_EQ(1, destroyed);
}

TEST(SequenceRefTest, ViewsAndRowsHoldReferences) {
  int destroyed = 0;
  c7_Sequence* seq = new TrackedSeq(&destroyed);
  {
    c7_View view(seq);
    c7_View copy = view;
    EXPECT_EQ(2, seq->NumRefs());
    // Assigning a view of the same sequence takes one reference and gives one up, so the count
    // must stay at 2 and not drift.
    copy = view;
    EXPECT_EQ(2, seq->NumRefs());
    copy = c7_View();
    EXPECT_EQ(1, seq->NumRefs());
  }
  EXPECT_EQ(1, destroyed);
}

TEST(PropertyMapTest, GrowsInStepsOfEightByPropertyId) {
  // Emptying the registry makes ids start at 0, so the sixteen names below get ids 0 to 15. The
  // map sizes tested here depend on these exact ids.
  c7_Property::CleanupInternalData();
  std::vector<c7_IntProp> props;
  for (int i = 0; i < 16; ++i)
    props.emplace_back(("map" + std::to_string(i)).c_str());
  ASSERT_EQ(15, props[15].GetId());

  struct Case {
    int id;
    int mapSize;
  } cases[] = {{0, 8}, {8, 16}, {15, 16}, {7, 8}};
  for (const Case& c : cases) {
    c7_View view(props[c.id]);
    c7_Sequence& seq = *view.Seq();
    // The map is built by the first successful lookup, not by adding the column. Its size is the
    // next multiple of 8 above the id: id 7 fits in 8 entries, while id 8 needs 16.
    EXPECT_EQ(0, seq._PropertyLimit()) << c.id;
    EXPECT_EQ(0, seq.PropIndex(c.id)) << c.id;
    EXPECT_EQ(c.mapSize, seq._PropertyLimit()) << c.id;
    // The second lookup finds the map already in place and must give the same column as the search
    // that filled it.
    EXPECT_EQ(0, seq.PropIndex(c.id)) << c.id;
  }
}

TEST(PropertyMapTest, MissesAreNotRecorded) {
  c7_IntProp present("present"), later("later");
  c7_View view(present);
  c7_Sequence& seq = *view.Seq();

  EXPECT_EQ(-1, seq.PropIndex(later.GetId()));
  EXPECT_EQ(0, seq._PropertyLimit());
  EXPECT_EQ(0, seq.PropIndex(present.GetId()));
  int limit = seq._PropertyLimit();
  EXPECT_GT(limit, present.GetId());
  // A miss must give -1 and leave the map's size alone, both before the map exists and after a hit
  // has built it.
  EXPECT_EQ(-1, seq.PropIndex(later.GetId()));
  EXPECT_EQ(limit, seq._PropertyLimit());

  view.AddProperty(later);
  // Had the earlier misses been remembered as final, the new column 1 would stay hidden behind
  // them.
  EXPECT_EQ(1, seq.PropIndex(later.GetId()));
  EXPECT_GT(seq._PropertyLimit(), later.GetId());
}

TEST(PropertyMapTest, HigherColumnWinsAndClearCacheForgets) {
  c7_IntProp pA("a"), pB("b");
  c7_View view;
  c7_Sequence& seq = *view.Seq();
  // AddHandler appends a column without looking for an existing one, unlike AddProperty, which
  // returns the old index. That is how property a gets both column 0 and column 2 here.
  seq.AddHandler(seq.CreateHandler(pA));
  seq.AddHandler(seq.CreateHandler(pB));
  seq.AddHandler(seq.CreateHandler(pA));
  EXPECT_EQ(2, seq.PropIndex(pA.GetId()));
  EXPECT_EQ(1, seq.PropIndex(pB.GetId()));
  EXPECT_EQ(pB.GetId(), seq.NthPropId(1));
  // Clearing drops the map to size 0 but leaves the columns alone, so the next lookup searches
  // again and finds column 2.
  seq.ClearCache();
  EXPECT_EQ(0, seq._PropertyLimit());
  EXPECT_EQ(2, seq.PropIndex(pA));
}

TEST_F(SequenceOpsTest, AddedPropertyGivesEveryRowItsDefault) {
  c7_View view = IntView({1, 2, 3, 4, 5});
  c7_StringProp name("name");
  c7_DoubleProp weight("weight");
  c7_LongProp big("big");
  c7_ViewProp kids("kids");
  EXPECT_EQ(1, view.AddProperty(name));
  EXPECT_EQ(2, view.AddProperty(weight));
  EXPECT_EQ(3, view.AddProperty(big));
  EXPECT_EQ(4, view.AddProperty(kids));
  for (int i = 0; i < 5; ++i) {
    EXPECT_STREQ("", name(view[i]));
    EXPECT_EQ(0.0, (double)weight(view[i]));
    EXPECT_EQ(0, (int64_t)big(view[i]));
    EXPECT_EQ(0, ((c7_View)kids(view[i])).GetSize());
    EXPECT_EQ(i + 1, (int)pA(view[i]));
  }
  c7_Bytes value;
  // Column 2 holds the doubles. Its default is a full 8-byte value rather than an empty one, so
  // raw readers can rely on the item's width.
  ASSERT_TRUE(view.GetItem(4, 2, value));
  EXPECT_EQ(8, value.Size());
  // Adding a property that is already there returns its present index, 0, and makes no second
  // column.
  EXPECT_EQ(0, view.AddProperty(pA));
}

// A subview column holds sequence pointers: a number written through a
// property of the same name is no pointer, and a subview is no number.
TEST_F(SequenceOpsTest, ValuesOfAnotherTypeNeverBecomeSubviewPointers) {
  c7_View view = IntView({1, 2});
  c7_ViewProp kids("kids");
  c7_LongProp big("big");
  view.AddProperty(kids);
  view.AddProperty(big);
  c7_View some = IntView({5, 6, 7});
  // Row 1 starts with a real three-row subview, so the write through the double property below has
  // to replace a live pointer. Row 0 covers the case where there was no subview to replace.
  kids(view[1]) = some;
  c7_LongProp kidsAsLong("kids");
  c7_DoubleProp kidsAsDouble("kids");
  c7_ViewProp bigAsView("big");
  kidsAsLong(view[0]) = 12345;
  kidsAsDouble(view[1]) = 2.5;
  bigAsView(view[0]) = some;
  EXPECT_EQ(0, ((c7_View)kids(view[0])).GetSize());
  EXPECT_EQ(0, ((c7_View)kids(view[1])).GetSize());
  // The opposite mismatch follows the same rule: a view written to a number column stores the
  // default 0, not an address.
  EXPECT_EQ(0, (int64_t)big(view[0]));
  EXPECT_EQ(2, (int)pA(view[1]));
}

TEST_F(SequenceOpsTest, SetWithEmptyValueStoresTheDefault) {
  c7_DoubleProp pD("d");
  c7_View view = IntView({7});
  pS(view[0]) = "text";
  pD(view[0]) = 2.5;
  // The columns are a, s and d in the order of their first use. All three hold other values
  // beforehand, so a call that did nothing would be noticed.
  view.SetItem(0, 0, c7_Bytes());
  view.SetItem(0, 1, c7_Bytes());
  view.SetItem(0, 2, c7_Bytes());
  EXPECT_EQ(0, (int)pA(view[0]));
  EXPECT_STREQ("", pS(view[0]));
  EXPECT_EQ(0.0, (double)pD(view[0]));
  c7_Bytes value;
  view.GetItem(0, 1, value);
  // The default of a string column is stored as one byte, not as a zero-length item.
  EXPECT_EQ(1, value.Size());
}

TEST_F(SequenceOpsTest, SetAtResetsMissingAndAddsExtraProperties) {
  c7_IntProp pC("c");
  c7_View target;
  c7_Row full;
  pA(full) = 1;
  pB(full) = 2;
  target.Add(full);
  target.Add(full);

  c7_Row source;
  pB(source) = 20;
  pC(source) = 30;
  // The source row lacks a and brings a new c. Row 0 goes from (1, 2) to (0, 20, 30), while row 1
  // just gains the default for c and becomes (1, 2, 0).
  target.SetAt(0, source);

  ASSERT_EQ(3, target.NumProperties());
  EXPECT_EQ(0, (int)pA(target[0]));
  EXPECT_EQ(20, (int)pB(target[0]));
  EXPECT_EQ(30, (int)pC(target[0]));
  EXPECT_EQ(1, (int)pA(target[1]));
  EXPECT_EQ(2, (int)pB(target[1]));
  EXPECT_EQ(0, (int)pC(target[1]));
}

TEST_F(SequenceOpsTest, InsertAtAddsMissingColumnsForOldRowsOnly) {
  c7_View view = IntView({1, 2});
  c7_Row row;
  pB(row) = 9;
  // The three new rows lack a and get 0 there. Column b is created by this call, so the old rows 1
  // and 2 get 0 in it and the new ones get 9.
  view.InsertAt(1, row, 3);
  ASSERT_EQ(5, view.GetSize());
  EXPECT_EQ((std::vector<int>{1, 0, 0, 0, 2}), Values(view, "a"));
  EXPECT_EQ((std::vector<int>{0, 9, 9, 9, 0}), Values(view, "b"));
  view.Add(pA[3]);
  EXPECT_EQ((std::vector<int>{0, 9, 9, 9, 0, 0}), Values(view, "b"));
}

TEST_F(SequenceOpsTest, InsertAtFromTheSameViewCopiesTheRowBeforeItMoves) {
  c7_View view;
  for (int i = 0; i < 3; ++i) {
    c7_Row row;
    pA(row) = i;
    pS(row) = std::string(5000 + i, 'a' + i).c_str();
    view.Add(row);
  }
  // view[2] names a position in the view being changed. Once rows go in at the front, position 2
  // holds another row, so the source must be copied first or the second copy would differ.
  view.InsertAt(0, view[2], 2);
  ASSERT_EQ(5, view.GetSize());
  EXPECT_EQ((std::vector<int>{2, 2, 0, 1, 2}), Values(view, "a"));
  EXPECT_EQ(std::string(5002, 'c'), (const char*)pS(view[0]));
  EXPECT_EQ(std::string(5002, 'c'), (const char*)pS(view[1]));
  EXPECT_EQ(std::string(5000, 'a'), (const char*)pS(view[2]));
}

TEST_F(SequenceOpsTest, ResizeWithAndWithoutColumns) {
  c7_View bare;
  // With no columns to hold data, the sequence must keep the row count itself.
  bare.SetSize(4);
  EXPECT_EQ(4, bare.GetSize());
  EXPECT_EQ(0, bare.NumProperties());
  bare.SetSize(1);
  EXPECT_EQ(1, bare.GetSize());

  c7_View view = IntView({1, 2, 3});
  view.SetSize(5);
  EXPECT_EQ((std::vector<int>{1, 2, 3, 0, 0}), Values(view, "a"));
  view.SetSize(2);
  EXPECT_EQ((std::vector<int>{1, 2}), Values(view, "a"));
}

TEST_F(SequenceOpsTest, MoveLandsInFrontOfTheRowNamedBeforeTheMove) {
  // The target index counts rows as they stand before the move. Moving 2 to 5 lands at index 4, in
  // front of the old row 5. A target equal to the row count, 6, means the end, and moving a row to
  // itself or to the next index changes nothing.
  struct Case {
    int from, to;
    std::vector<int> expected;
  } cases[] = {
      {2, 5, {0, 1, 3, 4, 2, 5}},
      {5, 2, {0, 1, 5, 2, 3, 4}},
      {0, 6, {1, 2, 3, 4, 5, 0}},
      {3, 3, {0, 1, 2, 3, 4, 5}},
      {3, 4, {0, 1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    c7_View view = IntView({0, 1, 2, 3, 4, 5});
    view.Seq()->Move(c.from, c.to);
    EXPECT_EQ(c.expected, Values(view, "a")) << c.from << " -> " << c.to;
  }
}

TEST_F(SequenceOpsTest, CompareAgainstAnEmptyKeyUsesDefaults) {
  c7_View view;
  c7_Row zero;
  pA(zero) = 0;
  pS(zero) = "";
  view.Add(zero);
  c7_Row one;
  pA(one) = 1;
  view.Add(one);
  c7_Row text;
  pS(text) = "x";
  view.Add(text);

  c7_Row empty;
  // The key has no properties, so the view's own columns are compared with their defaults. Row 1
  // is greater through a, as 1 exceeds 0, and row 2 ties on a and is greater through s.
  EXPECT_EQ(0, view.Seq()->Compare(0, &empty));
  EXPECT_GT(view.Seq()->Compare(1, &empty), 0);
  EXPECT_GT(view.Seq()->Compare(2, &empty), 0);
}

TEST_F(SequenceOpsTest, CompareWithinOneViewSurvivesLongValues) {
  c7_View view;
  std::string low(6000, 'a'), high(6000, 'a');
  // The strings differ in their last character alone, so a comparison that stops early would call
  // them equal. Both are read from one column, so fetching the second must not overwrite the
  // first.
  high[5999] = 'b';
  view.Add(pS[low.c_str()]);
  view.Add(pS[high.c_str()]);
  EXPECT_TRUE(view[0] < view[1]);
  EXPECT_TRUE(view[1] > view[0]);
  EXPECT_FALSE(view[0] == view[1]);
}

TEST_F(SequenceOpsTest, TempBufferKeepsACopy) {
  c7_View view;
  char text[] = "structure";
  const char* copy = view.Seq()->UseTempBuffer(text);
  text[0] = 'X';
  EXPECT_STREQ("structure", copy);
  // The returned pointer leads into the sequence's own buffer, so do not keep it past the next use
  // of that buffer. The size of 10 is nine letters and the terminating null.
  EXPECT_EQ((const unsigned char*)copy, view.Seq()->Buffer().Contents());
  EXPECT_EQ(10, view.Seq()->Buffer().Size());
}

class NotifyTest : public PropsTest {
 protected:
  // A view with rows 1 and 2 in column a.
  NotifyTest() : source(IntView({1, 2})) {}

  // A dependent of seq, held by the fixture.
  RecordingSeq* Depend(c7_Sequence& seq, const char* name) {
    RecordingSeq* dependent = new RecordingSeq(seq, name, log);
    // The view in holders owns the new sequence. The returned raw pointer is good until that entry
    // is erased.
    holders.emplace_back(dependent);
    return dependent;
  }

  // Members are destroyed in reverse order: holders, then source, then log. Dependents thus detach
  // while the source view and the log they write to still exist, so keep this order.
  Log log;
  c7_View source;
  std::vector<c7_View> holders;
};

TEST_F(NotifyTest, ChainTellsEachLevelBeforeAndAfterTheChange) {
  RecordingSeq* b = Depend(*source.Seq(), "B");
  Depend(*b, "C");
  source.Add(pA[3]);
  // An entry gives the name, the phase, the kind of change, its index and count, and the rows at
  // that moment. Here kind 2 is an insert at index 2 of one row.
  EXPECT_EQ((Log{"B pre 2 2 1 rows=2", "C pre 2 2 1 rows=2", "B post 2 2 1 rows=3",
                 "C post 2 2 1 rows=3"}),
            log);
  // B has a dependent of its own and so starts one notifier to pass the change on. A dependent
  // with nobody below it starts none.
  EXPECT_EQ(1, b->_notifiersStarted);
}

TEST_F(NotifyTest, EachChainEndsRightAfterItsHead) {
  RecordingSeq* b = Depend(*source.Seq(), "B");
  RecordingSeq* c = Depend(*source.Seq(), "C");
  Depend(*b, "D");
  Depend(*c, "E");
  source.Seq()->Move(1, 0);
  // The walk is depth first: D hears of the change straight after B, before the source's next
  // dependent C. The second phase repeats the same order.
  EXPECT_EQ((Log{"B pre 4 1 0 rows=2", "D pre 4 1 0 rows=2", "C pre 4 1 0 rows=2",
                 "E pre 4 1 0 rows=2", "B post 4 1 0 rows=2", "D post 4 1 0 rows=2",
                 "C post 4 1 0 rows=2", "E post 4 1 0 rows=2"}),
            log);
}

TEST_F(NotifyTest, SeveralDependentsAreToldInAttachmentOrder) {
  RecordingSeq* b = Depend(*source.Seq(), "B");
  Depend(*source.Seq(), "C");
  source.RemoveAt(0, 2);
  EXPECT_EQ((Log{"B pre 3 0 2 rows=2", "C pre 3 0 2 rows=2", "B post 3 0 2 rows=0",
                 "C post 3 0 2 rows=0"}),
            log);
  EXPECT_EQ(0, b->_notifiersStarted);
}

TEST_F(NotifyTest, DetachMovesTheLastDependentForward) {
  Depend(*source.Seq(), "B");
  Depend(*source.Seq(), "C");
  Depend(*source.Seq(), "D");
  // This view holds the sole reference to B, so erasing it destroys B and detaches it. The
  // source's list goes from [B, C, D] to [D, C], and notices follow that new order.
  holders.erase(holders.begin());
  source.Seq()->Move(0, 2);
  EXPECT_EQ((Log{"D pre 4 0 2 rows=2", "C pre 4 0 2 rows=2", "D post 4 0 2 rows=2",
                 "C post 4 0 2 rows=2"}),
            log);
}

TEST_F(NotifyTest, EachChangeRecordsItsKindAndArguments) {
  RecordingSeq* b = Depend(*source.Seq(), "B");
  c7_Row row = pA[5];

  source.SetAt(1, row);
  EXPECT_EQ(c7_Notifier::kSetAt, b->_lastKind);
  EXPECT_EQ(1, b->_lastIndex);
  ASSERT_NE(nullptr, b->_lastCursor);

  source.InsertAt(0, row, 3);
  EXPECT_EQ(c7_Notifier::kInsertAt, b->_lastKind);
  EXPECT_EQ(3, b->_lastCount);

  // The insert above brought the view to five rows, so row 4 exists. For a move, the recorded
  // count field carries the target index.
  source.Seq()->Move(4, 1);
  EXPECT_EQ(c7_Notifier::kMove, b->_lastKind);
  EXPECT_EQ(4, b->_lastIndex);
  EXPECT_EQ(1, b->_lastCount);

  // Assigning through a property is reported as kSet with the property id and the bytes, whereas
  // SetAt passes a cursor to a whole row.
  pA(source[2]) = 42;
  EXPECT_EQ(c7_Notifier::kSet, b->_lastKind);
  EXPECT_EQ(2, b->_lastIndex);
  EXPECT_EQ(pA.GetId(), b->_lastPropId);
  ASSERT_NE(nullptr, b->_lastBytes);

  source.RemoveAt(1);
  EXPECT_EQ(c7_Notifier::kRemoveAt, b->_lastKind);
  EXPECT_EQ(1, b->_lastCount);
  // Five changes with one entry before and one after each make ten.
  EXPECT_EQ(10u, log.size());
}

TEST_F(NotifyTest, NoDependentsMeansNoCalls) {
  RecordingSeq* b = Depend(*source.Seq(), "B");
  EXPECT_NE(nullptr, source.Seq()->GetDependencies());
  // This destroys B, so b must not be used again. With no dependents left the list itself is
  // freed, and GetDependencies returns null.
  holders.clear();
  (void)b;
  EXPECT_EQ(nullptr, source.Seq()->GetDependencies());
  source.Add(pA[3]);
  pA(source[0]) = 9;
  source.RemoveAt(0);
  EXPECT_TRUE(log.empty());
}

TEST_F(NotifyTest, IdleNotifierFromADependentIsFreedQuietly) {
  RecordingSeq* b = Depend(*source.Seq(), "B");
  Depend(*b, "C");
  // B hands back a notifier that was never started, so C hears nothing although it is attached to
  // B.
  b->_returnIdleNotifier = true;
  source.Add(pA[3]);
  EXPECT_EQ((Log{"B pre 2 2 1 rows=2", "B post 2 2 1 rows=3"}), log);
}

TEST_F(NotifyTest, ThrowingPreChangeStillEndsTheChangeForAll) {
  RecordingSeq* b = Depend(*source.Seq(), "B");
  Depend(*source.Seq(), "C");
  b->_throwInPreChange = true;
  EXPECT_THROW(source.Add(pA[3]), std::runtime_error);
  // The exception stops the first phase before C is reached, and no row is added. The second phase
  // still runs for both, so a dependent can get a post notice without a pre notice.
  EXPECT_EQ((Log{"B pre 2 2 1 rows=2", "B post 2 2 1 rows=2", "C post 2 2 1 rows=2"}), log);
}

TEST_F(NotifyTest, ThrowingHandlerStillRunsThePostChangePhase) {
  RecordingSeq* b = Depend(*source.Seq(), "B");
  Depend(*b, "C");
  source.Seq()->AddHandler(new ThrowingHandler(pB));
  EXPECT_THROW(source.RemoveAt(0), std::runtime_error);
  // The row count has already dropped to 1 when the column throws, so the post entries show the
  // half-finished state. The exception still reaches the caller.
  EXPECT_EQ((Log{"B pre 3 0 1 rows=2", "C pre 3 0 1 rows=2", "B post 3 0 1 rows=1",
                 "C post 3 0 1 rows=1"}),
            log);
}

TEST(DependentLifetimeTest, DetachingTheLastDependentFreesTheListAndTheSource) {
  int destroyed = 0;
  Log log;
  c7_Sequence* source = new TrackedSeq(&destroyed);
  c7_View* dependent = new c7_View(new RecordingSeq(*source, "B", log));
  // No view holds the source. Its single reference belongs to the dependent, so deleting that view
  // detaches B, releases the source and leaves the raw pointer dangling.
  EXPECT_EQ(1, source->NumRefs());
  EXPECT_NE(nullptr, source->GetDependencies());
  delete dependent;
  EXPECT_EQ(1, destroyed);
}

TEST(DependentLifetimeTest, DependentKeepsItsSourceAlive) {
  int destroyed = 0;
  Log log;
  c7_Sequence* source = new TrackedSeq(&destroyed);
  c7_View* view = new c7_View(source);
  c7_View dependent(new RecordingSeq(*source, "B", log));
  // One reference comes from the view and one from the dependent. Deleting the view leaves the
  // second, so the added row can still be counted through the dependent.
  EXPECT_EQ(2, source->NumRefs());
  view->Add(c7_IntProp("a")[7]);
  delete view;
  EXPECT_EQ(0, destroyed);
  EXPECT_EQ(1, dependent.GetSize());
  // Assigning a fresh view releases the recording sequence, which in turn gives up the last
  // reference to the source.
  dependent = c7_View();
  EXPECT_EQ(1, destroyed);
}
