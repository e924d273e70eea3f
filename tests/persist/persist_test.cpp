// The persistence engine through storages: round trips through files and
// streams, restructuring between commits, byte order, the three modes and a
// datafile appended to other bytes.
#include "persist/persist.h"

#include <algorithm>
#include <string>

#include "columns/column.h"
#include "gtest/gtest.h"
#include "persist/allocator.h"
#include "persist/filemark.h"
#include "persist_support.h"
#include "qv/property.h"
#include "qv/storage.h"
#include "qv/strategy.h"

namespace {

c7_IntProp pX("x");
c7_StringProp pS("s");

// The dump is taken from the loaded copy, so comparing it with the source's dump checks saving and
// loading together. A failed step is reported but does not stop the test.
std::string RoundTripThroughStream(c7_Storage& storage) {
  MemoryStream out;
  EXPECT_TRUE(storage.SaveTo(out));
  MemoryStream in(out.Bytes());
  c7_Storage loaded;
  EXPECT_TRUE(loaded.LoadFrom(in));
  return DumpStorage(loaded);
}

TEST(PersistRoundTrip, EveryTypeThroughAFile) {
  std::string path = TempPath("all.dat");
  std::string want;
  {
    c7_Storage storage(path.c_str(), 1);
    FillSample(storage, 30, 5);
    want = DumpStorage(storage);
    ASSERT_TRUE(storage.Commit());
    // A commit must also leave the open storage's own contents as they were, not only the file's.
    EXPECT_EQ(DumpStorage(storage), want);
  }
  // Opened only after the writing storage has gone out of scope, since a mode-1 holder keeps other
  // opens out.
  c7_Storage reopened(path.c_str(), 0);
  EXPECT_FALSE(reopened.IsDamaged());
  EXPECT_EQ(DumpStorage(reopened), want);
  EXPECT_EQ(RoundTripThroughStream(reopened), want);
}

TEST(PersistRoundTrip, EveryTypeThroughAStream) {
  c7_Storage storage;
  FillSample(storage, 25, 9);
  EXPECT_EQ(RoundTripThroughStream(storage), DumpStorage(storage));
}

TEST(PersistRoundTrip, RepeatedCommitsKeepEveryState) {
  std::string path = TempPath("steps.dat");
  c7_Storage storage(path.c_str(), 1);
  FillSample(storage, 12, 2);
  ASSERT_TRUE(storage.Commit());
  // Twelve steps go three times through the four kinds of change, so later commits work on a file
  // that already has gaps from earlier ones. The state is compared in the open storage and in a
  // snapshot, as the writer still holds the file.
  for (int step = 0; step < 12; ++step) {
    ChangeSample(storage, step);
    std::string want = DumpStorage(storage);
    ASSERT_TRUE(storage.Commit()) << step;
    EXPECT_EQ(DumpStorage(storage), want) << step;
    c7_Storage reopened = SnapshotOf(path);
    ASSERT_EQ(DumpStorage(reopened), want) << step;
  }
}

TEST(PersistRoundTrip, RestructuringKeepsColumnData) {
  std::string path = TempPath("restructure.dat");
  c7_IntProp a("a"), b("b"), c("c");
  {
    c7_Storage storage(path.c_str(), 1);
    c7_View v = storage.GetAs("v[a:I,b:I]");
    for (int r = 0; r < 5; ++r) {
      c7_Row row;
      a(row) = r;
      b(row) = 10 * r;
      v.Add(row);
    }
    ASSERT_TRUE(storage.Commit());
  }
  // Once b leaves the structure, a mode-1 commit drops its data.
  struct Case {
    const char* layout;
    bool bKept;
  } cases[] = {
      {"v[b:I,a:I]", true},
      {"v[b:I,a:I,c:I]", true},
      {"v[c:I,a:I]", false},
      {"v[a:I,c:I,b:I]", false},
  };
  // The cases build on each other, each starting from the file the last one left. The third layout
  // has no b, so its commit loses b's values; when the fourth brings b back, it reads 0 and not 10
  // * r. Reordering the cases changes what bKept must be.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.layout);
    {
      c7_Storage storage(path.c_str(), 1);
      storage.GetAs(k.layout);
      ASSERT_TRUE(storage.Commit());
    }
    c7_Storage reopened(path.c_str(), 0);
    EXPECT_STREQ(reopened.Description(), k.layout);
    c7_View v = reopened.View("v");
    ASSERT_EQ(v.GetSize(), 5);
    for (int r = 0; r < 5; ++r) {
      EXPECT_EQ((int32_t)a(v[r]), r);
      EXPECT_EQ((int32_t)b(v[r]), k.bKept ? 10 * r : 0);
      // Holds for the layouts without c as well: reading a property the view lacks gives 0.
      EXPECT_EQ((int32_t)c(v[r]), 0);
    }
  }
}

TEST(PersistRoundTrip, ViewsComeAndGo) {
  std::string path = TempPath("views.dat");
  {
    c7_Storage storage(path.c_str(), 1);
    FillSample(storage, 4, 1);
    // A name without a bracketed structure takes the view out of the storage, as the description
    // after reopening shows.
    storage.GetAs("tree");
    ASSERT_TRUE(storage.Commit());
  }
  {
    c7_Storage storage(path.c_str(), 1);
    EXPECT_EQ(storage.Description("tree"), nullptr);
    EXPECT_STREQ(storage.Description(),
                 "all[i:I,l:L,f:F,d:D,s:S,b:B,sub[n:I,t:S]],empty[a:I,s:S],big[blob:B,text:S]");
    c7_View extra = storage.GetAs("extra[s:S]");
    c7_Row row;
    pS(row) = "hello";
    extra.Add(row);
    ASSERT_TRUE(storage.Commit());
  }
  c7_Storage storage(path.c_str(), 0);
  c7_View extra = storage.View("extra");
  ASSERT_EQ(extra.GetSize(), 1);
  EXPECT_STREQ((const char*)pS(extra[0]), "hello");
  EXPECT_EQ(c7_View(storage.View("all")).GetSize(), 4);
}

// A datafile written on a machine of the other byte order, made by hand:
// v[x:I,y:L,z:D] with one row.
Image OtherByteOrderFile(int32_t x, int64_t y, double z) {
  // Appends a value's bytes reversed when swap is set, so the file has the opposite order on
  // whichever machine runs the test.
  auto put = [](Image& out, const void* value, int size, bool swap) {
    const unsigned char* p = (const unsigned char*)value;
    for (int i = 0; i < size; ++i)
      out.push_back(swap ? p[size - 1 - i] : p[i]);
  };
  uint16_t probe = 1;
  bool little = *(unsigned char*)&probe == 1;
  Image file;
  // 71 is the size of the whole file: the data and the walk end at 55, and two tails of 8 bytes
  // follow. The positions here and below are written by hand, so a changed field or text moves
  // every later one.
  c7_FileMark head(71, true, false);
  file.insert(file.end(), head.Bytes(), head.Bytes() + 8);
  put(file, &x, 4, true);   // 8: x, 4 bytes
  put(file, &y, 8, true);   // 12: y, 8 bytes
  put(file, &z, 8, true);   // 20: z, 8 bytes
  // 28: the image of v: reserved 0, 1 row, (4, 8), (8, 12), (8, 20).
  for (unsigned char b : ToImage("80 81 84 88 88 8C 88 94"))
    file.push_back(b);
  // 36: the root walk: reserved 0, the text, 1 row, v's image (8, 28).
  file.push_back(0x80);
  file.push_back(0x8E);
  const char* text = "v[x:I,y:L,z:D]";
  file.insert(file.end(), text, text + 14);
  for (unsigned char b : ToImage("81 88 9C"))
    file.push_back(b);
  // The commit tail names the walk's position and size, 36 and 19: one byte each for the 0 and the
  // length, 14 of text and 3 numbers. The skip tail gets 55, the number of bytes before it.
  c7_FileMark skip(55, 0), commit(36, 19);
  file.insert(file.end(), skip.Bytes(), skip.Bytes() + 8);
  file.insert(file.end(), commit.Bytes(), commit.Bytes() + 8);
  EXPECT_EQ(file.size(), 71u);
  // A little-endian machine's own files begin with J, so the foreign one must begin with L, and
  // the other way round.
  EXPECT_EQ(file[0], little ? 'L' : 'J');
  return file;
}

// Reads a foreign file, adds a row and commits, then checks that the file kept its own byte order
// instead of turning to the machine's. The values have bytes that all differ, so a missed or
// doubled swap cannot go unnoticed.
TEST(PersistByteOrder, OtherByteOrderReadsAndStays) {
  c7_IntProp x("x");
  c7_LongProp y("y");
  c7_DoubleProp z("z");
  std::string path = TempPath("flipped.dat");
  Image original = OtherByteOrderFile(0x12345678, 0x0102030405060708LL, 2.5);
  WriteFileBytes(path, original);
  {
    c7_Storage storage(path.c_str(), 1);
    EXPECT_TRUE(storage.Strategy().BytesFlipped());
    c7_View v = storage.View("v");
    ASSERT_EQ(v.GetSize(), 1);
    EXPECT_EQ((int32_t)x(v[0]), 0x12345678);
    EXPECT_EQ((int64_t)y(v[0]), 0x0102030405060708LL);
    EXPECT_EQ((double)z(v[0]), 2.5);
    c7_Row row;
    x(row) = 0x01020304;
    y(row) = -2;
    z(row) = -0.75;
    v.Add(row);
    ASSERT_TRUE(storage.Commit());
  }
  Image after = ReadFileBytes(path);
  ASSERT_GT(after.size(), original.size());
  // The first two bytes show the byte order, so they must survive the commit.
  EXPECT_EQ(after[0], original[0]);
  EXPECT_EQ(after[1], original[1]);
  // The new x column holds 0x12345678 and 0x01020304 big-endian... in the
  // writer's order: find the second value's bytes in that order.
  Image other = {0x01, 0x02, 0x03, 0x04};
  uint16_t probe = 1;
  if (*(unsigned char*)&probe != 1)
    other = {0x04, 0x03, 0x02, 0x01};
  // The search starts behind the 8-byte header. It looks at the raw bytes because reading through
  // a storage would swap them back and hide a wrong order.
  EXPECT_NE(std::search(after.begin() + 8, after.end(), other.begin(), other.end()), after.end());
  c7_Storage storage(path.c_str(), 0);
  c7_View v = storage.View("v");
  ASSERT_EQ(v.GetSize(), 2);
  EXPECT_EQ((int32_t)x(v[0]), 0x12345678);
  EXPECT_EQ((int32_t)x(v[1]), 0x01020304);
  EXPECT_EQ((int64_t)y(v[1]), -2);
  EXPECT_EQ((double)z(v[1]), -0.75);
  // A stream saved from it keeps its byte order, and loads back.
  MemoryStream out;
  ASSERT_TRUE(storage.SaveTo(out));
  EXPECT_EQ(out.Bytes()[0], original[0]);
  MemoryStream in(out.Bytes());
  c7_Storage loaded;
  ASSERT_TRUE(loaded.LoadFrom(in));
  EXPECT_EQ(DumpStorage(loaded), DumpStorage(storage));
}

// Makes v exactly rows long and spaces the values 1000 apart. The returned view stays attached to
// the storage, so callers change the rows through it before the next commit.
c7_View FillColumn(c7_Storage& storage, int rows, int base) {
  c7_View v = storage.GetAs("v[x:I]");
  v.SetSize(rows);
  for (int r = 0; r < rows; ++r)
    pX(v[r]) = base + r * 1000;
  return v;
}

// Every round keeps its values above 65535, so the column needs 4 bytes per item each time. That
// equal size is what lets the third commit fit into the space the second one freed.
TEST(PersistModes, ReadWriteReusesFreeSpace) {
  std::string path = TempPath("reuse.dat");
  c7_Storage storage(path.c_str(), 1);
  c7_View v = FillColumn(storage, 200, 100000);
  ASSERT_TRUE(storage.Commit());
  long first = (long)ReadFileBytes(path).size();
  // No gaps yet: the first change grows the file.
  for (int r = 0; r < 200; ++r)
    pX(v[r]) = 200000 + r;
  ASSERT_TRUE(storage.Commit());
  long second = (long)ReadFileBytes(path).size();
  EXPECT_GT(second, first);
  long freeBytes = 0;
  EXPECT_GE(storage.FreeSpace(&freeBytes), 1);
  // 200 items of 4 bytes: at least the first column must have become free.
  EXPECT_GE(freeBytes, 800);
  // The second change lands in the gap of the first: the file keeps its size.
  for (int r = 0; r < 200; ++r)
    pX(v[r]) = 300000 + r;
  ASSERT_TRUE(storage.Commit());
  EXPECT_EQ((long)ReadFileBytes(path).size(), second);
  c7_Storage reopened = SnapshotOf(path);
  c7_View w = reopened.View("v");
  ASSERT_EQ(w.GetSize(), 200);
  EXPECT_EQ((int32_t)pX(w[199]), 300199);
}

TEST(PersistModes, ExtendNeverChangesOldBytes) {
  std::string path = TempPath("extend.dat");
  {
    c7_Storage storage(path.c_str(), 1);
    FillSample(storage, 10, 4);
    ASSERT_TRUE(storage.Commit());
  }
  // Each step opens the file the last one extended and makes a different kind of change, so even
  // removing a row has to grow the file.
  for (int step = 0; step < 4; ++step) {
    Image before = ReadFileBytes(path);
    std::string want;
    {
      c7_Storage storage(path.c_str(), 2);
      ChangeSample(storage, step);
      want = DumpStorage(storage);
      ASSERT_TRUE(storage.Commit());
      // Extend mode reuses nothing, and FreeSpace reports that as -1 instead of a count.
      EXPECT_EQ(storage.FreeSpace(), -1);
    }
    Image after = ReadFileBytes(path);
    ASSERT_GT(after.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin())) << step;
    // An extend head follows the old end.
    EXPECT_EQ(after[before.size() + 2], 0x0A);
    c7_Storage reopened(path.c_str(), 0);
    EXPECT_EQ(DumpStorage(reopened), want);
  }
}

TEST(PersistModes, ReadOnlyNeverWrites) {
  std::string path = TempPath("readonly.dat");
  {
    c7_Storage storage(path.c_str(), 1);
    FillSample(storage, 3, 4);
    ASSERT_TRUE(storage.Commit());
  }
  Image before = ReadFileBytes(path);
  {
    c7_Storage storage(path.c_str(), 0);
    storage.AutoCommit(true);
    ChangeSample(storage, 1);
    EXPECT_FALSE(storage.Commit());
    EXPECT_EQ(storage.FreeSpace(), -1);
  }
  // Compared after the storage is gone, so a write made while closing would show as well as one
  // made by Commit.
  EXPECT_EQ(ReadFileBytes(path), before);
  // Mode 0 does not create a file: the strategy stays invalid, the structure is empty and a commit
  // fails.
  c7_Storage missing(TempPath("missing.dat").c_str(), 0);
  EXPECT_FALSE(missing.Strategy().IsValid());
  EXPECT_FALSE(missing.Commit());
  EXPECT_STREQ(missing.Description(), "");
}

// Bytes that are no datafile must be kept as a prefix: the open finds an empty, undamaged storage,
// and the first commit puts the datafile behind them. Reopening has to find the start again, at
// 1000, and later commits must leave the prefix alone.
TEST(PersistAppended, DatafileAfterOtherBytes) {
  std::string path = TempPath("appended.dat");
  Image text(1000, 'T');
  for (int i = 0; i < 1000; i += 50)
    text[i] = '\n';
  WriteFileBytes(path, text);
  std::string want;
  {
    c7_Storage storage(path.c_str(), 1);
    EXPECT_FALSE(storage.IsDamaged());
    EXPECT_STREQ(storage.Description(), "");
    FillSample(storage, 6, 8);
    want = DumpStorage(storage);
    ASSERT_TRUE(storage.Commit());
  }
  Image after = ReadFileBytes(path);
  ASSERT_GT(after.size(), 1000u);
  EXPECT_TRUE(std::equal(text.begin(), text.end(), after.begin()));
  // Accepts the two marks in either order, so the test does not depend on the machine: if the
  // second is L, the first must be J.
  EXPECT_EQ(after[1000], 'J' + 'L' - after[1001]);
  for (int step = 0; step < 3; ++step) {
    c7_Storage storage(path.c_str(), 1);
    EXPECT_EQ(storage.Strategy().BaseOffset(), 1000);
    ASSERT_EQ(DumpStorage(storage), want);
    ChangeSample(storage, step);
    want = DumpStorage(storage);
    ASSERT_TRUE(storage.Commit());
    EXPECT_TRUE(std::equal(text.begin(), text.end(), ReadFileBytes(path).begin()));
  }
  c7_Storage storage(path.c_str(), 0);
  EXPECT_EQ(DumpStorage(storage), want);
  // Its stream is a plain datafile again.
  EXPECT_EQ(RoundTripThroughStream(storage), want);
}

TEST(PersistEdges, EmptyStorageLeavesAnEmptyFileEmpty) {
  std::string path = TempPath("empty.dat");
  {
    c7_Storage storage(path.c_str(), 1);
    EXPECT_TRUE(storage.Strategy().IsValid());
    // With nothing to store the commit succeeds without writing even a header.
    EXPECT_TRUE(storage.Commit());
  }
  EXPECT_EQ(ReadFileBytes(path).size(), 0u);
}

TEST(PersistEdges, UnchangedCommitWritesNothing) {
  std::string path = TempPath("unchanged.dat");
  Image before;
  {
    c7_Storage storage(path.c_str(), 1);
    FillSample(storage, 5, 1);
    ASSERT_TRUE(storage.Commit());
    before = ReadFileBytes(path);
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(storage.Commit());
    EXPECT_TRUE(ReadFileBytes(path) == before);
  }
  // The same must hold for a storage that has just loaded the file and has no memory of an earlier
  // commit.
  c7_Storage reopened(path.c_str(), 1);
  EXPECT_TRUE(reopened.Commit());
  EXPECT_TRUE(ReadFileBytes(path) == before);
}

TEST(PersistEdges, InPlaceCommitReplacesOnlyTheCommitTail) {
  std::string path = TempPath("inplace.dat");
  c7_Storage storage(path.c_str(), 1);
  c7_View v = FillColumn(storage, 50, 70000);
  ASSERT_TRUE(storage.Commit());
  // The first commit leaves no gap, so this one grows the file and frees the old column. Only the
  // next commit can then fit into existing space, which is the case under test.
  for (int r = 0; r < 50; ++r)
    pX(v[r]) = 80000 + r;
  ASSERT_TRUE(storage.Commit());
  Image before = ReadFileBytes(path);
  for (int r = 0; r < 50; ++r)
    pX(v[r]) = 90000 + r;
  ASSERT_TRUE(storage.Commit());
  Image after = ReadFileBytes(path);
  ASSERT_EQ(after.size(), before.size());
  // The skip tail stays; the commit tail changed.
  EXPECT_TRUE(std::equal(before.end() - 16, before.end() - 8, after.end() - 16));
  // The new column and walk are useless until the last 8 bytes refer to them, so these must differ
  // although the size is the same.
  EXPECT_FALSE(std::equal(before.end() - 8, before.end(), after.end() - 8));
}

TEST(PersistEdges, FreshFileHasOneSmallFreeRange) {
  std::string path = TempPath("free.dat");
  {
    c7_Storage storage(path.c_str(), 1);
    FillColumn(storage, 10, 1);
    ASSERT_TRUE(storage.Commit());
  }
  c7_Storage storage(path.c_str(), 1);
  long bytes = 0;
  // FreeSpace returns the number of free ranges and puts their total size into its argument. The
  // storage without a file below has none to report and gives -1.
  EXPECT_EQ(storage.FreeSpace(&bytes), 1);
  EXPECT_EQ(bytes, 7);
  c7_Storage memory;
  EXPECT_EQ(memory.FreeSpace(), -1);
}

TEST(PersistEdges, TemporaryColumnsAreDroppedByACommit) {
  std::string path = TempPath("temporary.dat");
  c7_Storage storage(path.c_str(), 1);
  c7_View v = FillColumn(storage, 3, 1);
  c7_IntProp extra("extra");
  // Setting a property the view lacks adds it as a column of the open view only; the structure
  // given to GetAs stays the same, and a commit stores just that.
  extra(v[0]) = 42;
  EXPECT_EQ(v.NumProperties(), 2);
  ASSERT_TRUE(storage.Commit());
  EXPECT_EQ(c7_View(storage.View("v")).NumProperties(), 1);
  c7_Storage reopened = SnapshotOf(path);
  EXPECT_EQ(c7_View(reopened.View("v")).NumProperties(), 1);
}

TEST(PersistEdges, RollbackShowsTheFileAgain) {
  std::string path = TempPath("rollback.dat");
  c7_Storage storage(path.c_str(), 1);
  FillColumn(storage, 3, 5);
  ASSERT_TRUE(storage.Commit());
  c7_View before = storage.View("v");
  pX(before[0]) = 99;
  before.Add(c7_Row());
  EXPECT_TRUE(storage.Rollback());
  // The view has to be fetched again: a rollback detaches those taken before it, which then have
  // no properties at all.
  c7_View after = storage.View("v");
  ASSERT_EQ(after.GetSize(), 3);
  EXPECT_EQ((int32_t)pX(after[0]), 5);
  EXPECT_EQ(before.NumProperties(), 0);
}

TEST(PersistEdges, OldLayoutIsReadAndCommittedAfterIt) {
  Image file = OldLayoutSample();
  std::string path = TempPath("old.dat");
  WriteFileBytes(path, file);
  {
    c7_Storage storage(path.c_str(), 1);
    EXPECT_FALSE(storage.IsDamaged());
    EXPECT_STREQ(storage.Description(), "v[x:I,s:S]");
    c7_View v = storage.View("v");
    ASSERT_EQ(v.GetSize(), 2);
    EXPECT_EQ((int32_t)pX(v[0]), 7);
    EXPECT_EQ((int32_t)pX(v[1]), 9);
    EXPECT_STREQ((const char*)pS(v[1]), "cd");
    // Only x changes, so the commit has to bring s over from the old layout, checked by the "ab"
    // at the end.
    pX(v[1]) = 11;
    ASSERT_TRUE(storage.Commit());
  }
  Image after = ReadFileBytes(path);
  // The first 8 bytes are left out because the commit may rewrite the header; the old data behind
  // it must stay.
  EXPECT_TRUE(std::equal(file.begin() + 8, file.end(), after.begin() + 8));
  c7_Storage storage(path.c_str(), 0);
  c7_View v = storage.View("v");
  ASSERT_EQ(v.GetSize(), 2);
  EXPECT_EQ((int32_t)pX(v[1]), 11);
  EXPECT_STREQ((const char*)pS(v[0]), "ab");
}

// An old-layout file whose numbers run past the reader's 500-byte blocks:
// v with 240 integer columns of one row, column i one byte (i % 128, since
// 8-bit items are signed) at pad + 8 + i. The reader takes the numbers after
// the structure text in blocks of 500 bytes; pad is chosen so that one
// number is cut by the first block's end.
Image OldLayoutWithManyColumns(int columns, long pad, bool& cut) {
  std::string text = "v[";
  for (int i = 0; i < columns; ++i)
    text += (i > 0 ? ",c" : "c") + std::to_string(i) + ":I";
  text += "]";
  // The walk follows the 8 header bytes, the padding and one byte of data per column.
  long root = 8 + pad + columns;
  Image file = ToImage("4A4C1A80");
  for (int b = 0; b < 4; ++b)
    file.push_back((unsigned char)(root >> (8 * b)));
  file.resize(8 + pad);
  for (int i = 0; i < columns; ++i)
    file.push_back((unsigned char)(i % 128));
  // PushValue writes the number at p and moves p past it, so the bytes between buffer and p are
  // the encoding.
  auto number = [&file](long value) {
    unsigned char buffer[10];
    unsigned char* p = buffer;
    c7_Column::PushValue(p, value);
    file.insert(file.end(), buffer, p);
  };
  number(0);
  number((long)text.size());
  file.insert(file.end(), text.begin(), text.end());
  // Measured right behind the text, where the reader's first block of numbers begins.
  size_t blockEnd = file.size() + 500;
  cut = false;
  number(1);
  for (int i = 0; i < columns; ++i) {
    number(1);
    size_t start = file.size();
    number(pad + 8 + i);
    // A number is cut when it starts before the block's end and finishes after it. One-byte
    // numbers cannot do that, so it takes a column position long enough to need two bytes.
    cut = cut || (start < blockEnd && file.size() > blockEnd);
  }
  return file;
}

TEST(PersistEdges, OldLayoutReaderCrossesBlocks) {
  const int kColumns = 240;
  bool cut = false;
  Image file;
  // Padding raises every column position, which lengthens some of their encodings and shifts the
  // rest against the block's end. The loop stops at the first file with a cut number, and that
  // file is the one tested.
  for (long pad = 0; pad < 8 && !cut; ++pad)
    file = OldLayoutWithManyColumns(kColumns, pad, cut);
  // Without a cut number the reads below would pass without testing the crossing at all.
  ASSERT_TRUE(cut);
  std::string path = TempPath("oldblocks.dat");
  WriteFileBytes(path, file);
  c7_Storage storage(path.c_str(), 0);
  EXPECT_FALSE(storage.IsDamaged());
  c7_View v = storage.View("v");
  ASSERT_EQ(v.GetSize(), 1);
  ASSERT_EQ(v.NumProperties(), kColumns);
  // A number misread at the cut would throw off the ones after it, so each column is checked and
  // not only the one at the border.
  for (int i = 0; i < kColumns; ++i) {
    c7_IntProp column(("c" + std::to_string(i)).c_str());
    EXPECT_EQ((int32_t)column(v[0]), i % 128) << i;
  }
}

}  // namespace
