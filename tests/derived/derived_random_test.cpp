// A source view under thousands of random sets, inserts, removals, moves and
// row assignments (made in the source and through projections), with a stack
// of derived views on it. After every step each derived view must show what
// the same view computed from scratch from a plain model shows.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "model/sequence.h"
#include "qv/property.h"
#include "qv/reference.h"
#include "qv/storage.h"
#include "qv/view.h"

namespace {

// One source row in plain form. A vector of these is the model: element k stands for source row k,
// each change is made to both the source and the model, and expected views are lists of positions
// in that vector. The defaults matter when a row is inserted through a projection, where the
// hidden d is expected to be 0.
struct Rec {
  int i = 0;
  std::string s;
  double d = 0;
};

// Strings order as the string format orders them: ignoring letter case.
int CompareText(const std::string& a, const std::string& b) {
  // The end of a string counts as 0, so a prefix sorts first: "ab" against "ABc" ties on two
  // letters, then gives 0 - 'c', which is negative. Two ends together give x == y == 0 and stop
  // the loop. The cast is needed because tolower is undefined for negative char values.
  for (size_t k = 0;; ++k) {
    int x = k < a.size() ? tolower((unsigned char)a[k]) : 0;
    int y = k < b.size() ? tolower((unsigned char)b[k]) : 0;
    if (x != y)
      return x - y;
    if (x == 0)
      return 0;
  }
}

template <typename T>
int Order(T a, T b) {
  // Comparing instead of subtracting avoids integer overflow and keeps differences below 1 between
  // doubles.
  return a < b ? -1 : a > b ? 1 : 0;
}

// One column of a sort key: which field, and descending or not.
enum Field { kI, kS, kD };
struct Key {
  Field field;
  bool down;
};

int CompareField(const Rec& a, const Rec& b, Field f) {
  switch (f) {
    case kI: return Order(a.i, b.i);
    case kS: return CompareText(a.s, b.s);
    case kD: return Order(a.d, b.d);
  }
  return 0;
}

// A stable sort of the rows at positions rows of model.
std::vector<int> SortedRows(const std::vector<Rec>& model, std::vector<int> rows,
                            const std::vector<Key>& keys) {
  // A later key is consulted only when all earlier ones tie. A full tie returns false both ways,
  // which keeps the ordering strict and leaves such rows in the order they came in.
  std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
    for (const Key& k : keys) {
      int f = CompareField(model[a], model[b], k.field);
      if (f != 0)
        return k.down ? f > 0 : f < 0;
    }
    return false;
  });
  return rows;
}

std::vector<int> AllRows(const std::vector<Rec>& model) {
  std::vector<int> rows(model.size());
  for (size_t k = 0; k < rows.size(); ++k)
    rows[k] = (int)k;
  return rows;
}

// Keeps the incoming order of rows, so it can filter a sorted list as well as one in model order.
std::vector<int> Where(const std::vector<Rec>& model, const std::vector<int>& rows,
                       const std::function<bool(const Rec&)>& keep) {
  std::vector<int> out;
  for (int r : rows)
    if (keep(model[r]))
      out.push_back(r);
  return out;
}

// A derived view and how to compute its rows from the model.
struct Derived {
  const char* name;
  c7_View view;
  // Returns model positions in the order the view should show them, recomputed from the whole
  // model at each check.
  std::function<std::vector<int>(const std::vector<Rec>&)> expect;
  // Both the set and the order of the view's columns are checked against this list.
  std::vector<Field> columns;
};

// The parameter holds the random seed and whether the source lives in a storage file (true) or in
// memory (false). Both kinds draw the same numbers for a seed, so they go through the same
// changes.
class DerivedRandomTest : public ::testing::TestWithParam<std::tuple<unsigned, bool>> {
 protected:
  DerivedRandomTest()
      : random(std::get<0>(GetParam())), pI("i"), pS("s"), pD("d") {}

  void SetUp() override {
    if (std::get<1>(GetParam())) {
      char name[] = "/tmp/qv_derived_random_XXXXXX";
      int fd = mkstemp(name);
      ASSERT_GE(fd, 0);
      close(fd);
      // Only the unique name is wanted; the file is removed so that the storage does not open the
      // empty one mkstemp made.
      unlink(name);
      path = name;
      storage = new c7_Storage(path.c_str(), 1);
      source = storage->GetAs("data[i:I,s:S,d:D]");
    } else {
      source = (c7_View(), pI, pS, pD);
    }
    for (int n = 0; n < 12; ++n)
      InsertRow(Below(SourceSize() + 1), RandomRec(), 1);
    BuildViews();
  }

  void TearDown() override {
    // Views go first, then the source, then the storage, so that no view held here outlives the
    // storage it came from. In memory runs storage is null and path is empty, so the last two
    // steps do nothing.
    views.clear();
    source = c7_View();
    delete storage;
    if (!path.empty())
      unlink(path.c_str());
  }

  // Gives 0 to n - 1, or 0 without drawing a number when n is not positive.
  int Below(int n) { return n <= 0 ? 0 : (int)(random() % (unsigned)n); }
  int SourceSize() const { return (int)model.size(); }

  // Small value ranges, so that bounds cut through the rows and ties occur;
  // letters of both cases, which the string order does not tell apart.
  Rec RandomRec() {
    Rec r;
    r.i = Below(81) - 40;
    int length = Below(3);
    for (int k = 0; k < length; ++k)
      r.s += "abcABCmpqz"[Below(10)];
    // Multiples of 0.5 from -3.0 to 3.0 are exact in binary, which lets the checks compare doubles
    // for equality.
    r.d = (Below(13) - 6) * 0.5;
    return r;
  }

  c7_Row RowOf(const Rec& r) {
    c7_Row row;
    pI(row) = r.i;
    pS(row) = r.s.c_str();
    pD(row) = r.d;
    return row;
  }

  void InsertRow(int at, const Rec& r, int count) {
    // A failed assertion leaves only this helper, before the model changes; callers that go on
    // must look at HasFatalFailure.
    ASSERT_TRUE(source.InsertAt(at, RowOf(r), count));
    model.insert(model.begin() + at, count, r);
  }

  // The views are built once and never rebuilt, so they have to follow every later change to the
  // source by themselves.
  void BuildViews() {
    c7_Row lowI, highI;
    pI(lowI) = -20;
    pI(highI) = 20;
    // The two bounds name different columns: i is bounded only from below, s on both sides. As
    // inIS states it, "B" and "P" are in range, while "pq" sorts after "p" and is out.
    c7_Row lowIS, highS;
    pI(lowIS) = -25;
    pS(lowIS) = "b";
    pS(highS) = "p";
    c7_Row lowD, highD;
    pD(lowD) = -1.5;
    pD(highD) = 1.0;
    c7_Row narrowLow, narrowHigh;
    pI(narrowLow) = -5;
    pI(narrowHigh) = 12;

    c7_View si = (c7_View(), pS, pI);
    c7_View onlyD = c7_View(pD);
    c7_View onlyI = c7_View(pI);
    c7_View onlyS = c7_View(pS);

    auto inI = [](const Rec& r) { return r.i >= -20 && r.i <= 20; };
    auto inIS = [](const Rec& r) {
      return r.i >= -25 && CompareText(r.s, "b") >= 0 && CompareText(r.s, "p") <= 0;
    };
    auto inD = [](const Rec& r) { return r.d >= -1.5 && r.d <= 1.0; };
    auto narrow = [](const Rec& r) { return r.i >= -5 && r.i <= 12; };
    const std::vector<Key> byAll = {{kI, false}, {kS, false}, {kD, false}};
    // d closes the list although the sort call names only s and i: rows that tie on both are
    // expected in ascending order of d.
    const std::vector<Key> bySDownI = {{kS, false}, {kI, true}, {kD, false}};

    c7_View projected = source.Project(si);
    c7_View filtered = source.SelectRange(lowI, highI);
    c7_View sorted = source.SortOnReverse(si, onlyI);
    // The two projections must stay the first two entries, because Step picks one of them by index
    // to make changes through.
    views.push_back({"project s,i", projected,
                     [](const std::vector<Rec>& m) { return AllRows(m); }, {kS, kI}});
    views.push_back({"without d", source.ProjectWithout(onlyD),
                     [](const std::vector<Rec>& m) { return AllRows(m); }, {kI, kS}});
    views.push_back({"range i", filtered,
                     [=](const std::vector<Rec>& m) { return Where(m, AllRows(m), inI); },
                     {kI, kS, kD}});
    views.push_back({"range i,s", source.SelectRange(lowIS, highS),
                     [=](const std::vector<Rec>& m) { return Where(m, AllRows(m), inIS); },
                     {kI, kS, kD}});
    views.push_back({"sort s, i down", sorted,
                     [=](const std::vector<Rec>& m) { return SortedRows(m, AllRows(m), bySDownI); },
                     {kS, kI, kD}});
    views.push_back({"sort all", source.Sort(),
                     [=](const std::vector<Rec>& m) { return SortedRows(m, AllRows(m), byAll); },
                     {kI, kS, kD}});
    views.push_back({"range d over sort", sorted.SelectRange(lowD, highD),
                     [=](const std::vector<Rec>& m) {
                       // The filter runs on the sorted positions, so the expected rows keep the
                       // sort's order.
                       return Where(m, SortedRows(m, AllRows(m), bySDownI), inD);
                     },
                     {kS, kI, kD}});
    views.push_back({"sort over range i", filtered.Sort(),
                     [=](const std::vector<Rec>& m) {
                       return SortedRows(m, Where(m, AllRows(m), inI), byAll);
                     },
                     {kI, kS, kD}});
    views.push_back({"range over range", filtered.SelectRange(narrowLow, narrowHigh),
                     [=](const std::vector<Rec>& m) {
                       // -5 to 12 lies inside -20 to 20, so the inner range alone decides which
                       // rows remain.
                       return Where(m, Where(m, AllRows(m), inI), narrow);
                     },
                     {kI, kS, kD}});
    views.push_back({"range over projection", projected.SelectRange(lowI, highI),
                     [=](const std::vector<Rec>& m) { return Where(m, AllRows(m), inI); },
                     {kS, kI}});
    views.push_back({"sort on s over projection", projected.SortOn(onlyS),
                     [=](const std::vector<Rec>& m) {
                       // i breaks ties on s although the call names only s. The projection has no
                       // d, so rows equal in both stay in source order.
                       return SortedRows(m, AllRows(m), {{kS, false}, {kI, false}});
                     },
                     {kS, kI}});
    // Sort() of a sorted view sorts ascending on its columns (s, i, d).
    views.push_back({"sort over sort", sorted.Sort(),
                     [=](const std::vector<Rec>& m) {
                       return SortedRows(m, AllRows(m), {{kS, false}, {kI, false}, {kD, false}});
                     },
                     {kS, kI, kD}});
    views.push_back({"projection over range", filtered.Project(si),
                     [=](const std::vector<Rec>& m) { return Where(m, AllRows(m), inI); },
                     {kS, kI}});
  }

  // What view shows, in the model's terms.
  void CheckView(const Derived& v, int step) {
    std::vector<int> rows = v.expect(model);
    const c7_View& view = v.view;
    // Sizes are compared first, so the loops below never index past the end of the view.
    ASSERT_EQ((int)rows.size(), view.GetSize()) << v.name << " at step " << step;
    ASSERT_EQ((int)v.columns.size(), view.NumProperties()) << v.name;
    for (size_t c = 0; c < v.columns.size(); ++c) {
      const char* expected = v.columns[c] == kI ? "i" : v.columns[c] == kS ? "s" : "d";
      ASSERT_STREQ(expected, view.NthProperty((int)c).Name()) << v.name;
    }
    for (size_t k = 0; k < rows.size(); ++k) {
      const Rec& r = model[rows[k]];
      for (Field f : v.columns) {
        switch (f) {
          case kI:
            ASSERT_EQ(r.i, (int)pI(view[(int)k])) << v.name << " row " << k << " step " << step;
            break;
          case kS:
            // This comparison is exact, letter case included, unlike the ordering in CompareText.
            ASSERT_EQ(r.s, (const char*)pS(view[(int)k]))
                << v.name << " row " << k << " step " << step;
            break;
          case kD:
            ASSERT_EQ(r.d, (double)pD(view[(int)k])) << v.name << " row " << k << " step " << step;
            break;
        }
      }
    }
  }

  void CheckAll(int step) {
    // The source is checked before the views, so a mismatch there stops the check and is not
    // reported as a fault of a derived view.
    ASSERT_EQ(SourceSize(), source.GetSize());
    for (int k = 0; k < SourceSize(); ++k) {
      ASSERT_EQ(model[k].i, (int)pI(source[k])) << "source row " << k;
      ASSERT_EQ(model[k].s, (const char*)pS(source[k])) << "source row " << k;
      ASSERT_EQ(model[k].d, (double)pD(source[k])) << "source row " << k;
    }
    for (const Derived& v : views) {
      CheckView(v, step);
      // An assertion in CheckView returns only from CheckView, so the failure has to be noticed
      // here to stop the loop.
      if (HasFatalFailure())
        return;
    }
  }

  // One random change, made in the source or through a projection, and the
  // same change in the model.
  void Step() {
    int n = SourceSize();
    int row = Below(n);
    Rec fresh = RandomRec();
    c7_View& through = views[Below(2)].view;  // one of the projections
    // An empty source allows only the three inserts, since row is then 0 and names no row.
    // Otherwise inserts add about 0.46 rows a step on average and removals take at most 0.17, so
    // the source tends to grow to several hundred rows over a run.
    switch (Below(n == 0 ? 3 : 12)) {
      case 0:
      case 1:
        InsertRow(Below(n + 1), fresh, 1 + Below(3));
        break;
      case 2: {
        // Through a projection: the hidden columns get their defaults.
        int at = Below(n + 1);
        int count = 1 + Below(2);
        ASSERT_TRUE(through.InsertAt(at, RowOf(fresh), count));
        Rec r = fresh;
        r.d = 0;  // both projections hide d
        model.insert(model.begin() + at, count, r);
        break;
      }
      case 3: {
        // The count stops at the end of the source: with n = 10 and row = 9 it can only be 1.
        int count = 1 + Below(std::min(3, n - row));
        // A projection shows each source row at the same position, so one erase in the model
        // matches either path.
        if (Below(2) == 0)
          source.RemoveAt(row, count);
        else
          through.RemoveAt(row, count);
        model.erase(model.begin() + row, model.begin() + row + count);
        break;
      }
      case 4:
        pI(source[row]) = fresh.i;
        model[row].i = fresh.i;
        break;
      case 5:
        pS(source[row]) = fresh.s.c_str();
        model[row].s = fresh.s;
        break;
      case 6:
        pD(source[row]) = fresh.d;
        model[row].d = fresh.d;
        break;
      case 7:
        source.SetAt(row, RowOf(fresh));
        model[row] = fresh;
        break;
      case 8: {
        // Assigning through a projection leaves its hidden column alone.
        through.SetAt(row, RowOf(fresh));
        // Saved before the whole record is overwritten, then put back.
        double kept = model[row].d;
        model[row] = fresh;
        model[row].d = kept;
        break;
      }
      case 9:
        pI(through[row]) = fresh.i;
        model[row].i = fresh.i;
        break;
      default: {
        // The target is a gap between rows, counted before the move, from 0 to n. Moving row 1 to
        // gap 4 puts it ahead of old row 4; once row 1 is erased that gap is index 3, hence to -
        // 1. Gaps row and row + 1 both leave the order unchanged.
        int to = Below(n + 1);
        source.Seq()->Move(row, to);
        Rec moved = model[row];
        model.erase(model.begin() + row);
        model.insert(model.begin() + (to > row ? to - 1 : to), moved);
        break;
      }
    }
  }

  std::mt19937 random;
  c7_IntProp pI;
  c7_StringProp pS;
  c7_DoubleProp pD;
  std::string path;
  c7_Storage* storage = nullptr;
  c7_View source;
  std::vector<Rec> model;
  std::vector<Derived> views;
};

TEST_P(DerivedRandomTest, EveryViewMatchesItsRecomputation) {
  CheckAll(0);
  // Step 0 is the untouched start. The loop condition catches a failure from CheckAll, and the
  // test inside catches one from Step before views are compared with a model that may no longer
  // match.
  for (int step = 1; step <= 1500 && !HasFatalFailure(); ++step) {
    Step();
    if (HasFatalFailure())
      return;
    CheckAll(step);
  }
}

// Six seeds, each in memory and in a storage file, make twelve runs.
INSTANTIATE_TEST_SUITE_P(Seeds, DerivedRandomTest,
                         ::testing::Combine(::testing::Values(1u, 2u, 3u, 4u, 5u, 6u),
                                            ::testing::Values(false, true)));

}  // namespace
