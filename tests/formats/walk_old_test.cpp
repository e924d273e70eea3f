// Files of the old layout, made by hand: every format's OldDefine, the byte
// columns of older writers with sizes and data the other way round, old memo
// properties, nested subviews read depth first, and damaged old files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/format.h"
#include "persist/persist.h"
#include "walk_support.h"

namespace {

// An old-layout file: the header at 0 with byte 3 = 0x80 and the root
// position as a little-endian number in bytes 4 to 7, then the columns from
// position 8 on, then the stream of numbers at the root position, then 8
// zero bytes so that the file does not end in anything like a tail mark.
Bytes OldFile(const Bytes& columns, const Bytes& stream) {
  uint32_t root = 8 + (uint32_t)columns.size();
  Bytes file = {0x4A, 0x4C, 0x1A, 0x80, (uint8_t)root, (uint8_t)(root >> 8),
                (uint8_t)(root >> 16), (uint8_t)(root >> 24)};
  return Cat({file, columns, stream, Bytes(8, 0)});
}

const char* kOldText = "v[x:I,s:S,b:B,c:B,m:M,k[y:I]]";

// The columns of a view v of 3 rows, at their file positions:
//   8  x: 21 03, items 1, 2, 3 at 4 bits (3 rows in 2 bytes)
//   10 s: "ab" 00 00 "c", strings "ab", "" and "c" whose terminator is missing
//   15 b's data "XYZ"; 18 b's sizes 21: 1, 0, 2 at 2 bits (3 rows in 1 byte)
//   19 c's data "PQRS"; 23 c's sizes 04 00: 4, 0, 0 at 4 bits
//   25 m's sizes 40 00: 0, 4, 0 at 4 bits; 27 m's positions 00 1E 00: 0, 30, 0
//   30 the memo of m's row 1, "memo"
//   34 y: 97, items 7, 9 at 4 bits (2 rows in 1 byte)
Bytes OldColumns() {
  return Cat({{0x21, 0x03}, Text(std::string("ab\0\0c", 5)), Text("XYZ"), {0x21}, Text("PQRS"),
              {0x04, 0x00}, {0x40, 0x00}, {0x00, 0x1E, 0x00}, Text("memo"), {0x97}});
}

// The stream: 0, the text, then the root's one view column: the view's row
// count 3, followed at once by its columns: x, s, b (data, then sizes), c
// (sizes, then data, as older writers had it), m (sizes and positions), and
// k: one row count per row of v, row 1 with 2 rows followed by y.
Bytes OldStream(const Bytes& counts = Cat({Num(0), Num(2), Ref(1, 34), Num(0)})) {
  return Cat({Num(0), Num((long)strlen(kOldText)), Text(kOldText), Num(3), Ref(2, 8), Ref(5, 10),
              Ref(3, 15), Ref(1, 18), Ref(2, 23), Ref(4, 19), Ref(2, 25), Ref(3, 27), counts});
}

std::string Item(c7_HandlerSeq& seq, int column, int row) {
  c7_Bytes bytes;
  seq.NthHandler(column).GetBytes(row, bytes);
  return std::string((const char*)bytes.Contents(), bytes.Size());
}

int32_t IntItem(c7_HandlerSeq& seq, int column, int row) {
  c7_Bytes bytes;
  seq.NthHandler(column).GetBytes(row, bytes);
  return *(const int32_t*)bytes.Contents();
}

TEST(WalkOldLayout, EveryFormatReadsItsColumns) {
  Loaded loaded(OldFile(OldColumns(), OldStream()), false);
  loaded.LoadAll();
  ASSERT_EQ(loaded.Failure(), 0);
  EXPECT_FALSE(loaded.Engine().IsDamaged());
  c7_HandlerSeq& v = loaded.Root().SubEntry(0, 0);
  ASSERT_EQ(v.NumRows(), 3);
  for (int r = 0; r < 3; ++r)
    EXPECT_EQ(IntItem(v, 0, r), r + 1);
  struct Case {
    int column;
    const char* items[3];
  } cases[] = {
      {2, {"X", "", "YZ"}},
      {3, {"PQRS", "", ""}},
      {4, {"", "memo", ""}},
  };
  for (const Case& k : cases)
    for (int r = 0; r < 3; ++r)
      EXPECT_EQ(Item(v, k.column, r), k.items[r]) << "column " << k.column << " row " << r;
  EXPECT_EQ(Item(v, 1, 0), std::string("ab\0", 3));
  EXPECT_EQ(Item(v, 1, 1), std::string("\0", 1));
  EXPECT_EQ(v.NthHandler(1).ItemSize(1), 0) << "a bare terminator becomes an empty item";
  EXPECT_EQ(Item(v, 1, 2), std::string("c\0", 2)) << "the missing terminator is added";
  EXPECT_NE(v.NthHandler(4).GetNthMemoCol(1, false), v.NthHandler(4).GetNthMemoCol(0, false));

  c7_Handler& k = v.NthHandler(5);
  EXPECT_FALSE(k.HasSubview(0));
  EXPECT_FALSE(k.HasSubview(2));
  c7_HandlerSeq& kids = v.SubEntry(5, 1);
  ASSERT_EQ(kids.NumRows(), 2);
  EXPECT_EQ(IntItem(kids, 0, 0), 7);
  EXPECT_EQ(IntItem(kids, 0, 1), 9);
}

TEST(WalkOldLayout, SavedInTheNewLayoutReadsTheSame) {
  Loaded old(OldFile(OldColumns(), OldStream()), false);
  old.LoadAll();
  std::string want = DumpTree(old.Root());
  Loaded saved(SaveToBytes(old.Root()));
  ASSERT_TRUE(saved.PrepareFromTrailer());
  EXPECT_EQ(DumpTree(saved.Root()), want);
  EXPECT_EQ(std::string(saved.Root().Description()), "v[x:I,s:S,b:B,c:B,m:B,k[y:I]]")
      << "an old memo property is saved as bytes";
}

TEST(WalkOldLayout, DamagedFilesAreRefused) {
  Bytes columns = OldColumns();
  // m's position of row 1 moves to 127, beyond the end of the file.
  Bytes memoOutside = columns;
  memoOutside[20] = 0x7F;
  Bytes stream = OldStream();
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"more strings than rows",
       OldFile(Text(std::string("a\0b\0c\0d\0", 8)),
               Cat({Num(0), Num(6), Text("v[s:S]"), Num(3), Ref(8, 8)}))},
      {"memo outside the file", OldFile(memoOutside, stream)},
      {"negative subview rows", OldFile(columns, OldStream(Cat({Num(0), Num(-1), Num(0)})))},
      {"subview rows above the cap",
       OldFile(columns, OldStream(Cat({Num(0), Num(1L << 28), Num(0)})))},
      {"integer width that fits no size",
       OldFile(columns, Cat({Num(0), Num(6), Text("v[x:I]"), Num(3), Ref(7, 8)}))},
      {"stream cut short", Cat({OldFile(columns, Bytes(stream.begin(), stream.begin() + 40))})},
      {"column outside the file",
       OldFile(columns, Cat({Num(0), Num(6), Text("v[x:I]"), Num(3), Ref(2, 5000)}))},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Loaded loaded(k.file, false);
    loaded.LoadAll();
    EXPECT_EQ(loaded.Failure(), kDamagedDatafile);
    EXPECT_TRUE(loaded.Engine().IsDamaged());
    c7_HandlerSeq& root = loaded.Root();
    ASSERT_EQ(root.NumRows(), 1);
    DumpTree(root);
    if (root.NumFields() > 0) {
      EXPECT_EQ(root.SubEntry(0, 0).NumRows(), 0);
    }
  }
}

}  // namespace
