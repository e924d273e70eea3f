// Value references: typed reads and writes, missing properties, equality, and
// partial access to blobs, both on a blob's own column and on whole values.
#include "qv/reference.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "formats/handler_seq.h"
#include "model/notify_support.h"
#include "model/sequence.h"
#include "qv/property.h"
#include "qv/view.h"

namespace {

// The size is passed on, so zero bytes inside a value survive and take part in the comparisons.
std::string Text(const c7_Bytes& bytes) {
  return std::string((const char*)bytes.Contents(), bytes.Size());
}

// The length leaves out the terminator: a bytes value of "abc" has 3 bytes, where the same string
// value has 4.
c7_Bytes BytesOf(const std::string& text) {
  return c7_Bytes(text.data(), (int)text.size());
}

// Letters repeat every 26 bytes, and the last term shifts them from one 4096-byte block to the
// next, so that a block put in the wrong place shows. Byte 4096 is 'a' + 14 + 1 = 'p'; without the
// shift it would be 'o'.
std::string Pattern(int size) {
  std::string text(size, 0);
  for (int i = 0; i < size; ++i)
    text[i] = (char)('a' + i % 26 + (i / 4096) % 3);
  return text;
}

}  // namespace

TEST(ReferenceTest, TypedValuesRoundTrip) {
  c7_IntProp pI("i");
  c7_LongProp pL("l");
  c7_FloatProp pF("f");
  c7_DoubleProp pD("d");
  c7_StringProp pS("s");
  c7_BytesProp pB("b");
  c7_View view;
  view.SetSize(1);
  // The row reference is taken while the view has no columns. The first assignments below add
  // them, and the reference must keep working after that.
  c7_RowRef row = view[0];

  struct Case {
    int32_t i;
    int64_t l;
    double f;
    double d;
    const char* s;
  } cases[] = {
      {0, 0, 0, 0, ""},
      {-1, -1, -0.5, -1e300, "x"},
      {INT32_MAX, INT64_MAX, 1.0 / 3, 1.0 / 3, "a longer text"},
      {INT32_MIN, INT64_MIN, 1e30, 5e-324, "tail"},
  };
  for (const Case& c : cases) {
    pI(row) = c.i;
    pL(row) = c.l;
    pF(row) = c.f;
    pD(row) = c.d;
    pS(row) = c.s;
    pB(row) = BytesOf(c.s);
    EXPECT_EQ(c.i, (int32_t)pI(row));
    EXPECT_EQ(c.l, (int64_t)pL(row));
    // The case holds a double, and 1.0 / 3 and 1e30 have no exact float form. The expected value
    // is rounded to float first, as storing it does.
    EXPECT_EQ((double)(float)c.f, (double)pF(row));
    EXPECT_EQ(c.d, (double)pD(row));
    EXPECT_STREQ(c.s, pS(row));
    EXPECT_EQ(c.s, Text(pB(row)));
  }
}

TEST(ReferenceTest, MissingPropertiesReadAsEmptyValues) {
  c7_IntProp pA("a");
  c7_View view;
  view.Add(pA[1]);
  c7_RowRef row = view[0];

  EXPECT_EQ(0, (int32_t)c7_IntProp("absentI")(row));
  EXPECT_EQ(0, (int64_t)c7_LongProp("absentL")(row));
  EXPECT_EQ(0.0, (double)c7_FloatProp("absentF")(row));
  EXPECT_EQ(0.0, (double)c7_DoubleProp("absentD")(row));
  EXPECT_STREQ("", c7_StringProp("absentS")(row));
  EXPECT_EQ(0, ((c7_Bytes)c7_BytesProp("absentB")(row)).Size());
  c7_View sub = c7_ViewProp("absentV")(row);
  EXPECT_EQ(0, sub.GetSize());
  // The empty subview must be a sequence of its own; handing back the parent's would let changes
  // to the subview reach the parent.
  EXPECT_NE(view.Seq(), sub.Seq());

  c7_Bytes value;
  EXPECT_FALSE(c7_Reference(row, c7_IntProp("absentI")).GetData(value));
  // A size of -1 tells a missing property from a value that is present but empty, which has size
  // 0.
  EXPECT_EQ(-1, c7_Reference(row, c7_IntProp("absentI")).GetSize());
  // None of the reads above may add a column; only "a" is there.
  EXPECT_EQ(1, view.NumProperties());
}

TEST(ReferenceTest, StringValueCarriesItsTerminator) {
  c7_StringProp pS("s");
  c7_View view;
  view.Add(pS["abc"]);
  c7_Bytes value;
  ASSERT_TRUE(c7_Reference(view[0], pS).GetData(value));
  EXPECT_EQ(4, value.Size());
  EXPECT_EQ(0, value.Contents()[3]);
  // GetData counts the terminator, 3 + 1 = 4 bytes, while GetSize of a string does not.
  EXPECT_EQ(3, c7_Reference(view[0], pS).GetSize());
}

TEST(ReferenceTest, StringReadOfUnterminatedBytesStaysInBounds) {
  c7_BytesProp pB("raw");
  c7_View view;
  view.SetSize(1);
  // The column is written as bytes and read as a string of the same name. Its 3 bytes hold no
  // zero, so the string read has to supply the end itself.
  pB(view[0]) = c7_Bytes("abc", 3);
  EXPECT_STREQ("abc", c7_StringProp("raw")(view[0]));
}

TEST(ReferenceTest, WritingDifferentTypesAddsTheProperty) {
  c7_View view;
  view.SetSize(2);
  // The write to row 1 adds the column for the whole view, so row 0 gets the default value.
  c7_DoubleProp("d")(view[1]) = 2.5;
  EXPECT_EQ(1, view.NumProperties());
  EXPECT_EQ(0.0, (double)c7_DoubleProp("d")(view[0]));
  EXPECT_EQ(2.5, (double)c7_DoubleProp("d")(view[1]));
}

TEST(ReferenceTest, EqualityTreatsMissingAsZeros) {
  c7_IntProp pA("a");
  c7_StringProp pS("s");
  c7_View withZero, without, withOne;
  withZero.Add(pA[0]);
  without.Add(pS["x"]);
  withOne.Add(pA[1]);
  // The missing side is tried on the right and then on the left, since the comparison starts from
  // the left reference.
  EXPECT_TRUE(pA(withZero[0]) == pA(without[0]));
  EXPECT_TRUE(pA(without[0]) == pA(withZero[0]));
  EXPECT_FALSE(pA(withOne[0]) == pA(without[0]));
  EXPECT_TRUE(pA(withOne[0]) != pA(withZero[0]));
  EXPECT_TRUE(pA(without[0]) == pA(without[0]));
}

TEST(ReferenceTest, EqualityWithinOneViewOfLongValues) {
  c7_StringProp pS("s");
  c7_View view;
  // The texts are longer than a 4096-byte segment and differ in their last byte alone, so a
  // comparison of the first segment would call them equal. Both operands also come from one
  // column, so reading the second must not disturb the first.
  std::string a(5000, 'a'), b(5000, 'a');
  b[4999] = 'b';
  view.Add(pS[a.c_str()]);
  view.Add(pS[b.c_str()]);
  view.Add(pS[a.c_str()]);
  EXPECT_FALSE(pS(view[0]) == pS(view[1]));
  EXPECT_TRUE(pS(view[0]) == pS(view[2]));
}

TEST(ReferenceTest, AssigningAReferenceCopiesTheValue) {
  c7_IntProp pA("a");
  c7_StringProp pS("s");
  c7_View from, to;
  c7_Row row = pA[4] + pS["four"];
  from.Add(row);
  to.SetSize(2);
  pA(to[0]) = pA(from[0]);
  pS(to[1]) = pS(from[0]);
  // Source and target are cells of the same column here.
  pS(to[0]) = pS(to[1]);
  EXPECT_EQ(4, (int)pA(to[0]));
  EXPECT_STREQ("four", pS(to[0]));
  c7_IntRef(pA(to[1])) = c7_IntProp("absent")(from[0]);
  EXPECT_EQ(0, (int)pA(to[1]));
}

TEST(ReferenceTest, SubviewAssignmentCopiesRows) {
  c7_IntProp pA("a");
  c7_ViewProp pKids("kids");
  c7_View source;
  source.Add(pA[1]);
  source.Add(pA[2]);
  c7_View view;
  view.SetSize(1);
  pKids(view[0]) = source;
  // The source grows to 3 rows after the assignment; the stored subview must stay at 2.
  source.Add(pA[3]);
  c7_View kids = pKids(view[0]);
  ASSERT_EQ(2, kids.GetSize());
  EXPECT_EQ(2, (int)pA(kids[1]));
  EXPECT_NE(source.Seq(), kids.Seq());
  // The subview is assigned to its own cell. Clearing the target before copying would lose the
  // rows, so the cell must keep both its rows and its sequence.
  pKids(view[0]) = kids;
  EXPECT_EQ(2, ((c7_View)pKids(view[0])).GetSize());
  EXPECT_EQ(kids.Seq(), ((c7_View)pKids(view[0])).Seq());
}

// A subview column whose items are only 4 bytes long, as a column that gives
// the old 4-byte default would hand out.
class ShortSubviewHandler : public c7_Handler {
 public:
  ShortSubviewHandler() : c7_Handler(c7_ViewProp("short")) {}
  int ItemSize(int) override { return 0; }
  const void* Get(int, int& length) override {
    // The item is a 4-byte member array, so a read that ignores this length and takes a 64-bit
    // pointer would run past its end.
    length = 4;
    return _item;
  }
  void Set(int, const c7_Bytes&) override {}
  bool Insert(int, const c7_Bytes&, int) override { return true; }
  void Remove(int, int) override {}

 private:
  unsigned char _item[4] = {0, 0, 0, 0};
};

TEST(ReferenceTest, SubviewReadOfAShortItemStaysInBounds) {
  c7_View view;
  view.SetSize(1);
  view.Seq()->AddHandler(new ShortSubviewHandler);
  c7_ViewProp pShort("short");
  c7_View sub = pShort(view[0]);
  EXPECT_EQ(0, sub.GetSize());
  EXPECT_NE(view.Seq(), sub.Seq());
  c7_View other;
  other.Add(c7_IntProp("a")[1]);
  // The sequence has just the short column, which the other row lacks. A short item must compare
  // equal to a missing one, and the other row's a = 1 plays no part.
  EXPECT_EQ(0, view.Seq()->Compare(0, &other[0]));
}

TEST(ReferenceTest, SubviewReadOfAnotherTypeIsAnEmptyView) {
  c7_View view;
  // With its terminator the text has 15 bytes, longer than a pointer. A length check alone would
  // let it pass as a subview, so the type must decide.
  view.Add(c7_StringProp("kids")["12345678901234"]);
  c7_View sub = c7_ViewProp("kids")(view[0]);
  EXPECT_EQ(0, sub.GetSize());
}

// Blob cells reached directly keep the blob in its own column; reached
// through a dependent view (which does not keep its own values) they are
// changed as whole values. Both must give the same results.
class BlobTest : public ::testing::TestWithParam<bool> {
 protected:
  BlobTest() {
    // The column is added before the view is wrapped, because RecordingSeq refuses new columns.
    view.AddProperty(pB);
    view.SetSize(3);
    if (GetParam())
      through = c7_View(new RecordingSeq(*view.Seq(), "D", log));
    else
      through = view;
  }

  // Writes go through the dependent view and Blob reads the source, so a change that stays in the
  // dependent shows as a failure.
  void SetBlob(const std::string& text) { pB(through[1]) = BytesOf(text); }
  std::string Blob() { return Text(pB(view[1])); }
  c7_BytesRef Ref() { return pB(through[1]); }

  c7_BytesProp pB{"blob"};
  // RecordingSeq keeps references to the log and to the source sequence. Members are destroyed in
  // reverse order, so both must be declared before the view that holds it.
  std::vector<std::string> log;
  c7_View view;
  c7_View through;
};

TEST_P(BlobTest, AccessCutsToTheBlob) {
  SetBlob("0123456789ab");
  // A length of 0 asks for everything up to the end, and a longer length is cut: 10 bytes from
  // offset 5 of 12 give 7. Offsets at or past the end, or below 0, give an empty value.
  struct Case {
    long off;
    int len;
    const char* expected;
  } cases[] = {{5, 10, "56789ab"}, {12, 1, ""}, {0, 0, "0123456789ab"}, {3, 2, "34"},
               {11, 0, "b"},       {20, 3, ""}, {-1, 2, ""}};
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, Text(Ref().Access(c.off, c.len))) << c.off << "," << c.len;
}

TEST_P(BlobTest, AccessOfALargeBlobInPieces) {
  std::string whole = Pattern(10000);
  SetBlob(whole);
  EXPECT_EQ(whole, Text(Ref().Access(0, 0)));

  std::string assembled;
  int pieces = 0;
  while ((int)assembled.size() < 10000) {
    ++pieces;
    // The last argument allows a shorter answer that ends where the contiguous bytes end, so the
    // loop asks again from the bytes it already has. An empty piece would make it endless, hence
    // the assertion that follows.
    c7_Bytes piece = Ref().Access((long)assembled.size(), 0, true);
    ASSERT_GT(piece.Size(), 0);
    // Every piece but the last must end on a segment boundary when the blob has its own column:
    // 10000 bytes lie as 4096, 4096 and 1808.
    if (!GetParam() && assembled.size() + piece.Size() < 10000) {
      EXPECT_EQ(0u, (assembled.size() + piece.Size()) % 4096);
    }
    assembled += Text(piece);
  }
  EXPECT_EQ(whole, assembled);
  // Three segments, fewer pieces where the allocator put segments side by
  // side in memory (as ThreadSanitizer's does).
  if (GetParam())
    EXPECT_EQ(1, pieces);
  else
    EXPECT_LE(pieces, 3);
  // The range 4000 to 4199 crosses the boundary at 4096. Without the partial flag both parts must
  // come back joined.
  EXPECT_EQ(whole.substr(4000, 200), Text(Ref().Access(4000, 200)));
}

TEST_P(BlobTest, ModifyCases) {
  // The data goes in at off and the blob's size changes by diff, so length - diff old bytes are
  // replaced. "abc" at 2 replaces 3 bytes with diff 0, none with diff 3, and the 5 bytes "23456"
  // with diff -2. Data that passes the end makes the blob grow even when diff is 0.
  struct Case {
    const char* data;
    long off;
    int diff;
    const char* expected;
  } cases[] = {
      {"abc", 2, 0, "01abc56789"},    {"abc", 2, 3, "01abc23456789"}, {"abc", 2, -2, "01abc789"},
      {"wxyz", 8, 0, "01234567wxyz"}, {"ab", 0, 10, nullptr},         {"", 4, -3, "0123789"},
      {"", 10, 0, "0123456789"},      {"xy", 10, 0, "0123456789xy"},
  };
  for (const Case& c : cases) {
    SetBlob("0123456789");
    EXPECT_TRUE(Ref().Modify(BytesOf(c.data), c.off, c.diff));
    std::string result = Blob();
    if (c.expected != nullptr) {
      EXPECT_EQ(c.expected, result) << c.data << " at " << c.off << " diff " << c.diff;
    } else {
      // Ten bytes are opened and two filled. Bytes 2 to 9 are left unchecked here.
      ASSERT_EQ(20u, result.size());
      EXPECT_EQ("ab", result.substr(0, 2));
      EXPECT_EQ("0123456789", result.substr(10));
    }
  }
}

// A blob kept in a column of its own, changed past its end or with more
// room opened than the data fills: the bytes the data does not cover are
// zeros, as for a blob changed in one piece.
TEST_P(BlobTest, ModifyOfALargeBlobOpensZeros) {
  // At 13000 the data starts 1000 bytes past the end of 12000, so that gap is zeros and the size
  // is 13002. With diff 10 at 0, the two data bytes leave 2 to 9 as zeros.
  struct Case {
    long off;
    int diff;
    long zerosFrom;
    long zerosTo;
    size_t size;
  } cases[] = {{13000, 0, 12000, 13000, 13002},
               {0, 10, 2, 10, 12010},
               {12000, 5, 12002, 12005, 12005}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.off) + " diff " + std::to_string(c.diff));
    std::string before = Pattern(12000);
    SetBlob(before);
    ASSERT_TRUE(Ref().Modify(BytesOf("xy"), c.off, c.diff));
    std::string result = Blob();
    ASSERT_EQ(c.size, result.size());
    EXPECT_EQ("xy", result.substr(c.off, 2));
    long zeros = c.zerosTo - c.zerosFrom;
    EXPECT_EQ(std::string(zeros, '\0'), result.substr(c.zerosFrom, zeros));
  }
}

// Offsets and sizes that would take the blob past INT32_MAX bytes change
// nothing; the offsets are tested before any byte is asked for.
TEST_P(BlobTest, ModifyBeyondTheLimitsChangesNothing) {
  // An offset of 1L << 32 becomes 0 when cut to 32 bits and would look valid. One byte at
  // 0x7FFFFFFF ends one past the limit, and 10 old bytes plus a diff of INT_MAX - 5 pass it by 5.
  struct Case {
    const char* data;
    long off;
    int diff;
  } cases[] = {
      {"abc", 1L << 40, 0},         {"abc", 1L << 32, -3},  {"abcdefghij", 0x7FFFFFFFL - 2, 0},
      {"x", 0x7FFFFFFFL, 0},        {"ab", 0, INT_MAX},     {"ab", 3, INT_MAX - 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.data) + " at " + std::to_string(c.off) + " diff " +
                 std::to_string(c.diff));
    SetBlob("0123456789");
    EXPECT_FALSE(Ref().Modify(BytesOf(c.data), c.off, c.diff));
    EXPECT_EQ("0123456789", Blob());
  }
}

// A view built on the blob's view hears of a modified blob: a sorted view
// moves the row to its new place, a selection drops it.
TEST(BlobModifyTest, ViewsBuiltOnTheViewFollowAModifiedBlob) {
  c7_BytesProp pB("blob");
  c7_View view(pB);
  for (const char* text : {"b", "c", "a"}) {
    c7_Row row;
    pB(row) = BytesOf(text);
    view.Add(row);
  }
  c7_View sorted = view.Sort();
  c7_Row low, high;
  pB(low) = BytesOf("a");
  pB(high) = BytesOf("b");
  // Both bounds belong to the range, so "a" and "b" are selected. Both derived views exist before
  // the change, as they have to follow it.
  c7_View selected = view.SelectRange(low, high);
  ASSERT_EQ(2, selected.GetSize());
  ASSERT_TRUE(pB(view[0]).Modify(BytesOf("z"), 0, 0));
  std::vector<std::string> order;
  for (int i = 0; i < sorted.GetSize(); ++i)
    order.push_back(Text(pB(sorted[i])));
  EXPECT_EQ(std::vector<std::string>({"a", "c", "z"}), order);
  ASSERT_EQ(1, selected.GetSize());
  EXPECT_EQ("a", Text(pB(selected[0])));
  EXPECT_EQ("z", Text(pB(view[0])));
}

TEST_P(BlobTest, ModifyOfAMissingPropertyFails) {
  c7_BytesProp missing("missing");
  c7_BytesRef ref = missing(through[0]);
  // Assignment would add the property; Modify refuses instead.
  EXPECT_FALSE(ref.Modify(BytesOf("x"), 0, 0));
  EXPECT_EQ(0, ref.Access(0, 0).Size());
}

// The expected result of Modify on model, with known[i] false where the new
// bytes are unspecified.
std::string ExpectedModify(const std::string& model, const std::string& data, long off, int diff,
                           std::vector<bool>& known) {
  long size = (long)model.size(), length = (long)data.size(), limit = off + length;
  // This is how far the data passes the old end; it is negative when old bytes lie behind the
  // data.
  long overshoot = limit - size;
  // Raising diff makes room for all the data and also limits a deletion to the bytes that exist.
  // Four bytes at 8 of 10 raise a diff of 0 to 2; three bytes at 2 of 10 raise -9 to -5, leaving
  // just the prefix and the data.
  if (diff < overshoot)
    diff = (int)overshoot;
  std::string next(size + diff, '?');
  known.assign(next.size(), false);
  auto place = [&](long at, const std::string& bytes) {
    next.replace(at, bytes.size(), bytes);
    for (long i = at; i < at + (long)bytes.size(); ++i)
      known[i] = true;
  };
  // When off is past the end, the whole model is the prefix and the gap up to off stays unknown.
  place(0, model.substr(0, off < size ? off : size));
  place(off, data);
  // The old tail moves by diff. For "abc" at 2 with diff -2, limit is 5 and the tail starts at old
  // byte 7. When diff exceeds the data, the tail instead starts at old byte off and lands at off +
  // diff, leaving the opened bytes in between unknown.
  if (overshoot <= 0 && diff <= length)
    place(limit, model.substr(limit - diff));
  else if (overshoot <= 0)
    place(limit + diff - length, model.substr(off));
  return next;
}

TEST_P(BlobTest, RandomEditsFollowAModel) {
  // Fixed seeds repeat the same edits in each run, so a reported step can be reached again.
  std::mt19937 random(GetParam() ? 17 : 29);
  std::string model = Pattern(9000);
  SetBlob(model);
  for (int step = 0; step < 300; ++step) {
    // Offsets reach up to 19 bytes past the end, to cover gaps as well as appends.
    long off = random() % (model.size() + 20);
    int length = random() % 3 == 0 ? (int)(random() % 6000) : (int)(random() % 40);
    // In a quarter of the steps diff equals the length, a pure insertion; otherwise it lies
    // between -40 and 40.
    int diff = random() % 4 == 0 ? length : (int)(random() % 81) - 40;
    // Dropping 7 bytes shifts the pattern, so the data does not begin with the same letters as the
    // starting model.
    std::string data = Pattern(length + 7).substr(7);
    ASSERT_TRUE(Ref().Modify(BytesOf(data), off, diff));

    std::vector<bool> known;
    std::string expected = ExpectedModify(model, data, off, diff, known);
    std::string actual = Blob();
    ASSERT_EQ(expected.size(), actual.size()) << "step " << step;
    for (size_t i = 0; i < actual.size(); ++i) {
      if (known[i]) {
        ASSERT_EQ(expected[i], actual[i]) << "step " << step << " byte " << i;
      }
    }
    // The model takes over the actual bytes, unknown ones included, so later steps can check that
    // those stay as they were.
    model = actual;

    // The + 1 allows a read right at the end, which must give nothing, and keeps the modulus above
    // 0 for an empty blob.
    long readOff = random() % (model.size() + 1);
    int readLen = (int)(random() % 5000);
    // A length of 0 stands for the rest of the blob, as in Access.
    std::string part = model.substr(readOff, readLen == 0 ? std::string::npos : readLen);
    ASSERT_EQ(part, Text(Ref().Access(readOff, readLen))) << "step " << step;
  }
}

// False runs each test directly on the blob's view, true through the dependent view.
INSTANTIATE_TEST_SUITE_P(OwnColumnOrWholeValue, BlobTest, ::testing::Values(false, true));
