// The hash view against a plain model: random inserts, removals, key changes
// and other changes, with lookups of present and absent keys after every
// step, and a sort and a filter on the hash view that must follow it. Also
// the table's sizes, and long series of key changes that must leave every
// search for an absent key able to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "custom/hash.h"
#include "qv/property.h"
#include "qv/reference.h"
#include "qv/view.h"

namespace {

struct Rec {
  int k = 0;
  std::string s;
  int v = 0;
};

class HashRandomTest : public ::testing::TestWithParam<std::tuple<unsigned, int>> {
 protected:
  HashRandomTest()
      : random(std::get<0>(GetParam())), keys(std::get<1>(GetParam())), pK("k"), pS("s"),
        pV("v") {}

  void SetUp() override {
    data = (c7_View(), pK, pS, pV);
    hashed = data.Hash(map, keys);
    c7_Row low, high;
    pV(low) = 10;
    pV(high) = 60;
    filtered = hashed.SelectRange(low, high);
    sorted = hashed.SortOn(c7_View(pV));
  }

  int Below(int n) { return n <= 0 ? 0 : (int)(random() % (unsigned)n); }

  Rec RandomRec() {
    Rec r;
    r.k = Below(120);
    r.s = std::string(1, "abc"[Below(3)]);
    r.v = Below(100);
    return r;
  }

  c7_Row RowOf(const Rec& r) {
    c7_Row row;
    pK(row) = r.k;
    pS(row) = r.s.c_str();
    pV(row) = r.v;
    return row;
  }

  c7_Row KeyOf(int k, const std::string& s) {
    c7_Row row;
    pK(row) = k;
    if (keys > 1)
      pS(row) = s.c_str();
    return row;
  }

  bool SameKey(const Rec& a, const Rec& b) const {
    return a.k == b.k && (keys < 2 || a.s == b.s);
  }

  int ModelFind(const Rec& key, int skip = -1) const {
    for (size_t r = 0; r < model.size(); ++r)
      if ((int)r != skip && SameKey(model[r], key))
        return (int)r;
    return -1;
  }

  void Insert() {
    Rec r = RandomRec();
    int pos = Below((int)model.size() + 1);
    ASSERT_TRUE(hashed.InsertAt(pos, RowOf(r)));
    int existing = ModelFind(r);
    if (existing >= 0)
      model[existing] = r;
    else
      model.insert(model.begin() + pos, r);
  }

  void Remove() {
    int pos = Below((int)model.size());
    int count = 1 + Below(std::min(3, (int)model.size() - pos));
    hashed.RemoveAt(pos, count);
    model.erase(model.begin() + pos, model.begin() + pos + count);
  }

  // A key change removes another row that held the new key.
  void ChangeKey() {
    int row = Below((int)model.size());
    Rec changed = model[row];
    if (keys > 1 && Below(2) == 0) {
      changed.s = std::string(1, "abc"[Below(3)]);
      pS(hashed[row]) = changed.s.c_str();
    } else {
      changed.k = Below(120);
      pK(hashed[row]) = changed.k;
    }
    int other = ModelFind(changed, row);
    model[row] = changed;
    if (other >= 0)
      model.erase(model.begin() + other);
  }

  void ChangeValue() {
    int row = Below((int)model.size());
    int v = Below(100);
    pV(hashed[row]) = v;
    model[row].v = v;
  }

  void Check(int step) {
    ASSERT_EQ((int)model.size(), hashed.GetSize()) << "step " << step;
    ASSERT_EQ((int)model.size(), data.GetSize());
    for (size_t r = 0; r < model.size(); ++r) {
      ASSERT_EQ(model[r].k, (int)pK(hashed[(int)r])) << "row " << r << " step " << step;
      ASSERT_EQ(model[r].s, (const char*)pS(hashed[(int)r])) << "row " << r;
      ASSERT_EQ(model[r].v, (int)pV(hashed[(int)r])) << "row " << r;
      ASSERT_EQ((int)r, hashed.Find(KeyOf(model[r].k, model[r].s))) << "row " << r;
    }
    for (int probe = 0; probe < 5; ++probe) {
      Rec absent;
      absent.k = 200 + Below(1000);
      absent.s = "x";
      ASSERT_EQ(-1, hashed.Find(KeyOf(absent.k, absent.s)));
    }
    CheckDerived(step);
  }

  // The filter shows the rows with v in [10, 60] in hash order, the sort
  // all rows by v (ties in row order).
  void CheckDerived(int step) {
    std::vector<int> inRange, byV;
    for (size_t r = 0; r < model.size(); ++r) {
      if (model[r].v >= 10 && model[r].v <= 60)
        inRange.push_back((int)r);
      byV.push_back((int)r);
    }
    std::stable_sort(byV.begin(), byV.end(), [&](int a, int b) {
      if (model[a].v != model[b].v)
        return model[a].v < model[b].v;
      if (model[a].k != model[b].k)
        return model[a].k < model[b].k;
      return model[a].s < model[b].s;
    });
    ASSERT_EQ((int)inRange.size(), filtered.GetSize()) << "filter at step " << step;
    for (size_t p = 0; p < inRange.size(); ++p)
      ASSERT_EQ(model[inRange[p]].k, (int)pK(filtered[(int)p])) << "filter row " << p;
    ASSERT_EQ((int)byV.size(), sorted.GetSize()) << "sort at step " << step;
    for (size_t p = 0; p < byV.size(); ++p) {
      ASSERT_EQ(model[byV[p]].v, (int)pV(sorted[(int)p])) << "sort row " << p << " step " << step;
      ASSERT_EQ(model[byV[p]].k, (int)pK(sorted[(int)p])) << "sort row " << p << " step " << step;
    }
  }

  std::mt19937 random;
  int keys;
  c7_IntProp pK;
  c7_StringProp pS;
  c7_IntProp pV;
  c7_View data;
  c7_View map;
  c7_View hashed;
  c7_View filtered;
  c7_View sorted;
  std::vector<Rec> model;
};

TEST_P(HashRandomTest, FollowsAModelThroughGrowthAndRebuilds) {
  int largest = 0;
  for (int step = 1; step <= 2500 && !HasFatalFailure(); ++step) {
    // Phases that grow and shrink the table across several sizes.
    int phase = (step / 500) % 2;
    int choice = Below(10);
    if (model.empty() || choice < (phase == 0 ? 5 : 2))
      Insert();
    else if (choice < (phase == 0 ? 6 : 5))
      Remove();
    else if (choice < 8)
      ChangeKey();
    else
      ChangeValue();
    largest = std::max(largest, map.GetSize() - 1);
    Check(step);
  }
  EXPECT_GE(largest, 128) << "the table should have grown across several sizes";
}

INSTANTIATE_TEST_SUITE_P(Seeds, HashRandomTest,
                         ::testing::Combine(::testing::Values(1u, 2u, 3u), ::testing::Values(1, 2)));

struct SizeCase {
  int rows;
  int mapRows;
  int poly;
};

TEST(HashViewTest, BuildsTheSmallestTableAboveTheRowCount) {
  const SizeCase cases[] = {{0, 5, 0x7}, {3, 5, 0x7}, {4, 9, 0xb}, {7, 9, 0xb}, {8, 17, 0x13},
                            {40, 65, 0x43}};
  c7_IntProp pK("k"), pH("_H"), pR("_R");
  for (const SizeCase& c : cases) {
    c7_View data(pK);
    for (int i = 0; i < c.rows; ++i) {
      c7_Row row;
      pK(row) = i;
      data.Add(row);
    }
    c7_View map;
    c7_View hashed = data.Hash(map, 1);
    EXPECT_EQ(c.mapRows, map.GetSize()) << c.rows << " rows";
    EXPECT_EQ(c.poly, (int)pH(map[map.GetSize() - 1])) << c.rows << " rows";
    EXPECT_EQ(0, (int)pR(map[map.GetSize() - 1])) << "no dummies in a fresh table";
    int used = 0;
    for (int slot = 0; slot + 1 < map.GetSize(); ++slot)
      if ((int)pR(map[slot]) >= 0) {
        ++used;
        EXPECT_NE(0, (int)pH(map[slot])) << "a used slot never holds hash 0";
      }
    EXPECT_EQ(c.rows, used);
  }
}

// Key changes alone turn unused slots into used ones (each leaves a dummy
// behind); the table must keep growing room so that a search for an absent
// key still ends, on small tables and on ones of 64 slots.
TEST(HashViewTest, SearchesForAbsentKeysEndAfterLongSeriesOfKeyChanges) {
  c7_IntProp pK("k");
  for (int rows : {3, 40}) {
    c7_View data(pK);
    for (int i = 0; i < rows; ++i) {
      c7_Row row;
      pK(row) = i;
      data.Add(row);
    }
    c7_View map;
    c7_View hashed = data.Hash(map, 1);
    int next = 1000;
    for (int change = 0; change < 4000; ++change)
      pK(hashed[change % rows]) = next++;
    ASSERT_EQ(rows, hashed.GetSize());
    for (int absent = 0; absent < 200; ++absent) {
      c7_Row key;
      pK(key) = -1 - absent;
      EXPECT_EQ(-1, hashed.Find(key));
    }
    for (int r = 0; r < rows; ++r) {
      c7_Row key;
      pK(key) = (int)pK(hashed[r]);
      EXPECT_EQ(r, hashed.Find(key));
    }
  }
}

TEST(HashViewTest, KeysStayUnique) {
  c7_IntProp pK("k"), pV("v");
  c7_View data = (c7_View(), pK, pV);
  c7_View map;
  c7_View hashed = data.Hash(map, 1);
  for (int i = 0; i < 5; ++i)
    hashed.Add(pK[i] + pV[i * 10]);
  // Inserting an existing key replaces that row.
  hashed.Add(pK[2] + pV[99]);
  ASSERT_EQ(5, hashed.GetSize());
  EXPECT_EQ(99, (int)pV(hashed[2]));
  // Changing a key to another row's key removes that other row.
  pK(hashed[4]) = 1;
  ASSERT_EQ(4, hashed.GetSize());
  EXPECT_EQ(1, (int)pK(hashed[3]));
  EXPECT_EQ(40, (int)pV(hashed[3]));
  // A whole-row assignment whose key removes an earlier row lands every
  // column in the row it named.
  hashed[3] = pK[0] + pV[77];
  ASSERT_EQ(3, hashed.GetSize());
  EXPECT_EQ(0, (int)pK(hashed[2]));
  EXPECT_EQ(77, (int)pV(hashed[2]));
  EXPECT_EQ(2, hashed.Find(pK[0]));
  // A key row without the key property scans every row.
  EXPECT_EQ(2, hashed.Find(pV[77]));
}

}  // namespace
