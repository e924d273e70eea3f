// The blocked view: where its rows live (blocks and separators), how blocks
// are split and merged, the cached subview, a long random run against a
// plain model with a sort and a range selection that must follow it, and a
// blocked view kept in a datafile.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "custom/blocked.h"
#include "qv/property.h"
#include "qv/reference.h"
#include "qv/storage.h"
#include "qv/view.h"

namespace {

// Names and types match the structure "data[_B[k:I,s:S]]" used below; _B is the subview that holds
// the rows of one block.
c7_IntProp pK("k");
c7_StringProp pS("s");
c7_ViewProp pB("_B");

using Rec = std::pair<int, std::string>;

c7_Row RowOf(const Rec& rec) {
  c7_Row row;
  pK(row) = rec.first;
  pS(row) = rec.second.c_str();
  return row;
}

// The text is copied into a std::string, so a record can be kept and compared after the view has
// changed.
Rec RecAt(const c7_View& view, int row) {
  return Rec((int)pK(view[row]), std::string((const char*)pS(view[row])));
}

std::vector<Rec> Recs(const c7_View& view) {
  std::vector<Rec> rows;
  for (int row = 0; row < view.GetSize(); ++row)
    rows.push_back(RecAt(view, row));
  return rows;
}

// Number and text both come from k, so a row that ends up in the wrong place, or with another
// row's text, shows in a comparison.
Rec Numbered(int k) {
  return Rec(k, "r" + std::to_string(k));
}

// The base read directly: block 0, separator 0, block 1, ... the last block.
std::vector<Rec> Flattened(const c7_View& base) {
  std::vector<Rec> rows;
  // The last row of the base holds the separators and is not a block.
  int blocks = base.GetSize() - 1;
  c7_View separators = pB(base[blocks]);
  for (int block = 0; block < blocks; ++block) {
    c7_View rowsOf = pB(base[block]);
    for (const Rec& rec : Recs(rowsOf))
      rows.push_back(rec);
    // The last block has no separator after it: three blocks have separators 0 and 1.
    if (block + 1 < blocks)
      rows.push_back(RecAt(separators, block));
  }
  return rows;
}

// Leaves out the last base row, which holds separators.
std::vector<int> BlockSizes(const c7_View& base) {
  std::vector<int> sizes;
  for (int block = 0; block + 1 < base.GetSize(); ++block)
    sizes.push_back(c7_View(pB(base[block])).GetSize());
  return sizes;
}

// The layout rules: one separator between each two blocks, as many rows as
// the view has, and no block large enough to need another split; with
// rowsToo, every stored row in the view's order.
void ExpectLayout(const c7_View& base, const c7_BlockedViewer& viewer,
                  const std::vector<Rec>& model, bool rowsToo = true) {
  int blocks = base.GetSize() - 1;
  ASSERT_GE(blocks, 1);
  EXPECT_EQ(viewer.NumBlocks(), blocks);
  EXPECT_EQ(c7_View(pB(base[blocks])).GetSize(), blocks - 1);
  // Separators are rows of the view too, so they are counted before the block sizes are added:
  // blocks of 999 and 1 rows with one separator make 1001.
  int rows = blocks - 1;
  for (int size : BlockSizes(base)) {
    EXPECT_LE(size, c7_BlockedViewer::kMaxBlock + 1);
    rows += size;
  }
  EXPECT_EQ(rows, (int)model.size());
  if (rowsToo) {
    EXPECT_EQ(Flattened(base), model);
  }
}

// A stored base view of blocks in a memory-only storage.
class BlockedTest : public ::testing::Test {
 protected:
  BlockedTest() {
    base = storage.GetAs("data[_B[k:I,s:S]]");
    // Built with f7_CreateBlocked rather than base.Blocked() to keep a pointer to the viewer,
    // whose NumBlocks and Lookups the tests read. The pointer is used only beside the view made
    // from it, and the tests do not delete it.
    viewer = static_cast<c7_BlockedViewer*>(f7_CreateBlocked(*base.Seq()));
    blocked = c7_View(viewer);
  }

  // Inserts one row at a time, so blocks split as they would in steady appending, not as after one
  // large insert.
  void Append(int first, int count) {
    for (int k = first; k < first + count; ++k) {
      ASSERT_TRUE(blocked.InsertAt(blocked.GetSize(), RowOf(Numbered(k))));
      model.push_back(Numbered(k));
    }
  }

  // The range must lie inside the model, because vector::erase does not cut a count short at the
  // end.
  void Remove(int pos, int count) {
    blocked.RemoveAt(pos, count);
    model.erase(model.begin() + pos, model.begin() + pos + count);
  }

  // Declared before the views, so it is destroyed after them.
  c7_Storage storage;
  c7_View base;
  c7_BlockedViewer* viewer;
  c7_View blocked;
  std::vector<Rec> model;
};

// Making the blocked view changes an empty base: it gets two rows, one for the first block and one
// for the separators, both with empty subviews.
TEST(Blocked, AnEmptyBaseGetsOneEmptyBlockAndNoRows) {
  c7_Storage storage;
  c7_View base = storage.GetAs("data[_B[k:I,s:S]]");
  ASSERT_EQ(base.GetSize(), 0);
  c7_View blocked = base.Blocked();
  EXPECT_EQ(base.GetSize(), 2);
  EXPECT_EQ(blocked.GetSize(), 0);
  EXPECT_EQ(blocked.NumProperties(), 2);
  EXPECT_EQ(c7_View(pB(base[0])).GetSize(), 0);
  EXPECT_EQ(c7_View(pB(base[1])).GetSize(), 0);
}

// A block that overflows at its end is not halved: of 1001 rows, 0 to 998 stay in block 0, row 999
// becomes the separator and row 1000 starts block 1. Halving would leave appended data in
// half-full blocks.
TEST_F(BlockedTest, AppendingFillsBlocksTo999Rows) {
  Append(0, 1001);
  EXPECT_EQ(BlockSizes(base), (std::vector<int>{999, 1}));
  c7_View block0 = pB(base[0]);
  c7_View block1 = pB(base[1]);
  c7_View separators = pB(base[2]);
  ASSERT_EQ(separators.GetSize(), 1);
  for (int row = 0; row < 999; ++row)
    EXPECT_EQ(RecAt(block0, row), Numbered(row));
  EXPECT_EQ(RecAt(separators, 0), Numbered(999));
  EXPECT_EQ(RecAt(block1, 0), Numbered(1000));
  EXPECT_EQ(Recs(blocked), model);
}

TEST_F(BlockedTest, AVeryLargeInsertCutsBlocksOffTheEndThenHalves) {
  Append(0, 600);
  // All 5000 copies go into the single block at once, so one call has to make several splits.
  ASSERT_TRUE(blocked.InsertAt(300, RowOf(Numbered(-1)), 5000));
  model.insert(model.begin() + 300, 5000, Numbered(-1));
  // 5600 rows: three cuts of 1001 rows plus a separator leave 2594, a
  // fourth leaves 1592, which is halved.
  EXPECT_EQ(BlockSizes(base), (std::vector<int>{796, 795, 1001, 1001, 1001, 1001}));
  // The halved 1592 rows are 796, a separator and 795. With the four blocks cut off that makes 796
  // + 795 + 4 * 1001 rows and 5 separators, 5600 in all.
  ExpectLayout(base, *viewer, model);
  EXPECT_EQ(Recs(blocked), model);
}

TEST_F(BlockedTest, ARemovalOverSeparatorsAndWholeBlocksTakesThemAtOnce) {
  Append(0, 3999);
  ASSERT_EQ(BlockSizes(base), (std::vector<int>{999, 999, 999, 999}));
  // From inside block 0 to inside block 3: blocks 1 and 2 with their
  // separators go whole, block 3 gives its first rows and a new separator.
  Remove(500, 2600);
  EXPECT_EQ(BlockSizes(base), (std::vector<int>{500, 898}));
  ExpectLayout(base, *viewer, model);
  EXPECT_EQ(Recs(blocked), model);
  // Up to the very end, from inside the first block.
  Remove(200, (int)model.size() - 200);
  EXPECT_EQ(BlockSizes(base), (std::vector<int>{200}));
  ExpectLayout(base, *viewer, model);
}

// Here the removal ends exactly on a separator, so the rows on both sides meet with nothing
// between them. The joined 600 + 999 rows split into 799, a new separator and 799, while the third
// block stays as it was.
TEST_F(BlockedTest, ARemovalEndingOnASeparatorJoinsTheBlocks) {
  Append(0, 2999);
  ASSERT_EQ(BlockSizes(base), (std::vector<int>{999, 999, 999}));
  // Rows 600 .. 999: the end of block 0 and separator 0; block 1 is small
  // enough to join. The joined block, 1599 rows, is then halved.
  Remove(600, 400);
  EXPECT_EQ(BlockSizes(base), (std::vector<int>{799, 799, 999}));
  ExpectLayout(base, *viewer, model);
  EXPECT_EQ(Recs(blocked), model);
}

TEST_F(BlockedTest, ASmallMiddleBlockIsMergedIntoTheOneBefore) {
  Append(0, 2999);
  ASSERT_EQ(BlockSizes(base), (std::vector<int>{999, 999, 999}));
  // Cuts block 0 to 500 rows, which stays a block of its own, and leaves room in it for the merge
  // that follows.
  Remove(0, 499);
  ASSERT_EQ(BlockSizes(base), (std::vector<int>{500, 999, 999}));
  Rec separator = model[500];
  // Row 500 is the separator, so this takes the first 600 rows of block 1 and leaves 399. Merging
  // gives 500 + 1 + 399 = 900 rows.
  Remove(501, 600);
  EXPECT_EQ(BlockSizes(base), (std::vector<int>{900, 999}));
  // The separator that stood between them is now row 500 of block 0.
  EXPECT_EQ(RecAt(c7_View(pB(base[0])), 500), separator);
  ExpectLayout(base, *viewer, model);
  EXPECT_EQ(Recs(blocked), model);
}

// Counts lookups as differences, because appending may make some too. With 1500 rows, block 0
// holds rows 0 to 998, row 999 is the separator and block 1 starts at row 1000. Reading a block in
// order must cost one lookup, not one for each row.
TEST_F(BlockedTest, SeparatorsAreLookedUpEveryTimeRowsOfABlockOnce) {
  Append(0, 1500);
  int before = viewer->Lookups();
  EXPECT_EQ((int)pK(blocked[999]), 999);
  EXPECT_EQ((int)pK(blocked[999]), 999);
  EXPECT_EQ(viewer->Lookups(), before + 2);
  before = viewer->Lookups();
  for (int row = 1000; row < 1500; ++row)
    EXPECT_EQ((int)pK(blocked[row]), row);
  EXPECT_EQ(viewer->Lookups(), before + 1);
  before = viewer->Lookups();
  for (int row = 0; row < 999; ++row)
    EXPECT_EQ((int)pK(blocked[row]), row);
  EXPECT_EQ(viewer->Lookups(), before + 1);
}

TEST_F(BlockedTest, ValuesWrittenReachTheirBlockOrSeparator) {
  Append(0, 2000);
  struct Case {
    int row;
    int value;
  };
  // Rows on both sides of the first separator, the separator itself, and the first and last rows
  // of the view.
  const Case cases[] = {{0, -10}, {998, -11}, {999, -12}, {1000, -13}, {1998, -14}, {1999, -15}};
  for (const Case& c : cases) {
    pK(blocked[c.row]) = c.value;
    model[c.row].first = c.value;
  }
  // Reads the base directly, so a value that was seen only through the blocked view would not
  // pass.
  ExpectLayout(base, *viewer, model);
  EXPECT_EQ(Recs(blocked), model);
}

// Position 1200 equals the size: an insert there would be an append, but a removal has no row to
// take. The valid columns are 0 and 1, for k and s.
TEST_F(BlockedTest, BadPositionsAndCountsChangeNothing) {
  Append(0, 1200);
  blocked.RemoveAt(1200, 1);
  blocked.RemoveAt(-1, 1);
  blocked.RemoveAt(5, -3);
  EXPECT_FALSE(blocked.InsertAt(1201, RowOf(Numbered(1))));
  EXPECT_FALSE(blocked.InsertAt(-1, RowOf(Numbered(1))));
  EXPECT_FALSE(blocked.InsertAt(3, RowOf(Numbered(1)), -2));
  ExpectLayout(base, *viewer, model);
  c7_Bytes value;
  EXPECT_FALSE(viewer->GetItem(1200, 0, value));
  EXPECT_FALSE(viewer->GetItem(-1, 0, value));
  EXPECT_FALSE(viewer->GetItem(0, 2, value));
  EXPECT_FALSE(viewer->SetItem(1200, 0, value));
  EXPECT_FALSE(viewer->SetItem(0, -1, value));
  EXPECT_TRUE(viewer->GetItem(1199, 0, value));
  // A count past the end removes up to the end.
  Remove(1100, 100);
  // Called on the view directly, since Remove would erase past the end of the model. Of 1100 rows,
  // the first 1000 stay.
  blocked.RemoveAt(1000, 500);
  model.erase(model.begin() + 1000, model.end());
  ExpectLayout(base, *viewer, model);
}

// A row may carry properties that the blocks lack; they are dropped and not added to the blocks.
// The 1200 inserts go on past the first split.
TEST(Blocked, AnInsertedRowGivesOnlyTheBlocksProperties) {
  c7_Storage storage;
  c7_View base = storage.GetAs("data[_B[k:I,s:S]]");
  c7_View blocked = base.Blocked();
  c7_IntProp pExtra("extra");
  c7_Row row = RowOf(Numbered(7));
  pExtra(row) = 3;
  for (int k = 0; k < 1200; ++k)
    ASSERT_TRUE(blocked.InsertAt(k / 2, row));
  EXPECT_EQ(blocked.NumProperties(), 2);
  EXPECT_EQ(c7_View(pB(base[0])).NumProperties(), 2);
  EXPECT_EQ(Flattened(base), std::vector<Rec>(1200, Numbered(7)));
}

// Only an empty base is set up for blocks. One that already has rows but no _B keeps its rows and
// its single property, and the blocked view over it stays empty and refuses inserts.
TEST(Blocked, ABaseWithRowsButNoBlocksIsLeftAsItIs) {
  c7_Storage storage;
  c7_View base = storage.GetAs("data[k:I]");
  for (int k = 0; k < 3; ++k)
    base.Add(pK[k]);
  c7_View blocked = base.Blocked();
  EXPECT_EQ(blocked.GetSize(), 0);
  EXPECT_FALSE(blocked.InsertAt(0, RowOf(Numbered(1))));
  ASSERT_EQ(base.GetSize(), 3);
  EXPECT_EQ(base.NumProperties(), 1);
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ((int)pK(base[k]), k);
}

// A property named _B is not enough: here it holds integers, so there are no subviews to take as
// blocks.
TEST(Blocked, ABaseWithoutSubviewBlocksShowsNoRowsAndTakesNone) {
  c7_IntProp pNotBlocks("_B");
  // The comma is the view's operator that adds a property. Without the outer parentheses it would
  // separate two declarations.
  c7_View base = (c7_View(), pNotBlocks);
  base.Add(pNotBlocks[4]);
  c7_View blocked = base.Blocked();
  EXPECT_EQ(blocked.GetSize(), 0);
  EXPECT_FALSE(blocked.InsertAt(0, RowOf(Numbered(1))));
  blocked.RemoveAt(0, 1);
  ASSERT_EQ(base.GetSize(), 1);
  EXPECT_EQ((int)pNotBlocks(base[0]), 4);
}

// Separators missing or left over: blocks without one are joined to the
// block before them, extra separators go to the end of the last block.
TEST(Blocked, SeparatorsThatDoNotMatchTheBlocksArePutRight) {
  struct Case {
    std::vector<int> blockSizes;
    int separators;
    std::vector<int> after;
  };
  // In the second case the only separator stands between blocks 0 and 1, so block 2 joins block 1:
  // 4 + 5 = 9 rows. In the third, one separator is used and the other two are added to the last
  // block: 4 + 2 = 6.
  const Case cases[] = {
      {{3, 4, 5}, 0, {12}},
      {{3, 4, 5}, 1, {3, 9}},
      {{3, 4}, 3, {3, 6}},
      {{2}, 2, {4}},
  };
  for (const Case& c : cases) {
    c7_Storage storage;
    c7_View base = storage.GetAs("data[_B[k:I,s:S]]");
    // One base row for each block and one more, at the end, for the separators.
    base.SetSize((int)c.blockSizes.size() + 1);
    std::vector<Rec> rows;
    int k = 0;
    for (size_t block = 0; block < c.blockSizes.size(); ++block) {
      c7_View into = pB(base[(int)block]);
      for (int i = 0; i < c.blockSizes[block]; ++i, ++k)
        into.Add(RowOf(Numbered(k)));
    }
    c7_View separators = pB(base[(int)c.blockSizes.size()]);
    // Numbered from 100, apart from the block rows, which reach 11 at most.
    for (int i = 0; i < c.separators; ++i)
      separators.Add(RowOf(Numbered(100 + i)));
    // Without separators, block rows follow each other; extra separators
    // come last.
    std::vector<Rec> expected;
    // Counts the separators already placed in the expected order, so the ones left over can be
    // added after the last block.
    int shown = 0;
    k = 0;
    for (size_t block = 0; block < c.blockSizes.size(); ++block) {
      for (int i = 0; i < c.blockSizes[block]; ++i)
        expected.push_back(Numbered(k++));
      if (block + 1 < c.blockSizes.size() && shown < c.separators)
        expected.push_back(Numbered(100 + shown++));
    }
    while (shown < c.separators)
      expected.push_back(Numbered(100 + shown++));
    // The base is put right while the blocked view is being made, so the uneven layout has to be
    // complete before this call.
    c7_BlockedViewer* viewer = static_cast<c7_BlockedViewer*>(f7_CreateBlocked(*base.Seq()));
    c7_View blocked(viewer);
    EXPECT_EQ(BlockSizes(base), c.after);
    EXPECT_EQ(Recs(blocked), expected);
    ExpectLayout(base, *viewer, expected);
  }
}

// In memory, blocks cannot exchange entries: rows are copied between them.
TEST(Blocked, BlocksInMemorySplitAndMergeByCopies) {
  c7_View base = (c7_View(), pB);
  // One block and the row for separators. There is no structure text to describe the subviews
  // here, so the first block is given its properties by hand below.
  base.SetSize(2);
  c7_View first = pB(base[0]);
  first.AddProperty(pK);
  first.AddProperty(pS);
  c7_BlockedViewer* viewer = static_cast<c7_BlockedViewer*>(f7_CreateBlocked(*base.Seq()));
  c7_View blocked(viewer);
  std::vector<Rec> model;
  for (int k = 0; k < 2500; ++k) {
    // Spreads the inserts over the view and stays within 0 to the current size: for k = 10 there
    // are 10 rows, and 70 % 11 = 4.
    int pos = (k * 7) % ((int)model.size() + 1);
    ASSERT_TRUE(blocked.InsertAt(pos, RowOf(Numbered(k))));
    model.insert(model.begin() + pos, Numbered(k));
  }
  ExpectLayout(base, *viewer, model);
  // Takes 1500 of 2500 rows in one call, so that blocks go or merge as well as shrink.
  blocked.RemoveAt(300, 1500);
  model.erase(model.begin() + 300, model.begin() + 1800);
  ExpectLayout(base, *viewer, model);
  EXPECT_EQ(Recs(blocked), model);
}

// The process id in the directory name keeps test runs at the same time apart. mkdir may fail
// because the directory exists, which does no harm, and a file left from before is removed so that
// the test starts with a new one.
std::string TempPath(const char* name) {
  std::string dir = ::testing::TempDir() + "qvblocked_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  std::string path = dir + "/" + name;
  std::remove(path.c_str());
  return path;
}

TEST(Blocked, ABlockedViewKeptInADatafileReadsBackAfterReopening) {
  std::string path = TempPath("blocked.dat");
  std::vector<Rec> model;
  {
    // Each stage has its own scope, so the views and the storage are gone before the same file is
    // opened again. Storages that commit are opened with 1, those that only read with 0.
    c7_Storage storage(path.c_str(), 1);
    c7_View blocked = storage.GetAs("data[_B[k:I,s:S]]").Blocked();
    for (int k = 0; k < 2500; ++k) {
      ASSERT_TRUE(blocked.InsertAt(blocked.GetSize(), RowOf(Numbered(k))));
      model.push_back(Numbered(k));
    }
    ASSERT_TRUE(blocked.InsertAt(1200, RowOf(Numbered(-1)), 700));
    model.insert(model.begin() + 1200, 700, Numbered(-1));
    // The 700 copies stand at rows 1200 to 1899, so removing 400 to 1299 takes the first 100 of
    // them. The other 600 are now rows 400 to 999, and the text changed next belongs to the last
    // of them.
    blocked.RemoveAt(400, 900);
    model.erase(model.begin() + 400, model.begin() + 1300);
    pS(blocked[999]) = "changed";
    model[999].second = "changed";
    ASSERT_TRUE(storage.Commit());
  }
  {
    c7_Storage storage(path.c_str(), 0);
    c7_View base = storage.View("data");
    c7_BlockedViewer* viewer = static_cast<c7_BlockedViewer*>(f7_CreateBlocked(*base.Seq()));
    c7_View blocked(viewer);
    // Makes sure that the file really holds several blocks; with one block the separators would
    // not be tested.
    EXPECT_GT(viewer->NumBlocks(), 1);
    EXPECT_EQ(Recs(blocked), model);
    ExpectLayout(base, *viewer, model);
  }
  {
    // Changes made again through a new blocked view are kept too.
    c7_Storage storage(path.c_str(), 1);
    c7_View base = storage.View("data");
    // The blocked view keeps its whole state in the base, so a new one made over the stored blocks
    // can go on changing them.
    c7_View blocked = base.Blocked();
    blocked.RemoveAt(0, 1000);
    model.erase(model.begin(), model.begin() + 1000);
    ASSERT_TRUE(storage.Commit());
  }
  {
    c7_Storage storage(path.c_str(), 0);
    c7_View base = storage.View("data");
    c7_BlockedViewer* viewer = static_cast<c7_BlockedViewer*>(f7_CreateBlocked(*base.Seq()));
    c7_View blocked(viewer);
    EXPECT_EQ(Recs(blocked), model);
    ExpectLayout(base, *viewer, model);
  }
  std::remove(path.c_str());
}

// The random run: a stored base or one in memory, sizes that grow past
// several thousand rows and shrink to a few hundred again and again.
class BlockedRandomTest : public ::testing::TestWithParam<std::tuple<unsigned, bool>> {
 protected:
  BlockedRandomTest() : random(std::get<0>(GetParam())) {
    if (std::get<1>(GetParam())) {
      base = storage.GetAs("data[_B[k:I,s:S]]");
    } else {
      base = (c7_View(), pB);
      // As in the copying test above, a base in memory needs its two rows and the properties of
      // the first block set by hand.
      base.SetSize(2);
      c7_View first = pB(base[0]);
      first.AddProperty(pK);
      first.AddProperty(pS);
    }
    viewer = static_cast<c7_BlockedViewer*>(f7_CreateBlocked(*base.Seq()));
    blocked = c7_View(viewer);
    // The sort and the selection are made once, while the view is still empty, and are never made
    // again. Whatever they show later comes from following the changes to the blocked view.
    sorted = blocked.SortOn(c7_View(pK));
    c7_Row low, high;
    pK(low) = kLow;
    pK(high) = kHigh;
    selected = blocked.SelectRange(low, high);
  }

  // Both bounds are inclusive. Keys run from 0 to 9999, so about four rows in ten are selected,
  // and changes move rows in and out of the range often.
  static constexpr int kLow = 2000;
  static constexpr int kHigh = 6000;

  // Gives 0 to n - 1, and 0 when n is 0 or less, so it can be called for an empty view.
  int Below(int n) { return n <= 0 ? 0 : (int)(random() % (unsigned)n); }
  int Size() const { return (int)model.size(); }
  // One to three copies of x, y or z: with only nine texts, equal values occur often.
  Rec RandomRec() { return Rec(Below(10000), std::string(1 + Below(3), "xyz"[Below(3)])); }

  // Where block b of the base starts and how many rows it has.
  std::pair<int, int> BlockAt(int block) {
    int start = 0;
    // Each earlier block takes its own rows and one separator, so after a first block of 999 rows
    // the next one starts at row 1000.
    for (int b = 0; b < block; ++b)
      start += c7_View(pB(base[b])).GetSize() + 1;
    return {start, c7_View(pB(base[block])).GetSize()};
  }

  void Insert(int count) {
    ++inserts;
    Rec rec = RandomRec();
    // The size itself is a valid position and means appending.
    int pos = Below(Size() + 1);
    ASSERT_TRUE(blocked.InsertAt(pos, RowOf(rec), count));
    model.insert(model.begin() + pos, count, rec);
  }

  // Cuts the range to the model first, so the callers below may pass ranges that run past the end
  // or an empty one, which does nothing.
  void Remove(int pos, int count) {
    if (pos < 0 || count <= 0 || pos >= Size())
      return;
    count = std::min(count, Size() - pos);
    blocked.RemoveAt(pos, count);
    model.erase(model.begin() + pos, model.begin() + pos + count);
  }

  void RemoveWithinBlock() {
    auto [start, rows] = BlockAt(Below(viewer->NumBlocks()));
    // An empty block must be left alone: the range below has at least one row and would take the
    // separator after it.
    if (rows == 0)
      return;
    int from = Below(rows);
    // Ends at the last row of the block at most, so the separator stays and only the block
    // shrinks.
    Remove(start + from, 1 + Below(rows - from));
  }

  // A range around a separator: the end of one block, the start of the next.
  void RemoveAcrossSeparator() {
    if (viewer->NumBlocks() < 2)
      return;
    // The last block is not picked, because no separator follows it.
    auto [start, rows] = BlockAt(Below(viewer->NumBlocks() - 1));
    int separator = start + rows;
    int before = Below(std::min(rows, 300) + 1);
    // Up to 300 rows before the separator, the separator itself, and up to 299 rows after it.
    // Either side may be empty, so removing just the separator also occurs.
    Remove(separator - before, before + 1 + Below(300));
  }

  // From the start of one block to the end of another, or with its separator.
  void RemoveWholeBlocks() {
    int blocks = viewer->NumBlocks();
    int first = Below(blocks);
    // Spans one to three blocks and stops at the last one that exists.
    int last = first + Below(std::min(3, blocks - first));
    auto [start, rows] = BlockAt(first);
    auto [lastStart, lastRows] = BlockAt(last);
    (void)rows;
    // With blocks of 999, 999 and 500 rows, going from block 0 to block 1 takes 1000 + 999 - 0 =
    // 1999 rows, or 2000 with the separator after block 1. After the very last block there is
    // none, and Remove drops the extra row.
    Remove(start, lastStart + lastRows - start + Below(2));
  }

  void Change() {
    if (Size() == 0)
      return;
    int row = Below(Size());
    Rec rec = RandomRec();
    // Writes one number, one text or a whole row, which are separate ways to change a row. A new
    // number can also move the row in the sort and in or out of the selection.
    switch (Below(3)) {
      case 0:
        pK(blocked[row]) = rec.first;
        model[row].first = rec.first;
        break;
      case 1:
        pS(blocked[row]) = rec.second.c_str();
        model[row].second = rec.second;
        break;
      default:
        blocked[row] = RowOf(rec);
        model[row] = rec;
        break;
    }
  }

  void Step(bool growing) {
    // The limits are shares of 100. While growing, 45 are inserts, 22 removals and 33 changes;
    // while shrinking, 21, 63 and 16. Both phases use every kind of step, so blocks also merge
    // while the view grows and split while it shrinks.
    int op = Below(100);
    if (op < (growing ? 30 : 15))
      Insert(1);
    else if (op < (growing ? 42 : 20))
      Insert(2 + Below(60));
    else if (op < (growing ? 45 : 21))
      Insert(300 + Below(2200));
    else if (op < 55)
      Remove(Below(Size()), 1);
    else if (op < (growing ? 60 : 68))
      RemoveWithinBlock();
    else if (op < (growing ? 65 : 78))
      RemoveAcrossSeparator();
    else if (op < (growing ? 66 : 82))
      RemoveWholeBlocks();
    else if (op < (growing ? 67 : 84))
      Remove(Below(Size()), Below(2500));
    else
      Change();
  }

  // Every row is read through the blocked view after every step; the
  // stored rows, the sort and the selection are compared in full every few
  // steps.
  void Check(bool derivedToo) {
    ExpectLayout(base, *viewer, model, derivedToo);
    ASSERT_EQ(blocked.GetSize(), Size());
    for (int row = 0; row < Size(); ++row)
      ASSERT_EQ(RecAt(blocked, row), model[row]) << "row " << row;
    ASSERT_EQ(sorted.GetSize(), Size());
    // The sizes of the sort and the selection are cheap to compare, so they are checked after
    // every step and not only when the full comparison is due.
    ASSERT_EQ(selected.GetSize(), (int)std::count_if(model.begin(), model.end(), [](const Rec& rec) {
                return rec.first >= kLow && rec.first <= kHigh;
              }));
    if (!derivedToo)
      return;
    std::vector<Rec> order = model;
    // Orders by number, then text, and keeps equal rows as they are. The sort on k alone is thus
    // expected to settle equal numbers by the remaining property s.
    std::stable_sort(order.begin(), order.end());
    ASSERT_EQ(Recs(sorted), order);
    std::vector<Rec> inRange;
    for (const Rec& rec : model)
      if (rec.first >= kLow && rec.first <= kHigh)
        inRange.push_back(rec);
    ASSERT_EQ(Recs(selected), inRange);
  }

  std::mt19937 random;
  c7_Storage storage;
  c7_View base;
  c7_BlockedViewer* viewer;
  c7_View blocked;
  c7_View sorted;
  c7_View selected;
  std::vector<Rec> model;
  int inserts = 0;
};

TEST_P(BlockedRandomTest, FollowsAPlainModel) {
  // Stored blocks exchange their entries; blocks in memory copy rows.
  c7_View block = pB(base[0]);
  c7_View separators = pB(base[1]);
  // Tests that the parameter really selects both ways of moving rows; otherwise the two kinds of
  // run could take the same path.
  EXPECT_EQ(block.IsCompatibleWith(separators), std::get<1>(GetParam()));
  bool growing = true;
  int turns = 0;
  const int steps = 3000;
  int blocks = viewer->NumBlocks();
  int blockChanges = 0;
  for (int step = 0; step < steps; ++step) {
    Step(growing);
    // Adds 1 if the step left a different number of blocks. A step that both splits and merges and
    // ends with the same number is not counted.
    blockChanges += viewer->NumBlocks() != blocks;
    blocks = viewer->NumBlocks();
    // The two limits lie far apart, so each phase lasts many steps and the size swings widely
    // instead of hovering around one value.
    if (growing && Size() > 2500) {
      growing = false;
      ++turns;
    } else if (!growing && Size() < 200) {
      growing = true;
      ++turns;
    }
    SCOPED_TRACE("step " + std::to_string(step));
    Check(step % 5 == 0 || step == steps - 1);
    // A failed ASSERT in Check or in a step leaves only that function, so the loop has to stop
    // here or it would repeat the failure in the steps that follow.
    if (HasFatalFailure())
      return;
  }
  // Lower limits on what the run has exercised: at least five rounds of growing and shrinking, and
  // enough inserts, splits and merges. A change to the shares in Step could otherwise weaken the
  // test unnoticed.
  EXPECT_GE(turns, 10);
  EXPECT_GE(inserts, 1000);
  EXPECT_GE(blockChanges, 100);
}

// Four runs: each of the two seeds with a stored base (true) and with one in memory (false).
INSTANTIATE_TEST_SUITE_P(Seeds, BlockedRandomTest,
                         ::testing::Combine(::testing::Values(1u, 2u),
                                            ::testing::Values(true, false)));

}  // namespace
