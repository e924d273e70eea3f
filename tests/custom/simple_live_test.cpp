// The simple custom views follow their sources: random changes of an
// in-memory or stored parent and of a second view (the argument, map or
// concatenated view), after each of which the sorted, selected and grouped
// views built earlier on every simple view read as the same built anew on a
// fresh simple view; random changes made through the simple views, after
// which the views built on them read as views built anew; what the views
// built on a simple view are told of a change, and that a simple view
// without dependents reads nothing when its sources change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "model/handler.h"
#include "model/sequence.h"
#include "qv/custom.h"
#include "qv/property.h"
#include "qv/reference.h"
#include "qv/storage.h"
#include "qv/view.h"

#include "custom_support.h"

namespace {

c7_IntProp pK("k");
c7_StringProp pS("s");
c7_IntProp pX("x");
c7_IntProp pY("y");
c7_StringProp pT("t");
c7_IntProp pCount("count");
c7_ViewProp pRows("rows");

// The view's rows as text (see ImageOf); a property the view lacks, or holds
// with another type, reads as "-".
std::string Image(const c7_View& view, const c7_View& shape) {
  return ImageOf(view, shape, false);
}

std::string Image(const c7_View& view) {
  return Image(view, view);
}

const char* const kWords[] = {"a", "A", "b", "c"};

// The parent (k, s, x) and the second view (k, s, y), and random changes of
// them. The second view's k, up to 5, is also a row number of the parent,
// one that the parent does not always have.
class Sources {
 public:
  Sources(std::mt19937& random, bool stored) : _random(random) {
    if (stored) {
      parent = _storage.GetAs("p[k:I,s:S,x:I]");
      other = _storage.GetAs("o[k:I,s:S,y:I]");
    } else {
      parent = (c7_View(), pK, pS, pX);
      other = (c7_View(), pK, pS, pY);
    }
    for (int i = 0; i < 7; ++i)
      parent.Add(ParentRow());
    for (int i = 0; i < 5; ++i)
      other.Add(OtherRow());
  }

  int Pick(int n) { return n <= 0 ? 0 : (int)(_random() % (unsigned)n); }

  c7_Row ParentRow() {
    c7_Row row;
    pK(row) = Pick(4);
    pS(row) = kWords[Pick(4)];
    pX(row) = Pick(3);
    return row;
  }

  c7_Row OtherRow() {
    c7_Row row;
    pK(row) = Pick(6);
    pS(row) = kWords[Pick(4)];
    pY(row) = Pick(3);
    return row;
  }

  // One random change of the parent or the other view; returns what it did.
  std::string Change() {
    bool first = Pick(3) != 0;
    c7_View& view = first ? parent : other;
    std::string name = first ? "parent: " : "other: ";
    int rows = view.GetSize();
    switch (Pick(8)) {
      case 0: {
        int pos = Pick(rows + 1), count = 1 + Pick(2);
        view.InsertAt(pos, first ? ParentRow() : OtherRow(), count);
        return name + "insert " + std::to_string(count) + " at " + std::to_string(pos);
      }
      case 1: {
        if (rows == 0)
          return name + "nothing";
        int pos = Pick(rows), count = 1 + Pick(rows - pos < 3 ? rows - pos : 3);
        view.RemoveAt(pos, count);
        return name + "remove " + std::to_string(count) + " at " + std::to_string(pos);
      }
      case 2:
      case 3: {
        if (rows == 0)
          return name + "nothing";
        int row = Pick(rows);
        switch (Pick(3)) {
          case 0: pK(view[row]) = Pick(first ? 4 : 6); break;
          case 1: pS(view[row]) = kWords[Pick(4)]; break;
          default:
            if (first)
              pX(view[row]) = Pick(3);
            else
              pY(view[row]) = Pick(3);
        }
        return name + "set a value of " + std::to_string(row);
      }
      case 4: {
        if (rows == 0)
          return name + "nothing";
        int row = Pick(rows);
        view.SetAt(row, first ? ParentRow() : OtherRow());
        return name + "set row " + std::to_string(row);
      }
      case 5: {
        if (rows == 0)
          return name + "nothing";
        int from = Pick(rows), to = Pick(rows + 1);
        view.Seq()->Move(from, to);
        return name + "move " + std::to_string(from) + " to " + std::to_string(to);
      }
      case 6: {
        int size = rows < 3 ? Pick(rows + 3) : rows - 3 + Pick(6);
        view.SetSize(size);
        return name + "resize to " + std::to_string(size);
      }
      default: {
        c7_View shown = view.Project((c7_View(pK), pS));
        if (rows > 0 && Pick(2) == 0) {
          pS(shown[Pick(rows)]) = kWords[Pick(4)];
          return name + "set through a projection";
        }
        shown.InsertAt(Pick(rows + 1), pK[Pick(4)] + pS[kWords[Pick(4)]]);
        return name + "insert through a projection";
      }
    }
  }

  c7_View parent;
  c7_View other;

 private:
  std::mt19937& _random;
  c7_Storage _storage;
};

// One simple view: how it is made from the sources. Views of a slice with a
// limit keep that limit where rows are inserted or removed through them.
struct Simple {
  const char* name;
  std::function<c7_View(const Sources&)> make;
};

std::vector<Simple> SimpleViews() {
  return {
      {"slice", [](const Sources& s) { return s.parent.Slice(1, 6, 1); }},
      {"slice to the end", [](const Sources& s) { return s.parent.Slice(2, -1, 1); }},
      {"slice by 2", [](const Sources& s) { return s.parent.Slice(1, -1, 2); }},
      {"slice by 2 with a limit", [](const Sources& s) { return s.parent.Slice(0, 7, 2); }},
      {"reverse slice", [](const Sources& s) { return s.parent.Slice(0, -1, -1); }},
      {"reverse slice with a limit", [](const Sources& s) { return s.parent.Slice(1, 6, -1); }},
      {"reverse slice by 2", [](const Sources& s) { return s.parent.Slice(0, -1, -2); }},
      {"product", [](const Sources& s) { return s.parent.Product(s.other); }},
      {"product with itself", [](const Sources& s) { return s.other.Product(s.other); }},
      {"remap", [](const Sources& s) { return s.parent.RemapWith(s.other); }},
      {"remap through the sorted parent",
       [](const Sources& s) { return s.parent.RemapWith(s.parent.Sort()); }},
      {"pair", [](const Sources& s) { return s.parent.Pair(s.other); }},
      {"pair with itself", [](const Sources& s) { return s.parent.Pair(s.parent); }},
      {"concat", [](const Sources& s) { return s.parent.Concat(s.other); }},
      {"concat with itself", [](const Sources& s) { return s.parent.Concat(s.parent); }},
      {"concat with its selection",
       [](const Sources& s) { return s.parent.Concat(s.parent.SelectRange(pK[1], pK[2])); }},
      {"concat of its sorted self", [](const Sources& s) { return s.parent.Sort().Concat(s.parent); }},
      {"rename", [](const Sources& s) { return s.parent.Rename(pS, pT); }},
      {"read-only", [](const Sources& s) { return s.parent.ReadOnly(); }},
      // Simple views on simple views.
      {"read-only slices concatenated",
       [](const Sources& s) { return s.parent.Slice(0, -1, 2).Concat(s.other.ReadOnly()); }},
      {"pair of a renamed slice",
       [](const Sources& s) { return s.parent.Rename(pS, pT).Slice(1, -1, 1).Pair(s.other); }},
  };
}

// The views built on each simple view: every simple view has k.
struct Built {
  const char* name;
  std::function<c7_View(const c7_View&)> make;
};

std::vector<Built> BuiltViews() {
  return {
      {"sort", [](const c7_View& v) { return v.Sort(); }},
      {"sort on k", [](const c7_View& v) { return v.SortOn(c7_View(pK)); }},
      {"filter", [](const c7_View& v) { return v.SelectRange(pK[1], pK[2]); }},
      {"group", [](const c7_View& v) { return v.GroupBy(c7_View(pK), pRows); }},
      {"counts", [](const c7_View& v) { return v.Counts(c7_View(pK), pCount); }},
      {"sorted filter", [](const c7_View& v) { return v.Select(pK[1]).Sort(); }},
  };
}

class SimpleLiveTest : public testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(SimpleLiveTest, ViewsOnEverySimpleViewReadAsViewsBuiltAnew) {
  auto [seed, stored] = GetParam();
  std::mt19937 random(seed);
  Sources sources(random, stored);
  std::vector<Simple> simples = SimpleViews();
  std::vector<Built> builts = BuiltViews();
  std::vector<c7_View> live;
  // on[i][j] is built view j on simple view i.
  std::vector<std::vector<c7_View>> on(simples.size());
  for (size_t i = 0; i < simples.size(); ++i) {
    live.push_back(simples[i].make(sources));
    for (const Built& built : builts)
      on[i].push_back(built.make(live[i]));
  }
  // Some views are read before the first change, some are not.
  for (size_t i = 0; i < simples.size(); i += 2)
    for (const c7_View& view : on[i])
      Image(view);

  for (int step = 0; step < 120; ++step) {
    std::string change = sources.Change();
    if (step % 7 == 3)
      change += ", " + sources.Change();
    SCOPED_TRACE("seed " + std::to_string(seed) + (stored ? " stored" : " in memory") +
                 ", step " + std::to_string(step) + ": " + change);
    for (size_t i = 0; i < simples.size(); ++i) {
      // Now and then a view is left unread, or its built views go and new
      // ones are built on it.
      if (step % 5 == 1 && i % 3 == 0)
        continue;
      if (step % 20 == 9 && i % 4 == 1)
        for (size_t j = 0; j < builts.size(); ++j)
          on[i][j] = builts[j].make(live[i]);
      c7_View fresh = simples[i].make(sources);
      ASSERT_EQ(Image(fresh), Image(live[i], fresh)) << simples[i].name;
      for (size_t j = 0; j < builts.size(); ++j) {
        c7_View anew = builts[j].make(fresh);
        ASSERT_EQ(Image(anew), Image(on[i][j], anew))
            << builts[j].name << " on " << simples[i].name;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, SimpleLiveTest,
                         testing::Combine(testing::Values(1, 2, 3), testing::Bool()));

// Random changes made through a simple view (those it refuses change
// nothing); the views built on it read as views built on it anew.
std::string ChangeThrough(Sources& sources, c7_View& view) {
  int rows = view.GetSize();
  switch (sources.Pick(6)) {
    case 0: {
      int pos = sources.Pick(rows + 1);
      view.InsertAt(pos, sources.ParentRow(), 1 + sources.Pick(2));
      return "insert at " + std::to_string(pos);
    }
    case 1: {
      if (rows == 0)
        return "nothing";
      int pos = sources.Pick(rows);
      view.RemoveAt(pos, 1 + sources.Pick(rows - pos < 2 ? rows - pos : 2));
      return "remove at " + std::to_string(pos);
    }
    case 2:
    case 3: {
      if (rows == 0)
        return "nothing";
      int row = sources.Pick(rows);
      switch (sources.Pick(4)) {
        case 0: pK(view[row]) = sources.Pick(4); break;
        case 1: pS(view[row]) = kWords[sources.Pick(4)]; break;
        case 2: pT(view[row]) = kWords[sources.Pick(4)]; break;
        default: pX(view[row]) = sources.Pick(3);
      }
      return "set a value of " + std::to_string(row);
    }
    default: {
      if (rows == 0)
        return "nothing";
      int row = sources.Pick(rows);
      c7_Row values = sources.ParentRow();
      pT(values) = kWords[sources.Pick(4)];
      view.SetAt(row, values);
      return "set row " + std::to_string(row);
    }
  }
}

TEST_P(SimpleLiveTest, ViewsOnASimpleViewFollowChangesMadeThroughIt) {
  auto [seed, stored] = GetParam();
  std::vector<Built> builts = BuiltViews();
  for (const Simple& simple : SimpleViews()) {
    std::mt19937 random(seed);
    Sources sources(random, stored);
    c7_View view = simple.make(sources);
    std::vector<c7_View> on;
    for (const Built& built : builts)
      on.push_back(built.make(view));
    for (int step = 0; step < 60; ++step) {
      std::string change = ChangeThrough(sources, view);
      SCOPED_TRACE(std::string(simple.name) + ", seed " + std::to_string(seed) +
                   (stored ? " stored" : " in memory") + ", step " + std::to_string(step) +
                   ": " + change);
      for (size_t j = 0; j < builts.size(); ++j) {
        c7_View anew = builts[j].make(view);
        ASSERT_EQ(Image(anew), Image(on[j], anew)) << builts[j].name;
      }
    }
  }
}

// A dependent that notes every change it is told of.
class Listener : public c7_Sequence {
 public:
  explicit Listener(const c7_View& view) : _seq(view.Seq()) { _seq->Attach(this); }
  ~Listener() override { _seq->Detach(this); }

  int NumRows() const override { return 0; }
  int NumHandlers() const override { return 0; }
  // There are no columns to ask for.
  c7_Handler& NthHandler(int) const override { std::abort(); }
  const c7_Sequence* HandlerContext(int) const override { return this; }
  int AddHandler(c7_Handler* handler) override {
    delete handler;
    return -1;
  }
  c7_Handler* CreateHandler(const c7_Property&) override { return nullptr; }
  void SetNumRows(int) override {}

  // "insert 1 at 2", "remove 1 at 0", "set 3", "move 1 to 4".
  c7_Notifier* PreChange(c7_Notifier& change) override {
    switch (change._kind) {
      case c7_Notifier::kInsertAt:
        told.push_back("insert " + std::to_string(change._count) + " at " +
                       std::to_string(change._index));
        break;
      case c7_Notifier::kRemoveAt:
        told.push_back("remove " + std::to_string(change._count) + " at " +
                       std::to_string(change._index));
        break;
      case c7_Notifier::kSetAt:
      case c7_Notifier::kSet: told.push_back("set " + std::to_string(change._index)); break;
      case c7_Notifier::kMove:
        told.push_back("move " + std::to_string(change._index) + " to " +
                       std::to_string(change._count));
        break;
    }
    return nullptr;
  }

  std::vector<std::string> told;

 private:
  c7_Sequence* _seq;
};

using Told = std::vector<std::string>;

// Each change, made to a source or through the simple view, is told once,
// as the rows it changed: also the first change after the dependent came,
// and one that reaches both sources of a pair.
TEST(SimpleToldTest, EachChangeIsToldOnceAsTheRowsItChanged) {
  struct Case {
    const char* name;
    std::function<c7_View(c7_View& p, c7_View& q)> make;
    std::function<void(c7_View& p, c7_View& q, c7_View& v)> change;
    Told told;
    Ints k;
  } cases[] = {
      {"a value of the parent of a read-only view",
       [](c7_View& p, c7_View&) { return p.ReadOnly(); },
       [](c7_View& p, c7_View&, c7_View&) { pK(p[2]) = 9; }, {"set 2"}, {1, 2, 9, 4}},
      {"a row inserted into the parent of a slice",
       [](c7_View& p, c7_View&) { return p.Slice(1, -1, 1); },
       [](c7_View& p, c7_View&, c7_View&) { p.InsertAt(2, pK[7]); }, {"insert 1 at 1"},
       {2, 7, 3, 4}},
      {"a row removed from the parent of a reverse slice",
       [](c7_View& p, c7_View&) { return p.Slice(0, -1, -1); },
       [](c7_View& p, c7_View&, c7_View&) { p.RemoveAt(0); }, {"remove 1 at 3"}, {4, 3, 2}},
      {"a row inserted into the argument of a concatenation",
       [](c7_View& p, c7_View& q) { return p.Concat(q); },
       [](c7_View&, c7_View& q, c7_View&) { q.InsertAt(1, pK[8]); }, {"insert 1 at 5"},
       {1, 2, 3, 4, 5, 8, 6}},
      {"a map row of a remapping",
       [](c7_View& p, c7_View& q) { return p.RemapWith(q.Project(c7_View(pK))); },
       [](c7_View&, c7_View& q, c7_View&) { pK(q[0]) = 3; }, {"set 0"}, {4, 0}},
      {"a row inserted through a pair",
       [](c7_View& p, c7_View& q) { return p.Pair(q.Project(c7_View(pY))); },
       [](c7_View&, c7_View&, c7_View& v) { v.InsertAt(1, pK[6] + pY[6]); }, {"insert 1 at 1"},
       {1, 6, 2, 3, 4}},
      {"a row removed through a pair",
       [](c7_View& p, c7_View& q) { return p.Pair(q.Project(c7_View(pY))); },
       [](c7_View&, c7_View&, c7_View& v) { v.RemoveAt(0); }, {"remove 1 at 0"}, {2, 3, 4}},
      {"a row inserted through a slice with a limit",
       [](c7_View& p, c7_View&) { return p.Slice(1, 3, 1); },
       [](c7_View&, c7_View&, c7_View& v) { v.InsertAt(0, pK[7]); }, {"insert 1 at 0"},
       {7, 2, 3}},
      {"a value set through a renaming",
       [](c7_View& p, c7_View&) { return p.Rename(pX, pY); },
       [](c7_View&, c7_View&, c7_View& v) { pY(v[1]) = 5; }, {"set 1"}, {1, 2, 3, 4}},
      {"a whole row set through a concatenation with itself",
       [](c7_View& p, c7_View&) { return p.Concat(p); },
       [](c7_View&, c7_View&, c7_View& v) { v.SetAt(3, pK[0] + pX[0]); },
       {"remove 5 at 3", "insert 1 at 3", "insert 1 at 4", "insert 1 at 5", "insert 1 at 6",
        "insert 1 at 7"},
       {1, 2, 3, 0, 1, 2, 3, 0}},
      {"a change that changes nothing",
       [](c7_View& p, c7_View&) { return p.ReadOnly(); },
       [](c7_View& p, c7_View&, c7_View&) { pK(p[0]) = 1; }, {}, {1, 2, 3, 4}},
      {"a change refused by a read-only view",
       [](c7_View& p, c7_View&) { return p.ReadOnly(); },
       [](c7_View&, c7_View&, c7_View& v) { pK(v[0]) = 5; }, {}, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c7_View p = Rows(pK, pX, {{1, 10}, {2, 20}, {3, 30}, {4, 40}});
    c7_View q = Rows(pK, pY, {{5, 50}, {6, 60}});
    c7_View view = c.make(p, q);
    Listener listener(view);
    c7_View sorted = view.Sort();
    c.change(p, q, view);
    EXPECT_EQ(c.told, listener.told);
    EXPECT_EQ(c.k, ValuesOf(view, pK));
    EXPECT_EQ(Image(view.Sort()), Image(sorted));
  }
}

// A custom view of k values that counts the cells read from it.
class CountedViewer : public c7_CustomViewer {
 public:
  explicit CountedViewer(int& reads) : _values{1, 2, 3, 4}, _reads(reads) {}

  c7_View GetTemplate() override { return c7_View(pK); }
  int GetSize() override { return (int)_values.size(); }
  bool GetItem(int row, int col, c7_Bytes& buf) override {
    if (row < 0 || row >= GetSize() || col != 0)
      return false;
    ++_reads;
    buf = c7_Bytes(&_values[row], sizeof(int));
    return true;
  }
  bool SetItem(int row, int col, const c7_Bytes& buf) override {
    if (row < 0 || row >= GetSize() || col != 0 || buf.Size() != (int)sizeof(int))
      return false;
    memcpy(&_values[row], buf.Contents(), sizeof(int));
    return true;
  }

 private:
  Ints _values;
  int& _reads;
};

// Following costs a simple view nothing while no view is built on it: a
// change of its source reads no cell. Once one is, the view built on it
// follows.
TEST(SimpleToldTest, AViewWithoutDependentsReadsNothingWhenItsSourcesChange) {
  struct Case {
    const char* name;
    std::function<c7_View(const c7_View&)> make;
  } cases[] = {
      {"slice", [](const c7_View& p) { return p.Slice(1, -1, 2); }},
      {"product", [](const c7_View& p) { return p.Product(Column(pX, {1, 2})); }},
      {"remap", [](const c7_View& p) { return p.RemapWith(Column(pX, {3, 1})); }},
      {"pair", [](const c7_View& p) { return p.Pair(p); }},
      {"concat", [](const c7_View& p) { return p.Concat(p); }},
      {"rename", [](const c7_View& p) { return p.Rename(pK, pY); }},
      {"read-only", [](const c7_View& p) { return p.ReadOnly(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int reads = 0;
    c7_View parent(new CountedViewer(reads));
    c7_View view = c.make(parent);
    Image(view);
    reads = 0;
    pK(parent[1]) = 7;
    pK(parent[2]) = 8;
    EXPECT_EQ(0, reads);
    c7_View sorted = view.Sort();
    reads = 0;
    pK(parent[1]) = 0;
    EXPECT_GT(reads, 0);
    EXPECT_EQ(Image(view.Sort()), Image(sorted));
  }
}

// A viewer that follows its parent (k) and inserts into it, then fails as
// when memory runs out.
class FailingViewer : public c7_CustomViewer {
 public:
  explicit FailingViewer(const c7_View& parent) : _parent(parent) { Follow({_parent}); }

  c7_View GetTemplate() override { return c7_View(pK); }
  int GetSize() override { return _parent.GetSize(); }
  bool GetItem(int row, int col, c7_Bytes& buf) override {
    if (row < 0 || row >= GetSize() || col != 0)
      return false;
    _value = pK(_parent[row]);
    buf = c7_Bytes(&_value, sizeof _value);
    return true;
  }
  bool InsertRows(int pos, c7_Cursor value, int count) override {
    _parent.InsertAt(pos, *value, count);
    throw std::bad_alloc();
  }

 private:
  c7_View _parent;
  int32_t _value = 0;
};

// A change through a following view that an exception cuts short leaves the
// view following: the views built on it hear of later changes of its source.
TEST(SimpleToldTest, AChangeCutShortByAnExceptionLeavesTheViewFollowing) {
  c7_View parent = Column(pK, {3, 1, 2});
  c7_View view(new FailingViewer(parent));
  c7_View sorted = view.Sort();
  EXPECT_EQ(Ints({1, 2, 3}), ValuesOf(sorted, pK));
  EXPECT_THROW(view.InsertAt(1, pK[5]), std::bad_alloc);
  pK(parent[0]) = 0;
  EXPECT_EQ(Ints({0, 5, 1, 2}), ValuesOf(view, pK));
  EXPECT_EQ(Ints({0, 1, 2, 5}), ValuesOf(sorted, pK));
}

}  // namespace
