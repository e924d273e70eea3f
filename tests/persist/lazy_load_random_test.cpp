// Datafiles read lazily against a plain model: string and byte columns of
// random sizes (memos among them), committed, reopened and read in random
// order, changed between partial reads, and committed again.
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "persist_support.h"
#include "qv/property.h"
#include "qv/storage.h"

namespace {

const c7_StringProp pS("s");
const c7_BytesProp pB("b");
const c7_IntProp pI("i");

// More rows than a load reads at once, and enough that items of a few
// hundred bytes become memos.
const int kRows = 6000;

struct Model {
  std::vector<std::string> s;
  std::vector<std::string> b;
  std::vector<int> i;
};

// Mostly short items, some of a few hundred bytes, a few above the size
// that is always a memo, and empty ones; byte strings hold zero bytes.
std::string RandomItem(std::mt19937& gen, bool text) {
  int kind = (int)(gen() % 20);
  int size = kind < 13 ? (int)(gen() % 41) : kind < 17 ? 100 + (int)(gen() % 300)
                                         : kind < 18 ? 5000 + (int)(gen() % 7000)
                                                     : 0;
  std::string item(size, 'x');
  for (char& c : item)
    c = text ? (char)('a' + gen() % 26) : (char)(gen() % 256);
  return item;
}

std::string BytesOf(const c7_Bytes& value) {
  return std::string((const char*)value.Contents(), value.Size());
}

void SetRow(c7_View& v, int r, const Model& m) {
  pS(v[r]) = m.s[r].c_str();
  pB(v[r]) = c7_Bytes(m.b[r].data(), (int)m.b[r].size());
  pI(v[r]) = m.i[r];
}

void ExpectRow(const c7_View& v, int r, const Model& m) {
  ASSERT_EQ(std::string((const char*)pS(v[r])), m.s[r]) << "row " << r;
  ASSERT_EQ(BytesOf(pB(v[r])), m.b[r]) << "row " << r;
  ASSERT_EQ((int)pI(v[r]), m.i[r]) << "row " << r;
}

std::vector<int> Shuffled(int n, std::mt19937& gen) {
  std::vector<int> order(n);
  for (int r = 0; r < n; ++r)
    order[r] = r;
  std::shuffle(order.begin(), order.end(), gen);
  return order;
}

void ExpectAll(const c7_View& v, const Model& m, std::mt19937& gen) {
  ASSERT_EQ(v.GetSize(), (int)m.s.size());
  for (int r : Shuffled(v.GetSize(), gen))
    ExpectRow(v, r, m);
}

TEST(LazyLoadRandom, ColumnsOfRandomSizesFollowAModel) {
  std::mt19937 gen(20240611);
  std::string path = TempPath("random.dat");
  Model m;
  for (int r = 0; r < kRows; ++r) {
    m.s.push_back(RandomItem(gen, true));
    m.b.push_back(RandomItem(gen, false));
    m.i.push_back((int)(gen() % 100000) - 50000);
  }
  {
    c7_Storage storage(path.c_str(), 1);
    c7_View v = storage.GetAs("v[s:S,b:B,i:I]");
    v.SetSize(kRows);
    for (int r = 0; r < kRows; ++r)
      SetRow(v, r, m);
    ASSERT_TRUE(storage.Commit());
  }

  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A few rows read at random after a read-only open, then all of them.
    {
      c7_Storage storage(path.c_str(), 0);
      c7_View v = storage.View("v");
      ASSERT_EQ(v.GetSize(), (int)m.s.size());
      for (int k = 0; k < 50; ++k)
        ExpectRow(v, (int)(gen() % m.s.size()), m);
      EXPECT_FALSE(storage.IsDamaged());
      ExpectAll(v, m, gen);
      EXPECT_FALSE(storage.IsDamaged());
    }
    // A copy saved after partial reads loads whole.
    {
      c7_Storage storage(path.c_str(), 0);
      c7_View v = storage.View("v");
      ExpectRow(v, (int)(gen() % m.s.size()), m);
      MemoryStream out;
      ASSERT_TRUE(storage.SaveTo(out));
      MemoryStream in(out.Bytes());
      c7_Storage copy;
      ASSERT_TRUE(copy.LoadFrom(in));
      ExpectAll(copy.View("v"), m, gen);
    }
    // Changes between partial reads, then a commit.
    {
      c7_Storage storage(path.c_str(), 1);
      c7_View v = storage.View("v");
      for (int k = 0; k < 20; ++k)
        ExpectRow(v, (int)(gen() % m.s.size()), m);
      for (int change = 0; change < 30; ++change) {
        int rows = (int)m.s.size();
        int op = (int)(gen() % 10);
        if (op < 6) {
          int r = (int)(gen() % rows);
          m.s[r] = RandomItem(gen, true);
          m.b[r] = RandomItem(gen, false);
          m.i[r] = (int)(gen() % 1000);
          SetRow(v, r, m);
        } else if (op < 8) {
          int r = (int)(gen() % (rows + 1));
          m.s.insert(m.s.begin() + r, RandomItem(gen, true));
          m.b.insert(m.b.begin() + r, RandomItem(gen, false));
          m.i.insert(m.i.begin() + r, -r);
          c7_Row row;
          v.InsertAt(r, row);
          SetRow(v, r, m);
        } else {
          int r = (int)(gen() % rows);
          int count = 1 + (int)(gen() % 3);
          if (r + count > rows)
            count = rows - r;
          m.s.erase(m.s.begin() + r, m.s.begin() + r + count);
          m.b.erase(m.b.begin() + r, m.b.begin() + r + count);
          m.i.erase(m.i.begin() + r, m.i.begin() + r + count);
          v.RemoveAt(r, count);
        }
        ExpectRow(v, (int)(gen() % m.s.size()), m);
      }
      ASSERT_TRUE(storage.Commit());
      EXPECT_FALSE(storage.IsDamaged());
      ExpectAll(v, m, gen);
    }
  }
  std::remove(path.c_str());
}

}  // namespace
