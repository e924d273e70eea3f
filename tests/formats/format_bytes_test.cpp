// The byte string and string formats: inline items, memo columns, the memo
// threshold, string terminators and the two orders, with randomized runs
// against vectors of std::string.
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "formats/format_bytes.h"
#include "qv/property.h"
#include "qv/view.h"

namespace {

// The length comes from the string, so embedded zero bytes count, and a terminator is passed on
// only if the string holds one of its own.
c7_Bytes BytesOf(const std::string& s) {
  return c7_Bytes(s.data(), (int)s.size());
}

// The text with its terminator, as a string column exchanges it.
std::string Terminated(const std::string& text) {
  // Appending the literal "\0" would add nothing, because it converts as an empty C string; the
  // count constructor really adds one zero byte.
  return text + std::string(1, '\0');
}

// Builds the string from the length that Get reports instead of stopping at a zero byte, so
// terminators and embedded zeros take part in the comparisons.
std::string ItemOf(c7_Handler& h, int row) {
  int length = 0;
  const char* item = (const char*)h.Get(row, length);
  return std::string(item, length);
}

// Reduces a comparison result to -1, 0 or 1, since memcmp and strcasecmp promise only the sign of
// their result, not its size.
int Sign(int v) {
  return (v > 0) - (v < 0);
}

class FormatBytesTest : public ::testing::Test {
 protected:
  c7_View holder;
  // Must stay declared after holder: members are initialized in declaration order, and this one
  // calls into holder.
  c7_HandlerSeq& seq = *static_cast<c7_HandlerSeq*>(holder.Seq());

  // The cast is unchecked, so prop must have the type letter 'B' or 'S'; the other letters create
  // handlers of unrelated classes.
  c7_FormatB& Add(const c7_Property& prop) {
    return static_cast<c7_FormatB&>(seq.NthHandler(seq.AddHandler(f7_CreateFormat(prop, seq))));
  }
  // Handler-level row changes keep the owner's row count in step.
  void Insert(c7_Handler& h, int index, const std::string& value, int count = 1) {
    // The handler changes first, while the owner still reports the old row count; the count
    // follows so that both agree before the next call.
    h.Insert(index, BytesOf(value), count);
    seq.SetNumRows(seq.NumRows() + count);
  }
  void Remove(c7_Handler& h, int index, int count = 1) {
    h.Remove(index, count);
    seq.SetNumRows(seq.NumRows() - count);
  }
};

TEST_F(FormatBytesTest, StringValuesAreStoredWithOneTerminator) {
  struct Case {
    std::string value;
    std::string item;
    int itemSize;
    long dataBytes;
  };
  // A value of at most one byte counts as empty whatever that byte is, so "x" reads back as a lone
  // terminator and takes no data bytes. A longer value gains a terminator only when its last byte
  // is not one already: "ab" becomes three bytes, while "a\0b\0" keeps its four. The item size
  // leaves the final terminator out.
  const Case cases[] = {
      {"", std::string(1, '\0'), 0, 0},
      {std::string(1, '\0'), std::string(1, '\0'), 0, 0},
      {"x", std::string(1, '\0'), 0, 0},
      {Terminated("ab"), Terminated("ab"), 2, 3},
      {"ab", Terminated("ab"), 2, 3},
      {std::string("a\0b\0", 4), std::string("a\0b\0", 4), 3, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "value of " << c.value.size() << " bytes");
    c7_View fresh;
    c7_HandlerSeq& own = *static_cast<c7_HandlerSeq*>(fresh.Seq());
    c7_Handler& h = own.NthHandler(own.AddHandler(f7_CreateFormat(c7_StringProp("s"), own)));
    h.Insert(0, BytesOf(c.value), 1);
    h.Insert(1, BytesOf(Terminated("other")), 1);
    // Row 1 first holds a longer text, so this takes the replacing path while row 0 took the
    // inserting one; both must give the same item.
    h.Set(1, BytesOf(c.value));
    own.SetNumRows(2);
    for (int row = 0; row < 2; ++row) {
      EXPECT_EQ(ItemOf(h, row), c.item);
      EXPECT_EQ(h.ItemSize(row), c.itemSize);
    }
    // Both rows hold the same value, hence the factor of two: for "ab" that is 6 bytes. Left-over
    // bytes of "other" would show up here.
    EXPECT_EQ(h.GetNthMemoCol(0, false)->ColSize(), 2 * c.dataBytes);
  }
}

TEST_F(FormatBytesTest, EmptyBlobIsNoBytes) {
  c7_FormatB& h = Add(c7_BytesProp("b"));
  Insert(h, 0, "", 3);
  h.Set(1, BytesOf(std::string(1, '\0')));
  EXPECT_EQ(h.ItemSize(0), 0);
  EXPECT_EQ(ItemOf(h, 0), "");
  EXPECT_EQ(ItemOf(h, 1), std::string(1, '\0'));
  // Of the three rows only row 1 occupies data, with its single zero byte. Unlike in a string
  // column, that byte is content and not a terminator.
  EXPECT_EQ(h.GetNthMemoCol(0, false)->ColSize(), 1);
}

TEST_F(FormatBytesTest, ShouldBeMemoFollowsSizeAndRowCount) {
  struct Case {
    int rows;
    int length;
    bool memo;
  };
  // The cases fit this rule: up to 100 bytes is inline, above 10000 is a memo, and between them a
  // memo is due once length times (rows + 1) exceeds 1000000. With 101 bytes, 9899 rows give
  // 999900 and stay inline, while 9900 rows give 1000001 and do not. 199 rows of 5000 bytes land
  // exactly on the limit and stay inline.
  const Case cases[] = {
      {9, 101, false},     {20000, 101, true},  {0, 10001, true},    {1000000, 10001, true},
      {0, 100, false},     {1000000, 100, false}, {99, 10000, false}, {199, 5000, false},
      {199, 5001, true},   {0, 10000, false},   {20000, 49, false},  {9899, 101, false}, {9900, 101, true},
  };
  c7_FormatB& h = Add(c7_BytesProp("b"));
  for (const Case& c : cases) {
    seq.SetNumRows(c.rows);
    EXPECT_EQ(h.ShouldBeMemo(c.length), c.memo) << c.rows << " rows, " << c.length << " bytes";
  }
  // Only the owner's count was changed above, with no items behind it, so it returns to zero
  // before the fixture is torn down.
  seq.SetNumRows(0);
}

TEST_F(FormatBytesTest, CopiesOfALargeValueStraddleSegments) {
  c7_FormatB& h = Add(c7_BytesProp("b"));
  std::string value(5000, 'x');
  // The bytes from i * 7 repeat after 256 positions; adding i / 256 shifts the pattern from one
  // block to the next, so a piece copied from the wrong block does not match.
  for (size_t i = 0; i < value.size(); ++i)
    value[i] = (char)(i * 7 + i / 256);
  Insert(h, 0, "head");
  Insert(h, 1, "tail");
  // Going in between the two short rows, the copies must push "tail" up by 15000 bytes and leave
  // "head" alone; the total is 3 * 5000 + 4 + 4.
  Insert(h, 1, value, 3);
  EXPECT_EQ(h.GetNthMemoCol(0, false)->ColSize(), 15008);
  EXPECT_EQ(ItemOf(h, 0), "head");
  for (int row = 1; row <= 3; ++row)
    EXPECT_EQ(ItemOf(h, row), value) << row;
  EXPECT_EQ(ItemOf(h, 4), "tail");
}

// Values of up to one segment may point into the column they are stored in;
// larger ones arrive in the owner's temp buffer.
TEST_F(FormatBytesTest, ValuesReadFromTheColumnCanBeStoredBack) {
  c7_FormatB& h = Add(c7_BytesProp("b"));
  std::string small(300, 's'), large(9000, 'L');
  large[4500] = '\0';
  Insert(h, 0, small);
  Insert(h, 1, large);
  Insert(h, 2, "z");
  c7_Bytes item;
  h.GetBytes(0, item);
  // The insertion in front of row 0 shifts the very bytes that item may point to, so the value has
  // to be secured before the column moves anything.
  h.Insert(0, item, 2);
  seq.SetNumRows(5);
  h.GetBytes(3, item);
  // Replaces the one-byte "z", now in row 4, with the large value read from its neighbour in row
  // 3.
  h.Set(4, item);
  h.GetBytes(2, item);
  h.Set(0, item);
  EXPECT_EQ(ItemOf(h, 0), small);
  EXPECT_EQ(ItemOf(h, 1), small);
  EXPECT_EQ(ItemOf(h, 2), small);
  EXPECT_EQ(ItemOf(h, 3), large);
  EXPECT_EQ(ItemOf(h, 4), large);
}

// Removing row 2 leaves a gap behind row 1; inserting in front of row 0 moves
// that gap down across the bytes that the value read from row 1 points to.
TEST_F(FormatBytesTest, ValueReadFromTheColumnSurvivesTheGapMovingAcrossIt) {
  c7_FormatB& h = Add(c7_BytesProp("b"));
  std::string a(10, 'a'), v(50, 'v'), c(100, 'c'), d(3000, 'd');
  // Fifty distinct byte values, so that a copy taken from a shifted position differs from v.
  for (int i = 0; i < 50; ++i)
    v[i] = (char)('0' + i);
  Insert(h, 0, a);
  Insert(h, 1, v);
  Insert(h, 2, c);
  Insert(h, 3, d);
  // Row 2 held 100 bytes, just as many as the two copies of the 50-byte v inserted below need.
  Remove(h, 2);
  c7_Bytes item;
  h.GetBytes(1, item);
  h.Insert(0, item, 2);
  seq.SetNumRows(5);
  EXPECT_EQ(ItemOf(h, 0), v);
  EXPECT_EQ(ItemOf(h, 1), v);
  EXPECT_EQ(ItemOf(h, 2), a);
  EXPECT_EQ(ItemOf(h, 3), v);
  EXPECT_EQ(ItemOf(h, 4), d);
  h.GetBytes(3, item);
  // Row 2 grows from 10 to 50 bytes directly in front of row 3, the source, which therefore moves
  // by 40 bytes during the store.
  h.Set(2, item);
  EXPECT_EQ(ItemOf(h, 2), v);
  EXPECT_EQ(ItemOf(h, 3), v);
  EXPECT_EQ(ItemOf(h, 4), d);
}

TEST_F(FormatBytesTest, DefineGivesEmptyItemsForExistingRows) {
  // The rows exist before the column does, which is the situation Define has to fill in; without a
  // Define call the handler would have no items for them.
  seq.SetNumRows(3);
  c7_FormatB& h = Add(c7_StringProp("s"));
  h.Define(3, nullptr);
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(h.ItemSize(row), 0);
    EXPECT_EQ(ItemOf(h, row), std::string(1, '\0'));
  }
  h.Set(2, BytesOf(Terminated("two")));
  // Storing into row 0 after row 2 makes the second store shift bytes already written, so row 2
  // checks that its offset was adjusted.
  h.Set(0, BytesOf(Terminated("zero")));
  EXPECT_EQ(ItemOf(h, 0), Terminated("zero"));
  EXPECT_EQ(ItemOf(h, 1), std::string(1, '\0'));
  EXPECT_EQ(ItemOf(h, 2), Terminated("two"));
}

TEST_F(FormatBytesTest, MemoColumnsHoldTheirRowsItem) {
  c7_FormatB& h = Add(c7_BytesProp("b"));
  Insert(h, 0, "first");
  Insert(h, 1, std::string("mid\0dle", 7));
  Insert(h, 2, "");
  c7_Column* data = h.GetNthMemoCol(0, false);
  EXPECT_EQ(h.GetNthMemoCol(1, false), data) << "a row without memo answers the data column";

  // Passing true gives the row a memo column holding its current 7 bytes; later calls answer that
  // same column whether they pass true or false.
  c7_Column* memo = h.GetNthMemoCol(1, true);
  ASSERT_NE(memo, data);
  EXPECT_EQ(h.GetNthMemoCol(1, false), memo);
  EXPECT_EQ(h.GetNthMemoCol(1, true), memo);
  EXPECT_EQ(memo->ColSize(), 7);
  EXPECT_EQ(ItemOf(h, 1), std::string("mid\0dle", 7));

  // Once a row has a memo column, Set writes there, and the data column keeps its 5 + 7 bytes.
  h.Set(1, BytesOf(std::string(6000, 'm')));
  EXPECT_EQ(memo->ColSize(), 6000);
  EXPECT_EQ(h.ItemSize(1), 6000);
  EXPECT_EQ(ItemOf(h, 1), std::string(6000, 'm'));
  EXPECT_EQ(data->ColSize(), 12) << "the old inline bytes stay until a commit";

  c7_Column* empty = h.GetNthMemoCol(2, true);
  EXPECT_EQ(empty->ColSize(), 0);
  empty->InsertData(0, 3, false);
  // Writes straight into the memo column without telling the handler; the row's item must still
  // show the new bytes, so its size has to come from the memo column itself.
  empty->StoreBytes(0, c7_Bytes("abc", 3));
  EXPECT_EQ(ItemOf(h, 2), "abc");

  Insert(h, 0, "new");
  EXPECT_EQ(h.GetNthMemoCol(2, false), memo) << "the memo follows its row";
  EXPECT_EQ(ItemOf(h, 1), "first");
  // Row 2 is the former "mid" row, moved up by the insertion. Its 7 stale inline bytes go with it:
  // 12 + 3 - 7 leaves 8.
  Remove(h, 2);
  EXPECT_EQ(ItemOf(h, 2), "abc");
  EXPECT_EQ(ItemOf(h, 0), "new");
  EXPECT_EQ(data->ColSize(), 8);
}

TEST(FormatBytesCompare, ByteOrder) {
  struct Case {
    std::string a;
    std::string b;
    int sign;
  };
  // Bytes compare as unsigned, so 0x80 comes after 0x7f; zero bytes do not end the comparison, and
  // a value that is a prefix of the other comes first.
  const Case cases[] = {
      {"abc", "abcd", -1},
      {"abcd", "abc", 1},
      {"", "", 0},
      {"", std::string(1, '\0'), -1},
      {std::string("a\0b", 3), std::string("a\0c", 3), -1},
      {"\x80", "\x7f", 1},
      {"ABC", "abc", -1},
      {"same", "same", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Sign(c7_FormatB::DoCompare(BytesOf(c.a), BytesOf(c.b))), c.sign) << c.a << " " << c.b;
}

TEST(FormatBytesCompare, StringOrderIgnoresLetterCase) {
  struct Case {
    std::string a;
    std::string b;
    int sign;
  };
  // The underscore lies between the upper and lower case letters in ASCII, so its two cases show
  // that letters fold to lower case; folding to upper case would reverse both signs. In the last
  // case the comparison ends at the first zero byte, before x and y.
  const Case cases[] = {
      {"Hello", "hELLO", 0},
      {"abc", "ABD", -1},
      {"ab", "ABC", -1},
      {"_", "a", -1},
      {"Z", "_", 1},
      {"", "a", -1},
      {"", "", 0},
      {std::string("ab\0x", 4), std::string("AB\0y", 4), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    std::string textA = Terminated(c.a), textB = Terminated(c.b);
    c7_Bytes a = BytesOf(textA), b = BytesOf(textB);
    EXPECT_EQ(Sign(c7_FormatS::DoCompare(a, b)), c.sign);
    EXPECT_EQ(Sign(f7_CompareFormat('S', a, b)), c.sign);
    EXPECT_EQ(Sign(strcasecmp(c.a.c_str(), c.b.c_str())), c.sign);
  }
}

TEST(FormatBytesCompare, StringOrderMatchesStrcasecmp) {
  std::mt19937 rng(7);
  // The modulus uses sizeof minus one to leave out the literal's own terminator. Texts of at most
  // four characters from this small set make equal texts and prefixes common.
  const char alphabet[] = "aAbB_zZ09\x7f";
  for (int i = 0; i < 2000; ++i) {
    std::string a, b;
    for (int n = (int)(rng() % 5); n > 0; --n)
      a += alphabet[rng() % (sizeof alphabet - 1)];
    for (int n = (int)(rng() % 5); n > 0; --n)
      b += alphabet[rng() % (sizeof alphabet - 1)];
    ASSERT_EQ(Sign(c7_FormatS::DoCompare(BytesOf(Terminated(a)), BytesOf(Terminated(b)))),
              Sign(strcasecmp(a.c_str(), b.c_str())))
        << a << " / " << b;
  }
}

// The values lie in heap blocks of exactly their size and lack terminators.
TEST(FormatBytesCompare, UnterminatedStringsAreNotReadPastTheirEnd) {
  std::vector<char> abc = {'a', 'b', 'c'};
  std::vector<char> abcd = {'A', 'B', 'C', 'D'};
  c7_Bytes a(abc.data(), 3), b(abcd.data(), 4);
  EXPECT_LT(c7_FormatS::DoCompare(a, b), 0);
  EXPECT_GT(c7_FormatS::DoCompare(b, a), 0);
  // The block continues with 'D', but the given length is 3, so the values must compare equal.
  EXPECT_EQ(c7_FormatS::DoCompare(a, c7_Bytes(abcd.data(), 3)), 0);
  EXPECT_GT(c7_FormatS::DoCompare(a, c7_Bytes()), 0);
}

TEST(FormatBytesView, LargeValuesThroughAView) {
  c7_BytesProp blob("blob");
  c7_StringProp text("text");
  c7_View view;
  int b = view.AddProperty(blob);
  int t = view.AddProperty(text);
  view.SetSize(3);
  std::string big(100000, '\0');
  for (size_t i = 0; i < big.size(); i += 3)
    big[i] = (char)(i % 251);
  std::string longText(5000, 'q');
  view.SetItem(1, b, BytesOf(big));
  view.SetItem(2, t, BytesOf(Terminated(longText)));
  // The source is a row of the view being changed. The two copies become rows 0 and 1, the source
  // moves to row 3 and the old row 2, with the long text, to row 4.
  view.InsertAt(0, view[1], 2);

  c7_Bytes value;
  for (int row : {0, 1, 3}) {
    ASSERT_TRUE(view.GetItem(row, b, value));
    EXPECT_EQ(std::string((const char*)value.Contents(), value.Size()), big) << row;
    ASSERT_TRUE(view.GetItem(row, t, value));
    EXPECT_EQ(value.Size(), 1) << row;
  }
  ASSERT_TRUE(view.GetItem(2, b, value));
  EXPECT_EQ(value.Size(), 0);
  ASSERT_TRUE(view.GetItem(4, t, value));
  EXPECT_EQ(std::string((const char*)value.Contents(), value.Size()), Terminated(longText));
}

// Searching a string column ignores letter case.
TEST(FormatBytesView, FindAndSearchIgnoreLetterCase) {
  c7_StringProp name("name");
  c7_View view;
  int column = view.AddProperty(name);
  // Ascending when letter case is ignored, as Search needs; by plain byte order "Banana" and
  // "DATE" would come before "apple".
  const char* names[] = {"apple", "Banana", "cherry", "DATE"};
  for (const char* n : names)
    view.SetItem(view.Add(c7_Row()), column, BytesOf(Terminated(n)));

  c7_Row key;
  (&key)._seq->Set(0, name, BytesOf(Terminated("BANANA")));
  EXPECT_EQ(view.Find(key), 1);
  EXPECT_EQ(view.Search(key), 1);
  (&key)._seq->Set(0, name, BytesOf(Terminated("date")));
  EXPECT_EQ(view.Find(key), 3);
  EXPECT_EQ(view.Search(key), 3);
  (&key)._seq->Set(0, name, BytesOf(Terminated("Cher")));
  EXPECT_EQ(view.Find(key), -1);
  // With no equal row, Search answers the first position whose name is not less than the key:
  // "Cher" is a prefix of "cherry", so that is 2.
  EXPECT_EQ(view.Search(key), 2);
}

// One row of the model: the value, whether it lives in a memo column, and how
// many bytes the row keeps in the data column.
struct ModelRow {
  std::string value;
  bool memo;
  // For a memo row this stays at the size from before the memo was made, because later stores
  // leave the inline bytes alone.
  size_t inlineBytes;
};

// Sizes around the segment size and the memo thresholds, and small ones.
std::string RandomValue(std::mt19937& rng, bool text) {
  static const int sizes[] = {0, 1, 2, 3, 100, 101, 4095, 4096, 4097, 8192, 10000, 10001, 12345};
  // About a third of the draws take a boundary size, the rest are 0 to 299 bytes long.
  int size = rng() % 3 == 0 ? sizes[rng() % (sizeof sizes / sizeof *sizes)] : (int)(rng() % 300);
  std::string value(size, ' ');
  const char letters[] = "aAbBcC";
  for (char& c : value) {
    // Text gets no zero bytes, since one would end the string comparison early; blobs get them in
    // at least a quarter of their positions.
    if (text)
      c = letters[rng() % 6];
    else
      c = rng() % 4 == 0 ? '\0' : (char)rng();
  }
  return value;
}

// What the column keeps of a model value and hands back for it.
struct Flavor {
  bool text;
  std::string Item(const std::string& v) const { return text ? Terminated(v) : v; }
  // An empty text reads back as one terminator but keeps no bytes, while "ab" keeps three; a blob
  // keeps exactly its own size.
  size_t InlineBytes(const std::string& v) const { return text && !v.empty() ? v.size() + 1 : v.size(); }
  int ItemSize(const std::string& v) const { return (int)v.size(); }
  int Order(const std::string& a, const std::string& b) const {
    if (text)
      return Sign(strcasecmp(a.c_str(), b.c_str()));
    int common = (int)std::min(a.size(), b.size());
    int result = memcmp(a.data(), b.data(), common);
    return result != 0 ? Sign(result) : Sign((int)a.size() - (int)b.size());
  }
};

void CheckRows(c7_FormatB& h, c7_Column* data, const std::vector<ModelRow>& model, const Flavor& flavor) {
  size_t dataBytes = 0;
  for (int row = 0; row < (int)model.size(); ++row) {
    const ModelRow& m = model[row];
    ASSERT_EQ(h.ItemSize(row), flavor.ItemSize(m.value)) << "row " << row;
    std::string item = ItemOf(h, row);
    std::string expected = m.value.empty() && flavor.text ? std::string(1, '\0') : flavor.Item(m.value);
    ASSERT_TRUE(item == expected) << "row " << row;
    // With false as second argument a row without a memo answers the shared data column, so any
    // other pointer means that the row has its own.
    ASSERT_EQ(h.GetNthMemoCol(row, false) != data, m.memo) << "row " << row;
    dataBytes += m.inlineBytes;
  }
  ASSERT_EQ(data->ColSize(), (long)dataBytes);
}

void RandomStep(std::mt19937& rng, c7_HandlerSeq& seq, c7_FormatB& h, std::vector<ModelRow>& model,
                const Flavor& flavor) {
  int n = (int)model.size();
  std::string value = RandomValue(rng, flavor.text);
  // An empty column can only be inserted into, since the other operations need an existing row.
  int op = n == 0 ? 0 : (int)(rng() % 12);
  if (op < 4) {
    int index = (int)(rng() % (n + 1));
    int count = 1 + (int)(rng() % 3);
    h.Insert(index, BytesOf(flavor.Item(value)), count);
    // Inserted rows start inline whatever their size; in this model only the explicit
    // GetNthMemoCol call makes a memo.
    model.insert(model.begin() + index, count, ModelRow{value, false, flavor.InlineBytes(value)});
  } else if (op < 6) {
    int index = (int)(rng() % n);
    int count = 1 + (int)(rng() % (n - index < 3 ? n - index : 3));
    h.Remove(index, count);
    model.erase(model.begin() + index, model.begin() + index + count);
  } else if (op < 8) {
    int index = (int)(rng() % n);
    h.Set(index, BytesOf(flavor.Item(value)));
    model[index].value = value;
    if (!model[index].memo)
      model[index].inlineBytes = flavor.InlineBytes(value);
  } else if (op < 9) {
    int from = (int)(rng() % n);
    int to = (int)(rng() % (n + 1));
    h.Move(from, to);
    // Moving a row onto itself changes nothing, so a memo row keeps its memo. The row count is
    // unchanged as well, so skipping its update below is harmless.
    if (from == to)
      return;
    // A real move writes the value anew at its destination: the row is inline afterwards, even if
    // it had a memo, and keeps its full bytes in the data column.
    ModelRow moved = model[from];
    moved.memo = false;
    moved.inlineBytes = flavor.InlineBytes(moved.value);
    model.erase(model.begin() + from);
    // The target is counted before the row is taken out, so an upward move lands one lower: from 1
    // to 4 ends in row 3.
    model.insert(model.begin() + (to > from ? to - 1 : to), moved);
  } else if (op < 10) {
    int index = (int)(rng() % n);
    h.GetNthMemoCol(index, true);
    model[index].memo = true;
  } else {
    int index = (int)(rng() % n);
    ASSERT_EQ(Sign(h.Compare(index, BytesOf(flavor.Item(value)))), flavor.Order(model[index].value, value));
  }
  seq.SetNumRows((int)model.size());
}

void RunBytesModel(char type, unsigned seed) {
  std::mt19937 rng(seed);
  Flavor flavor{type == 'S'};
  for (int round = 0; round < 3; ++round) {
    c7_View holder;
    c7_HandlerSeq& seq = *static_cast<c7_HandlerSeq*>(holder.Seq());
    c7_Property prop(type, "value");
    c7_FormatB& h = static_cast<c7_FormatB&>(seq.NthHandler(seq.AddHandler(f7_CreateFormat(prop, seq))));
    // Fetched while the column is still empty, when no row can have a memo, so this is the shared
    // data column; the checks rely on its address for the whole round.
    c7_Column* data = h.GetNthMemoCol(0, false);
    std::vector<ModelRow> model;
    for (int step = 0; step < 300; ++step) {
      SCOPED_TRACE(testing::Message() << "round " << round << " step " << step);
      RandomStep(rng, seq, h, model, flavor);
      CheckRows(h, data, model, flavor);
      // A failed ASSERT in a helper leaves only that helper, so the loop has to ask for it and
      // stop before model and column drift further apart.
      if (::testing::Test::HasFatalFailure())
        return;
    }
  }
}

TEST(FormatBytesModel, Blobs) {
  RunBytesModel('B', 101);
}

TEST(FormatBytesModel, Strings) {
  RunBytesModel('S', 202);
}

}  // namespace
