// Grouping, flattening, joining and set views that follow their sources:
// random changes of in-memory and stored views (made directly, through a
// projection and in subviews), after each of which every view built earlier
// reads as one built anew, and so do the sorted, selected and custom views
// built on them and the group subviews handed out before the change. Also
// what a following viewer is told and when, and views that go away while
// their sources change.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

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
c7_IntProp pCount("count");
c7_IntProp pN("n");
c7_ViewProp pSub("sub");
c7_ViewProp pRows("rows");

// The view's rows as text (see ImageOf); a property the view lacks reads as
// its default.
std::string Image(const c7_View& view, const c7_View& shape) {
  return ImageOf(view, shape, true);
}

std::string Image(const c7_View& view) {
  return Image(view, view);
}

std::string Names(const c7_View& view) {
  std::string names;
  for (int col = 0; col < view.NumProperties(); ++col)
    names += std::string(view.NthProperty(col).Name()) + ":" + view.NthProperty(col).Type() + " ";
  return names;
}

const char* const kWords[] = {"a", "A", "b", "B", "c"};

// The parent's and the other view's rows, and random changes of them.
class Sources {
 public:
  Sources(std::mt19937& random, bool stored) : _random(random) {
    if (stored) {
      parent = _storage.GetAs("p[k:I,s:S,x:I,sub[y:I]]");
      other = _storage.GetAs("o[k:I,s:S,y:I]");
    } else {
      parent = (c7_View(), pK, pS, pX, pSub);
      other = (c7_View(), pK, pS, pY);
    }
    for (int i = 0; i < 8; ++i)
      parent.Add(ParentRow());
    for (int i = 0; i < 6; ++i)
      other.Add(OtherRow());
  }

  int Pick(int n) { return n <= 0 ? 0 : (int)(_random() % (unsigned)n); }

  // Every row gets a subview with the property y, so that a flattening's
  // columns never depend on which rows there are.
  c7_Row ParentRow() {
    c7_Row row;
    pK(row) = Pick(4);
    pS(row) = kWords[Pick(5)];
    pX(row) = Pick(3);
    Ints values;
    for (int n = Pick(3); n > 0; --n)
      values.push_back(Pick(4));
    pSub(row) = Column(pY, values);
    return row;
  }

  c7_Row OtherRow() {
    c7_Row row;
    pK(row) = Pick(5);
    pS(row) = kWords[Pick(5)];
    pY(row) = Pick(4);
    return row;
  }

  // One random change; returns what it did.
  std::string Change() {
    int rows = parent.GetSize();
    switch (Pick(14)) {
      case 0: {
        int pos = Pick(rows + 1), count = 1 + Pick(2);
        parent.InsertAt(pos, ParentRow(), count);
        return "insert " + std::to_string(count) + " at " + std::to_string(pos);
      }
      case 1: {
        if (rows == 0)
          return "nothing";
        int pos = Pick(rows), count = 1 + Pick(rows - pos < 3 ? rows - pos : 3);
        parent.RemoveAt(pos, count);
        return "remove " + std::to_string(count) + " at " + std::to_string(pos);
      }
      case 2:
      case 3: {
        if (rows == 0)
          return "nothing";
        int row = Pick(rows);
        switch (Pick(3)) {
          case 0: pK(parent[row]) = Pick(4); break;
          case 1: pS(parent[row]) = kWords[Pick(5)]; break;
          default: pX(parent[row]) = Pick(3);
        }
        return "set a value of " + std::to_string(row);
      }
      case 4: {
        if (rows == 0)
          return "nothing";
        int row = Pick(rows);
        parent.SetAt(row, ParentRow());
        return "set row " + std::to_string(row);
      }
      case 5: {
        if (rows == 0)
          return "nothing";
        int from = Pick(rows), to = Pick(rows + 1);
        parent.Seq()->Move(from, to);
        return "move " + std::to_string(from) + " to " + std::to_string(to);
      }
      case 6: {
        int size = rows < 3 ? Pick(rows + 3) : rows - 3 + Pick(6);
        parent.SetSize(size);
        // Rows added by a resize get subviews with y too.
        for (int row = rows; row < size; ++row)
          pSub(parent[row]) = Column(pY, {Pick(4)});
        return "resize to " + std::to_string(size);
      }
      case 7: {
        c7_View shown = parent.Project((c7_View(pK), pX));
        if (rows > 0 && Pick(2) == 0) {
          pK(shown[Pick(rows)]) = Pick(4);
          return "set through a projection";
        }
        c7_Row row;
        pK(row) = Pick(4);
        pX(row) = Pick(3);
        shown.InsertAt(Pick(rows + 1), row);
        pSub(parent[0]) = Column(pY, {Pick(4)});
        return "insert through a projection";
      }
      case 8:
      case 9: {
        if (rows == 0)
          return "nothing";
        c7_View sub = pSub(parent[Pick(rows)]);
        int size = sub.GetSize();
        if (size > 0 && Pick(3) == 0)
          sub.RemoveAt(Pick(size));
        else if (size > 0 && Pick(2) == 0)
          pY(sub[Pick(size)]) = Pick(4);
        else
          sub.InsertAt(Pick(size + 1), pY[Pick(4)]);
        return "change a subview";
      }
      case 10: {
        if (rows == 0)
          return "nothing";
        pSub(parent[Pick(rows)]) = Column(pY, {Pick(4), Pick(4)});
        return "assign a subview";
      }
      default: return ChangeOther();
    }
  }

  std::string ChangeOther() {
    int rows = other.GetSize();
    switch (Pick(5)) {
      case 0: other.InsertAt(Pick(rows + 1), OtherRow()); return "insert into other";
      case 1:
        if (rows > 0)
          other.RemoveAt(Pick(rows));
        return "remove from other";
      case 2:
        if (rows > 0)
          pK(other[Pick(rows)]) = Pick(5);
        return "set a key of other";
      case 3:
        if (rows > 0)
          pS(other[Pick(rows)]) = kWords[Pick(5)];
        return "set a word of other";
      default:
        if (rows > 0)
          other.Seq()->Move(Pick(rows), Pick(rows + 1));
        return "move in other";
    }
  }

  c7_View parent;
  c7_View other;

 private:
  std::mt19937& _random;
  c7_Storage _storage;
};

// One kind of derived view: how it is made from the sources.
struct Kind {
  const char* name;
  std::function<c7_View(const Sources&)> make;
};

c7_View Pairs(const c7_View& view) {
  return view.Project((c7_View(pK), pS));
}

// The parent without its subviews: a sorted view does not follow changes
// inside the subviews of its rows, so the order of rows with equal keys that
// a group or a join shows would depend on them.
c7_View Flat(const Sources& s) {
  return s.parent.ProjectWithout(c7_View(pSub));
}

std::vector<Kind> Kinds() {
  c7_View byK(pK);
  c7_View byKS = (c7_View(pK), pS);
  return {
      {"groupby k", [=](const Sources& s) { return Flat(s).GroupBy(byK, pSub); }},
      {"groupby s k", [=](const Sources& s) { return Flat(s).GroupBy((c7_View(pS), pK), pRows); }},
      {"counts k", [=](const Sources& s) { return s.parent.Counts(byK, pCount); }},
      {"counts k s", [=](const Sources& s) { return s.parent.Counts(byKS, pCount); }},
      {"joinprop", [](const Sources& s) { return s.parent.JoinProp(pSub); }},
      {"joinprop outer", [](const Sources& s) { return s.parent.JoinProp(pSub, true); }},
      {"join", [=](const Sources& s) { return Flat(s).Join(byK, s.other); }},
      {"join outer", [=](const Sources& s) { return Flat(s).Join(byK, s.other, true); }},
      {"join reversed", [=](const Sources& s) { return s.other.Join(byKS, Flat(s), true); }},
      {"join itself", [=](const Sources& s) { return s.other.Join(byK, s.other); }},
      {"unique", [](const Sources& s) { return Pairs(s.parent).Unique(); }},
      {"union", [](const Sources& s) { return Pairs(s.parent).Union(Pairs(s.other)); }},
      {"intersect", [](const Sources& s) { return Pairs(s.parent).Intersect(Pairs(s.other)); }},
      {"different", [](const Sources& s) { return Pairs(s.parent).Different(Pairs(s.other)); }},
      {"minus", [](const Sources& s) { return Pairs(s.parent).Minus(Pairs(s.other)); }},
      {"minus reversed", [](const Sources& s) { return Pairs(s.other).Minus(Pairs(s.parent)); }},
      {"union with itself",
       [](const Sources& s) { return Pairs(s.parent).Union(Pairs(s.parent)); }},
      // Views built on the views above.
      {"sorted counts",
       [=](const Sources& s) { return s.parent.Counts(byK, pCount).SortOn(c7_View(pCount)); }},
      {"selected counts",
       [=](const Sources& s) {
         return s.parent.Counts(byKS, pCount).SelectRange(pCount[2], pCount[3]);
       }},
      {"groups sorted on subviews",
       [=](const Sources& s) { return Flat(s).GroupBy(byK, pSub).SortOn(c7_View(pSub)); }},
      {"groups selected",
       [=](const Sources& s) { return Flat(s).GroupBy(byK, pSub).Select(pK[1]); }},
      {"projected groups",
       [=](const Sources& s) { return Flat(s).GroupBy(byKS, pSub).Project(c7_View(pSub)); }},
      {"counts of counts",
       [=](const Sources& s) { return s.parent.Counts(byK, pCount).Counts(c7_View(pCount), pN); }},
      {"joinprop of groups",
       [=](const Sources& s) { return Flat(s).GroupBy(byK, pSub).JoinProp(pSub, true); }},
      {"counts of a join",
       [=](const Sources& s) { return s.parent.Join(byK, s.other, true).Counts(byK, pN); }},
      {"join of counts",
       [=](const Sources& s) {
         return s.other.Join(byK, s.parent.Counts(byK, pCount), true).Sort();
       }},
      {"unique of a union",
       [](const Sources& s) { return Pairs(s.parent).Union(Pairs(s.other)).Unique(); }},
  };
}

// A group subview read before the changes, for its key: it shows what the
// subview of that key in new groups shows, or no rows once the key is gone.
struct Held {
  int key;
  c7_View sub;
};

std::string FreshGroupOf(const c7_View& groups, int key) {
  for (int row = 0; row < groups.GetSize(); ++row)
    if ((int)pK(groups[row]) == key)
      return Image(pSub(groups[row]));
  return "";
}

class LiveViewsTest : public testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(LiveViewsTest, EveryViewReadsAsOneBuiltAnew) {
  auto [seed, stored] = GetParam();
  std::mt19937 random(seed);
  Sources sources(random, stored);
  std::vector<Kind> kinds = Kinds();
  std::vector<c7_View> live;
  for (const Kind& kind : kinds)
    live.push_back(kind.make(sources));
  // Half the views are read before the first change, and some are left
  // unread now and then: views worked out again on a read after several
  // changes take part as well as those told of each change.
  for (size_t i = 0; i < live.size(); i += 2)
    Image(live[i]);
  c7_View groups = live[0];
  std::vector<Held> held;
  for (int row = 0; row < groups.GetSize(); ++row)
    held.push_back({(int)pK(groups[row]), pSub(groups[row])});

  for (int step = 0; step < 150; ++step) {
    std::string change = sources.Change();
    // A burst of two changes now and then, with no read between them.
    if (step % 7 == 3)
      change += ", " + sources.Change();
    SCOPED_TRACE("seed " + std::to_string(seed) + (stored ? " stored" : " in memory") +
                 ", step " + std::to_string(step) + ": " + change);
    for (size_t i = 0; i < kinds.size(); ++i) {
      if (step % 5 == 1 && i % 3 == 0)
        continue;
      c7_View fresh = kinds[i].make(sources);
      ASSERT_EQ(Image(live[i]), Image(fresh, live[i])) << kinds[i].name;
      // A flattening takes its columns from the rows there are when it is
      // made; its rows follow with the columns it has.
      if (Names(fresh) != Names(live[i])) {
        EXPECT_EQ(std::string(kinds[i].name).substr(0, 8), "joinprop") << Names(fresh);
      }
    }
    c7_View freshGroups = kinds[0].make(sources);
    for (const Held& h : held)
      ASSERT_EQ(h.sub.GetSize() == 0 ? "" : Image(h.sub), FreshGroupOf(freshGroups, h.key))
          << "the held group of " << h.key;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, LiveViewsTest,
                         testing::Combine(testing::Values(1, 2, 3), testing::Bool()));

// A viewer that shows its source's rows and counts how often it is told
// that the source changed.
class CountingViewer : public c7_CustomViewer {
 public:
  explicit CountingViewer(const c7_View& source) : _source(source), _template(source.Clone()) {
    Follow({_source});
  }
  c7_View GetTemplate() override { return _template; }
  int GetSize() override { return _source.GetSize(); }
  bool GetItem(int row, int col, c7_Bytes& buf) override {
    return row >= 0 && row < _source.GetSize() && _source.GetItem(row, col, buf);
  }

  int changes = 0;
  // Released when the viewer hears of a change.
  c7_View dropped;

 protected:
  void SourcesChanged() override {
    ++changes;
    dropped = c7_View();
  }

 private:
  c7_View _source;
  c7_View _template;
};

TEST(FollowingViewerTest, ABurstOfChangesIsWorkedOutOnceOnTheNextRead) {
  c7_View source = Column(pK, {1, 2, 3});
  CountingViewer* viewer = new CountingViewer(source);
  c7_View view(viewer);
  for (int i = 0; i < 5; ++i)
    source.Add(pK[i]);
  pK(source[0]) = 9;
  EXPECT_EQ(viewer->changes, 0);
  EXPECT_EQ(view.GetSize(), 8);
  EXPECT_EQ((int)pK(view[0]), 9);
  EXPECT_EQ(viewer->changes, 1);
  EXPECT_EQ(view.GetSize(), 8);
  EXPECT_EQ(viewer->changes, 1);
}

TEST(FollowingViewerTest, ViewsBuiltOnItHearOfEachChange) {
  c7_View source = Column(pK, {5, 1, 4});
  CountingViewer* viewer = new CountingViewer(source);
  c7_View view(viewer);
  c7_View sorted = view.Sort();
  c7_View selected = view.SelectRange(pK[2], pK[5]);
  struct Step {
    std::function<void()> change;
    Ints sorted;
    Ints selected;
  } steps[] = {
      {[&] { source.Add(pK[3]); }, {1, 3, 4, 5}, {5, 4, 3}},
      {[&] { source.RemoveAt(0); }, {1, 3, 4}, {4, 3}},
      {[&] { pK(source[0]) = 7; }, {3, 4, 7}, {4, 3}},
      {[&] { source.Seq()->Move(0, 3); }, {3, 4, 7}, {4, 3}},
      {[&] { source.SetSize(1); }, {4}, {4}},
      {[&] { source.InsertAt(0, pK[2], 2); }, {2, 2, 4}, {2, 2, 4}},
  };
  int told = 0;
  for (const Step& step : steps) {
    step.change();
    EXPECT_EQ(viewer->changes, ++told);
    EXPECT_EQ(ValuesOf(sorted, pK), step.sorted);
    EXPECT_EQ(ValuesOf(selected, pK), step.selected);
  }
}

// The viewer lets go of a group view while the source it shares with that
// view announces a change: the group view goes before it hears of it.
TEST(FollowingViewerTest, AViewThatGoesAwayWhileItsSourceAnnouncesIsNotTold) {
  c7_View source = Column(pK, {1, 2, 1});
  CountingViewer* viewer = new CountingViewer(source);
  c7_View view(viewer);
  viewer->dropped = source.Counts(c7_View(pK), pCount).Sort();
  c7_View sorted = view.Sort();
  source.Add(pK[3]);
  EXPECT_EQ(viewer->changes, 1);
  EXPECT_EQ(viewer->dropped.GetSize(), 0);
  EXPECT_EQ(ValuesOf(sorted, pK), (Ints{1, 1, 2, 3}));
}

TEST(LiveGroupTest, AddingARowShowsItsGroupInKeyOrder) {
  c7_StringProp pName("name");
  c7_StringProp pCity("city");
  c7_View people = (c7_View(), pName, pCity);
  const char* rows[][2] = {{"Ann", "Oslo"}, {"Bob", "Rome"}, {"Cy", "Bern"}, {"Di", "Oslo"}};
  for (const auto& r : rows)
    people.Add(pName[r[0]] + pCity[r[1]]);
  c7_View groups = people.GroupBy(c7_View(pCity), pSub);
  c7_View counts = people.Counts(c7_View(pCity), pCount);
  c7_View oslo = pSub(groups[1]);
  EXPECT_EQ(Image(counts), "3:('Bern' 1 )('Oslo' 2 )('Rome' 1 )");
  people.Add(pName["Fay"] + pCity["Paris"]);
  EXPECT_EQ(Image(counts), "4:('Bern' 1 )('Oslo' 2 )('Paris' 1 )('Rome' 1 )");
  EXPECT_EQ(Image(groups.Project(c7_View(pCity))), "4:('Bern' )('Oslo' )('Paris' )('Rome' )");
  pCity(people[0]) = "Paris";
  EXPECT_EQ(Image(counts), "4:('Bern' 1 )('Oslo' 1 )('Paris' 2 )('Rome' 1 )");
  // The subview read for Oslo shows Oslo's rows as they are now.
  EXPECT_EQ(Image(oslo), "1:('Di' )");
  EXPECT_EQ(Image(pSub(groups[2])), "2:('Ann' )('Fay' )");
  people.RemoveAt(1);
  EXPECT_EQ(Image(counts), "3:('Bern' 1 )('Oslo' 1 )('Paris' 2 )");
}

// A group subview stays valid after its group view and its parent's other
// views are gone, and still follows the parent.
TEST(LiveGroupTest, AHeldSubviewOutlivesItsGroupView) {
  c7_View parent = Rows(pK, pX, {{1, 10}, {2, 20}, {1, 30}});
  c7_View sub;
  {
    c7_View groups = parent.GroupBy(c7_View(pK), pSub);
    sub = pSub(groups[0]);
  }
  EXPECT_EQ(ValuesOf(sub, pX), (Ints{10, 30}));
  parent.Add(pK[1] + pX[5]);
  EXPECT_EQ(ValuesOf(sub, pX), (Ints{5, 10, 30}));
  parent.SetSize(0);
  EXPECT_EQ(sub.GetSize(), 0);
  parent.Add(pK[1] + pX[7]);
  EXPECT_EQ(ValuesOf(sub, pX), (Ints{7}));
}

// A view built on the sources goes first, or last, or the sources go while
// the views are still held.
TEST(LiveGroupTest, ViewsAndSourcesGoInAnyOrder) {
  for (int order = 0; order < 3; ++order) {
    c7_View* parent = new c7_View(Rows(pK, pX, {{1, 10}, {2, 20}, {1, 30}}));
    c7_View* other = new c7_View(Rows(pK, pY, {{1, 5}, {3, 6}}));
    std::vector<c7_View*> views = {
        new c7_View(parent->GroupBy(c7_View(pK), pSub)),
        new c7_View(parent->Join(c7_View(pK), *other, true).Sort()),
        new c7_View(parent->Union(*parent)),
    };
    c7_View sub = pSub((*views[0])[0]);
    if (order == 0) {
      delete parent;
      delete other;
    }
    for (c7_View* view : views) {
      EXPECT_GT(view->GetSize(), 0);
      if (order == 1)
        delete view;
    }
    if (order != 0) {
      parent->Add(pK[1] + pX[1]);
      other->RemoveAt(0);
    }
    if (order != 1)
      for (c7_View* view : views) {
        EXPECT_GT(view->GetSize(), 0);
        delete view;
      }
    if (order != 0) {
      delete parent;
      delete other;
    }
    EXPECT_EQ(ValuesOf(sub, pX), order == 0 ? (Ints{10, 30}) : (Ints{1, 10, 30}));
  }
}

}  // namespace
