// Byte columns: set-up from a file (in place through a real map, or read into
// heap blocks), copy on write per segment, the gap, iteration, saving, and a
// randomized comparison with a plain string.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "columns/column.h"
#include "columns/column_file.h"
#include "persist/persist.h"
#include "qv/strategy.h"

namespace {

// Serves a byte string without a map, records every write, and can be told
// to fail from the n-th write on.
class MemoryStrategy : public c7_Strategy {
 public:
  explicit MemoryStrategy(std::string bytes = std::string()) : data(std::move(bytes)) {}

  bool IsValid() const override { return true; }
  int DataRead(long pos, void* buffer, int length) override {
    ++reads;
    // A position equal to the size passes this check and yields a read of 0 bytes; only a negative
    // one or one beyond the end gives -1, as position 500 does for 100 bytes.
    if (pos < 0 || pos > (long)data.size())
      return -1;
    // A request that runs past the end is cut short rather than refused: 4096 bytes asked for at
    // 1000 of a 5000-byte string return 4000.
    long n = std::min((long)length, (long)data.size() - pos);
    std::memcpy(buffer, data.data() + pos, n);
    return (int)n;
  }
  void DataWrite(long pos, const void* buffer, int length) override {
    // Recorded before the failure check, so an attempt that fails is counted too.
    // SaveNowStopsAtTheFirstFailingWrite relies on this when it compares the number of writes with
    // failFromWrite.
    writes.push_back({pos, length});
    // The count starts at 1 because the write was just recorded: with failFromWrite at 2 the first
    // write succeeds and the second and later ones fail. Zero switches failing off.
    if (failFromWrite > 0 && (int)writes.size() >= failFromWrite) {
      ++_failure;
      return;
    }
    // Growing fills with zero bytes, so a first write at position 10 leaves ten zeros in front.
    // ExpectWritesCover skips them with substr.
    if ((long)data.size() < pos + length)
      data.resize(pos + length);
    std::memcpy(&data[pos], buffer, length);
  }
  long FileSize() override { return (long)data.size(); }

  std::string data;
  int reads = 0;
  std::vector<std::pair<long, int>> writes;
  int failFromWrite = 0;
};

// The generator's output is fixed by the standard, so the same length and seed give the same bytes
// on every platform, and a failing comparison can be repeated.
std::string Pattern(long length, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(length, '\0');
  for (char& c : s)
    c = (char)(rng() & 0xFF);
  return s;
}

std::string Contents(c7_Column& col) {
  c7_Bytes buf;
  // Passing true asks for a copy, so the bytes form one run in buf whatever the segments and the
  // gap. The string is built before buf goes out of scope.
  const unsigned char* p = col.FetchBytes(0, (int)col.ColSize(), buf, true);
  // For an empty column p is never used, so this does not depend on what FetchBytes returns for a
  // length of 0.
  return col.ColSize() == 0 ? std::string() : std::string((const char*)p, col.ColSize());
}

// The layout invariants: the gap below one segment, one entry per segment of
// the physical layout, and no null entry where data bytes lie.
void ExpectLayout(const c7_Column& col) {
  // A new or released column has no entries at all, and then it may claim neither a gap nor slack;
  // the arithmetic below would expect at least one entry.
  if (col.SegmentCount() == 0) {
    EXPECT_EQ(0, col.Gap());
    EXPECT_EQ(0, col.Slack());
    return;
  }
  // The physical end counts the slack as well as the data. With 10 bytes and 4086 of slack it is
  // 4096, segment index 1, so two entries are expected.
  long end = col.ColSize() + col.Slack();
  EXPECT_GE(col.Gap(), 0);
  EXPECT_LE(col.Gap(), col.ColSize());
  EXPECT_LT(col.Slack(), kSegmentSize);
  ASSERT_EQ(fSegIndex(end) + 1, col.SegmentCount());
  // An end exactly on a segment boundary leaves a last entry that covers no bytes, and it must be
  // null.
  if (fSegRest(end) == 0) {
    EXPECT_EQ(nullptr, col.SegmentAt(col.SegmentCount() - 1));
  }
  for (int i = 0; i < col.SegmentCount(); ++i) {
    long from = fSegOffset(i);
    long to = std::min(fSegOffset(i + 1), end);
    // A segment holds data if it begins below the gap or ends above the slack. With 8192 bytes,
    // the gap at 8192 and 100 of slack, segment 2 runs from 8192 to 8292 and is slack alone, so it
    // may be null.
    bool holdsData = from < col.Gap() || to > col.Gap() + col.Slack();
    if (holdsData && from < to) {
      EXPECT_NE(nullptr, col.SegmentAt(i)) << "segment " << i;
    }
  }
}

// Used to overwrite bytes the column already has: the tests first open the room with InsertData,
// since an uncleared insert promises nothing about its content.
void StoreString(c7_Column& col, long off, const std::string& bytes) {
  col.StoreBytes(off, c7_Bytes(bytes.data(), (int)bytes.size()));
}

TEST(ColumnTest, NewColumnIsEmptyAndClean) {
  c7_Column col(nullptr);
  EXPECT_EQ(0, col.ColSize());
  EXPECT_EQ(0, col.Position());
  EXPECT_FALSE(col.IsDirty());
  EXPECT_EQ(0, col.SegmentCount());
  EXPECT_EQ(nullptr, col.Persist());
}

TEST(ColumnTest, ClearedInsertIntoEmptyColumn) {
  c7_Column col(nullptr);
  col.InsertData(0, 10, true);
  EXPECT_EQ(10, col.ColSize());
  EXPECT_EQ(std::string(10, '\0'), Contents(col));
  EXPECT_TRUE(col.IsDirty());
  ASSERT_EQ(2, col.SegmentCount());
  EXPECT_NE(nullptr, col.SegmentAt(0));
  EXPECT_EQ(nullptr, col.SegmentAt(1));
  ExpectLayout(col);
}

TEST(ColumnTest, InsertAndRemoveOfTwoSegments) {
  c7_Column col(nullptr);
  col.InsertData(0, 5000, false);
  std::string bytes = Pattern(5000, 1);
  StoreString(col, 0, bytes);
  EXPECT_EQ(bytes, Contents(col));
  ASSERT_EQ(3, col.SegmentCount());
  EXPECT_NE(nullptr, col.SegmentAt(0));
  EXPECT_NE(nullptr, col.SegmentAt(1));
  EXPECT_EQ(nullptr, col.SegmentAt(2));
  col.RemoveData(0, 5000);
  EXPECT_EQ(0, col.ColSize());
  // Unlike a new column, one that has been emptied by an edit keeps an entry: a physical end below
  // 4096 has index 0, which makes one.
  EXPECT_EQ(1, col.SegmentCount());
  ExpectLayout(col);
}

TEST(ColumnTest, EditsAtTwoPlacesOfALargeColumn) {
  c7_Column col(nullptr);
  std::string model = Pattern(10000, 2);
  col.InsertData(0, 10000, false);
  StoreString(col, 0, model);
  col.InsertData(0, 1, false);
  StoreString(col, 0, "A");
  model.insert(0, "A");
  // The offset counts the "A" already inserted, so the column and the model must take both inserts
  // in the same order. The first insert works at the very front, the second far behind it, which
  // forces the gap to travel.
  col.InsertData(9000, 1, false);
  StoreString(col, 9000, "B");
  model.insert(9000, "B");
  EXPECT_EQ(model, Contents(col));
  ExpectLayout(col);
}

TEST(ColumnTest, ZeroAndNegativeLengthsChangeNothing) {
  c7_Column col(nullptr);
  col.InsertData(0, 20, true);
  std::string before = Contents(col);
  col.InsertData(5, 0, true);
  col.InsertData(5, -3, true);
  col.RemoveData(5, 0);
  col.RemoveData(5, -3);
  col.StoreBytes(5, c7_Bytes());
  EXPECT_EQ(before, Contents(col));
}

TEST(ColumnTest, DirtyFollowsLocationAndBuffer) {
  MemoryStrategy* strategy = new MemoryStrategy(Pattern(100, 3));
  c7_Persist persist(*strategy, true, 0);
  c7_Column col(&persist);
  col.SetLocation(10, 20);
  EXPECT_FALSE(col.IsDirty());
  // Loading only brings bytes in and leaves the column clean, while CopyNow prepares a private
  // copy for writing and counts as a change even before a byte differs.
  col.LoadNow(0);
  EXPECT_FALSE(col.IsDirty());
  col.CopyNow(3);
  EXPECT_TRUE(col.IsDirty());
  col.SetLocation(10, 20);
  EXPECT_FALSE(col.IsDirty());
  // A buffer has no place in the file, so its position is 0 and the column is dirty until it is
  // given one.
  col.SetBuffer(8);
  EXPECT_TRUE(col.IsDirty());
  EXPECT_EQ(0, col.Position());
  EXPECT_EQ(8, col.ColSize());
  // Position 0 with a size of 4 is dirty for the same reason: there are bytes but no stored place
  // for them.
  col.SetLocation(0, 4);
  EXPECT_TRUE(col.IsDirty());
}

TEST(ColumnTest, ReleaseAllSegmentsForgetsAnEmptyColumnsPosition) {
  c7_Column col(nullptr);
  col.SetLocation(40, 0);
  col.ReleaseAllSegments();
  EXPECT_EQ(0, col.Position());
  // A column with bytes keeps its position through a release, because it is needed to load them
  // again; an empty one has nothing to find there.
  col.SetLocation(40, 5);
  col.LoadNow(0);
  EXPECT_EQ(1, col.SegmentCount());
  col.ReleaseAllSegments();
  EXPECT_EQ(40, col.Position());
  EXPECT_EQ(0, col.SegmentCount());
  EXPECT_FALSE(col.IsDirty());
}

// A strategy without a map: segments are heap blocks read with DataRead.
TEST(ColumnTest, HeapLoadedColumnReadsTheFile) {
  std::string file = Pattern(20000, 4);
  MemoryStrategy* strategy = new MemoryStrategy(file);
  c7_Persist persist(*strategy, true, 0);
  c7_Column col(&persist);
  col.SetLocation(300, 9000);
  EXPECT_FALSE(col.IsMapped());
  EXPECT_EQ(file.substr(300, 9000), Contents(col));
  // 9000 bytes are two segments of 4096 and one of 808, and each is read once. More reads would
  // mean that a loaded segment was fetched again.
  EXPECT_EQ(3, strategy->reads);
  EXPECT_FALSE(col.RequiresMap());
  EXPECT_EQ(0, strategy->Failure());
  EXPECT_FALSE(col.IsDirty());
}

TEST(ColumnTest, ShortReadIsZeroFilledAndRecorded) {
  std::string file = Pattern(5000, 5);
  MemoryStrategy* strategy = new MemoryStrategy(file);
  c7_Persist persist(*strategy, true, 0);
  c7_Column col(&persist);
  col.SetLocation(1000, 6000);  // runs 2000 bytes past the end
  // The file still holds 4000 bytes from position 1000 on; the remaining 2000 of the 6000 must be
  // zeros and not whatever the heap block contained.
  std::string expected = file.substr(1000) + std::string(2000, '\0');
  EXPECT_EQ(expected, Contents(col));
  EXPECT_NE(0, strategy->Failure());
}

TEST(ColumnTest, FailedReadIsZeroFilledAndRecorded) {
  MemoryStrategy* strategy = new MemoryStrategy(Pattern(100, 6));
  c7_Persist persist(*strategy, true, 0);
  c7_Column col(&persist);
  col.SetLocation(500, 10);  // positioning fails
  EXPECT_EQ(std::string(10, '\0'), Contents(col));
  EXPECT_NE(0, strategy->Failure());
}

TEST(ColumnTest, CommitAsidePositionReadsAsZeros) {
  MemoryStrategy* strategy = new MemoryStrategy(Pattern(100, 7));
  c7_Persist persist(*strategy, true, 0);
  c7_Column col(&persist);
  // The value is -4. A negative position names no place in the file, so the column must supply
  // zeros without calling DataRead at all, which the read count of 0 confirms.
  col.SetLocation(~3L, 6);
  EXPECT_EQ(std::string(6, '\0'), Contents(col));
  EXPECT_EQ(0, strategy->reads);
}

TEST(ColumnTest, FetchBytesPointsIntoTheColumnWithinOneSegment) {
  std::string file = Pattern(10000, 8);
  MemoryStrategy* strategy = new MemoryStrategy(file);
  c7_Persist persist(*strategy, true, 0);
  c7_Column col(&persist);
  // The column starts at file position 1, so column offset 100 is file offset 101 in the
  // comparisons below.
  col.SetLocation(1, 9999);
  c7_Bytes buf;
  const unsigned char* p = col.FetchBytes(100, 200, buf, false);
  EXPECT_EQ(col.LoadNow(100), p);
  EXPECT_EQ(0, buf.Size());
  EXPECT_EQ(0, std::memcmp(p, file.data() + 101, 200));

  // Bytes across a segment boundary are copied, unless the allocator put the
  // two segments side by side in memory (as ThreadSanitizer's does), when
  // they are one run.
  bool adjacent = col.LoadNow(kSegmentSize - 1) + 1 == col.LoadNow(kSegmentSize);
  // The range 4000 to 4199 takes 96 bytes from the first segment and 104 from the second.
  const unsigned char* q = col.FetchBytes(4000, 200, buf, false);
  EXPECT_EQ(adjacent ? col.LoadNow(4000) : buf.Contents(), q);
  EXPECT_EQ(adjacent ? 0 : 200, buf.Size());
  EXPECT_EQ(0, std::memcmp(q, file.data() + 4001, 200));

  c7_Bytes forced;
  // The last argument forces a copy even though the range lies within one segment, so the result
  // must be the buffer and not the column's own memory.
  const unsigned char* r = col.FetchBytes(100, 200, forced, true);
  EXPECT_EQ(forced.Contents(), r);
  EXPECT_EQ(0, std::memcmp(r, file.data() + 101, 200));
}

TEST(ColumnTest, AvailAtStopsAtSegmentGapAndEnd) {
  c7_Column col(nullptr);
  col.InsertData(0, 6000, true);
  // With the gap gone only segment ends and the column's end can limit a run: at 4000 there are 96
  // bytes left up to 4096, and at 4096 there are 1904 up to 6000.
  col.RemoveGap();
  EXPECT_EQ(kSegmentSize, col.AvailAt(0));
  EXPECT_EQ(96, col.AvailAt(4000));
  EXPECT_EQ(6000 - 4096, col.AvailAt(4096));
  EXPECT_EQ(0, col.AvailAt(6000));
  col.InsertData(100, 1, true);  // the gap now lies at 101
  ASSERT_GT(col.Slack(), 0);
  EXPECT_EQ(101, col.Gap());
  EXPECT_EQ(101, col.AvailAt(0));
  EXPECT_EQ(1, col.AvailAt(100));
}

TEST(ColumnTest, IteratorRunsNeverCrossTheGapOrASegment) {
  c7_Column col(nullptr);
  std::string model = Pattern(12000, 9);
  col.InsertData(0, 12000, false);
  StoreString(col, 0, model);
  col.InsertData(5000, 3, false);
  StoreString(col, 5000, "xyz");
  model.insert(5000, "xyz");
  // Without slack there would be no gap for the runs to stop at, and the test would pass without
  // showing anything about it.
  ASSERT_GT(col.Slack(), 0);
  // The last argument is an end offset and not a length: from 10 up to 11000 is 10990 bytes.
  c7_ColIter iter(col, 10, 11000);
  std::string seen;
  long position = 10;
  while (iter.Next(1000)) {
    EXPECT_EQ(position, iter.Position());
    EXPECT_LE(iter.BufLen(), 1000);
    // AvailAt gives the contiguous bytes at an offset, so a run longer than that would read into
    // the slack or past a segment.
    EXPECT_LE(iter.BufLen(), col.AvailAt(iter.Position()));
    seen.append((const char*)iter.BufLoad(), iter.BufLen());
    position += iter.BufLen();
  }
  EXPECT_EQ(model.substr(10, 10990), seen);
}

// The writes of a save follow each other without holes, in order, and hold
// the column's bytes.
void ExpectWritesCover(const MemoryStrategy& out, long from, const std::string& model) {
  ASSERT_EQ(model, out.data.substr(from));
  long pos = from;
  for (const auto& w : out.writes) {
    // Each write must begin where the one before it ended; an overlap, a hole or a swapped pair
    // shifts pos and fails here.
    EXPECT_EQ(pos, w.first);
    EXPECT_LE(w.second, kSaveBlockSize);
    pos += w.second;
  }
  EXPECT_EQ(from + (long)model.size(), pos);
}

// Heap segments lie apart in memory: all but a column of one segment are
// gathered into blocks, whatever the gap.
TEST(ColumnTest, SaveNowGathersSegmentsIntoFewWrites) {
  struct Case {
    long size;
    long gapAt;  // where 7 bytes are inserted afterwards, -1 for none
    size_t writes;
  };
  // The expected count is the total size divided by the block size, rounded up, with the 7
  // inserted bytes included: kSaveBlockSize - 7 grows to exactly one block, while one byte over a
  // block takes two writes.
  const Case kCases[] = {
      {1, -1, 1},
      {kSegmentSize, -1, 1},
      {9000, 4500, 1},
      {kSaveBlockSize - 7, 100, 1},
      {kSaveBlockSize, -1, 1},
      {kSaveBlockSize + 1, -1, 2},
      {3 * kSaveBlockSize + 100, kSaveBlockSize + 3, 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.size);
    c7_Column col(nullptr);
    std::string model = Pattern(c.size, 10);
    col.InsertData(0, c.size, false);
    StoreString(col, 0, model);
    if (c.gapAt >= 0) {
      col.InsertData(c.gapAt, 7, false);
      StoreString(col, c.gapAt, "1234567");
      model.insert(c.gapAt, "1234567");
      ASSERT_GT(col.Slack(), 0);
    }
    MemoryStrategy out;
    // Saving at 10 rather than 0 shows that the start position is carried into every write and not
    // only the first.
    col.SaveNow(out, 10);
    ExpectWritesCover(out, 10, model);
    EXPECT_EQ(c.writes, out.writes.size());
  }
}

TEST(ColumnTest, SaveNowStopsAtTheFirstFailingWrite) {
  for (int failFrom = 1; failFrom <= 3; ++failFrom) {
    c7_Column col(nullptr);
    // Five blocks leave data to write after each tested failure, so a save that went on would
    // record more writes than failFrom.
    col.InsertData(0, 5 * kSaveBlockSize, true);
    col.RemoveGap();
    MemoryStrategy out;
    out.failFromWrite = failFrom;
    col.SaveNow(out, 0);
    EXPECT_EQ((size_t)failFrom, out.writes.size());
    EXPECT_NE(0, out.Failure());
  }
}

TEST(ColumnTest, SaveNowOfAnEmptyColumnWritesNothing) {
  c7_Column col(nullptr);
  MemoryStrategy out;
  col.SaveNow(out, 0);
  EXPECT_TRUE(out.writes.empty());
}

TEST(ColumnTest, MappedQueriesDependOnPositionAndMap) {
  std::string image = Pattern(3000, 11);
  MemoryStrategy* strategy = new MemoryStrategy(image);
  // The map is the strategy's own string buffer. A DataWrite that grew the string could move that
  // buffer and leave the map dangling, so nothing may be written through this strategy while the
  // map is in use.
  strategy->SetMap((const unsigned char*)strategy->data.data(), (int)image.size());
  c7_Persist persist(*strategy, true, 0);
  struct Case {
    long position;
    bool mapped;
  };
  // Mapping begins at position 2. Position 1 is still readable through DataRead, as the FetchBytes
  // test does, but its column is not reported as mapped, and neither is one at a negative
  // position.
  const Case kCases[] = {{0, false}, {1, false}, {2, true}, {2000, true}, {-4, false}};
  for (const Case& c : kCases) {
    c7_Column col(&persist);
    col.SetLocation(c.position, 10);
    EXPECT_EQ(c.mapped, col.IsMapped()) << c.position;
  }
  c7_Column col(&persist);
  // UsesMap looks at an address alone and takes the map as a half-open range: of 3000 bytes,
  // offset 2999 is inside and 3000 is outside.
  EXPECT_TRUE(col.UsesMap(strategy->MapStart()));
  EXPECT_TRUE(col.UsesMap(strategy->MapStart() + 2999));
  EXPECT_FALSE(col.UsesMap(strategy->MapStart() + 3000));
  c7_Column loose(nullptr);
  loose.SetLocation(100, 10);
  EXPECT_FALSE(loose.IsMapped());
  EXPECT_FALSE(loose.UsesMap(strategy->MapStart()));
}

// A column whose range runs past the map is read, not pointed at, and gets
// zeros for what the file does not hold.
TEST(ColumnTest, RangeBeyondTheMapIsNotMapped) {
  std::string image = Pattern(3000, 12);
  MemoryStrategy* strategy = new MemoryStrategy(image);
  strategy->SetMap((const unsigned char*)strategy->data.data(), (int)image.size());
  c7_Persist persist(*strategy, true, 0);
  c7_Column col(&persist);
  col.SetLocation(2900, 500);
  // The range ends at 3400 with the map ending at 3000, so 100 bytes come from the file and 400
  // are zeros.
  EXPECT_EQ(image.substr(2900) + std::string(400, '\0'), Contents(col));
  EXPECT_FALSE(col.RequiresMap());
  EXPECT_NE(0, strategy->Failure());
}

// A real data file mapped by the file strategy.
class MappedColumnTest : public ::testing::Test {
 protected:
  static constexpr long kPosition = 100;
  static constexpr long kSize = 5 * kSegmentSize + 123;

  void SetUp() override {
    file = std::tmpfile();
    ASSERT_NE(nullptr, file);
    // The 50 bytes beyond the column keep its last partial segment away from the end of the map.
    image = Pattern(kPosition + kSize + 50, 13);
    ASSERT_EQ(image.size(), std::fwrite(image.data(), 1, image.size(), file));
    // The strategy maps the file itself, so bytes still waiting in the stream's buffer have to
    // reach it first.
    ASSERT_EQ(0, std::fflush(file));
    strategy = new c7_FileStrategy(file);
    ASSERT_NE(nullptr, strategy->MapStart());
    persist = new c7_Persist(*strategy, true, 0);
  }
  void TearDown() override {
    // The persist object goes first, while the file its strategy was built on is still open. If
    // SetUp stopped early persist is null and the delete does nothing, but fclose needs the null
    // check.
    delete persist;
    if (file != nullptr)
      std::fclose(file);
  }
  const unsigned char* MapAt(long pos) const { return strategy->MapStart() + pos; }
  // Compared with image after edits, this shows whether a write went through a mapped segment into
  // the file's bytes instead of into a private copy.
  std::string MappedBytes() const {
    return std::string((const char*)strategy->MapStart(), strategy->DataSize());
  }

  FILE* file = nullptr;
  std::string image;
  c7_FileStrategy* strategy = nullptr;
  c7_Persist* persist = nullptr;
};

TEST_F(MappedColumnTest, SegmentsPointIntoTheMap) {
  c7_Column col(persist);
  col.SetLocation(kPosition, kSize);
  ASSERT_TRUE(col.IsMapped());
  c7_Bytes buf;
  // The range covers six segments, yet no copy is needed: neighbours in the map are neighbours in
  // memory, so they form one run.
  const unsigned char* p = col.FetchBytes(0, (int)kSize, buf, false);
  EXPECT_EQ(MapAt(kPosition), p);
  EXPECT_EQ(0, buf.Size());
  // Five whole segments and the last one of 123 bytes.
  ASSERT_EQ(6, col.SegmentCount());
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(MapAt(kPosition + fSegOffset(i)), col.SegmentAt(i)) << i;
  EXPECT_TRUE(col.RequiresMap());
  EXPECT_FALSE(col.IsDirty());
}

TEST_F(MappedColumnTest, IteratorMergesAdjacentMappedSegments) {
  c7_Column col(persist);
  col.SetLocation(kPosition, kSize);
  c7_ColIter whole(col, 0, kSize);
  ASSERT_TRUE(whole.Next());
  EXPECT_EQ(kSize, whole.BufLen());
  EXPECT_FALSE(whole.Next());
  c7_ColIter pieces(col, 0, kSize);
  ASSERT_TRUE(pieces.Next(kSegmentSize));
  EXPECT_EQ(kSegmentSize, pieces.BufLen());
}

TEST_F(MappedColumnTest, WritingOneByteCopiesOneSegment) {
  c7_Column col(persist);
  col.SetLocation(kPosition, kSize);
  col.LoadNow(0);
  // Offset 8197 lies in segment 2, so that segment alone turns into a heap copy and the other five
  // keep pointing into the map.
  StoreString(col, 2 * kSegmentSize + 5, "!");
  for (int i = 0; i < 6; ++i) {
    if (i == 2)
      EXPECT_FALSE(col.UsesMap(col.SegmentAt(i)));
    else
      EXPECT_EQ(MapAt(kPosition + fSegOffset(i)), col.SegmentAt(i)) << i;
  }
  // One private copy does not end the dependence on the map while other segments still point
  // there.
  EXPECT_TRUE(col.RequiresMap());
  EXPECT_TRUE(col.IsDirty());
  std::string expected = image.substr(kPosition, kSize);
  expected[2 * kSegmentSize + 5] = '!';
  EXPECT_EQ(expected, Contents(col));
  EXPECT_EQ(image, MappedBytes());
}

TEST_F(MappedColumnTest, WritingTheLastPartialSegmentCopiesOnlyIt) {
  c7_Column col(persist);
  col.SetLocation(kPosition, kSize);
  // Only 123 bytes of segment 5 belong to the column; the changed byte is at 122 within it.
  StoreString(col, kSize - 1, "#");
  EXPECT_FALSE(col.UsesMap(col.SegmentAt(5)));
  EXPECT_EQ(MapAt(kPosition + fSegOffset(4)), col.SegmentAt(4));
  std::string expected = image.substr(kPosition, kSize);
  expected[kSize - 1] = '#';
  EXPECT_EQ(expected, Contents(col));
}

TEST_F(MappedColumnTest, ReleaseLetsGoOfTheMap) {
  c7_Column col(persist);
  col.SetLocation(kPosition, kSize);
  StoreString(col, 0, "x");
  col.ReleaseAllSegments();
  EXPECT_FALSE(col.RequiresMap());
  // The release throws the unsaved "x" away: the column loads its bytes again from its position
  // and shows the file's content.
  EXPECT_EQ(image.substr(kPosition, kSize), Contents(col));
}

TEST_F(MappedColumnTest, RemovingEverythingKeepsNoHoldOnTheMap) {
  c7_Column col(persist);
  col.SetLocation(kPosition, 1000);
  col.RemoveData(0, 1000);
  EXPECT_EQ(0, col.ColSize());
  EXPECT_FALSE(col.RequiresMap());
  // New bytes after the removal need memory of the column's own. Reusing the mapped segment would
  // write "abc" into the file's map.
  col.InsertData(0, 3, false);
  StoreString(col, 0, "abc");
  EXPECT_EQ("abc", Contents(col));
  EXPECT_EQ(image, MappedBytes());
}

// Mapped segments are contiguous: an unchanged column goes out in one write,
// one with a private copy in the middle in gathered blocks.
TEST_F(MappedColumnTest, SavedColumnEqualsTheFileBytes) {
  c7_Column col(persist);
  col.SetLocation(kPosition, kSize);
  MemoryStrategy out;
  col.SaveNow(out, 0);
  EXPECT_EQ(image.substr(kPosition, kSize), out.data);
  // The merged run goes out as it stands, without being gathered into blocks first.
  EXPECT_EQ(1u, out.writes.size());

  StoreString(col, 2 * kSegmentSize + 5, "!");
  ASSERT_FALSE(col.UsesMap(col.SegmentAt(2)));
  std::string expected = image.substr(kPosition, kSize);
  expected[2 * kSegmentSize + 5] = '!';
  MemoryStrategy changed;
  col.SaveNow(changed, 3);
  ExpectWritesCover(changed, 3, expected);
  // The copy in segment 2 breaks the run, but all the pieces together still fit in one block, so
  // they are gathered into a single write.
  EXPECT_EQ(1u, changed.writes.size());
  EXPECT_EQ(image, MappedBytes());
}

// Random edits on a plain string and a column, compared after every step.
class ColumnModel {
 public:
  // The model starts empty, so the column must be empty too, or the caller must set Model() to the
  // column's bytes before the first step.
  ColumnModel(c7_Column& col, unsigned seed) : _col(col), _rng(seed) {}

  void Step() {
    long size = (long)_model.size();
    int kind = Pick(0, 99);
    // Above 60000 bytes the step is always a removal. As an insert adds at most 9000, the size
    // stays at or below 69000.
    if (size > 60000)
      kind = 50;
    // Out of 100 draws 45 insert, 35 remove, 17 store, 2 close the gap and 1 probes. On an empty
    // column the removing and storing draws fall through to RemoveGap, so that 45 to 98 all end
    // there.
    if (kind < 45)
      Insert(Offset(size), Length());
    else if (kind < 80 && size > 0)
      Remove(size);
    else if (kind < 97 && size > 0)
      Store(size);
    else if (kind < 99)
      _col.RemoveGap();
    else
      ProbeLoadNow();
  }

  void Check() {
    ASSERT_EQ((long)_model.size(), _col.ColSize());
    ASSERT_EQ(_model, Contents(_col));
    ExpectLayout(_col);
    long end = _col.ColSize() + _col.Slack();
    // Counts the states with data above the gap and a physical end exactly on a segment boundary,
    // where ExpectLayout demands a null last entry.
    if (_col.Slack() > 0 && fSegRest(end) == 0 && _col.Gap() < _col.ColSize())
      ++finishedSlack;
  }

  std::string& Model() { return _model; }

  int gapUp = 0;
  int gapDown = 0;
  int gapRemovedByMove = 0;
  int crossingEdits = 0;
  int finishedSlack = 0;

 private:
  // Both bounds are included. How the distribution uses the generator is up to the standard
  // library, so the edits for a seed can differ between platforms; the tests therefore ask for
  // minimum counts and not exact ones.
  long Pick(long lo, long hi) { return std::uniform_int_distribution<long>(lo, hi)(_rng); }

  long Length() {
    int kind = Pick(0, 99);
    if (kind < 60)
      return Pick(1, 16);
    if (kind < 85)
      return Pick(17, 700);
    // Lengths above two segments make single edits add or drop whole segments, which the short
    // ones rarely do.
    return Pick(701, 9000);
  }

  // Uniform, near a segment boundary, or near the gap.
  long Offset(long size) {
    int kind = Pick(0, 9);
    long off;
    if (kind < 5)
      off = Pick(0, size);
    else if (kind < 8)
      off = fSegOffset(Pick(0, fSegIndex(size))) + Pick(-8, 8);
    else
      off = _col.Gap() + Pick(-20, 20);
    // The offsets near a boundary or the gap can fall below 0 or past the end. The result may
    // equal size, which suits an insert at the end; Remove and Store step back by one.
    return std::max(0L, std::min(off, size));
  }

  // Counts how the next edit moves the gap to `to`, so that the test can show
  // that every path was taken.
  void NoteMove(long to) {
    // Reads the gap as it is now, so it has to be called before the edit.
    long gap = _col.Gap();
    if (_col.Slack() == 0 || to == gap)
      return;
    if (to > gap)
      ++gapUp;
    else if ((_col.ColSize() - gap) + fSegRest(to) < gap - to)
      ++gapRemovedByMove;
    else
      ++gapDown;
  }

  void Insert(long off, long len) {
    NoteMove(off);
    // Compares the end offset and not the last byte: 6 bytes at 4090 end at 4096 and count as
    // crossing, though they all lie in segment 0.
    if (fSegIndex(off) != fSegIndex(off + len))
      ++crossingEdits;
    // Bytes inserted without clearing have no defined content, so they are overwritten before the
    // next comparison; cleared ones are compared as they come and must be zeros.
    bool clear = Pick(0, 1) == 0;
    _col.InsertData(off, len, clear);
    std::string bytes = clear ? std::string(len, '\0') : Pattern(len, (unsigned)_rng());
    if (!clear)
      StoreString(_col, off, bytes);
    _model.insert(off, bytes);
  }

  void Remove(long size) {
    long off = std::min(Offset(size), size - 1);
    long len = std::min(Length(), size - off);
    long gap = _col.Gap();
    // The gap moves to the nearer edge of the removed range when it lies outside. With the gap at
    // 500, removing 400 to 600 counts no move, since the gap is already inside.
    if (gap < off)
      NoteMove(off);
    else if (off + len < gap)
      NoteMove(off + len);
    if (fSegIndex(off) != fSegIndex(off + len))
      ++crossingEdits;
    _col.RemoveData(off, len);
    _model.erase(off, len);
  }

  void Store(long size) {
    long off = std::min(Offset(size), size - 1);
    long len = std::min(Length(), size - off);
    std::string bytes = Pattern(len, (unsigned)_rng());
    StoreString(_col, off, bytes);
    _model.replace(off, len, bytes);
  }

  void ProbeLoadNow() {
    long size = (long)_model.size();
    if (size == 0)
      return;
    long off = Pick(0, size - 1);
    // Checks the direct path without FetchBytes: the n bytes at LoadNow(off) must all be data, at
    // least one for an offset inside the column and none beyond its end.
    int n = _col.AvailAt(off);
    ASSERT_GE(n, 1);
    ASSERT_LE(off + n, size);
    ASSERT_EQ(0, std::memcmp(_col.LoadNow(off), _model.data() + off, n));
  }

  c7_Column& _col;
  std::mt19937 _rng;
  std::string _model;
};

TEST(ColumnRandomTest, HeapColumnMatchesAString) {
  for (unsigned seed : {101u, 202u, 303u}) {
    c7_Column col(nullptr);
    ColumnModel model(col, seed);
    for (int step = 0; step < 3000; ++step) {
      model.Step();
      ASSERT_NO_FATAL_FAILURE(model.Check()) << "seed " << seed << " step " << step;
    }
    // These minimums guard the test itself. The comparison alone would also succeed if the random
    // edits hardly ever took one of the paths. The counters start from zero for each seed.
    EXPECT_GT(model.gapUp, 500) << seed;
    EXPECT_GT(model.gapDown, 300) << seed;
    EXPECT_GT(model.gapRemovedByMove, 200) << seed;
    EXPECT_GT(model.crossingEdits, 300) << seed;
    EXPECT_GT(model.finishedSlack, 5) << seed;
  }
}

TEST_F(MappedColumnTest, RandomEditsOfAMappedColumnMatchAString) {
  for (unsigned seed : {404u, 505u}) {
    c7_Column col(persist);
    col.SetLocation(kPosition, kSize);
    ColumnModel model(col, seed);
    // The model has to begin with the column's file bytes, as the first Check already compares
    // them.
    model.Model() = image.substr(kPosition, kSize);
    for (int step = 0; step < 1500; ++step) {
      model.Step();
      ASSERT_NO_FATAL_FAILURE(model.Check()) << "seed " << seed << " step " << step;
    }
    EXPECT_EQ(image, MappedBytes());
  }
}

// A datafile for columns alone: ReadAt serves its bytes, and its map is
// whatever the test points it at, so that a test can replace the map under a
// column as a remap of the file does.
class FakeColumnFile : public c7_ColumnFile {
 public:
  explicit FakeColumnFile(std::string bytes) : data(std::move(bytes)) {}

  const unsigned char* MappedBytes() const override { return map; }
  long MappedSize() const override { return mapSize; }
  int ReadAt(long pos, void* buffer, int length) override {
    long n = std::min((long)length, (long)data.size() - pos);
    // n is 0 or negative at or past the end, but a negative pos can still give a positive n, so
    // both are tested. Unlike MemoryStrategy, a position past the end returns 0 and not -1.
    if (pos < 0 || n <= 0)
      return 0;
    std::memcpy(buffer, data.data() + pos, n);
    return (int)n;
  }
  void OccupySpace(long, long) override {}
  bool BytesFlipped() const override { return false; }

  // Only the pointer is kept. The caller's buffer must stay alive and in place as long as a column
  // may have segments in it, even after another map has been set.
  void MapAt(const unsigned char* start, long size) {
    map = start;
    mapSize = size;
  }

  std::string data;
  const unsigned char* map = nullptr;
  long mapSize = 0;
};

bool Within(const unsigned char* p, const std::vector<unsigned char>& buffer) {
  // Compared as integers, because ordering pointers into different objects is unspecified. A null
  // pointer is below any buffer's start, so the null entries ExpectOwnership meets count as
  // outside.
  uintptr_t at = (uintptr_t)p;
  uintptr_t start = (uintptr_t)buffer.data();
  return at >= start && at - start < buffer.size();
}

// Mapped segments are those into map, every other one is null or a heap
// block elsewhere.
void ExpectOwnership(const c7_Column& col, const std::vector<unsigned char>& map) {
  for (int i = 0; i < col.SegmentCount(); ++i) {
    if (col.IsMappedSegment(i)) {
      EXPECT_TRUE(Within(col.SegmentAt(i), map)) << "segment " << i;
    } else {
      EXPECT_FALSE(Within(col.SegmentAt(i), map)) << "segment " << i;
    }
  }
}

// The file's first map ends where the column does, so that a copy reading past
// the column's last mapped byte would leave the buffer.
class ReplacedMapTest : public ::testing::Test {
 protected:
  static constexpr long kPosition = 100;
  static constexpr long kSize = 3 * kSegmentSize + 200;

  ReplacedMapTest()
      : bytes(Pattern(kPosition + kSize, 14)),
        oldMap(bytes.begin(), bytes.end()),
        otherMap(oldMap.size(), 0x5A),
        file(bytes) {
    file.MapAt(oldMap.data(), (long)oldMap.size());
  }

  enum Replacement { kOtherBuffer, kNoMap, kShorterBuffer };

  void Replace(Replacement r) {
    if (r == kOtherBuffer)
      file.MapAt(otherMap.data(), (long)otherMap.size());
    else if (r == kNoMap)
      file.MapAt(nullptr, 0);
    else
      file.MapAt(otherMap.data(), kPosition);
  }
  // A column whose segments all point into the first map.
  void SetUpMapped(c7_Column& col) {
    col.SetLocation(kPosition, kSize);
    col.LoadNow(0);
    ASSERT_EQ(4, col.SegmentCount());
    for (int i = 0; i < 4; ++i)
      ASSERT_TRUE(col.IsMappedSegment(i)) << i;
  }
  bool OldMapIntact() const { return std::string(oldMap.begin(), oldMap.end()) == bytes; }

  // The members are initialized in this order: oldMap copies bytes and otherMap takes its size
  // from oldMap. The separate copy lets OldMapIntact notice a write into the map.
  std::string bytes;
  std::vector<unsigned char> oldMap;
  std::vector<unsigned char> otherMap;
  FakeColumnFile file;
};

// After the map is replaced (its old bytes still readable) the column's
// mapped segments still point into the old one: they are copied before they
// change, copies read no further than the old map held, and they are never
// freed. The column's destructor would free them otherwise.
TEST_F(ReplacedMapTest, MappedSegmentsAreCopiedOrDroppedNeverFreed) {
  struct Edit {
    const char* name;
    void (*apply)(c7_Column& col, std::string& model);
  };
  const Edit kEdits[] = {
      {"store one byte",
       [](c7_Column& col, std::string& model) {
         StoreString(col, 2 * kSegmentSize + 5, "!");
         model[2 * kSegmentSize + 5] = '!';
       }},
      {"store into the last partial segment",
       [](c7_Column& col, std::string& model) {
         StoreString(col, kSize - 1, "#");
         model[kSize - 1] = '#';
       }},
      {"insert in the middle",
       [](c7_Column& col, std::string& model) {
         col.InsertData(5000, 3000, true);
         model.insert(5000, std::string(3000, '\0'));
       }},
      {"insert at the end",
       [](c7_Column& col, std::string& model) {
         // The last segment has 200 mapped bytes and the map ends with them. Making room for the
         // append must copy those 200 and not a whole segment.
         col.InsertData(kSize, 3000, true);
         model.append(3000, '\0');
       }},
      {"remove across segments",
       [](c7_Column& col, std::string& model) {
         // The range 3000 to 8999 drops segment 1 entirely and cuts into segments 0 and 2, so
         // dropping a mapped segment and copying one are both tried.
         col.RemoveData(3000, 6000);
         model.erase(3000, 6000);
       }},
      {"remove everything",
       [](c7_Column& col, std::string& model) {
         col.RemoveData(0, kSize);
         model.clear();
       }},
      {"close a gap near the end",
       [](c7_Column& col, std::string& model) {
         // The removal opens a gap with 290 bytes above it, which RemoveGap then has to shift down
         // inside segments that were mapped.
         col.RemoveData(kSize - 300, 10);
         model.erase(kSize - 300, 10);
         col.RemoveGap();
       }},
      {"unmap", [](c7_Column& col, std::string&) { col.Unmap(); }},
  };
  for (Replacement r : {kOtherBuffer, kNoMap, kShorterBuffer}) {
    for (const Edit& e : kEdits) {
      SCOPED_TRACE(std::string(e.name) + ", replacement " + std::to_string(r));
      // The previous case left a replacement in place, so the first map has to be back before the
      // column loads its segments.
      file.MapAt(oldMap.data(), (long)oldMap.size());
      c7_Column col(&file);
      ASSERT_NO_FATAL_FAILURE(SetUpMapped(col));
      std::string model = bytes.substr(kPosition);
      Replace(r);
      // The answer depends on where the segments point, not on the file's present map, so it holds
      // even when the file has none.
      EXPECT_TRUE(col.RequiresMap());
      e.apply(col, model);
      EXPECT_EQ(model, Contents(col));
      ExpectOwnership(col, oldMap);
      ExpectLayout(col);
      // Whatever the edit left in the old map is copied out here, and the content must come
      // through unchanged.
      col.Unmap();
      EXPECT_FALSE(col.RequiresMap());
      EXPECT_EQ(model, Contents(col));
      EXPECT_TRUE(OldMapIntact());
    }
  }
}

TEST_F(ReplacedMapTest, ReleaseAfterAReplacedMapLetsGoOfTheOldOne) {
  for (Replacement r : {kOtherBuffer, kNoMap, kShorterBuffer}) {
    SCOPED_TRACE(r);
    file.MapAt(oldMap.data(), (long)oldMap.size());
    c7_Column col(&file);
    ASSERT_NO_FATAL_FAILURE(SetUpMapped(col));
    // Gives the column a mixture: segment 0 is a heap copy to be freed, the other three point into
    // the old map and must only be forgotten.
    StoreString(col, 10, "x");
    Replace(r);
    col.ReleaseAllSegments();
    EXPECT_EQ(0, col.SegmentCount());
    EXPECT_FALSE(col.RequiresMap());
    EXPECT_TRUE(OldMapIntact());
  }
}

// Heap segments stay the column's own when a later map covers their
// addresses: written in place, not copied, and freed on release (a leak
// otherwise).
TEST(ColumnTest, HeapSegmentUnderALaterMapStaysOwned) {
  enum Cover { kFirstSegment, kAllSegments };
  struct Case {
    Cover cover;
    bool unmapFirst;
  };
  const Case kCases[] = {
      {kFirstSegment, false}, {kFirstSegment, true}, {kAllSegments, false}, {kAllSegments, true}};
  std::string bytes = Pattern(20000, 15);
  for (const Case& c : kCases) {
    // Numbers the cases 0 to 3 in the order of the table.
    SCOPED_TRACE(c.cover * 2 + c.unmapFirst);
    FakeColumnFile file(bytes);
    c7_Column col(&file);
    col.SetLocation(300, 9000);
    // The file has no map yet, so the three segments are read into heap blocks.
    col.LoadNow(0);
    ASSERT_EQ(3, col.SegmentCount());
    const unsigned char* first = col.SegmentAt(0);
    // The allocator may place the blocks in any order, so the lowest and the highest are looked
    // up; the region then needs one more segment size to take in the highest block itself.
    const unsigned char* low = std::min({col.SegmentAt(0), col.SegmentAt(1), col.SegmentAt(2)});
    const unsigned char* high = std::max({col.SegmentAt(0), col.SegmentAt(1), col.SegmentAt(2)});
    if (c.cover == kFirstSegment)
      file.MapAt(first, kSegmentSize);
    else
      file.MapAt(low, (long)(high - low) + kSegmentSize);
    // The address now lies in the map and yet the segment is not a mapped one: ownership is
    // settled when a segment is made and must not be worked out later from its address.
    ASSERT_TRUE(col.UsesMap(first));
    EXPECT_FALSE(col.IsMappedSegment(0));
    EXPECT_FALSE(col.RequiresMap());
    if (c.unmapFirst)
      col.Unmap();
    StoreString(col, 5, "!");
    // An unchanged pointer shows that the store wrote in place. Taking the block for a mapped one
    // would have copied it and lost track of the original.
    EXPECT_EQ(first, col.SegmentAt(0));
    std::string model = bytes.substr(300, 9000);
    model[5] = '!';
    EXPECT_EQ(model, Contents(col));
    col.ReleaseAllSegments();
    EXPECT_EQ(0, col.SegmentCount());
  }
}

int CountMapped(const c7_Column& col) {
  int n = 0;
  for (int i = 0; i < col.SegmentCount(); ++i)
    n += col.IsMappedSegment(i) ? 1 : 0;
  return n;
}

// Points file at a region that covers every heap block of col, as a later map
// might; nothing reads through it.
void MapOverHeapBlocks(FakeColumnFile& file, const c7_Column& col) {
  const unsigned char* low = nullptr;
  const unsigned char* high = nullptr;
  for (int i = 0; i < col.SegmentCount(); ++i) {
    const unsigned char* seg = col.SegmentAt(i);
    // Null entries have no address, and mapped segments belong to the old map, so neither may
    // widen the region.
    if (seg == nullptr || col.IsMappedSegment(i))
      continue;
    low = low == nullptr || seg < low ? seg : low;
    high = high == nullptr || seg > high ? seg : high;
  }
  if (low == nullptr)
    file.MapAt(nullptr, 0);
  else
    file.MapAt(low, (long)(high - low) + kSegmentSize);
}

// The randomized comparison in rounds, as across commits: the model's bytes
// are mapped afresh and the column pointed at them, a few edits follow, then
// the map is replaced (by another buffer, by none, or by a region over the
// column's heap blocks) while segments still point into the old one, and the
// edits go on. Mapped segments must stay in the old map, which stays as it
// was and readable; heap blocks must stay owned.
TEST(ColumnRandomTest, MappedColumnMatchesAStringAcrossMapChanges) {
  const long kPosition = 64;
  for (unsigned seed : {606u, 707u}) {
    SCOPED_TRACE(seed);
    // The file holds no bytes of its own, so ReadAt returns nothing; every byte compared must come
    // from a map or from an edit.
    FakeColumnFile file("");
    c7_Column col(&file);
    ColumnModel model(col, seed);
    model.Model() = Pattern(12 * kSegmentSize + 123, seed);
    std::mt19937 rng(seed);
    // Holds every round's map to the end of the seed. When this vector grows, the inner vectors
    // are moved and their buffers stay where they are, so segments pointing into them remain
    // valid.
    std::vector<std::vector<unsigned char>> maps;
    // Long enough for the position plus the largest size Step allows, 69000, so the column's range
    // always fits and its bytes would be the wrong ones.
    std::vector<unsigned char> other(kPosition + 70000, 0xA5);
    int goneAfterChange = 0;
    for (int round = 0; round < 60; ++round) {
      // 1. Mapped afresh; the previous maps stay readable.
      const std::string& bytes = model.Model();
      std::vector<unsigned char> image(kPosition + bytes.size(), 0x11);
      std::memcpy(image.data() + kPosition, bytes.data(), bytes.size());
      // The map is a copy of image, which stays behind as the reference for the comparison at the
      // end of the round.
      maps.push_back(image);
      const std::vector<unsigned char>& map = maps.back();
      file.MapAt(map.data(), (long)map.size());
      col.SetLocation(kPosition, (long)bytes.size());
      // Brings the segments in while the map is still there; after the change these bytes could
      // not be had from the file again.
      col.LoadNow(0);
      // 2. A few edits, then the map changes under the column.
      int before = (int)(rng() % 6);
      for (int step = 0; step < 40; ++step) {
        if (step == before) {
          int mapped = CountMapped(col);
          if (round % 3 == 0)
            file.MapAt(other.data(), (long)other.size());
          else if (round % 3 == 1)
            file.MapAt(nullptr, 0);
          else
            MapOverHeapBlocks(file, col);
          // Adds the segments mapped at the change; those still mapped after the edits are taken
          // off below. With 10 before and 3 left, the round contributes 7.
          goneAfterChange += mapped;
        }
        model.Step();
        ASSERT_NO_FATAL_FAILURE(model.Check()) << "round " << round << " step " << step;
        ASSERT_NO_FATAL_FAILURE(ExpectOwnership(col, map)) << "round " << round;
      }
      // 3. Mapped segments were copied or dropped; the old map is untouched.
      goneAfterChange -= CountMapped(col);
      ASSERT_TRUE(map == image) << "round " << round;
    }
    // More than 300 over 60 rounds means that on average over five mapped segments a round were
    // copied or dropped after the change, so the case was truly exercised.
    EXPECT_GT(goneAfterChange, 300);
  }
}

}  // namespace
