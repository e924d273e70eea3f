// Commits that go aside: the datafile stays byte for byte as it was, the
// changes become differences in the aside storage's view "_C", and the
// datafile opened again with the same aside shows them (without it, its own
// state). The aside storage is an ordinary storage: it reopens, and a commit
// of it that is cut short leaves it in its old or its new state.
#include <algorithm>
#include <string>
#include <vector>

#include "columns/column.h"
#include "gtest/gtest.h"
#include "persist/differ.h"
#include "persist/persist.h"
#include "persist_support.h"
#include "qv/property.h"
#include "qv/storage.h"

namespace {

c7_IntProp pX("x");
c7_StringProp pName("name");
c7_ViewProp pItems("items");
c7_IntProp pQty("qty");
c7_BytesProp pBlob("blob");
c7_ViewProp pSub("sub");
c7_IntProp pN("n");
c7_StringProp pT("t");
c7_ViewProp pC("_C");
c7_IntProp pO("_O");
c7_ViewProp pD("_D");
c7_BytesProp pB("_B");

// A datafile with one view v[x:I] of three rows, x = 10, 20, 30.
Image ThreeInts() {
  TestStrategy strategy;
  {
    c7_Storage storage(strategy, false, 1);
    c7_View v = storage.GetAs("v[x:I]");
    for (int x : {10, 20, 30}) {
      c7_Row row;
      pX(row) = x;
      v.Add(row);
    }
    EXPECT_TRUE(storage.Commit());
  }
  return strategy.Written();
}

// The sample database of the persistence tests, committed.
Image Sample() {
  TestStrategy strategy;
  {
    c7_Storage storage(strategy, false, 1);
    FillSample(storage, 6, 3);
    EXPECT_TRUE(storage.Commit());
  }
  return strategy.Written();
}

int DiffRows(c7_Storage& aside) { return aside.View("_C").operator c7_View().GetSize(); }

// One change of the sample per step: integers, strings, memo blobs, removed
// rows (ChangeSample), rows of a nested subview and a new view.
void Change(c7_Storage& storage, int step) {
  switch (step % 6) {
    case 4: {
      c7_View all = storage.View("all");
      c7_View sub = pSub(all[0]);
      c7_Row row;
      pN(row) = 100 + step;
      pT(row) = ("nested " + std::to_string(step)).c_str();
      sub.Add(row);
      break;
    }
    case 5: {
      c7_View added = storage.GetAs("added[name:S,blob:B]");
      c7_Row row;
      pName(row) = ("view " + std::to_string(step)).c_str();
      std::string blob(9000 + step, (char)('a' + step % 26));
      pBlob(row) = c7_Bytes(blob.data(), (int)blob.size());
      added.Add(row);
      break;
    }
    default:
      ChangeSample(storage, step);
      break;
  }
}

TEST(Aside, OneChangedIntegerGivesThreeDifferencesAndLeavesTheFileAlone) {
  Image image = ThreeInts();
  TestStrategy strategy(image);
  c7_Storage base(strategy, false, 0);
  c7_Storage aside;
  ASSERT_TRUE(base.SetAside(aside));
  ASSERT_NE(nullptr, base.GetAside());
  EXPECT_EQ(aside.Persist(), base.GetAside()->Persist());
  EXPECT_EQ(0, DiffRows(aside));

  pX(base.View("v").operator c7_View()[1]) = 21;
  ASSERT_TRUE(base.Commit());
  EXPECT_EQ(image, strategy.Written());
  EXPECT_EQ(0, strategy.Writes());
  ASSERT_EQ(3, DiffRows(aside));

  // The integer column lay in the file, changed in place; the view's image
  // is built anew, and the root walk is the last difference, each with one
  // entry holding the whole column.
  c7_View diffs = aside.View("_C");
  EXPECT_GT((int)pO(diffs[0]), 0);
  EXPECT_EQ(0, (int)pO(diffs[2]));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(1, pD(diffs[i]).operator c7_View().GetSize()) << i;
  c7_Bytes walk = pB(pD(diffs[2]).operator c7_View()[0]);
  EXPECT_GT(walk.Size(), 3);

  // The file alone shows the old value; with the aside, the new one.
  EXPECT_EQ(20, (int)pX(c7_Storage(*new TestStrategy(image), true, 0).View("v").operator c7_View()[1]));
  c7_Storage again(*new TestStrategy(image), true, 0);
  ASSERT_TRUE(again.SetAside(aside));
  c7_View v = again.View("v");
  ASSERT_EQ(3, v.GetSize());
  EXPECT_EQ(10, (int)pX(v[0]));
  EXPECT_EQ(21, (int)pX(v[1]));
  EXPECT_EQ(30, (int)pX(v[2]));
}

TEST(Aside, CommitsThatChangeNothingAddNoDifference) {
  Image image = Sample();
  c7_Storage aside;
  {
    c7_Storage base(*new TestStrategy(image), true, 0);
    ASSERT_TRUE(base.SetAside(aside));
    ASSERT_TRUE(base.Commit());
    EXPECT_EQ(0, DiffRows(aside));
    Change(base, 0);
    ASSERT_TRUE(base.Commit());
  }
  int rows = DiffRows(aside);
  EXPECT_GT(rows, 0);

  // Reading every cell of differences and of the file changes nothing.
  c7_Storage base(*new TestStrategy(image), true, 0);
  ASSERT_TRUE(base.SetAside(aside));
  std::string dump = DumpStorage(base);
  ASSERT_TRUE(base.Commit());
  EXPECT_EQ(rows, DiffRows(aside));
  EXPECT_EQ(dump, DumpStorage(base));
}

TEST(Aside, GetRootWithoutDifferencesKeepsTheWalk) {
  c7_Storage aside;
  c7_Differ differ(aside);
  EXPECT_EQ(0, differ.NumDiffs());
  const unsigned char bytes[] = {0x80, 0x80, 0x81};
  c7_Bytes walk(bytes, 3, true);
  differ.GetRoot(walk);
  ASSERT_EQ(3, walk.Size());
  EXPECT_EQ(0x81, walk.Contents()[2]);
  EXPECT_EQ(-1, differ.BaseOfDiff(0));

  // A difference without entries is no root walk either.
  differ.NewDiffID();
  differ.GetRoot(walk);
  EXPECT_EQ(3, walk.Size());
}

// Entries as stored are applied in order; those that do not fit the column
// end the application without touching bytes outside it.
TEST(Aside, DifferenceEntriesApplyInOrderAndStopAtTheColumnsEnd) {
  struct Case {
    const char* name;
    std::vector<std::vector<long>> entries;  // keep, resize, then the bytes
    std::string want;
  };
  const std::vector<Case> cases = {
      {"overwrite at 0", {{0, 0, 'x', 'y'}}, "xycdefgh"},
      {"keep, then overwrite", {{3, 0, 'x'}}, "abcxefgh"},
      {"two entries", {{1, 0, 'x'}, {2, 0, 'y'}}, "axcdyfgh"},
      {"grow and fill", {{2, 2, 'x', 'y'}}, "abxycdefgh"},
      {"shrink", {{2, -3}}, "abfgh"},
      {"keep past the end", {{9, 0, 'x'}}, "abcdefgh"},
      {"bytes past the end", {{6, 0, 'x', 'y', 'z'}}, "abcdefgh"},
      {"removal past the end", {{6, -5}}, "abcdefgh"},
      {"negative keep", {{-1, 0, 'x'}}, "abcdefgh"},
      {"growth beyond the entry's bytes", {{0, 100, 'x'}}, "abcdefgh"},
      {"a bad entry ends it", {{0, 0, 'x'}, {50, 0, 'y'}, {0, 0, 'z'}}, "xbcdefgh"},
  };
  for (const Case& c : cases) {
    c7_Storage aside;
    c7_Differ differ(aside);
    int id = differ.NewDiffID();
    c7_Column source(nullptr);
    ASSERT_TRUE(source.InsertData(0, 1, true));
    differ.CreateDiff(id, source);
    c7_View entries;
    c7_IntProp pK("_K"), pR("_R");
    for (const std::vector<long>& e : c.entries) {
      c7_Row row;
      pK(row) = (int32_t)e[0];
      pR(row) = (int32_t)e[1];
      std::string data(e.begin() + 2, e.end());
      pB(row) = c7_Bytes(data.data(), (int)data.size());
      entries.Add(row);
    }
    pD(aside.View("_C").operator c7_View()[id]) = entries;

    c7_Column column(nullptr);
    std::string base = "abcdefgh";
    ASSERT_TRUE(column.InsertData(0, (long)base.size(), false));
    column.StoreBytes(0, c7_Bytes(base.data(), (int)base.size()));
    differ.ApplyDiff(id, column);
    c7_Bytes buffer;
    const unsigned char* got = column.FetchBytes(0, (int)column.ColSize(), buffer, true);
    EXPECT_EQ(c.want, std::string((const char*)got, column.ColSize())) << c.name;
  }
}

// A read-only datafile changed step by step, the aside storage a datafile
// too, committed after every step and reopened: the datafile never changes,
// it shows its own state alone and the last step with the aside.
TEST(Aside, DatafileAsideReopensAndTheBaseNeverChanges) {
  std::string basePath = TempPath("base.dat");
  std::string asidePath = TempPath("aside.dat");
  {
    c7_Storage base(basePath.c_str(), 1);
    FillSample(base, 6, 5);
    ASSERT_TRUE(base.Commit());
  }
  Image baseBytes = ReadFileBytes(basePath);
  std::string original = Reopen(baseBytes);

  for (int step = 0; step < 12; ++step) {
    std::string want;
    {
      c7_Storage aside(asidePath.c_str(), 1);
      c7_Storage base(basePath.c_str(), step % 2 == 0 ? 0 : 1);
      ASSERT_TRUE(base.SetAside(aside)) << step;
      Change(base, step);
      want = DumpStorage(base);
      ASSERT_TRUE(base.Commit()) << step;
      // A second commit in the same session, with nothing new, records the
      // same state again.
      ASSERT_TRUE(base.Commit()) << step;
      EXPECT_EQ(want, DumpStorage(base)) << step;
      ASSERT_TRUE(aside.Commit()) << step;
    }
    EXPECT_EQ(baseBytes, ReadFileBytes(basePath)) << step;
    EXPECT_EQ(original, Reopen(baseBytes)) << step;
    c7_Storage aside(asidePath.c_str(), 0);
    c7_Storage base(basePath.c_str(), 0);
    EXPECT_EQ(original, DumpStorage(base)) << step;
    ASSERT_TRUE(base.SetAside(aside)) << step;
    EXPECT_EQ(want, DumpStorage(base)) << step;
    EXPECT_FALSE(base.IsDamaged()) << step;
  }
}

TEST(Aside, RollbackKeepsTheAsideAndAFullRollbackLetsItGo) {
  Image image = Sample();
  TestStrategy strategy(image);
  c7_Storage base(strategy, false, 0);
  std::string original = DumpStorage(base);
  c7_Storage aside;
  ASSERT_TRUE(base.SetAside(aside));
  EXPECT_EQ(original, DumpStorage(base));
  Change(base, 2);
  std::string committed = DumpStorage(base);
  ASSERT_TRUE(base.Commit());
  Change(base, 4);
  EXPECT_NE(committed, DumpStorage(base));

  EXPECT_TRUE(base.Rollback());
  EXPECT_EQ(committed, DumpStorage(base));
  EXPECT_NE(nullptr, base.GetAside());

  EXPECT_TRUE(base.Rollback(true));
  EXPECT_EQ(nullptr, base.GetAside());
  EXPECT_EQ(original, DumpStorage(base));
  EXPECT_FALSE(base.Commit());  // read-only without aside
  EXPECT_EQ(image, strategy.Written());
}

// A full commit writes the whole state into the datafile, never over what
// the file holds, and the aside shows that state too.
TEST(Aside, FullCommitWritesTheWholeStateToTheDatafile) {
  Image image = Sample();
  TestStrategy strategy(image);
  c7_Storage aside;
  std::string want;
  {
    c7_Storage base(strategy, false, 1);
    ASSERT_TRUE(base.SetAside(aside));
    Change(base, 0);
    ASSERT_TRUE(base.Commit());
    ASSERT_TRUE(base.Rollback());  // every column of the aside state unread
    Change(base, 2);
    want = DumpStorage(base);
    ASSERT_TRUE(base.Commit(true));
  }
  const Image& after = strategy.Written();
  ASSERT_GT(after.size(), image.size());
  // Nothing before the old trailer changed but the header's length.
  EXPECT_TRUE(std::equal(image.begin() + 8, image.end(), after.begin() + 8));
  EXPECT_EQ(want, Reopen(after));
  c7_Storage again(*new TestStrategy(after), true, 0);
  ASSERT_TRUE(again.SetAside(aside));
  EXPECT_EQ(want, DumpStorage(again));
}

TEST(Aside, StoragesThatCannotBeSetAside) {
  Image image = ThreeInts();
  c7_Storage base(*new TestStrategy(image), true, 0);
  EXPECT_FALSE(base.SetAside(base));
  c7_Storage second(base);
  EXPECT_FALSE(base.SetAside(second));
  EXPECT_EQ(nullptr, base.GetAside());

  // Commits going aside in a circle are refused.
  c7_Storage other(*new TestStrategy(image), true, 0);
  ASSERT_TRUE(base.SetAside(other));
  EXPECT_FALSE(other.SetAside(base));
  EXPECT_EQ(nullptr, other.GetAside());

  // A storage in memory would lose its data to the reload.
  c7_Storage memory;
  c7_View v = memory.GetAs("v[x:I]");
  c7_Row row;
  pX(row) = 5;
  v.Add(row);
  c7_Storage target;
  EXPECT_FALSE(memory.SetAside(target));
  EXPECT_EQ(5, (int)pX(memory.View("v").operator c7_View()[0]));
}

// The aside storage's commit is an ordinary commit: stopped after any write,
// the aside reopens in its old or its new state, and so does the datafile
// seen through it; the datafile itself is never written.
TEST(Aside, CutShortCommitOfTheAsideReopensInEitherState) {
  Image baseImage = Sample();
  // The aside's first state: one step committed.
  TestStrategy first;
  std::string oldState, newState;
  {
    c7_Storage aside(first, false, 1);
    c7_Storage base(*new TestStrategy(baseImage), true, 0);
    ASSERT_TRUE(base.SetAside(aside));
    Change(base, 0);
    oldState = DumpStorage(base);
    ASSERT_TRUE(base.Commit());
    ASSERT_TRUE(aside.Commit());
  }
  Image asideImage = first.Written();

  for (int stop = 1;; ++stop) {
    TestStrategy asideStrategy(asideImage);
    TestStrategy* baseStrategy = new TestStrategy(baseImage);
    {
      c7_Storage aside(asideStrategy, false, 1);
      c7_Storage base(*baseStrategy, true, 0);
      ASSERT_TRUE(base.SetAside(aside));
      ASSERT_EQ(oldState, DumpStorage(base));
      Change(base, 2);
      Change(base, 4);
      newState = DumpStorage(base);
      ASSERT_TRUE(base.Commit());
      EXPECT_EQ(baseImage, baseStrategy->Written());
      EXPECT_EQ(0, baseStrategy->Writes());
      asideStrategy.StopAfter(stop);
      aside.Commit();
    }
    bool complete = !asideStrategy.Stopped();
    for (const Image* image : {&asideStrategy.Written(), &asideStrategy.Durable()}) {
      c7_Storage aside(*new TestStrategy(*image), true, 0);
      EXPECT_FALSE(aside.IsDamaged()) << stop;
      c7_Storage base(*new TestStrategy(baseImage), true, 0);
      ASSERT_TRUE(base.SetAside(aside)) << stop;
      std::string seen = DumpStorage(base);
      EXPECT_TRUE(seen == oldState || seen == newState) << "stopped after write " << stop;
      if (complete && image == &asideStrategy.Written()) {
        EXPECT_EQ(newState, seen);
      }
    }
    if (complete)
      break;
    ASSERT_LT(stop, 200);
  }
}

}  // namespace
