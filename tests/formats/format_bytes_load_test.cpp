// Byte and string columns loaded from a datafile: rows read in any order
// before and between changes (the offsets follow from the stored sizes only
// as far as rows are read), and memo columns that come and go as items grow
// and shrink across saves, all against a vector of std::string.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "formats/format_bytes.h"
#include "persist/persist.h"
#include "walk_support.h"

namespace {

c7_HandlerSeq& View(c7_HandlerSeq& root) { return root.SubEntry(0, 0); }

// The stored form of a model value and what Get hands back for it.
struct Flavor {
  char type;
  c7_Bytes Value(const std::string& v) const { return type == 'S' ? TextValue(v) : BlobValue(v); }
  std::string Item(const std::string& v) const {
    return type == 'S' ? v + std::string(1, '\0') : v;
  }
  // The bytes the row keeps in the file, inline or as a memo.
  int Stored(const std::string& v) const {
    return type == 'S' && !v.empty() ? (int)v.size() + 1 : (int)v.size();
  }
};

// Mostly short values, some around the memo limit of a few thousand rows,
// and a few that are memos whatever the row count.
std::string RandomValue(std::mt19937& rng, char type) {
  int kind = (int)(rng() % 20);
  int size = kind < 16 ? (int)(rng() % 40) : kind < 19 ? 200 + (int)(rng() % 400) : 10001;
  std::string value(size, 'x');
  for (char& c : value)
    c = type == 'S' ? (char)('a' + rng() % 26) : (char)rng();
  return value;
}

class LoadedBytes {
 public:
  LoadedBytes(char type, const std::vector<std::string>& values)
      : LoadedBytes(type, Image(type, values)) {}
  LoadedBytes(char type, const Bytes& image) : flavor{type} { Load(image, true); }

  // A datafile holding the view v[x:type] with one row per value.
  static Bytes Image(char type, const std::vector<std::string>& values) {
    Flavor flavor{type};
    std::string structure = std::string("v[x:") + type + "]";
    c7_HandlerSeq* root = NewMemoryRoot(structure.c_str());
    View(*root).Resize((int)values.size());
    for (int r = 0; r < (int)values.size(); ++r)
      View(*root).NthHandler(0).Set(r, flavor.Value(values[r]));
    Bytes image = SaveToBytes(*root);
    ReleaseRoot(root);
    return image;
  }

  // Saves the current state and continues on a fresh load of it, through a
  // map or through reads.
  void Reload(bool mapped) {
    Bytes image = SaveToBytes(_loaded->Root());
    savedMemos = Handler().MemoCount();
    Load(image, mapped);
  }

  c7_HandlerSeq& Seq() const { return View(_loaded->Root()); }
  c7_FormatB& Handler() const { return static_cast<c7_FormatB&>(Seq().NthHandler(0)); }

  std::string Get(int row) const {
    int length = 0;
    const char* item = (const char*)Handler().Get(row, length);
    return std::string(item, length);
  }
  std::string Expected(const std::string& v) const {
    return v.empty() && flavor.type == 'S' ? std::string(1, '\0') : flavor.Item(v);
  }

  const Flavor flavor;
  // The memo count of the saved column after the last Reload's save.
  int savedMemos = -1;

 private:
  void Load(const Bytes& image, bool mapped) {
    _loaded.reset();
    _loaded.reset(new Loaded(image, mapped));
    _loaded->LoadAll();
    ASSERT_EQ(0, _loaded->Failure());
    ASSERT_FALSE(_loaded->Engine().IsDamaged());
  }

  std::unique_ptr<Loaded> _loaded;
};

std::vector<std::string> RandomValues(std::mt19937& rng, char type, int rows) {
  std::vector<std::string> values(rows);
  for (std::string& v : values)
    v = RandomValue(rng, type);
  return values;
}

TEST(FormatBytesLoad, RowsReadInAnyOrder) {
  const int kRows = 5000;
  for (char type : {'S', 'B'}) {
    SCOPED_TRACE(type);
    std::mt19937 rng(type);
    std::vector<std::string> model = RandomValues(rng, type, kRows);
    struct Case {
      const char* name;
      std::vector<int> rows;
    };
    std::vector<int> shuffled(kRows);
    for (int r = 0; r < kRows; ++r)
      shuffled[r] = r;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    const Case kCases[] = {
        {"first row only", {0}},
        {"last row first", {kRows - 1, 0, kRows / 2}},
        {"one past each block", {1023, 1024, 1025, 2047, 2048, 4096, 4095}},
        {"descending", {4999, 3000, 2000, 1000, 10, 0}},
        {"shuffled", shuffled},
    };
    Bytes image = LoadedBytes::Image(type, model);
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.name);
      LoadedBytes loaded(type, image);
      for (int row : c.rows) {
        ASSERT_EQ(loaded.Expected(model[row]), loaded.Get(row)) << "row " << row;
        ASSERT_EQ(loaded.flavor.Stored(model[row]) - (type == 'S' && !model[row].empty()),
                  loaded.Handler().ItemSize(row))
            << "row " << row;
      }
    }
  }
}

// A change made before any row was read, and one after a read far down.
TEST(FormatBytesLoad, ChangesBeforeAndAfterReads) {
  std::mt19937 rng(5);
  std::vector<std::string> model = RandomValues(rng, 'S', 3000);
  LoadedBytes loaded('S', model);
  loaded.Handler().Set(2999, TextValue("last"));
  model[2999] = "last";
  EXPECT_EQ(loaded.Expected("last"), loaded.Get(2999));
  EXPECT_EQ(loaded.Expected(model[1500]), loaded.Get(1500));
  loaded.Handler().Remove(0, 2);
  loaded.Seq().SetNumRows(2998);
  model.erase(model.begin(), model.begin() + 2);
  for (int r = 0; r < 2998; ++r)
    ASSERT_EQ(loaded.Expected(model[r]), loaded.Get(r)) << "row " << r;
}

// After a save, a row holds a memo exactly when its stored bytes call for
// one at the row count.
void ExpectMemosAfterSave(const LoadedBytes& loaded, const std::vector<std::string>& model) {
  c7_FormatB& h = loaded.Handler();
  c7_Column* data = nullptr;
  for (int r = 0; r < (int)model.size() && data == nullptr; ++r)
    if (loaded.flavor.Stored(model[r]) <= 100)
      data = h.GetNthMemoCol(r, false);
  ASSERT_NE(nullptr, data) << "no row that is surely inline";
  int memos = 0;
  for (int r = 0; r < (int)model.size(); ++r) {
    int stored = loaded.flavor.Stored(model[r]);
    c7_Column* column = h.GetNthMemoCol(r, false);
    ASSERT_EQ(h.ShouldBeMemo(stored), column != data) << "row " << r;
    if (column != data) {
      EXPECT_EQ(stored, column->ColSize()) << "row " << r;
      ++memos;
    }
  }
  EXPECT_EQ(memos, h.MemoCount());
  EXPECT_EQ(memos, loaded.savedMemos) << "the save left other memos";
}

// Random reads, stores, inserts, removals, memo columns made by partial
// access, and saves with a fresh load, compared with a vector: the rows a
// step touched and one random row after every step, every row now and then
// and after every reload.
void RunLoadedModel(char type, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> model = RandomValues(rng, type, 2000);
  LoadedBytes loaded(type, model);
  int reloads = 0;
  int memoReloads = 0;
  for (int step = 0; step < 600; ++step) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    c7_FormatB& h = loaded.Handler();
    int rows = (int)model.size();
    int row = rows > 0 ? (int)(rng() % rows) : 0;
    int op = rows == 0 ? 1 : (int)(rng() % 100);
    std::string value = RandomValue(rng, type);
    if (op < 50) {
      ASSERT_EQ(loaded.Expected(model[row]), loaded.Get(row)) << "row " << row;
    } else if (op < 65) {
      h.Set(row, loaded.flavor.Value(value));
      model[row] = value;
    } else if (op < 77) {
      int at = (int)(rng() % (rows + 1));
      int count = 1 + (int)(rng() % 3);
      h.Insert(at, loaded.flavor.Value(value), count);
      loaded.Seq().SetNumRows(rows + count);
      model.insert(model.begin() + at, count, value);
      row = at;
    } else if (op < 89) {
      int count = 1 + (int)(rng() % std::min(3, rows - row));
      h.Remove(row, count);
      loaded.Seq().SetNumRows(rows - count);
      model.erase(model.begin() + row, model.begin() + row + count);
    } else if (op < 95) {
      c7_Column* before = h.GetNthMemoCol(row, false);
      int count = h.MemoCount();
      c7_Column* memo = h.GetNthMemoCol(row, true);
      ASSERT_EQ(loaded.flavor.Stored(model[row]), memo->ColSize()) << "row " << row;
      EXPECT_EQ(count + (memo != before ? 1 : 0), h.MemoCount()) << "row " << row;
    } else {
      bool mapped = rng() % 2 == 0;
      loaded.Reload(mapped);
      ++reloads;
      ASSERT_NO_FATAL_FAILURE(ExpectMemosAfterSave(loaded, model));
      bool anyMemo = false;
      for (const std::string& v : model)
        anyMemo = anyMemo || loaded.Handler().ShouldBeMemo(loaded.flavor.Stored(v));
      memoReloads += anyMemo;
    }
    rows = (int)model.size();
    if (row < rows) {
      ASSERT_EQ(loaded.Expected(model[row]), loaded.Get(row)) << "touched row " << row;
    }
    if (rows > 0) {
      int probe = (int)(rng() % rows);
      ASSERT_EQ(loaded.Expected(model[probe]), loaded.Get(probe)) << "probe row " << probe;
    }
    if (step % 50 == 49 || op >= 95) {
      for (int r = 0; r < rows; ++r)
        ASSERT_EQ(loaded.Expected(model[r]), loaded.Get(r)) << "row " << r;
    }
  }
  EXPECT_GT(reloads, 15);
  EXPECT_GT(memoReloads, 5);
}

TEST(FormatBytesLoad, RandomChangesFollowAModelStrings) {
  RunLoadedModel('S', 31);
}

TEST(FormatBytesLoad, RandomChangesFollowAModelBlobs) {
  RunLoadedModel('B', 32);
}

// Memo rows keep their memo as rows around them come and go; once the last
// one is gone every row answers the data column again, and a save writes no
// memo list.
TEST(FormatBytesLoad, MemoRowsFollowInsertsAndRemoves) {
  std::vector<std::string> model(10, "ab");
  LoadedBytes loaded('B', model);
  c7_FormatB& h = loaded.Handler();
  c7_Column* data = h.GetNthMemoCol(0, false);
  h.GetNthMemoCol(3, true);
  h.GetNthMemoCol(7, true);
  struct Step {
    bool insert;
    int at;
    std::vector<int> memoRows;
  };
  const Step kSteps[] = {
      {false, 3, {6}},
      {true, 0, {7}},
      {true, 8, {7}},
      {false, 9, {7}},
      {false, 7, {}},
      {true, 2, {}},
  };
  int rows = 10;
  for (const Step& s : kSteps) {
    if (s.insert) {
      h.Insert(s.at, BlobValue("new"), 1);
      ++rows;
    } else {
      h.Remove(s.at, 1);
      --rows;
    }
    loaded.Seq().SetNumRows(rows);
    EXPECT_EQ((int)s.memoRows.size(), h.MemoCount()) << "at " << s.at;
    for (int r = 0; r < rows; ++r) {
      bool memo = std::find(s.memoRows.begin(), s.memoRows.end(), r) != s.memoRows.end();
      EXPECT_EQ(memo, h.GetNthMemoCol(r, false) != data) << "at " << s.at << " row " << r;
    }
  }
  loaded.Reload(true);
  c7_FormatB& again = loaded.Handler();
  EXPECT_EQ(0, again.MemoCount());
  c7_Column* fresh = again.GetNthMemoCol(0, false);
  for (int r = 0; r < rows; ++r)
    EXPECT_EQ(fresh, again.GetNthMemoCol(r, false)) << "row " << r;
}

}  // namespace
