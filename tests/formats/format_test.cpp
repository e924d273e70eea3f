// The format dispatch (f7_CreateFormat, f7_ClearFormat, f7_CompareFormat) and
// the numeric formats, checked against plain vectors of values.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "formats/format.h"
#include "formats/format_bytes.h"
#include "formats/format_view.h"
#include "persist/persist.h"
#include "qv/strategy.h"
#include "qv/view.h"

namespace {

// The tables below keep these values after the temporaries they were made from are gone, as in
// BytesOf<int32_t>(1), so the result must not go on pointing at the argument; hence the true as
// third argument.
template <typename T>
c7_Bytes BytesOf(const T& value) {
  return c7_Bytes(&value, (int)sizeof value, true);
}

// Used for the byte and string orders, where only the sign of the result is fixed; the numeric
// orders are compared without it.
int Sign(int v) {
  return (v > 0) - (v < 0);
}

// The format's column made visible for checks of its byte size.
template <class F>
struct Exposed : F {
  using F::F;
  // The column is reached through this because the base class depends on the template argument; a
  // bare _column would not be looked up there.
  long ColumnBytes() const { return this->_column.ColSize(); }
  int ColumnWidth() const { return this->_column.AccessWidth(); }
};

// An in-memory sequence that owns the handlers under test.
class FormatTest : public ::testing::Test {
 protected:
  c7_View holder;
  // Needs holder to be constructed already, so it has to stay declared after it.
  c7_HandlerSeq& seq = *static_cast<c7_HandlerSeq*>(holder.Seq());

  c7_Handler& Add(c7_Handler* handler) { return seq.NthHandler(seq.AddHandler(handler)); }
  c7_Handler& Add(const c7_Property& prop) { return Add(f7_CreateFormat(prop, seq)); }
};

TEST_F(FormatTest, CreateFormatPicksTheFormatOfEachTypeLetter) {
  struct Case {
    char type;
    // The checks compare typeid and thus the exact dynamic class; a dynamic_cast would also accept
    // a class derived from the expected one. Lambdas without captures convert to this plain
    // function pointer.
    bool (*isExpected)(c7_Handler*);
  };
  const Case cases[] = {
      {'I', [](c7_Handler* h) { return typeid(*h) == typeid(c7_FormatX); }},
      {'L', [](c7_Handler* h) { return typeid(*h) == typeid(c7_FormatL); }},
      {'F', [](c7_Handler* h) { return typeid(*h) == typeid(c7_FormatF); }},
      {'D', [](c7_Handler* h) { return typeid(*h) == typeid(c7_FormatD); }},
      {'B', [](c7_Handler* h) { return typeid(*h) == typeid(c7_FormatB); }},
      {'S', [](c7_Handler* h) { return typeid(*h) == typeid(c7_FormatS); }},
      {'V', [](c7_Handler* h) { return typeid(*h) == typeid(c7_FormatV); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    c7_Property prop(c.type, "col");
    c7_Handler& handler = Add(prop);
    EXPECT_TRUE(c.isExpected(&handler));
    EXPECT_EQ(handler.Property().Type(), c.type);
    EXPECT_EQ(handler.PropId(), prop.GetId());
    EXPECT_EQ(&static_cast<c7_FormatHandler&>(handler).Owner(), &seq);
  }
}

TEST_F(FormatTest, UnknownTypeLetterGivesAnIntegerColumnOfTheSameName) {
  for (char type : {'X', 'M', 'q', '\0'}) {
    c7_Property prop(type, "Oddity");
    c7_Handler& handler = Add(prop);
    EXPECT_EQ(typeid(handler), typeid(c7_FormatX));
    // The handler describes itself as an integer column although the property given to it had
    // another letter; the property id still matches, so it goes with the name and not with the
    // letter.
    EXPECT_EQ(handler.Property().Type(), 'I');
    EXPECT_EQ(handler.PropId(), prop.GetId());
    EXPECT_STREQ(handler.Property().Name(), "Oddity");
  }
}

TEST(FormatClear, DefaultSizesPerTypeLetter) {
  struct Case {
    char type;
    int size;
  };
  // An empty string still needs its terminator, hence 1 for 'S', while an empty blob needs
  // nothing. Unknown letters give 0 even though f7_CreateFormat makes integer columns of them.
  const Case cases[] = {{'D', 8}, {'L', 8}, {'F', 4}, {'I', 4}, {'V', (int)sizeof(void*)},
                        {'S', 1}, {'B', 0}, {'M', 0}, {'X', 0}, {'\0', 0}};
  for (const Case& c : cases)
    EXPECT_EQ(f7_ClearFormat(c.type), c.size) << c.type;
  // The table above asks for the size of a pointer on the platform at hand; this fixes it at 8, so
  // a build with narrower pointers fails here.
  EXPECT_EQ(f7_ClearFormat('V'), 8) << "a subview default holds a whole 64-bit pointer";
}

struct CompareCase {
  const char* name;
  char type;
  c7_Bytes a;
  c7_Bytes b;
  // Exact for the numeric letters; for 'B' and 'S' only its sign is compared.
  int expected;
};

// The float and double rows follow one pattern: equal gives 0, less gives -1, and whatever remains
// gives 1. A NaN is neither equal nor less, so it yields 1 on either side and even against itself,
// which means that swapping the operands does not flip the sign.
std::vector<CompareCase> CompareCases() {
  const float fnan = std::numeric_limits<float>::quiet_NaN();
  const float finf = std::numeric_limits<float>::infinity();
  const double dnan = std::numeric_limits<double>::quiet_NaN();
  const double dinf = std::numeric_limits<double>::infinity();
  const int64_t lmin = std::numeric_limits<int64_t>::min();
  const int64_t lmax = std::numeric_limits<int64_t>::max();
  // The 64-bit cases rule out shortcuts: 5 << 32 and 3 << 32 share a zero low word, so comparing
  // only 32 bits would call them equal, and subtracting the two extremes would overflow. The
  // string lengths include the terminator, as in "Hello" with 6.
  return {
      {"I signed", 'I', BytesOf<int32_t>(-1), BytesOf<int32_t>(1), -1},
      {"I equal", 'I', BytesOf<int32_t>(77), BytesOf<int32_t>(77), 0},
      {"I extremes", 'I', BytesOf<int32_t>(INT32_MIN), BytesOf<int32_t>(INT32_MAX), -1},
      {"I greater", 'I', BytesOf<int32_t>(INT32_MAX), BytesOf<int32_t>(-5), 1},
      {"L signed", 'L', BytesOf<int64_t>(-1), BytesOf<int64_t>(1), -1},
      {"L beyond 32 bits", 'L', BytesOf<int64_t>(1LL << 32), BytesOf<int64_t>(1), 1},
      {"L low words equal", 'L', BytesOf<int64_t>(5LL << 32), BytesOf<int64_t>(3LL << 32), 1},
      {"L extremes", 'L', BytesOf<int64_t>(lmin), BytesOf<int64_t>(lmax), -1},
      {"L extremes reversed", 'L', BytesOf<int64_t>(lmax), BytesOf<int64_t>(lmin), 1},
      {"L equal", 'L', BytesOf<int64_t>(lmin), BytesOf<int64_t>(lmin), 0},
      {"F less", 'F', BytesOf<float>(-2.5f), BytesOf<float>(1.0f), -1},
      {"F NaN first", 'F', BytesOf<float>(fnan), BytesOf<float>(1.0f), 1},
      {"F NaN second", 'F', BytesOf<float>(1.0f), BytesOf<float>(fnan), 1},
      {"F two NaNs", 'F', BytesOf<float>(fnan), BytesOf<float>(fnan), 1},
      {"F signed zeros", 'F', BytesOf<float>(-0.0f), BytesOf<float>(0.0f), 0},
      {"F infinities", 'F', BytesOf<float>(-finf), BytesOf<float>(finf), -1},
      {"F same infinity", 'F', BytesOf<float>(finf), BytesOf<float>(finf), 0},
      {"F max below inf", 'F', BytesOf<float>(FLT_MAX), BytesOf<float>(finf), -1},
      {"D less", 'D', BytesOf<double>(1e-300), BytesOf<double>(1e300), -1},
      {"D NaN first", 'D', BytesOf<double>(dnan), BytesOf<double>(1.0), 1},
      {"D NaN second", 'D', BytesOf<double>(1.0), BytesOf<double>(dnan), 1},
      {"D two NaNs", 'D', BytesOf<double>(dnan), BytesOf<double>(dnan), 1},
      {"D signed zeros", 'D', BytesOf<double>(-0.0), BytesOf<double>(0.0), 0},
      {"D infinities", 'D', BytesOf<double>(dinf), BytesOf<double>(-dinf), 1},
      {"B prefix first", 'B', c7_Bytes("abc", 3), c7_Bytes("abcd", 4), -1},
      {"B unsigned bytes", 'B', c7_Bytes("\x80", 1), c7_Bytes("\x7f", 1), 1},
      {"B equal with NULs", 'B', c7_Bytes("a\0b", 3), c7_Bytes("a\0b", 3), 0},
      {"B empty first", 'B', c7_Bytes(), c7_Bytes("\0", 1), -1},
      {"S letter case", 'S', c7_Bytes("Hello", 6), c7_Bytes("hELLO", 6), 0},
      {"S order", 'S', c7_Bytes("apple", 6), c7_Bytes("Banana", 7), -1},
      {"S prefix", 'S', c7_Bytes("ab", 3), c7_Bytes("ABC", 4), -1},
      {"unknown letter", 'X', BytesOf<int32_t>(1), BytesOf<int32_t>(2), 0},
      {"no letter", '\0', c7_Bytes("a", 1), c7_Bytes("b", 1), 0},
  };
}

TEST(FormatCompare, RulesPerTypeLetter) {
  for (const CompareCase& c : CompareCases()) {
    SCOPED_TRACE(c.name);
    int result = f7_CompareFormat(c.type, c.a, c.b);
    if (c.type == 'B' || c.type == 'S')
      EXPECT_EQ(Sign(result), c.expected);
    else
      EXPECT_EQ(result, c.expected) << "numeric orders answer exactly -1, 0 or +1";
  }
}

TEST(FormatCompare, NumericFormatsAgreeWithTheDispatch) {
  for (const CompareCase& c : CompareCases()) {
    SCOPED_TRACE(c.name);
    // There is no default, so the byte, string and unknown letters pass through unchecked; this
    // test covers only the static numeric comparisons.
    switch (c.type) {
      case 'I': EXPECT_EQ(c7_FormatX::DoCompare(c.a, c.b), c.expected); break;
      case 'L': EXPECT_EQ(c7_FormatL::DoCompare(c.a, c.b), c.expected); break;
      case 'F': EXPECT_EQ(c7_FormatF::DoCompare(c.a, c.b), c.expected); break;
      case 'D': EXPECT_EQ(c7_FormatD::DoCompare(c.a, c.b), c.expected); break;
    }
  }
}

// Values shorter than the type's width are read as if padded with zeros; the
// heap blocks are exactly as long as the values, so a read past them shows.
TEST(FormatCompare, ShortValuesAreNotReadPastTheirEnd) {
  // Both blocks hold the number 1 in little-endian order, one in four bytes and one in two. Padded
  // with zeros to the full width they are the same value.
  std::vector<unsigned char> four(4, 0);
  std::vector<unsigned char> two = {1, 0};
  four[0] = 1;
  c7_Bytes a(four.data(), 4);
  c7_Bytes b(two.data(), 2);
  c7_Bytes none;
  EXPECT_EQ(f7_CompareFormat('L', a, b), 0);
  // The four bytes extend to the bit pattern 1, a tiny denormal and not a NaN, so comparing it
  // with itself gives 0.
  EXPECT_EQ(f7_CompareFormat('D', a, a), 0);
  EXPECT_EQ(f7_CompareFormat('I', b, a), 0);
  // An empty value reads as zero, which is less than 1.
  EXPECT_EQ(f7_CompareFormat('L', none, a), -1);
  EXPECT_EQ(f7_CompareFormat('F', none, none), 0);
  EXPECT_EQ(f7_CompareFormat('V', a, a), 0) << "too short for a pointer: both are empty views";
}

TEST_F(FormatTest, IsPersistentFollowsTheOwnersEngine) {
  c7_Handler& local = Add(c7_IntProp("n"));
  EXPECT_FALSE(local.IsPersistent());

  c7_Strategy strategy;
  // Declared before root, and root is released by DecRef before the end of the test, so the
  // strategy outlives the storage object that refers to it.
  c7_HandlerSeq* root = new c7_HandlerSeq(new c7_Persist(strategy, false, 1));
  root->IncRef();
  root->DefineRoot();
  for (char type : {'I', 'L', 'F', 'D', 'B', 'S', 'V'}) {
    c7_Handler* handler = f7_CreateFormat(c7_Property(type, "p"), *root);
    EXPECT_TRUE(handler->IsPersistent()) << type;
    // These handlers are only created for root and not added to it, so the test has to delete them
    // itself.
    delete handler;
  }
  root->DecRef();
}

// Define for existing rows: 64-bit columns get one zero item (8 bytes) per
// row, 32-bit columns need no bytes for all-zero items.
TEST_F(FormatTest, DefineGivesZeroItemsForExistingRows) {
  seq.SetNumRows(3);
  c7_Property longs('L', "l"), doubles('D', "d"), ints('I', "i"), floats('F', "f");
  // Add returns the plain handler type; casting back is valid because the object was created as
  // this very class one call earlier.
  auto& l = static_cast<Exposed<c7_FormatL>&>(Add(new Exposed<c7_FormatL>(longs, seq)));
  auto& d = static_cast<Exposed<c7_FormatD>&>(Add(new Exposed<c7_FormatD>(doubles, seq)));
  auto& i = static_cast<Exposed<c7_FormatX>&>(Add(new Exposed<c7_FormatX>(ints, seq)));
  auto& f = static_cast<Exposed<c7_FormatF>&>(Add(new Exposed<c7_FormatF>(floats, seq)));
  struct Case {
    c7_Handler* handler;
    long bytes;
    int itemSize;
  };
  // Three 64-bit items take 3 * 8 bytes. The 32-bit columns start at a width of zero bits, so they
  // store nothing and report an item size of 0.
  const Case cases[] = {{&l, 24, 8}, {&d, 24, 8}, {&i, 0, 0}, {&f, 0, 0}};
  l.Define(3, nullptr);
  d.Define(3, nullptr);
  i.Define(3, nullptr);
  f.Define(3, nullptr);
  EXPECT_EQ(l.ColumnBytes(), 24);
  EXPECT_EQ(d.ColumnBytes(), 24);
  EXPECT_EQ(i.ColumnBytes(), 0);
  EXPECT_EQ(f.ColumnBytes(), 0);
  for (const Case& c : cases) {
    for (int row = 0; row < 3; ++row) {
      int length = 0;
      const unsigned char* item = (const unsigned char*)c.handler->Get(row, length);
      // Get delivers items in the type's full width, so the integer and float columns hand out 4
      // zero bytes although they store none.
      ASSERT_EQ(length, c.handler == &l || c.handler == &d ? 8 : 4);
      for (int k = 0; k < length; ++k)
        EXPECT_EQ(item[k], 0);
      EXPECT_EQ(c.handler->ItemSize(row), c.itemSize);
    }
  }
}

TEST_F(FormatTest, PropertiesAddedToAViewWithRowsReadZero) {
  // The rows come first, so adding each property has to supply zero items for rows that already
  // exist.
  holder.SetSize(3);
  c7_LongProp longs("l");
  c7_DoubleProp doubles("d");
  int lc = holder.AddProperty(longs);
  int dc = holder.AddProperty(doubles);
  EXPECT_EQ(holder.GetSize(), 3);
  for (int row = 0; row < 3; ++row) {
    c7_Bytes value;
    ASSERT_TRUE(holder.GetItem(row, lc, value));
    ASSERT_EQ(value.Size(), 8);
    EXPECT_EQ(c7_FormatL::DoCompare(value, BytesOf<int64_t>(0)), 0);
    ASSERT_TRUE(holder.GetItem(row, dc, value));
    EXPECT_EQ(c7_FormatD::DoCompare(value, BytesOf<double>(0.0)), 0);
  }
}

// The item size of an integer column follows the width that its values need.
TEST_F(FormatTest, ItemSizeOfIntegersFollowsTheWidth) {
  c7_Handler& h = Add(c7_IntProp("n"));
  h.Insert(0, BytesOf<int32_t>(0), 10);
  seq.SetNumRows(10);
  struct Case {
    int32_t value;
    int itemSize;
  };
  // The order of the cases matters, because a column widens but does not shrink: 2 still reports
  // -2 after 3, and 5 still reports 4 after 70000. Negative sizes count bits below a byte,
  // positive ones count bytes. Whole-byte widths are signed, so 127 fits one byte while 200 needs
  // two.
  const Case cases[] = {{0, 0}, {1, -1}, {3, -2}, {2, -2}, {15, -4}, {-1, 1},
                        {127, 1}, {200, 2}, {-32768, 2}, {70000, 4}, {5, 4}};
  for (const Case& c : cases) {
    h.Set(4, BytesOf(c.value));
    // Asks row 0 although row 4 was changed: the width belongs to the whole column, so a single
    // larger value changes the item size of the other rows too.
    EXPECT_EQ(h.ItemSize(0), c.itemSize) << c.value;
    EXPECT_EQ(h.Compare(4, BytesOf(c.value)), 0);
    EXPECT_EQ(h.Compare(0, BytesOf<int32_t>(0)), 0);
  }
}

// A value read from the column itself can be stored back into it, also when
// storing it widens the column.
TEST_F(FormatTest, ValueReadFromTheColumnSurvivesAWideningStore) {
  c7_Handler& h = Add(c7_IntProp("n"));
  h.Insert(0, BytesOf<int32_t>(1), 1);
  h.Insert(1, BytesOf<int32_t>(0), 1);
  h.Insert(2, BytesOf<int32_t>(100000), 1);
  c7_Bytes item;
  h.GetBytes(2, item);
  h.Set(1, item);
  // The same item is used again without being read anew. Two rows in front shift the row it came
  // from, so both copies must be taken from the value as it was before the shift.
  h.Insert(0, item, 2);
  const int32_t expected[] = {100000, 100000, 1, 100000, 100000};
  for (int row = 0; row < 5; ++row)
    EXPECT_EQ(h.Compare(row, BytesOf(expected[row])), 0) << row;
}

// Values of fewer bytes than the column's width are padded with zero bytes.
TEST_F(FormatTest, ShortValuesArePaddedOnStore) {
  c7_Handler& i = Add(c7_IntProp("i"));
  c7_Handler& l = Add(c7_LongProp("l"));
  // Low byte first, so the two bytes pad out to 0x1234 in either width.
  std::vector<unsigned char> two = {0x34, 0x12};
  c7_Bytes shortValue(two.data(), 2);
  i.Insert(0, shortValue, 2);
  l.Insert(0, shortValue, 2);
  // Only 0x34 is given; the 0x12 stored in this row before must be cleared by the padding and not
  // left standing.
  i.Set(1, c7_Bytes(two.data(), 1));
  EXPECT_EQ(i.Compare(0, BytesOf<int32_t>(0x1234)), 0);
  EXPECT_EQ(i.Compare(1, BytesOf<int32_t>(0x34)), 0);
  EXPECT_EQ(l.Compare(1, BytesOf<int64_t>(0x1234)), 0);
}

TEST_F(FormatTest, FlipBytesReversesWideItems) {
  c7_Handler& i = Add(c7_IntProp("i"));
  c7_Handler& l = Add(c7_LongProp("l"));
  // Both values have distinct bytes, so a partial swap or one across the wrong width would show.
  // The integer is large enough to take a 4-byte item, and flipping twice must restore both.
  i.Insert(0, BytesOf<int32_t>(0x01020304), 1);
  l.Insert(0, BytesOf<int64_t>(0x0102030405060708LL), 1);
  i.FlipBytes();
  l.FlipBytes();
  EXPECT_EQ(i.Compare(0, BytesOf<int32_t>(0x04030201)), 0);
  EXPECT_EQ(l.Compare(0, BytesOf<int64_t>(0x0807060504030201LL)), 0);
  i.FlipBytes();
  l.FlipBytes();
  EXPECT_EQ(i.Compare(0, BytesOf<int32_t>(0x01020304)), 0);
  EXPECT_EQ(l.Compare(0, BytesOf<int64_t>(0x0102030405060708LL)), 0);
}

TEST_F(FormatTest, MoveNamesTheRowCountedBeforeTheMove) {
  c7_Handler& h = Add(c7_IntProp("n"));
  for (int32_t v = 0; v < 6; ++v)
    h.Insert(v, BytesOf(v), 1);
  // Row 5 is counted while row 2 is still in place, so the item ends up in front of the old row 5,
  // at index 4.
  h.Move(2, 5);
  const int32_t afterUp[] = {0, 1, 3, 4, 2, 5};
  for (int row = 0; row < 6; ++row)
    EXPECT_EQ(h.Compare(row, BytesOf(afterUp[row])), 0) << row;
  // Downward no correction is needed: the item lands exactly in row 2, and the rows from there on
  // move up by one.
  h.Move(5, 2);
  const int32_t afterDown[] = {0, 1, 5, 3, 4, 2};
  for (int row = 0; row < 6; ++row)
    EXPECT_EQ(h.Compare(row, BytesOf(afterDown[row])), 0) << row;
}

// The bits an integer column needs for a value, as the width rules state it.
int BitsNeeded(int32_t v) {
  // Indexed by the value itself: 0 needs no bits, 1 needs one, 2 and 3 need two, and 4 to 15 need
  // four.
  static const int small[16] = {0, 1, 2, 2, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};
  if (v >= 0 && v < 16)
    return small[v];
  // The complement maps negative values onto the range of the positive ones, so one bound serves
  // both signs: -128 becomes 127 and fits 8 bits, -129 becomes 128 and needs 16. It also avoids
  // negating INT32_MIN, which would overflow.
  int32_t magnitude = v < 0 ? ~v : v;
  return magnitude < 128 ? 8 : magnitude <= 0x7FFF ? 16 : 32;
}

template <typename T>
int ModelBits(const T& value) {
  if (sizeof(T) == 8)
    return 64;
  // A float column is sized by the bit pattern read as an integer, not by the numeric value: 1.0f
  // has the pattern 0x3F800000 and needs 32 bits, while the denormal with pattern 3 needs two.
  int32_t pattern;
  memcpy(&pattern, &value, 4);
  return BitsNeeded(pattern);
}

template <typename T>
int ModelCompare(T a, T b) {
  // A NaN fails both tests and ends at 1, the same answer that the formats give.
  if (a == b)
    return 0;
  return a < b ? -1 : 1;
}

// Every row of h against the model: the item's bytes and its item size.
template <typename T>
void CheckColumn(c7_Handler& h, const std::vector<T>& model, int width) {
  // Turns bits into the item size convention: widths below a byte become negative bit counts, so 4
  // gives -4, while 16 gives 2 and 0 stays 0.
  int expectedSize = width < 8 ? -width : width / 8;
  for (int row = 0; row < (int)model.size(); ++row) {
    int length = 0;
    const void* item = h.Get(row, length);
    ASSERT_EQ(length, (int)sizeof(T));
    // Compares bytes and not values, so a NaN matches itself and -0.0 is told apart from 0.0.
    ASSERT_EQ(memcmp(item, &model[row], sizeof(T)), 0) << "row " << row;
    ASSERT_EQ(h.ItemSize(row), expectedSize) << "row " << row;
  }
}

// One random step on h and on the model; width is the model's column width.
template <typename T>
void RandomStep(std::mt19937& rng, c7_Handler& h, std::vector<T>& model, int& width, T value) {
  int n = (int)model.size();
  // On an empty column only an insertion is possible. Otherwise four draws in ten insert, two
  // remove, two store, one moves and one compares.
  int op = n == 0 ? 0 : (int)(rng() % 10);
  if (op < 4) {
    int index = (int)(rng() % (n + 1));
    int count = 1 + (int)(rng() % 3);
    h.Insert(index, BytesOf(value), count);
    model.insert(model.begin() + index, count, value);
  } else if (op < 6) {
    int index = (int)(rng() % n);
    // Between one and three rows, capped by what is left from index to the end.
    int count = 1 + (int)(rng() % (n - index < 3 ? n - index : 3));
    h.Remove(index, count);
    model.erase(model.begin() + index, model.begin() + index + count);
  } else if (op < 8) {
    int index = (int)(rng() % n);
    h.Set(index, BytesOf(value));
    model[index] = value;
  } else if (op < 9) {
    int from = (int)(rng() % n);
    int to = (int)(rng() % (n + 1));
    h.Move(from, to);
    T moved = model[from];
    model.erase(model.begin() + from);
    // The erase has already closed the gap, so a target above from is one less by now: from 1 to 4
    // inserts at 3.
    model.insert(model.begin() + (to > from ? to - 1 : to), moved);
  } else {
    int index = (int)(rng() % n);
    ASSERT_EQ(h.Compare(index, BytesOf(value)), ModelCompare(model[index], value));
    // Uses the letter that the column reports and not the one it was created with. A column
    // created as 'X' reports 'I', whereas 'X' itself would make f7_CompareFormat answer 0 for
    // different values.
    ASSERT_EQ(f7_CompareFormat(h.Property().Type(), BytesOf(model[index]), BytesOf(value)),
              ModelCompare(model[index], value));
  }
  // Only insertions and stores bring in a new value. Removals and moves leave the width alone,
  // even when the widest item goes.
  bool stored = op < 4 || (op >= 6 && op < 8);
  if (stored && ModelBits(value) > width)
    width = ModelBits(value);
}

// Random inserts, removals, stores, moves and comparisons on one column of
// type letter type and on a vector, compared after every step. The pool is
// ordered by the width its values need; the values drawn reach further into
// it as a round goes on, so that every width transition happens with rows of
// narrower items in place. Each round starts a new column. Returns the
// widths the column went through.
template <typename T>
std::set<int> RunNumericModel(char type, const std::vector<T>& pool, unsigned seed) {
  std::set<int> widths;
  // Seeded once for all rounds: the rounds differ from one another, but a run repeats exactly for
  // the same seed.
  std::mt19937 rng(seed);
  for (int round = 0; round < 6; ++round) {
    c7_View holder;
    c7_HandlerSeq& seq = *static_cast<c7_HandlerSeq*>(holder.Seq());
    c7_Property prop(type, "value");
    c7_Handler& h = seq.NthHandler(seq.AddHandler(f7_CreateFormat(prop, seq)));
    std::vector<T> model;
    // The 64-bit formats have one fixed width, while the narrow ones start at zero bits and grow.
    int width = sizeof(T) == 8 ? 64 : 0;

    for (int step = 0; step < 400; ++step) {
      SCOPED_TRACE(testing::Message() << "round " << round << " step " << step);
      // With 24 values the reach is 1 at step 0, 9 at step 100 and the whole pool from step 288
      // on. The early steps thus store only the first value, which must need zero bits for a
      // narrow column if width 0 is to be seen.
      int reach = 1 + step * (int)pool.size() / 300;
      if (reach > (int)pool.size())
        reach = (int)pool.size();
      RandomStep(rng, h, model, width, pool[rng() % reach]);
      seq.SetNumRows((int)model.size());
      // This records the model's width; CheckColumn then ties it to the real column through the
      // item size, so the returned set describes both.
      widths.insert(width);
      CheckColumn(h, model, width);
      // Stops at the first failing step, because later steps would only report consequences of the
      // same mismatch.
      if (::testing::Test::HasFailure())
        return widths;
    }
  }
  return widths;
}

// Comparing with the full set makes sure that a run really passed through all these widths; a pool
// that skipped one would fail the test.
const std::set<int> kAllNarrowWidths = {0, 1, 2, 4, 8, 16, 32};

// Copies the bits instead of converting the number. F must be at least as large as T, because
// sizeof(T) bytes are read from the argument.
template <typename F, typename T>
T FromBits(F bits) {
  T value;
  memcpy(&value, &bits, sizeof value);
  return value;
}

TEST(FormatModel, Integers) {
  std::vector<int32_t> pool = {0,    1,     2,      3,      4,         15,        -1,
                               7,    -128,  127,    128,    -129,      255,       32767,
                               -300, 32768, -32768, -32769, 65535,     1 << 20,   INT32_MAX,
                               -(1 << 24), INT32_MIN, 123456789};
  EXPECT_EQ(RunNumericModel<int32_t>('I', pool, 11), kAllNarrowWidths);
  // An unknown letter has to behave like 'I' in full, not just report the same class; the
  // different seed gives it another sequence of steps.
  EXPECT_EQ(RunNumericModel<int32_t>('X', pool, 12), kAllNarrowWidths);
}

TEST(FormatModel, Longs) {
  // Several values have a zero low word or differ only in one of their two words, so handling just
  // 32 bits would lose or confuse them.
  std::vector<int64_t> pool = {0,
                               1,
                               -1,
                               1LL << 32,
                               (1LL << 32) + 1,
                               -(1LL << 32),
                               7LL << 40,
                               INT32_MAX,
                               INT32_MIN,
                               (int64_t)INT32_MAX + 1,
                               std::numeric_limits<int64_t>::min(),
                               std::numeric_limits<int64_t>::max(),
                               0x123456789ABCDEFLL,
                               -0x0FEDCBA987654321LL};
  EXPECT_EQ(RunNumericModel<int64_t>('L', pool, 21), std::set<int>{64});
}

TEST(FormatModel, Floats) {
  // The first values are denormals built from small bit patterns: 1, 3, 14, 100 and 30000 need 1,
  // 2, 4, 8 and 16 bits. Ordinary floats such as 1.0f need all 32, so without these the width
  // would jump there straight from zero. -0.0f has only its sign bit set and needs 32 bits too.
  std::vector<float> pool = {0.0f,
                             FromBits<uint32_t, float>(1),
                             FromBits<uint32_t, float>(3),
                             FromBits<uint32_t, float>(14),
                             FromBits<uint32_t, float>(100),
                             FromBits<uint32_t, float>(30000),
                             std::numeric_limits<float>::denorm_min() * 70000,
                             -0.0f,
                             1.0f,
                             -1.0f,
                             0.5f,
                             std::numeric_limits<float>::quiet_NaN(),
                             -std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(),
                             FLT_MIN,
                             FLT_MAX,
                             -FLT_MAX};
  EXPECT_EQ(RunNumericModel<float>('F', pool, 31), kAllNarrowWidths);
}

TEST(FormatModel, Doubles) {
  // Both zeros and both NaN signs are here because items are checked bit for bit. The value built
  // from 1 << 32 has an empty low word, so a copy of half the item would turn it into zero.
  std::vector<double> pool = {0.0,
                              -0.0,
                              1.0,
                              -1.0,
                              std::numeric_limits<double>::quiet_NaN(),
                              -std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::denorm_min(),
                              DBL_MIN,
                              DBL_MAX,
                              -DBL_MAX,
                              FromBits<uint64_t, double>(1ULL << 32),
                              3.141592653589793};
  EXPECT_EQ(RunNumericModel<double>('D', pool, 41), std::set<int>{64});
}

}  // namespace
