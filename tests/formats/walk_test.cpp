// The walk members of the handler sequence and the formats: trees saved by
// the save walk and prepared again from those bytes, byte layouts of walks,
// memo lists and subview images, commits through an engine, and a randomized
// run of save, load and change against a plain model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "formats/format.h"
#include "persist/persist.h"
#include "qv/view.h"
#include "walk_support.h"

namespace {

// The trailer's root walk of a saved image.
Bytes RootWalkOf(const Bytes& image) {
  // In the 45-byte image below, the tail gives length 11 and position 18. Nothing is checked
  // against the image size, so the image must be a complete one with its trailer.
  const uint8_t* tail = image.data() + image.size() - 8;
  size_t length = (tail[1] << 16) | (tail[2] << 8) | tail[3];
  size_t pos = ((size_t)tail[4] << 24) | (tail[5] << 16) | (tail[6] << 8) | tail[7];
  return Bytes(image.begin() + pos, image.begin() + pos + length);
}

// The bytes of a column reference read at p.
Bytes ColumnAt(const Bytes& image, const uint8_t*& p, const uint8_t* end) {
  // A size of 0 has no position after it, so p must stay just behind the size. In both cases p
  // ends at the next reference, which lets callers read references one after another.
  long size = PullNum(p, end);
  if (size <= 0)
    return Bytes();
  long pos = PullNum(p, end);
  return Bytes(image.begin() + pos, image.begin() + pos + size);
}

// The image column of the root's first view, found through the root walk.
Bytes FirstViewImage(const Bytes& image) {
  Bytes walk = RootWalkOf(image);
  const uint8_t* p = walk.data();
  const uint8_t* end = p + walk.size();
  // The walk opens with a 0, the length of the structure text, the text itself and the row count.
  // All four must be passed before the reference to the first view's image.
  PullNum(p, end);
  long length = PullNum(p, end);
  p += length;
  // A fatal assertion cannot be used here, since it needs a function that returns void.
  EXPECT_EQ(PullNum(p, end), 1);
  return ColumnAt(image, p, end);
}

c7_HandlerSeq& View(c7_HandlerSeq& root, int column = 0) {
  // A root has a single row, so its views all sit in row 0.
  return root.SubEntry(column, 0);
}

int32_t ValueAtRow(c7_HandlerSeq& seq, int column, int row) {
  c7_Bytes bytes;
  seq.NthHandler(column).GetBytes(row, bytes);
  // A value shorter than four bytes reads as 0.
  return bytes.Size() >= 4 ? *(const int32_t*)bytes.Contents() : 0;
}

// A root in memory, released with the test.
struct MemoryRoot {
  explicit MemoryRoot(const char* structure) : seq(NewMemoryRoot(structure)) {}
  ~MemoryRoot() { ReleaseRoot(seq); }
  c7_HandlerSeq& operator*() const { return *seq; }
  c7_HandlerSeq* seq;
};

// Saving seq and preparing the bytes again gives the same tree, and so does
// saving the prepared tree once more.
void ExpectRoundTrip(c7_HandlerSeq& root) {
  Bytes image = SaveToBytes(root);
  Loaded loaded(image);
  // A fatal failure leaves this function but not the test that called it.
  ASSERT_TRUE(loaded.PrepareFromTrailer());
  EXPECT_EQ(loaded.Failure(), 0);
  EXPECT_EQ(DumpTree(loaded.Root()), DumpTree(root));
  // The dumps above have called SubEntry for every nested cell of both trees, so this save also
  // shows that subviews opened just for reading leave the bytes as they were.
  EXPECT_EQ(SaveToBytes(loaded.Root()), image) << "saving a loaded tree changes nothing";
}

TEST(WalkBytes, EmptyStorageIsTwentySevenBytes) {
  MemoryRoot root("");
  // The header gives the total 0x1B, which is 27. The walk at 8 is a 0, a text length of 0 and 1
  // row. The skip tail at 11 names its own position 0x0B, and the commit tail names 3 bytes at 8.
  Bytes expected = {0x4A, 0x4C, 0x1A, 0x00, 0x00, 0x00, 0x00, 0x1B, 0x80, 0x80, 0x81,
                    0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B, 0x80, 0x00, 0x00,
                    0x03, 0x00, 0x00, 0x00, 0x08};
  Bytes image = SaveToBytes(*root);
  EXPECT_EQ(image, expected);
  Loaded loaded(image);
  EXPECT_TRUE(loaded.PrepareFromTrailer());
  EXPECT_EQ(loaded.Root().NumFields(), 0);
  // The root has its one row even when it has no fields.
  EXPECT_EQ(loaded.Root().NumRows(), 1);
}

TEST(WalkBytes, OneIntegerViewIsFortyFiveBytes) {
  // Header; x's column at 8 (one item of 4 bits, 6 bytes by the small-size
  // table); v's image at 14 (0, 1 row, x at size 6 position 8); the root walk
  // at 18 (0, text length 6, "v[x:I]", 1 row, v at size 4 position 14); the
  // skip tail at 29 and the commit tail.
  Bytes expected = {0x4A, 0x4C, 0x1A, 0x00, 0x00, 0x00, 0x00, 0x2D, 0x05, 0x00, 0x00, 0x00,
                    0x00, 0x00, 0x80, 0x81, 0x86, 0x88, 0x80, 0x86, 0x76, 0x5B, 0x78, 0x3A,
                    0x49, 0x5D, 0x81, 0x84, 0x8E, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                    0x1D, 0x80, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x12};
  MemoryRoot root("v[x:I]");
  View(*root).Resize(1);
  View(*root).NthHandler(0).Set(0, IntValue(5));
  EXPECT_EQ(SaveToBytes(*root), expected);

  // The loader gets the bytes written out above rather than the saver's output, so an error that
  // saving and loading share cannot cancel out.
  Loaded loaded(expected);
  ASSERT_TRUE(loaded.PrepareFromTrailer());
  c7_HandlerSeq& v = View(loaded.Root());
  ASSERT_EQ(v.NumRows(), 1);
  c7_Bytes x;
  v.NthHandler(0).GetBytes(0, x);
  EXPECT_EQ(*(const int32_t*)x.Contents(), 5);
}

// One view v with one column x of the type, holding the values in order.
struct FormatCase {
  const char* name;
  const char* structure;
  std::vector<c7_Bytes> values;
};

std::vector<FormatCase> FormatCases() {
  std::string longText(5000, 'q');
  // The length is given because the text has nulls inside, where a plain conversion from a literal
  // would stop after the first letter.
  std::string blob("a\0b\0\0c", 6);
  return {
      {"ints all zero", "v[x:I]", {IntValue(0), IntValue(0), IntValue(0)}},
      {"ints of 1 bit", "v[x:I]", {IntValue(1), IntValue(0), IntValue(1), IntValue(1)}},
      {"ints of 2 bits", "v[x:I]", {IntValue(3), IntValue(1)}},
      {"ints of 4 bits", "v[x:I]", {IntValue(15), IntValue(9), IntValue(2)}},
      {"ints of 8 to 32 bits", "v[x:I]", {IntValue(-1), IntValue(300), IntValue(70000)}},
      {"ints, many rows", "v[x:I]", std::vector<c7_Bytes>(300, IntValue(7))},
      {"longs", "v[x:L]", {LongValue(1), LongValue(-1), LongValue(1LL << 40)}},
      {"floats", "v[x:F]", {FloatValue(1.5f), FloatValue(-0.0f), FloatValue(1e30f)}},
      {"doubles", "v[x:D]", {DoubleValue(0.1), DoubleValue(-2.5e300), DoubleValue(0)}},
      {"strings", "v[x:S]", {TextValue(""), TextValue("a"), TextValue(longText), TextValue("")}},
      {"empty strings only", "v[x:S]", {TextValue(""), TextValue("")}},
      {"bytes", "v[x:B]", {BlobValue(blob), BlobValue(""), BlobValue(std::string(10001, 'm'))}},
      {"bytes, memos only", "v[x:B]", {BlobValue(std::string(20000, 'z'))}},
      {"several columns",
       "v[a:I,b:S,c:D,d:B]",
       {IntValue(4), TextValue("four"), DoubleValue(4), BlobValue("4")}},
  };
}

TEST(WalkRoundTrip, EveryFormat) {
  for (const FormatCase& k : FormatCases()) {
    SCOPED_TRACE(k.name);
    MemoryRoot root(k.structure);
    c7_HandlerSeq& v = View(*root);
    int columns = v.NumFields();
    // Values are listed row by row. The last case has 4 values for 4 columns, so it makes 1 row,
    // and value 3 goes to column 3 of row 0.
    int rows = (int)k.values.size() / columns;
    v.Resize(rows);
    for (int i = 0; i < (int)k.values.size(); ++i)
      v.NthHandler(i % columns).Set(i / columns, k.values[i]);
    ExpectRoundTrip(*root);
  }
}

TEST(WalkRoundTrip, EmptyViewsAndViewsWithoutColumns) {
  MemoryRoot root("a[x:I],b[],c[s:S,k[n:I]]");
  // View b has three rows and no column to hold them, so its row count must survive on its own.
  // Views a and c stay without rows.
  View(*root, 1).Resize(3);
  ExpectRoundTrip(*root);
}

TEST(WalkRoundTrip, NestedAndRecursiveSubviews) {
  MemoryRoot root("tree[name:S,kids[^]],v[k[n:I,t:S]]");
  c7_HandlerSeq& tree = View(*root, 0);
  tree.Resize(2);
  tree.NthHandler(0).Set(0, TextValue("root"));
  c7_HandlerSeq& kids = tree.SubEntry(1, 0);
  kids.Resize(3);
  kids.NthHandler(0).Set(2, TextValue("third"));
  // The ^ gives kids the structure of tree, so column 1 of kids is again a subview. This makes a
  // third level, under a row whose two siblings stay empty.
  kids.SubEntry(1, 2).Resize(1);
  c7_HandlerSeq& v = View(*root, 1);
  v.Resize(3);
  c7_HandlerSeq& k = v.SubEntry(0, 1);
  k.Resize(2);
  k.NthHandler(0).Set(1, IntValue(-9));
  k.NthHandler(1).Set(0, TextValue("deep"));
  ExpectRoundTrip(*root);
}

TEST(WalkMemo, MemoListCountsRowsBetweenMemos) {
  MemoryRoot root("v[x:B]");
  c7_HandlerSeq& v = View(*root);
  v.Resize(10);
  std::string big(10001, 'M');
  // At 10 rows a value of 10001 bytes is stored as a memo of its own, while the two-byte values
  // share the data column.
  for (int r = 0; r < 10; ++r)
    v.NthHandler(0).Set(r, BlobValue(r == 7 || r == 9 ? big : "ab"));
  Bytes image = SaveToBytes(*root);

  // v's image: 0, 10 rows, then data, sizes and memo list references.
  Bytes vImage = FirstViewImage(image);
  const uint8_t* p = vImage.data();
  const uint8_t* end = p + vImage.size();
  EXPECT_EQ(PullNum(p, end), 0);
  EXPECT_EQ(PullNum(p, end), 10);
  // Eight inline rows of 2 bytes make 16; rows 7 and 9 add nothing here because their bytes are in
  // memos.
  EXPECT_EQ(ColumnAt(image, p, end), Text("abababababababab"));
  // The sizes are not compared, but their reference must be read to bring p to the memo list.
  ColumnAt(image, p, end);
  Bytes memoList = ColumnAt(image, p, end);
  // Reaching the end shows that a bytes column has exactly these three references.
  EXPECT_EQ(p, end);

  const uint8_t* q = memoList.data();
  const uint8_t* qEnd = q + memoList.size();
  EXPECT_EQ(PullNum(q, qEnd), 7) << "rows 0 to 6 are inline";
  EXPECT_EQ(ColumnAt(image, q, qEnd), Text(big));
  EXPECT_EQ(PullNum(q, qEnd), 1) << "row 8 is inline";
  EXPECT_EQ(ColumnAt(image, q, qEnd), Text(big));
  EXPECT_EQ(q, qEnd);

  Loaded loaded(image);
  ASSERT_TRUE(loaded.PrepareFromTrailer());
  c7_Handler& x = View(loaded.Root()).NthHandler(0);
  EXPECT_EQ(x.GetNthMemoCol(7, false)->ColSize(), 10001);
  EXPECT_EQ(x.GetNthMemoCol(0, false)->ColSize(), 16) << "inline rows answer the data column";
  EXPECT_EQ(DumpTree(loaded.Root()), DumpTree(*root));
}

TEST(WalkMemo, ShrunkMemoMovesInlineAtTheNextSave) {
  MemoryRoot root("v[x:B]");
  c7_HandlerSeq& v = View(*root);
  v.Resize(10);
  for (int r : {7, 9})
    v.NthHandler(0).Set(r, BlobValue(std::string(10001, 'M')));
  Loaded first(SaveToBytes(*root));
  ASSERT_TRUE(first.PrepareFromTrailer());
  c7_Handler& x = View(first.Root()).NthHandler(0);
  // Both changes are made on a column loaded from an image with two memos, so the next save has to
  // rebuild the memo list instead of copying the old one.
  x.Set(7, BlobValue(std::string(50, 's')));
  x.Set(9, BlobValue(""));
  Bytes image = SaveToBytes(first.Root());

  Bytes vImage = FirstViewImage(image);
  const uint8_t* p = vImage.data();
  const uint8_t* end = p + vImage.size();
  PullNum(p, end);
  PullNum(p, end);
  // Row 7 now supplies all the inline data, as row 9 is empty and the other rows never had a
  // value.
  EXPECT_EQ(ColumnAt(image, p, end), Bytes(50, 's'));
  ColumnAt(image, p, end);
  EXPECT_EQ(PullNum(p, end), 0) << "no memo is left";

  Loaded second(image);
  ASSERT_TRUE(second.PrepareFromTrailer());
  EXPECT_EQ(DumpTree(second.Root()), DumpTree(first.Root()));
  EXPECT_EQ(View(second.Root()).NthHandler(0).ItemSize(9), 0);
}

// The cases sit on both sides of the limit: 10000 and 10001 bytes at 2 rows, 100 and 101 at 20000
// rows. The 101 bytes that are a memo at 20000 rows stay inline at 9.
TEST(WalkMemo, MemoThresholdDependsOnRowCount) {
  struct Case {
    int rows;
    int length;
    bool memo;
  } cases[] = {
      {9, 101, false},    {20000, 101, true}, {20000, 100, false},
      {2, 10001, true},   {2, 10000, false},  {3, 5000, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.rows) + " rows, " + std::to_string(k.length) + " bytes");
    MemoryRoot root("v[x:B]");
    c7_HandlerSeq& v = View(*root);
    v.Resize(k.rows);
    v.NthHandler(0).Set(k.rows / 2, BlobValue(std::string(k.length, 'b')));
    Loaded loaded(SaveToBytes(*root));
    ASSERT_TRUE(loaded.PrepareFromTrailer());
    c7_Handler& x = View(loaded.Root()).NthHandler(0);
    c7_Column* column = x.GetNthMemoCol(k.rows / 2, false);
    // Row 0 is left empty and so answers the shared data column. The value is in row rows / 2,
    // which is at least 1 in every case, so a different column there means a memo of its own.
    EXPECT_EQ(column != x.GetNthMemoCol(0, false), k.memo);
    EXPECT_EQ(x.ItemSize(k.rows / 2), k.length);
  }
}

TEST(WalkSubviews, ImageOfOneFilledRowAmongEmptyOnes) {
  MemoryRoot root("v[k[n:I]]");
  c7_HandlerSeq& v = View(*root);
  v.Resize(3);
  c7_HandlerSeq& k = v.SubEntry(0, 1);
  k.Resize(2);
  k.NthHandler(0).Set(0, IntValue(1));
  k.NthHandler(0).Set(1, IntValue(2));
  Bytes image = SaveToBytes(*root);

  Bytes vImage = FirstViewImage(image);
  const uint8_t* p = vImage.data();
  const uint8_t* end = p + vImage.size();
  PullNum(p, end);
  EXPECT_EQ(PullNum(p, end), 3);
  Bytes kImage = ColumnAt(image, p, end);
  // Two rows of 2 bits take 5 bytes by the small-size table.
  ASSERT_EQ(kImage.size(), 8u);
  EXPECT_EQ(Bytes(kImage.begin(), kImage.begin() + 5), Bytes({0x80, 0x80, 0x80, 0x82, 0x85}));
  // Byte 5 is left out of the comparison because it is the position of n's column, which depends
  // on where the save placed it.
  EXPECT_EQ(Bytes(kImage.begin() + 6, kImage.end()), Bytes({0x80, 0x80}));
  ExpectRoundTrip(*root);
}

TEST(WalkSubviews, AllEmptySubviewsAreTwoZerosPerRow) {
  MemoryRoot root("v[k[n:I]]");
  c7_HandlerSeq& v = View(*root);
  v.Resize(3);
  // Opening the subview without adding rows must leave no trace in the image.
  v.SubEntry(0, 2);
  Bytes image = SaveToBytes(*root);
  Bytes vImage = FirstViewImage(image);
  const uint8_t* p = vImage.data();
  const uint8_t* end = p + vImage.size();
  PullNum(p, end);
  PullNum(p, end);
  EXPECT_EQ(ColumnAt(image, p, end), Bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80}));
  EXPECT_FALSE(v.NthHandler(0).HasSubview(2)) << "the save dropped the empty subview";
}

// v[k[n:I]] with two rows of v, written by hand: row 0 has no kids and reads
// no references, row 1 has one kid with n = 3.
TEST(WalkSubviews, RowsWithoutRowsReadNoReferences) {
  // Body at 8: n's column (1 row at 2 bits: 5 bytes, value 3), k's image at 13,
  // v's image after it.
  Bytes nColumn = {0x03, 0x00, 0x00, 0x00, 0x00};
  Bytes kImage = Cat({Num(0), Num(0), Num(0), Num(1), Ref(5, 8)});
  Bytes vImage = Cat({Num(0), Num(2), Ref((long)kImage.size(), 13)});
  Bytes body = Cat({nColumn, kImage, vImage});
  // Row 0 takes two bytes, 0 and 0 rows. Row 1 takes four: 0, 1 row, size 5 and position 8. The
  // image of k therefore has 6 bytes, and v's image starts at 19.
  long vPos = 13 + (long)kImage.size();
  Bytes walk = Cat({Num(0), Num(9), Text("v[k[n:I]]"), Num(1), Ref((long)vImage.size(), vPos)});
  Loaded loaded(NewLayoutImage(body, walk));
  ASSERT_TRUE(loaded.PrepareFromTrailer());
  c7_HandlerSeq& v = View(loaded.Root());
  ASSERT_EQ(v.NumRows(), 2);
  c7_Handler& k = v.NthHandler(0);
  EXPECT_FALSE(k.HasSubview(0));
  EXPECT_EQ(k.ItemSize(1), 1);
  c7_Bytes n;
  v.SubEntry(0, 1).NthHandler(0).GetBytes(0, n);
  EXPECT_EQ(*(const int32_t*)n.Contents(), 3);
  EXPECT_EQ(loaded.Failure(), 0);
}

TEST(WalkPrepare, RowCountZeroDefinesNoColumn) {
  // Root walk: 0, "v[x:I]", 1 row, v's image of size 2 at 8: 0 and 0 rows.
  Bytes body = {0x80, 0x80};
  Loaded loaded(NewLayoutImage(body, Cat({Num(0), Num(6), Text("v[x:I]"), Num(1), Ref(2, 8)})));
  ASSERT_TRUE(loaded.PrepareFromTrailer());
  EXPECT_EQ(View(loaded.Root()).NumRows(), 0);

  // A root walk that ends with a row count of 0 names no column at all.
  Loaded bare(NewLayoutImage({}, Cat({Num(0), Num(6), Text("v[x:I]"), Num(0)})));
  ASSERT_TRUE(bare.PrepareFromTrailer());
  // The root keeps its one row although the walk says 0, and v, which gets no reference, reads as
  // empty.
  EXPECT_EQ(bare.Root().NumRows(), 1);
  EXPECT_EQ(View(bare.Root()).NumRows(), 0);
  EXPECT_EQ(bare.Failure(), 0);
}

TEST(WalkPrepare, StructureTextMustDescribeItself) {
  struct Case {
    const char* text;
    bool exact;
    bool taken;
  } cases[] = {
      {"v[x:I],w[s:S,k[^]]", true, true},
      {"v[x:i]", true, false},
      {"v[x:i]", false, true},
      {"v[x:I]]", true, false},
      {"", true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    // Each case gets a fresh root, so the fields counted below come from this text alone.
    MemoryRoot root("");
    EXPECT_EQ(root.seq->DefineStructure(k.text, (int)strlen(k.text), k.exact), k.taken);
    // A refused text must leave the root without fields. The empty text is accepted but describes
    // none, hence the second condition.
    EXPECT_EQ(root.seq->NumFields() > 0, k.taken && *k.text != 0);
  }
  MemoryRoot root("v[k[n:I]]");
  View(*root).Resize(1);
  EXPECT_FALSE(View(*root).DefineStructure("a:I", 3, false)) << "only a root takes a structure";
}

// Commits through an engine on a file in memory: what is read back equals
// what was written, and a commit that changes nothing writes nothing, also
// with memos, subviews and strings loaded from the file.
TEST(WalkCommit, UnchangedCommitWritesNothing) {
  // The engine is told to own the file, so it comes from new. The bare pointer is kept to look at
  // the bytes and the write count while the engine lives.
  MemoryFile* file = new MemoryFile;
  c7_Persist* engine = new c7_Persist(*file, true, 1);
  c7_HandlerSeq* root = new c7_HandlerSeq(engine);
  root->IncRef();
  root->DefineRoot();
  engine->SetRoot(root);
  const char* structure = "v[s:S,b:B,k[n:I]],w[x:L]";
  ASSERT_TRUE(root->DefineStructure(structure, (int)strlen(structure), true));
  c7_HandlerSeq& v = View(*root);
  v.Resize(4);
  v.NthHandler(0).Set(1, TextValue("one"));
  v.NthHandler(1).Set(2, BlobValue(std::string(12000, 'x')));
  v.SubEntry(2, 3).Resize(2);
  View(*root, 1).Resize(1);
  std::string want = DumpTree(*root);

  ASSERT_TRUE(engine->Commit(false));
  int writes = file->Writes();
  EXPECT_GT(writes, 0);
  // Reading the live tree after the commit shows that its columns still find their values. It also
  // opens the empty subviews of k, which must not count as a change for the next commit.
  EXPECT_EQ(DumpTree(*root), want);
  ASSERT_TRUE(engine->Commit(false));
  EXPECT_EQ(file->Writes(), writes) << "nothing changed";

  // The second engine works on a copy of the bytes, so the live one is not disturbed and can go on
  // committing.
  Loaded reopened(file->Data());
  reopened.LoadAll();
  EXPECT_EQ(reopened.Failure(), 0);
  EXPECT_EQ(DumpTree(reopened.Root()), want);

  v.NthHandler(0).Set(0, TextValue("zero"));
  want = DumpTree(*root);
  ASSERT_TRUE(engine->Commit(false));
  EXPECT_GT(file->Writes(), writes);
  // The count is taken again after the real change, so the next comparison covers only the idle
  // commit.
  writes = file->Writes();
  ASSERT_TRUE(engine->Commit(false));
  EXPECT_EQ(file->Writes(), writes) << "nothing changed since";
  Loaded again(file->Data());
  again.LoadAll();
  EXPECT_EQ(DumpTree(again.Root()), want);
  // This comes last because the root, the engine and the file are used up to here.
  root->DecRef();
}

// After UnmappedAll nothing may point into the map: clean columns read the
// file again, changed ones keep their bytes, temporary columns included.
TEST(WalkUnmapped, ColumnsSurviveTheReplacementOfTheMap) {
  const int rows = 3000;
  MemoryRoot source("v[s:S,x:I,b:B,k[n:I]]");
  c7_HandlerSeq& v0 = View(*source);
  v0.Resize(rows);
  for (int r = 0; r < rows; ++r) {
    v0.NthHandler(0).Set(r, TextValue("row " + std::to_string(r)));
    v0.NthHandler(1).Set(r, IntValue(r * 7));
  }
  v0.NthHandler(2).Set(5, BlobValue(std::string(12000, 'B')));
  v0.SubEntry(3, 7).Resize(2);
  v0.SubEntry(3, 7).NthHandler(0).Set(1, IntValue(42));

  // Loaded passes the file to its engine, so this pointer may be used only as long as loaded
  // exists.
  MappedFile* file = new MappedFile(SaveToBytes(*source));
  Loaded loaded(file);
  ASSERT_TRUE(loaded.PrepareFromTrailer());
  const char* fewer = "v[s:S,b:B,k[n:I]]";
  // With x gone from the text, the described columns are s, b and k at 0, 1 and 2. The checks at
  // the end use these new indexes, not those of the source.
  ASSERT_TRUE(loaded.Root().DefineStructure(fewer, (int)strlen(fewer), true));
  c7_HandlerSeq& v = View(loaded.Root());
  ASSERT_EQ(v.NumFields(), 3);
  int x = v.PropIndex(c7_IntProp("x"));
  ASSERT_EQ(x, 3) << "x stays as a temporary column";
  int temp = c7_View(&v).AddProperty(c7_IntProp("temp"));
  // Only every hundredth row gets a value; the rows between must read as 0 both before and after
  // the map is replaced.
  for (int r = 0; r < rows; r += 100)
    v.NthHandler(temp).Set(r, IntValue(-r));
  v.NthHandler(0).Set(10, TextValue("changed"));
  // Every column sets up its segments, in the map where it can.
  DumpTree(loaded.Root());
  // DumpTree stops at NumFields and so passes over x, which has to be read by itself to get its
  // segments set up.
  for (int r = 0; r < rows; ++r)
    ValueAtRow(v, x, r);

  // The order matters: the columns must let go of the map before Remap overwrites it. One that
  // still pointed there would read 0xEE bytes in the loop below.
  loaded.Root().UnmappedAll();
  file->Remap();

  for (int r = 0; r < rows; ++r) {
    c7_Bytes text;
    v.NthHandler(0).GetBytes(r, text);
    std::string want = r == 10 ? "changed" : "row " + std::to_string(r);
    ASSERT_STREQ((const char*)text.Contents(), want.c_str());
    ASSERT_EQ(ValueAtRow(v, x, r), r * 7);
    ASSERT_EQ(ValueAtRow(v, temp, r), r % 100 == 0 ? -r : 0);
  }
  c7_Bytes blob;
  v.NthHandler(1).GetBytes(5, blob);
  EXPECT_EQ(std::string((const char*)blob.Contents(), blob.Size()), std::string(12000, 'B'));
  EXPECT_EQ(ValueAtRow(v.SubEntry(2, 7), 0, 1), 42);
}

TEST(WalkCommit, ReleasingTheRootCommitsAutomatically) {
  // The engine does not own this file, so its bytes can still be read once the root has been
  // released.
  MemoryFile file;
  c7_Persist* engine = new c7_Persist(file, false, 1);
  c7_HandlerSeq* root = new c7_HandlerSeq(engine);
  root->IncRef();
  root->DefineRoot();
  engine->SetRoot(root);
  ASSERT_TRUE(root->DefineStructure("v[s:S]", 6, true));
  View(*root).Resize(1);
  View(*root).NthHandler(0).Set(0, TextValue("kept"));
  engine->AutoCommit(true);
  // There is no call of Commit in this test, so the row reaches the file only through this
  // release.
  root->DecRef();

  Loaded reopened(file.Data());
  reopened.LoadAll();
  ASSERT_EQ(View(reopened.Root()).NumRows(), 1);
  c7_Bytes text;
  View(reopened.Root()).NthHandler(0).GetBytes(0, text);
  EXPECT_STREQ((const char*)text.Contents(), "kept");
}

// A plain model of one view v[i:I,l:L,d:D,s:S,b:B,k[n:I]].
struct ModelRow {
  int32_t i = 0;
  int64_t l = 0;
  double d = 0;
  std::string s;
  std::string b;
  std::vector<int32_t> kids;
};

const char* kModelStructure = "v[i:I,l:L,d:D,s:S,b:B,k[n:I]]";

std::string Random(std::mt19937& gen, int length) {
  std::string out(length, 0);
  for (char& c : out)
    c = (char)(1 + gen() % 255);
  return out;
}

ModelRow RandomRow(std::mt19937& gen) {
  ModelRow row;
  // Six draws out of seven stay within 0 to 3 and the rest use the full range, so the column has
  // both narrow and wide values as rows come and go.
  row.i = (int32_t)(gen() % 7 == 0 ? gen() : gen() % 4);
  row.l = (int64_t)gen() << (gen() % 32);
  // Dividing a 32-bit integer by 16 is exact in a double, so equality is a fair comparison.
  row.d = (double)(int32_t)gen() / 16;
  int lengths[] = {0, 1, 5, 40, 150, 5000, 10001, 11000};
  // Texts use the first six lengths, up to 5000. Bytes use all eight, and so also reach the sizes
  // that become memos in a view of few rows.
  row.s = Random(gen, lengths[gen() % 6]);
  row.b = Random(gen, lengths[gen() % 8]);
  // A leading null shows that bytes are read by size and not as text. If b is empty this writes a
  // zero over the string's terminator, which is allowed.
  if (gen() % 3 == 0)
    row.b[0] = 0;
  // Most rows, 13 out of 16, get no kids, so filled subviews lie scattered among empty ones.
  int kids = gen() % 4 == 0 ? gen() % 4 : 0;
  for (int k = 0; k < kids; ++k)
    row.kids.push_back((int32_t)(gen() % 100) - 50);
  return row;
}

void Store(c7_HandlerSeq& v, int r, const ModelRow& row) {
  // The column numbers follow the order in kModelStructure, and ExpectModel relies on the same
  // order.
  v.NthHandler(0).Set(r, IntValue(row.i));
  v.NthHandler(1).Set(r, LongValue(row.l));
  v.NthHandler(2).Set(r, DoubleValue(row.d));
  v.NthHandler(3).Set(r, TextValue(row.s));
  v.NthHandler(4).Set(r, BlobValue(row.b));
  c7_HandlerSeq& kids = v.SubEntry(5, r);
  // The row may already hold kids from an earlier value, so the resize also cuts off those beyond
  // the new count.
  kids.Resize((int)row.kids.size());
  for (int k = 0; k < (int)row.kids.size(); ++k)
    kids.NthHandler(0).Set(k, IntValue(row.kids[k]));
}

template <typename T>
T ValueAt(c7_HandlerSeq& seq, int column, int row) {
  c7_Bytes bytes;
  seq.NthHandler(column).GetBytes(row, bytes);
  T value{};
  if (bytes.Size() >= (int)sizeof(T))
    memcpy(&value, bytes.Contents(), sizeof(T));
  return value;
}

std::string TextAt(c7_HandlerSeq& seq, int column, int row) {
  c7_Bytes bytes;
  seq.NthHandler(column).GetBytes(row, bytes);
  // This reads up to the first null and so depends on the terminator that TextValue stores with
  // the text.
  return std::string((const char*)bytes.Contents());
}

std::string BlobAt(c7_HandlerSeq& seq, int column, int row) {
  c7_Bytes bytes;
  seq.NthHandler(column).GetBytes(row, bytes);
  return std::string((const char*)bytes.Contents(), bytes.Size());
}

void ExpectModel(c7_HandlerSeq& v, const std::vector<ModelRow>& model) {
  // The count must match before the loop, which reads a row of the view for each row of the model.
  ASSERT_EQ(v.NumRows(), (int)model.size());
  for (int r = 0; r < (int)model.size(); ++r) {
    const ModelRow& row = model[r];
    SCOPED_TRACE("row " + std::to_string(r));
    EXPECT_EQ(ValueAt<int32_t>(v, 0, r), row.i);
    EXPECT_EQ(ValueAt<int64_t>(v, 1, r), row.l);
    EXPECT_EQ(ValueAt<double>(v, 2, r), row.d);
    EXPECT_EQ(TextAt(v, 3, r), row.s);
    EXPECT_EQ(BlobAt(v, 4, r), row.b);
    // The item size of a subview column is its number of rows, so a row without kids is checked
    // without calling SubEntry.
    ASSERT_EQ(v.NthHandler(5).ItemSize(r), (int)row.kids.size());
    for (int k = 0; k < (int)row.kids.size(); ++k)
      EXPECT_EQ(ValueAt<int32_t>(v.SubEntry(5, r), 0, k), row.kids[k]);
  }
}

// One random change of the view and the model alike.
void RandomChange(std::mt19937& gen, c7_HandlerSeq& v, std::vector<ModelRow>& model) {
  int action = gen() % 6;
  // Half of the actions insert, one in six removes and one in three overwrites. An empty model
  // must insert, because the other branches take a remainder by its size.
  if (action <= 2 || model.empty()) {
    // A position equal to the size appends.
    int at = model.empty() ? 0 : (int)(gen() % (model.size() + 1));
    int count = 1 + gen() % 3;
    // All the blank rows go in at once and are then filled one by one: with at 3 and count 2, rows
    // 3 and 4 are stored, and the former row 3 becomes row 5.
    c7_View(&v).InsertAt(at, c7_Row(), count);
    for (int n = 0; n < count; ++n) {
      ModelRow row = RandomRow(gen);
      model.insert(model.begin() + at + n, row);
      Store(v, at + n, row);
    }
  } else if (action == 3) {
    int at = (int)(gen() % model.size());
    v.RemoveAt(at, 1);
    model.erase(model.begin() + at);
  } else {
    int at = (int)(gen() % model.size());
    model[at] = RandomRow(gen);
    Store(v, at, model[at]);
  }
}

// Each step changes the tree that the previous step loaded, saves it and
// loads the bytes again, so that stored columns, memo lists and subview
// images are written again from their file form.
TEST(WalkRandomized, SaveLoadAndChangeFollowsAModel) {
  // The seed is fixed, so a failing step comes up again at the same place in the next run.
  std::mt19937 gen(20240617);
  std::vector<ModelRow> model;
  std::unique_ptr<MemoryRoot> start(new MemoryRoot(kModelStructure));
  std::unique_ptr<Loaded> current;
  c7_HandlerSeq* root = start->seq;
  for (int step = 0; step < 120; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // The view is looked up in each step, as root belongs to another tree each time.
    c7_HandlerSeq& v = View(*root);
    RandomChange(gen, v, model);
    ExpectModel(v, model);

    Bytes image = SaveToBytes(*root);
    std::unique_ptr<Loaded> next(new Loaded(image));
    ASSERT_TRUE(next->PrepareFromTrailer());
    ASSERT_EQ(next->Failure(), 0);
    // The new tree is checked while the old one still exists, and a failure here is reported under
    // the step that caused it.
    ExpectModel(View(next->Root()), model);
    // The assignment destroys the tree loaded in the previous step, so root and v must not be used
    // until root is set again below. On the first step it is start that holds the old tree.
    current = std::move(next);
    start.reset();
    root = &current->Root();
  }
}

// Commits of a live tree through an engine in read-write and in extend mode:
// the file reopens as the model after every commit, both passes of every
// commit agree (a disagreement fails the commit), and a commit without
// changes writes nothing.
TEST(WalkRandomized, CommitsFollowAModel) {
  for (int mode : {1, 2}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    std::mt19937 gen(4711 + mode);
    // The engine does not own the file, which is declared before it and outlives the root's
    // release at the end of the pass.
    MemoryFile file;
    c7_Persist* engine = new c7_Persist(file, false, mode);
    c7_HandlerSeq* root = new c7_HandlerSeq(engine);
    root->IncRef();
    root->DefineRoot();
    engine->SetRoot(root);
    ASSERT_TRUE(root->DefineStructure(kModelStructure, (int)strlen(kModelStructure), true));
    std::vector<ModelRow> model;
    for (int step = 0; step < 60; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      RandomChange(gen, View(*root), model);
      ASSERT_TRUE(engine->Commit(false));
      // The live tree is checked after the commit as well, since later steps go on changing it
      // without loading it again.
      ExpectModel(View(*root), model);
      // At steps 9, 19 and so on up to 59, a second commit follows directly, with nothing changed
      // in between.
      if (step % 10 == 9) {
        int writes = file.Writes();
        ASSERT_TRUE(engine->Commit(false));
        EXPECT_EQ(file.Writes(), writes);
      }
      Loaded reopened(file.Data());
      reopened.LoadAll();
      ASSERT_EQ(reopened.Failure(), 0);
      ExpectModel(View(reopened.Root()), model);
    }
    root->DecRef();
  }
}

}  // namespace
