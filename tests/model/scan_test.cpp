// Typed reads and column scans (ReadInts, ReadLongs, ReadFloats, ReadDoubles,
// VisitStrings, VisitBytes): checked against a plain model of the rows while
// values, rows, widths and structure change, on views kept in memory and in a
// datafile, and through derived and custom views on them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "qv/property.h"
#include "qv/reference.h"
#include "qv/storage.h"
#include "qv/view.h"

namespace {

// The properties of the tests, held only while a test runs: other tests of
// this program start the property registry afresh.
struct Props {
  const c7_IntProp pI{"i"};
  const c7_LongProp pL{"l"};
  const c7_FloatProp pF{"f"};
  const c7_DoubleProp pD{"d"};
  const c7_StringProp pS{"s"};
  const c7_BytesProp pB{"b"};
  const c7_ViewProp pSub{"sub"};
  const c7_IntProp pK{"k"};
  const c7_IntProp pX{"x"};
};

// A path in the test temporary folder, free at construction and removed at
// destruction.
class ScanFile {
 public:
  explicit ScanFile(const char* tag) {
    _path = ::testing::TempDir() + "qvscan_" + std::to_string((long)getpid()) + "_" + tag +
            ".dat";
    std::remove(_path.c_str());
  }
  ~ScanFile() { std::remove(_path.c_str()); }
  const char* Path() const { return _path.c_str(); }

 private:
  std::string _path;
};

// Collects what a visit hands out; stops after limit values when limit is
// not negative.
class Collector : public c7_ValueVisitor {
 public:
  explicit Collector(int limit = -1) : _limit(limit) {}

  bool Visit(int row, const c7_Bytes& value) override {
    rows.push_back(row);
    values.emplace_back((const char*)value.Contents(), value.Size());
    return _limit < 0 || (int)rows.size() < _limit;
  }

  std::vector<int> rows;
  std::vector<std::string> values;

 private:
  int _limit;
};

struct Row {
  int32_t i = 0;
  int64_t l = 0;
  float f = 0;
  double d = 0;
  std::string s;
  std::string b;
  int32_t x = 0;
  std::vector<int32_t> sub;
};

template <typename T>
std::string Raw(const T& value) {
  return std::string((const char*)&value, sizeof value);
}

// The bytes a view's sequence hands out for column name of a model row:
// numbers in machine order, a string with its terminator (a lone zero byte
// when empty), the raw bytes of a byte value.
std::string ValueBytes(const Row& row, char name) {
  switch (name) {
    case 'i': return Raw(row.i);
    case 'l': return Raw(row.l);
    case 'f': return Raw(row.f);
    case 'd': return Raw(row.d);
    case 's': return row.s + std::string(1, '\0');
    case 'b': return row.b;
    case 'x': return Raw(row.x);
  }
  return std::string();
}

// What a typed read of sizeof(T) bytes gives: the first bytes of the value,
// zeros when it has fewer or there is none.
template <typename T>
std::string TypedBits(const std::string& bytes, bool present) {
  T value = 0;
  if (present && bytes.size() >= sizeof(T))
    std::memcpy(&value, bytes.data(), sizeof(T));
  return Raw(value);
}

// What the string and bytes references read.
std::string StringRead(const std::string& bytes, bool present) {
  if (!present || bytes.empty())
    return std::string(1, '\0');
  if (bytes.back() != 0)
    return bytes + std::string(1, '\0');
  return bytes;
}

std::string BytesRead(const std::string& bytes, bool present) {
  return present ? bytes : std::string();
}

// The shown rows of a view over the model: which model row each view row is,
// and which columns the view has.
struct Shown {
  std::vector<int> rows;
  std::string columns;
};

// Reads of the cell's value through each typed reference; a string up to its
// first zero byte.
std::string ReadThrough(char type, char name, const c7_RowRef& row) {
  char text[2] = {name, 0};
  switch (type) {
    case 'I': return Raw((int32_t)c7_IntProp(text)(row));
    case 'L': return Raw((int64_t)c7_LongProp(text)(row));
    case 'F': return Raw((float)(double)c7_FloatProp(text)(row));
    case 'D': return Raw((double)c7_DoubleProp(text)(row));
    case 'S': return std::string((const char*)c7_StringProp(text)(row));
    case 'B': {
      c7_Bytes bytes = c7_BytesProp(text)(row);
      return std::string((const char*)bytes.Contents(), bytes.Size());
    }
  }
  return std::string();
}

// What ReadThrough gives for a value read as the bits of Expected: floats
// pass through double, strings end at their first zero byte.
std::string AsReadThrough(char type, const std::string& bits) {
  if (type == 'S')
    return std::string(bits.c_str());
  if (type != 'F')
    return bits;
  float value;
  std::memcpy(&value, bits.data(), sizeof value);
  return Raw((float)(double)value);
}

// The expected read of type from column name of a model row.
std::string Expected(char type, char name, const Row& row, bool present) {
  std::string bytes = ValueBytes(row, name);
  switch (type) {
    case 'I': return TypedBits<int32_t>(bytes, present);
    case 'L': return TypedBits<int64_t>(bytes, present);
    case 'F': return TypedBits<float>(bytes, present);
    case 'D': return TypedBits<double>(bytes, present);
    case 'S': return StringRead(bytes, present);
    case 'B': return BytesRead(bytes, present);
  }
  return std::string();
}

// A scan of rows first .. first + count - 1 of column name read as type,
// one string of value bits per row.
std::vector<std::string> Scan(const c7_View& view, char type, char name, int first, int count) {
  char text[2] = {name, 0};
  std::vector<std::string> out;
  bool ok = false;
  switch (type) {
    case 'I': {
      std::vector<int32_t> values(count + 1, 0x5A5A5A5A);
      ok = view.ReadInts(c7_IntProp(text), first, count, values.data());
      EXPECT_EQ(0x5A5A5A5A, values[count]) << "written past the range";
      for (int k = 0; k < count; ++k)
        out.push_back(Raw(values[k]));
      break;
    }
    case 'L': {
      std::vector<int64_t> values(count + 1, 0x5A5A5A5A5A5ALL);
      ok = view.ReadLongs(c7_LongProp(text), first, count, values.data());
      EXPECT_EQ(0x5A5A5A5A5A5ALL, values[count]) << "written past the range";
      for (int k = 0; k < count; ++k)
        out.push_back(Raw(values[k]));
      break;
    }
    case 'F': {
      std::vector<float> values(count + 1, 7.5f);
      ok = view.ReadFloats(c7_FloatProp(text), first, count, values.data());
      EXPECT_EQ(7.5f, values[count]) << "written past the range";
      for (int k = 0; k < count; ++k)
        out.push_back(Raw(values[k]));
      break;
    }
    case 'D': {
      std::vector<double> values(count + 1, 7.5);
      ok = view.ReadDoubles(c7_DoubleProp(text), first, count, values.data());
      EXPECT_EQ(7.5, values[count]) << "written past the range";
      for (int k = 0; k < count; ++k)
        out.push_back(Raw(values[k]));
      break;
    }
    case 'S':
    case 'B': {
      Collector collector;
      ok = type == 'S' ? view.VisitStrings(c7_StringProp(text), first, count, collector)
                       : view.VisitBytes(c7_BytesProp(text), first, count, collector);
      EXPECT_EQ((int)collector.rows.size(), count);
      for (int k = 0; k < (int)collector.rows.size(); ++k)
        EXPECT_EQ(first + k, collector.rows[k]) << "rows out of order";
      out = collector.values;
      break;
    }
  }
  EXPECT_TRUE(ok) << "scan of " << type << " " << name << " from " << first << " x" << count;
  return out;
}

const char kTypes[] = {'I', 'L', 'F', 'D', 'S', 'B'};
const char kNames[] = {'i', 'l', 'f', 'd', 's', 'b', 'x'};

class ScanModelTest : public ::testing::TestWithParam<std::tuple<bool, unsigned>>,
                      protected Props {
 protected:
  ScanModelTest() : _stored(std::get<0>(GetParam())), _random(std::get<1>(GetParam())) {}

  void SetUp() override {
    _file.reset(new ScanFile(_stored ? "stored" : "memory"));
    if (_stored) {
      _storage.reset(new c7_Storage(_file->Path(), 1));
      _data = _storage->GetAs(Structure().c_str());
    } else {
      for (const c7_Property* prop :
           std::initializer_list<const c7_Property*>{&pI, &pL, &pF, &pD, &pS, &pB, &pSub})
        _data.AddProperty(*prop);
    }
  }

  void TearDown() override {
    _data = c7_View();
    _storage.reset();
  }

  int Below(int n) { return n <= 0 ? 0 : (int)(_random() % (unsigned)n); }

  // Integers of a class that grows with the step, so that the columns pass
  // through every width: 0, up to 1, 3 and 15, then 8, 16 and 32 bits.
  int32_t SomeInt() {
    int top = std::min(6, _step / 40);
    switch (Below(top + 1)) {
      case 0: return 0;
      case 1: return Below(2);
      case 2: return Below(4);
      case 3: return Below(16);
      case 4: return Below(256) - 128;
      case 5: return Below(65536) - 32768;
      default: return (int32_t)_random();
    }
  }

  int64_t SomeLong() {
    int64_t v = ((int64_t)_random() << 32) | _random();
    return Below(3) == 0 ? SomeInt() : v;
  }

  // Mostly short texts, sometimes past a column segment or long enough to be
  // kept in a column of their own.
  std::string SomeText() {
    int length = Below(20);
    if (Below(15) == 0)
      length = 4090 + Below(20);
    else if (Below(30) == 0)
      length = 10001 + Below(100);
    std::string text(length, 'a');
    for (char& c : text)
      c = (char)('a' + Below(26));
    return text;
  }

  std::string SomeBytes() {
    std::string bytes = SomeText();
    for (char& c : bytes)
      if (Below(4) == 0)
        c = (char)Below(256);
    return bytes;
  }

  Row SomeRow() {
    Row row;
    row.i = SomeInt();
    row.l = SomeLong();
    row.f = (float)SomeInt() / 8;
    row.d = Below(2) ? (double)SomeLong() / 3 : -(double)SomeInt();
    row.s = SomeText();
    row.b = SomeBytes();
    if (_hasX)
      row.x = SomeInt();
    return row;
  }

  std::string Structure() const {
    std::string text = "data[";
    for (size_t k = 0; k < _order.size(); ++k) {
      if (k > 0)
        text += ",";
      text += _order[k];
    }
    return text + "]";
  }

  void Put(const c7_RowRef& at, const Row& row) {
    pI(at) = row.i;
    pL(at) = row.l;
    pF(at) = row.f;
    pD(at) = row.d;
    pS(at) = row.s.c_str();
    pB(at) = c7_Bytes(row.b.data(), (int)row.b.size());
    if (_hasX)
      pX(at) = row.x;
  }

  void SetCell() {
    if (_model.empty())
      return;
    int r = Below((int)_model.size());
    Row fresh = SomeRow();
    Row& row = _model[r];
    c7_RowRef at = _data[r];
    switch (Below(_hasX ? 7 : 6)) {
      case 0: pI(at) = row.i = fresh.i; break;
      case 1: pL(at) = row.l = fresh.l; break;
      case 2: pF(at) = row.f = fresh.f; break;
      case 3: pD(at) = row.d = fresh.d; break;
      case 4: pS(at) = (row.s = fresh.s).c_str(); break;
      case 5:
        row.b = fresh.b;
        pB(at) = c7_Bytes(row.b.data(), (int)row.b.size());
        break;
      default: pX(at) = row.x = fresh.x; break;
    }
  }

  void Insert() {
    if (_model.size() > 150)
      return;
    int at = Below((int)_model.size() + 1);
    int count = 1 + Below(3);
    Row row = SomeRow();
    c7_Row values;
    Put(values, row);
    ASSERT_TRUE(_data.InsertAt(at, values, count));
    _model.insert(_model.begin() + at, count, row);
  }

  void Remove() {
    if (_model.empty())
      return;
    int at = Below((int)_model.size());
    int count = std::min(1 + Below(3), (int)_model.size() - at);
    _data.RemoveAt(at, count);
    _model.erase(_model.begin() + at, _model.begin() + at + count);
  }

  // A row's subview grows or shrinks and one of its values changes, with
  // reads in between.
  void ChangeSubview() {
    if (_model.empty())
      return;
    int r = Below((int)_model.size());
    std::vector<int32_t>& model = _model[r].sub;
    c7_View sub = pSub(_data[r]);
    CheckSubview(sub, model);
    int size = Below(8);
    ASSERT_TRUE(sub.SetSize(size));
    model.resize(size, 0);
    if (size > 0) {
      int j = Below(size);
      pK(sub[j]) = model[j] = SomeInt();
    }
    CheckSubview(sub, model);
  }

  void CheckSubview(const c7_View& sub, const std::vector<int32_t>& model) {
    ASSERT_EQ((int)model.size(), sub.GetSize());
    std::vector<int32_t> scanned(model.size() + 1);
    ASSERT_TRUE(sub.ReadInts(pK, 0, (int)model.size(), scanned.data()));
    for (size_t j = 0; j < model.size(); ++j) {
      EXPECT_EQ(model[j], (int32_t)pK(sub[(int)j])) << "subview row " << j;
      EXPECT_EQ(model[j], scanned[j]) << "subview row " << j;
    }
  }

  // A stored view's columns in a new order, once with a new column x.
  void Restructure() {
    if (!_stored) {
      if (!_hasX) {
        _data.AddProperty(pX);
        _hasX = true;
      }
      return;
    }
    std::shuffle(_order.begin(), _order.end() - 1, _random);
    if (!_hasX && Below(2) == 0) {
      _order.insert(_order.begin() + Below((int)_order.size()), "x:I");
      _hasX = true;
    }
    _data = _storage->GetAs(Structure().c_str());
  }

  void Commit(bool reopen) {
    if (!_stored)
      return;
    _storage->Commit();
    if (!reopen)
      return;
    _data = c7_View();
    _storage.reset();
    _storage.reset(new c7_Storage(_file->Path(), 1));
    _data = _storage->View("data");
    ASSERT_EQ((int)_model.size(), _data.GetSize());
  }

  void Step() {
    ++_step;
    int kind = Below(100);
    if (kind < 35)
      SetCell();
    else if (kind < 55)
      Insert();
    else if (kind < 67)
      Remove();
    else if (kind < 80)
      ChangeSubview();
    else if (kind < 84)
      Restructure();
    else if (kind < 90)
      Commit(false);
    else if (kind < 94)
      Commit(true);
  }

  // Cells and scans of view, whose row k is model row shown.rows[k] and
  // which has the columns shown.columns; all of them when full is set, else
  // a few cells and one scan.
  void CheckView(const c7_View& view, const Shown& shown, bool full, const char* what) {
    SCOPED_TRACE(what);
    int rows = (int)shown.rows.size();
    ASSERT_EQ(rows, view.GetSize());
    for (char type : kTypes)
      for (char name : kNames) {
        bool present = shown.columns.find(name) != std::string::npos;
        if (!full && Below(8) != 0)
          continue;
        for (int k = 0; k < rows; ++k) {
          if (!full && Below(4) != 0)
            continue;
          const Row& row = _model[shown.rows[k]];
          ASSERT_EQ(AsReadThrough(type, Expected(type, name, row, present)),
                    ReadThrough(type, name, view[k]))
              << "row " << k << " read as " << type << " from " << name;
        }
        int first = full ? 0 : Below(rows + 1);
        int count = full ? rows : Below(rows - first + 1);
        std::vector<std::string> got = Scan(view, type, name, first, count);
        ASSERT_EQ((size_t)count, got.size());
        for (int k = 0; k < count; ++k)
          ASSERT_EQ(Expected(type, name, _model[shown.rows[first + k]], present), got[k])
              << "scanned row " << first + k << " as " << type << " from " << name;
      }
  }

  std::string Columns() const { return _hasX ? "ildfsbx" : "ildfsb"; }

  void Check(bool full) {
    Shown all;
    for (int r = 0; r < (int)_model.size(); ++r)
      all.rows.push_back(r);
    all.columns = Columns();
    CheckView(_data, all, full, "the view");

    // A range of i, in the source's order.
    c7_Row low, high;
    pI(low) = -2;
    pI(high) = 8;
    Shown range;
    range.columns = all.columns;
    for (int r = 0; r < (int)_model.size(); ++r)
      if (_model[r].i >= -2 && _model[r].i <= 8)
        range.rows.push_back(r);
    CheckView(_data.SelectRange(low, high), range, full, "a selected range");

    // i and l only, sorted on both; equal rows keep their order.
    Shown sorted = all;
    sorted.columns = "il";
    std::stable_sort(sorted.rows.begin(), sorted.rows.end(), [this](int a, int b) {
      const Row& x = _model[a];
      const Row& y = _model[b];
      return x.i != y.i ? x.i < y.i : x.l < y.l;
    });
    CheckView(_data.Project((c7_View(pI), pL)).Sort(), sorted, full, "a sorted projection");

    // Every second row from row 1, through a custom viewer.
    Shown slice;
    slice.columns = all.columns;
    for (int r = 1; r < (int)_model.size(); r += 2)
      slice.rows.push_back(r);
    CheckView(_data.Slice(1, -1, 2), slice, full, "a slice");
  }

  bool _stored;
  std::mt19937 _random;
  std::unique_ptr<ScanFile> _file;
  std::unique_ptr<c7_Storage> _storage;
  c7_View _data;
  std::vector<Row> _model;
  std::vector<std::string> _order = {"i:I", "l:L", "f:F", "d:D", "s:S", "b:B", "sub[k:I]"};
  bool _hasX = false;
  int _step = 0;
};

TEST_P(ScanModelTest, ReadsAndScansFollowEveryChange) {
  for (int k = 0; k < 320; ++k) {
    Step();
    if (HasFatalFailure())
      return;
    Check(k % 40 == 39);
    if (HasFatalFailure()) {
      ADD_FAILURE() << "after step " << k;
      return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, ScanModelTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(1u, 2u, 3u)));

class ScanTest : public ::testing::Test, protected Props {};

TEST_F(ScanTest, RangesOutsideTheViewAreRefused) {
  c7_View view;
  for (int r = 0; r < 5; ++r)
    view.Add(pI[r + 1]);
  pS(view[0]) = "text";
  struct Case {
    int first;
    int count;
    bool ok;
  };
  const Case cases[] = {
      {0, 5, true},   {0, 0, true},  {5, 0, true},   {4, 1, true},          {-1, 1, false},
      {0, -1, false}, {0, 6, false}, {5, 1, false},  {6, 0, false},         {-1, 0, false},
      {1, 5, false},  {3, INT32_MAX, false},         {INT32_MAX, 1, false}, {INT32_MIN, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " x" + std::to_string(c.count));
    std::vector<int32_t> ints(8, -7);
    std::vector<int64_t> longs(8, -7);
    std::vector<float> floats(8, -7);
    std::vector<double> doubles(8, -7);
    Collector strings, bytes;
    EXPECT_EQ(c.ok, view.ReadInts(pI, c.first, c.count, ints.data()));
    EXPECT_EQ(c.ok, view.ReadLongs(pL, c.first, c.count, longs.data()));
    EXPECT_EQ(c.ok, view.ReadFloats(pF, c.first, c.count, floats.data()));
    EXPECT_EQ(c.ok, view.ReadDoubles(pD, c.first, c.count, doubles.data()));
    EXPECT_EQ(c.ok, view.VisitStrings(pS, c.first, c.count, strings));
    EXPECT_EQ(c.ok, view.VisitBytes(pB, c.first, c.count, bytes));
    if (!c.ok) {
      EXPECT_EQ(std::vector<int32_t>(8, -7), ints) << "a refused scan wrote";
      EXPECT_EQ(std::vector<int64_t>(8, -7), longs);
      EXPECT_EQ(std::vector<float>(8, -7), floats);
      EXPECT_EQ(std::vector<double>(8, -7), doubles);
      EXPECT_TRUE(strings.rows.empty()) << "a refused visit visited";
      EXPECT_TRUE(bytes.rows.empty());
    }
  }
  EXPECT_FALSE(view.ReadInts(pI, 0, 1, nullptr));
  EXPECT_FALSE(view.ReadDoubles(pD, 0, 1, nullptr));
  EXPECT_TRUE(view.ReadInts(pI, 2, 0, nullptr));
}

TEST_F(ScanTest, AVisitStopsWhenTheVisitorSaysSo) {
  c7_View view;
  for (const char* text : {"a", "bb", "", "dddd"})
    view.Add(pS[text]);
  Collector two(2);
  EXPECT_FALSE(view.VisitStrings(pS, 0, 4, two));
  EXPECT_EQ((std::vector<int>{0, 1}), two.rows);
  Collector all;
  EXPECT_TRUE(view.VisitStrings(pS, 1, 3, all));
  EXPECT_EQ((std::vector<std::string>{std::string("bb\0", 3), std::string(1, '\0'),
                                      std::string("dddd\0", 5)}),
            all.values);
  Collector one(1);
  EXPECT_FALSE(view.Sort().VisitBytes(c7_BytesProp("s"), 0, 4, one)) << "through a sorted view";
  EXPECT_EQ((std::vector<std::string>{std::string(1, '\0')}), one.values);
}

// Reading a column of ones before and after every widening: the remembered
// column reads at the width it has now.
TEST_F(ScanTest, TypedReadsFollowTheWidthOfTheColumn) {
  const int kRows = 70;
  c7_View view(pI);
  ASSERT_TRUE(view.SetSize(kRows));
  std::vector<int32_t> model(kRows, 0);
  const int32_t kSteps[] = {1, 3, 15, -1, 100, -129, 32767, 40000, INT32_MIN};
  for (int k = 0; k <= (int)(sizeof kSteps / sizeof kSteps[0]); ++k) {
    for (int r = 0; r < kRows; ++r)
      ASSERT_EQ(model[r], (int32_t)pI(view[r])) << "row " << r << " before step " << k;
    std::vector<int32_t> scanned(kRows);
    ASSERT_TRUE(view.ReadInts(pI, 0, kRows, scanned.data()));
    ASSERT_EQ(model, scanned) << "before step " << k;
    if (k == (int)(sizeof kSteps / sizeof kSteps[0]))
      break;
    int row = (k * 13) % kRows;
    pI(view[row]) = model[row] = kSteps[k];
  }
}

// The structure of a stored view changes under remembered columns: columns
// of the same width trade places, one is inserted in front, and a commit
// with reopen gives new sequences.
TEST_F(ScanTest, TypedReadsFollowARestructure) {
  ScanFile file("restructure");
  const c7_IntProp pA("a"), pBi("b"), pC("c");
  const c7_LongProp pE("e");
  std::unique_ptr<c7_Storage> storage(new c7_Storage(file.Path(), 1));
  c7_View view = storage->GetAs("v[a:I,b:I,e:L]");
  for (int r = 0; r < 10; ++r) {
    c7_Row row;
    pA(row) = r;
    pBi(row) = -r;
    pE(row) = 1000LL * r;
    view.Add(row);
  }
  const char* const kStructures[] = {"v[b:I,a:I,e:L]", "v[c:I,e:L,b:I,a:I]", "v[a:I,c:I,b:I,e:L]",
                                     nullptr, "v[e:L,b:I,a:I]"};
  for (const char* structure : kStructures) {
    SCOPED_TRACE(structure != nullptr ? structure : "reopened");
    EXPECT_EQ(7, (int32_t)pA(view[7]));
    EXPECT_EQ(-7, (int32_t)pBi(view[7]));
    EXPECT_EQ(7000, (int64_t)pE(view[7]));
    if (structure != nullptr) {
      view = storage->GetAs(structure);
    } else {
      storage->Commit();
      view = c7_View();
      storage.reset();
      storage.reset(new c7_Storage(file.Path(), 1));
      view = storage->View("v");
    }
    int32_t as[10], bs[10], cs[10];
    ASSERT_TRUE(view.ReadInts(pA, 0, 10, as));
    ASSERT_TRUE(view.ReadInts(pBi, 0, 10, bs));
    ASSERT_TRUE(view.ReadInts(pC, 0, 10, cs));
    for (int r = 0; r < 10; ++r) {
      EXPECT_EQ(r, (int32_t)pA(view[r]));
      EXPECT_EQ(-r, (int32_t)pBi(view[r]));
      EXPECT_EQ(0, (int32_t)pC(view[r]));
      EXPECT_EQ(1000LL * r, (int64_t)pE(view[r]));
      EXPECT_EQ(r, as[r]);
      EXPECT_EQ(-r, bs[r]);
      EXPECT_EQ(0, cs[r]);
    }
  }
}

// A property that the view lacks reads as 0, also once it was read while
// missing; then added, it reads its default and then its values.
TEST_F(ScanTest, AColumnAddedAfterReadsIsFound) {
  c7_View view(pI);
  view.SetSize(3);
  pI(view[1]) = 5;
  int32_t ints[3] = {9, 9, 9};
  EXPECT_EQ(0, (int32_t)pX(view[1]));
  ASSERT_TRUE(view.ReadInts(pX, 0, 3, ints));
  EXPECT_EQ(0, ints[0] | ints[1] | ints[2]);
  view.AddProperty(pX);
  EXPECT_EQ(0, (int32_t)pX(view[1]));
  pX(view[1]) = 77;
  EXPECT_EQ(77, (int32_t)pX(view[1]));
  EXPECT_EQ(5, (int32_t)pI(view[1]));
  ASSERT_TRUE(view.ReadInts(pX, 0, 3, ints));
  EXPECT_EQ(77, ints[1]);
}

// A rollback takes the columns away from views on the old rows: reads of
// such a view find no column any more instead of the freed one.
TEST_F(ScanTest, ColumnsDroppedByARollbackAreForgotten) {
  ScanFile file("rollback");
  {
    c7_Storage storage(file.Path(), 1);
    c7_View view = storage.GetAs("v[a:I]");
    const c7_IntProp pA("a");
    view.Add(pA[41]);
    ASSERT_TRUE(storage.Commit());
  }
  c7_Storage storage(file.Path(), 1);
  const c7_IntProp pA("a");
  c7_View old = storage.View("v");
  ASSERT_EQ(41, (int32_t)pA(old[0]));
  storage.Rollback();
  EXPECT_EQ(0, (int32_t)pA(old[0]));
  int32_t value = 5;
  ASSERT_TRUE(old.ReadInts(pA, 0, 1, &value));
  EXPECT_EQ(0, value);
  c7_View fresh = storage.View("v");
  EXPECT_EQ(41, (int32_t)pA(fresh[0]));
}

// Find tests only the rows whose integer key matches, and still compares the
// whole key; a key of other types searches row by row.
TEST_F(ScanTest, FindMatchesTheWholeKey) {
  c7_View view;
  for (int r = 0; r < 3000; ++r) {
    c7_Row row;
    pI(row) = r % 7;
    pL(row) = r;
    pS(row) = r % 2 ? "odd" : "even";
    view.Add(row);
  }
  struct Case {
    int32_t i;
    int64_t l;
    const char* s;
    int start;
    int found;
  };
  const Case cases[] = {
      {3, -1, nullptr, 0, 3},       {3, -1, nullptr, 4, 10},   {3, 2005, nullptr, 0, 2005},
      {3, 2005, "odd", 0, 2005},    {3, 2005, "even", 0, -1},  {4, -1, "odd", 0, 11},
      {3, -1, nullptr, 2996, 2999}, {6, -1, nullptr, 3000, -1}, {9, -1, nullptr, 0, -1},
      {-1, 2999, nullptr, 0, 2999}, {-1, -1, "even", 1, 2},
  };
  for (const Case& c : cases) {
    c7_Row key;
    if (c.i >= 0)
      pI(key) = c.i;
    if (c.l >= 0)
      pL(key) = c.l;
    if (c.s != nullptr)
      pS(key) = c.s;
    EXPECT_EQ(c.found, view.Find(key, c.start)) << c.i << " " << c.l << " from " << c.start;
    EXPECT_EQ(c.found, view.ReadOnly().Find(key, c.start)) << "row by row";
  }
  // A key property that the view lacks matches the default value only.
  c7_Row key = pI[5];
  pX(key) = 0;
  EXPECT_EQ(5, view.Find(key));
  pX(key) = 1;
  EXPECT_EQ(-1, view.Find(key));
}

}  // namespace
