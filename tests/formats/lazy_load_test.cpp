// Damage that a load leaves to first use: byte and string sizes beyond the
// first block of rows, memo list entries past it, and subview images of rows
// not read yet. Each is found when its rows are read or at the latest by a
// commit, which then writes nothing; rows read before and after it are safe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/handler_seq.h"
#include "persist/persist.h"
#include "qv/property.h"
#include "qv/storage.h"
#include "qv/stream.h"
#include "walk_support.h"

namespace {

// More rows than the load checks at once.
const int kRows = 3000;

// One memo list entry: rows skipped since the previous memo row, then the
// memo's size and where in the memo bytes it starts.
struct MemoEntry {
  long skip;
  long size;
  long at;
};

// A datafile of one view v of the given structure whose first column is a
// byte or string column: its data at 8, then its sizes, the memo columns, the
// memo list and the view's image. extra is appended to the image (the
// references of further columns).
Bytes ViewFile(const std::string& text, long rows, const Bytes& data, const Bytes& sizes,
               const Bytes& memoBytes = {}, const std::vector<MemoEntry>& memoList = {}) {
  long dataPos = 8;
  long sizesPos = dataPos + (long)data.size();
  long memoPos = sizesPos + (long)sizes.size();
  Bytes list;
  for (const MemoEntry& e : memoList)
    list = Cat({list, Num(e.skip), Ref(e.size, memoPos + e.at)});
  long listPos = memoPos + (long)memoBytes.size();
  Bytes image = Cat({Num(0), Num(rows), Ref((long)data.size(), dataPos)});
  if (!data.empty())
    image = Cat({image, Ref((long)sizes.size(), sizesPos)});
  image = Cat({image, Ref((long)list.size(), listPos)});
  long imagePos = listPos + (long)list.size();
  Bytes body = Cat({data, sizes, memoBytes, list, image});
  Bytes walk = Cat({Num(0), Num((long)text.size()), Text(text), Num(1),
                    Ref((long)image.size(), imagePos)});
  return NewLayoutImage(body, walk);
}

// The item of row r: two letters, with a terminator in a string column.
Bytes Item(char type, int r) {
  Bytes item = {(uint8_t)('a' + r % 26), (uint8_t)('a' + r / 26 % 26)};
  if (type == 'S')
    item.push_back(0);
  return item;
}

// Row r's value as read: the text of a string, the bytes of a blob.
std::string Read(c7_HandlerSeq& v, int r) {
  int length = 0;
  const char* item = (const char*)v.NthHandler(0).Get(r, length);
  if (v.ColumnType(0) == 'S')
    return std::string(item);
  return std::string(item, length);
}

std::string Expected(char type, int r) {
  Bytes item = Item(type, r);
  return std::string(item.begin(), item.begin() + 2);
}

// How a case damages the sizes of kRows items of 3 (strings) or 2 bytes.
struct SizesCase {
  const char* name;
  // Rows from here on read as empty; kRows when every row keeps its item.
  int firstEmpty;
  // Bytes added to (or, below 0, cut from) the end of the data.
  int dataChange;
  // A size put at row damagedRow; sizes are 32 bits wide when wide is set.
  int damagedRow;
  long damagedSize;
  bool wide;
};

const SizesCase kSizesCases[] = {
    {"a negative size", 2500, 0, 2500, -1, false},
    {"sizes running past the data", -1, -10, -1, 0, false},
    {"sizes adding up to less than the data", kRows, 10, -1, 0, false},
    {"a size that overflows any data", 2500, 0, 2500, 0x7FFFFFFF, true},
    {"a negative 32-bit size", 2100, 0, 2100, -5, true},
};

// The datafile of a case, for a column of the given type.
Bytes SizesFile(const SizesCase& c, char type) {
  Bytes data, sizes;
  for (int r = 0; r < kRows; ++r) {
    Bytes item = Item(type, r);
    data.insert(data.end(), item.begin(), item.end());
    long size = r == c.damagedRow ? c.damagedSize : (long)item.size();
    if (c.wide) {
      int32_t word = (int32_t)size;
      const uint8_t* bytes = (const uint8_t*)&word;
      sizes.insert(sizes.end(), bytes, bytes + 4);
    } else {
      sizes.push_back((uint8_t)(int8_t)size);
    }
  }
  if (c.dataChange < 0)
    data.resize(data.size() + c.dataChange);
  else
    data.insert(data.end(), c.dataChange, 'z');
  return ViewFile(type == 'S' ? "v[s:S]" : "v[b:B]", kRows, data, sizes);
}

// The first row whose item no longer fits a data column cut short.
int FirstEmpty(const SizesCase& c, char type) {
  if (c.firstEmpty >= 0)
    return c.firstEmpty;
  long limit = (long)kRows * (long)Item(type, 0).size() + c.dataChange;
  return (int)(limit / (long)Item(type, 0).size());
}

TEST(LazyLoad, DamagedSizesAreFoundWhenTheirRowsAreRead) {
  for (const SizesCase& c : kSizesCases) {
    for (char type : {'S', 'B'}) {
      for (bool mapped : {true, false}) {
        SCOPED_TRACE(std::string(c.name) + " " + type + (mapped ? " mapped" : " read"));
        Loaded loaded(SizesFile(c, type), mapped);
        loaded.LoadAll();
        ASSERT_EQ(loaded.Failure(), 0);
        c7_HandlerSeq& v = loaded.Root().SubEntry(0, 0);
        ASSERT_EQ(v.NumRows(), kRows);
        EXPECT_EQ(Read(v, 0), Expected(type, 0));
        EXPECT_EQ(loaded.Failure(), 0) << "the damage lies beyond the rows read";
        int firstEmpty = FirstEmpty(c, type);
        for (int r = 0; r < kRows; ++r)
          ASSERT_EQ(Read(v, r), r < firstEmpty ? Expected(type, r) : "") << "row " << r;
        EXPECT_EQ(loaded.Failure(), kDamagedDatafile);
        EXPECT_TRUE(loaded.Engine().IsDamaged());
        // Read again, and from the end: the same values.
        for (int r = kRows - 1; r >= 0; r -= 7)
          ASSERT_EQ(Read(v, r), r < firstEmpty ? Expected(type, r) : "") << "row " << r;
      }
    }
  }
}

// A view kept elsewhere in the file, so that a commit has something to do.
void ChangeAnotherView(c7_Storage& storage) {
  c7_View extra = storage.GetAs("extra[y:I]");
  extra.SetSize(1);
  c7_IntProp("y")(extra[0]) = 7;
}

TEST(LazyLoad, CommitsOfDamagedSizesWriteNothing) {
  struct Use {
    const char* name;
    int mode;
    // Row read before the commit (-1: none), and whether v itself changes.
    int readRow;
    bool changeView;
  };
  const Use kUses[] = {
      {"read-write, nothing read", 1, -1, false},
      {"read-write, first row read", 1, 0, false},
      {"extend, nothing read", 2, -1, false},
      {"extend, first row read", 2, 0, false},
      {"read-write, the view changed", 1, 0, true},
  };
  for (const SizesCase& c : kSizesCases) {
    Bytes image = SizesFile(c, 'S');
    for (const Use& use : kUses) {
      SCOPED_TRACE(std::string(c.name) + ", " + use.name);
      MemoryFile file(image);
      c7_Storage storage(file, false, use.mode);
      EXPECT_FALSE(storage.IsDamaged());
      c7_View v = storage.View("v");
      ASSERT_EQ(v.GetSize(), kRows);
      c7_StringProp s("s");
      if (use.readRow >= 0) {
        EXPECT_EQ(std::string(s(v[use.readRow])), Expected('S', use.readRow));
      }
      if (use.changeView)
        s(v[0]) = "changed";
      ChangeAnotherView(storage);
      EXPECT_FALSE(storage.Commit());
      EXPECT_TRUE(storage.IsDamaged());
      EXPECT_EQ(file.Writes(), 0);
      EXPECT_TRUE(file.Data() == image);
      // A second attempt is refused too.
      EXPECT_FALSE(storage.Commit());
      EXPECT_EQ(file.Writes(), 0);
    }
  }
}

TEST(LazyLoad, AutoCommitOfDamagedSizesWritesNothing) {
  for (const SizesCase& c : kSizesCases) {
    SCOPED_TRACE(c.name);
    Bytes image = SizesFile(c, 'B');
    MemoryFile file(image);
    {
      c7_Storage storage(file, false, 1);
      storage.AutoCommit(true);
      ASSERT_FALSE(storage.IsDamaged());
      ChangeAnotherView(storage);
    }
    EXPECT_EQ(file.Writes(), 0);
    EXPECT_TRUE(file.Data() == image);
  }
}

// A stream is read whole by its load: damaged sizes anywhere refuse it.
TEST(LazyLoad, StreamsWithDamagedSizesAreRefused) {
  for (const SizesCase& c : kSizesCases) {
    SCOPED_TRACE(c.name);
    ByteStream in(SizesFile(c, 'S'));
    c7_Storage storage;
    EXPECT_FALSE(storage.LoadFrom(in));
  }
}

// What a damaged storage shows can be saved; the copy loads without damage
// and reads the same.
TEST(LazyLoad, SavedCopyOfDamagedSizesHoldsWhatWasRead) {
  for (const SizesCase& c : kSizesCases) {
    SCOPED_TRACE(c.name);
    MemoryFile file(SizesFile(c, 'B'));
    c7_Storage storage(file, false, 0);
    ByteStream out;
    ASSERT_TRUE(storage.SaveTo(out));
    EXPECT_TRUE(storage.IsDamaged());
    ByteStream in(out.Data());
    c7_Storage copy;
    ASSERT_TRUE(copy.LoadFrom(in));
    c7_View v = copy.View("v");
    ASSERT_EQ(v.GetSize(), kRows);
    c7_BytesProp b("b");
    int firstEmpty = FirstEmpty(c, 'B');
    for (int r = 0; r < kRows; ++r) {
      c7_Bytes value = b(v[r]);
      ASSERT_EQ(std::string((const char*)value.Contents(), value.Size()),
                r < firstEmpty ? Expected('B', r) : "")
          << "row " << r;
    }
  }
}

// Damage among the first rows is found by the load, as in small columns.
TEST(LazyLoad, DamageInTheFirstRowsIsFoundByTheLoad) {
  SizesCase early = {"a negative size at row 10", 10, 0, 10, -1, false};
  Loaded loaded(SizesFile(early, 'S'));
  ASSERT_TRUE(loaded.PrepareFromTrailer());
  EXPECT_EQ(loaded.Root().SubEntry(0, 0).NumRows(), 0);
  EXPECT_EQ(loaded.Failure(), kDamagedDatafile);
}

// kRows rows of a blob column without inline bytes (row 2500 aside, which
// holds "xyz"), with a first memo at row 2000 and a second entry as given.
struct MemoCase {
  const char* name;
  MemoEntry second;
  // The value row second names reads as.
  std::string secondValue;
  int secondRow;
};

Bytes MemoFile(const MemoCase& c) {
  Bytes data = Text("xyz");
  Bytes sizes(kRows / 2, 0);
  sizes[2500 / 2] = 0x03;
  Bytes memos = Text("memo!");
  return ViewFile("v[b:B]", kRows, data, sizes, memos, {{2000, 5, 0}, c.second});
}

TEST(LazyLoad, DamagedMemoListEntriesAreFoundWhenTheirRowsAreRead) {
  const MemoCase kCases[] = {
      {"a row past the end", {5000, 3, 0}, "", -1},
      {"a row with inline bytes", {499, 3, 0}, "xyz", 2500},
      {"a memo outside the file", {99, 3, 1000000}, "", 2100},
      {"a negative skip", {-3, 3, 0}, "", -1},
  };
  for (const MemoCase& c : kCases) {
    for (bool mapped : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (mapped ? " mapped" : " read"));
      Loaded loaded(MemoFile(c), mapped);
      loaded.LoadAll();
      ASSERT_EQ(loaded.Failure(), 0);
      c7_HandlerSeq& v = loaded.Root().SubEntry(0, 0);
      ASSERT_EQ(v.NumRows(), kRows);
      EXPECT_EQ(Read(v, 0), "");
      EXPECT_EQ(Read(v, 2000), "memo!");
      EXPECT_EQ(loaded.Failure(), 0) << "the damage lies beyond the rows read";
      for (int r = 0; r < kRows; ++r) {
        std::string want = r == 2000 ? "memo!" : r == c.secondRow ? c.secondValue
                                                 : r == 2500      ? "xyz"
                                                                  : "";
        ASSERT_EQ(Read(v, r), want) << "row " << r;
      }
      EXPECT_EQ(loaded.Failure(), kDamagedDatafile);
    }
  }
}

TEST(LazyLoad, CommitsOfDamagedMemoListsWriteNothing) {
  MemoCase c = {"a row past the end", {5000, 3, 0}, "", -1};
  Bytes image = MemoFile(c);
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    MemoryFile file(image);
    c7_Storage storage(file, false, mode);
    EXPECT_FALSE(storage.IsDamaged());
    ChangeAnotherView(storage);
    EXPECT_FALSE(storage.Commit());
    EXPECT_TRUE(storage.IsDamaged());
    EXPECT_EQ(file.Writes(), 0);
  }
}

// The intact counterparts load, read and commit without complaint, so that
// the cases above fail for the reason they name.
TEST(LazyLoad, IntactCounterpartsCommit) {
  std::vector<Bytes> intact = {
      SizesFile({"intact", kRows, 0, -1, 0, false}, 'S'),
      SizesFile({"intact wide", kRows, 0, -1, 0, true}, 'B'),
      MemoFile({"intact memo", {599, 5, 0}, "memo!", 2600}),
  };
  for (size_t i = 0; i < intact.size(); ++i) {
    SCOPED_TRACE(i);
    ByteStream in(intact[i]);
    c7_Storage streamed;
    EXPECT_TRUE(streamed.LoadFrom(in));
    MemoryFile file(intact[i]);
    {
      c7_Storage storage(file, false, 1);
      ChangeAnotherView(storage);
      EXPECT_TRUE(storage.Commit());
      EXPECT_FALSE(storage.IsDamaged());
    }
    EXPECT_GT(file.Writes(), 0);
    Loaded loaded(file.Data());
    loaded.LoadAll();
    std::string dump = DumpTree(loaded.Root());
    EXPECT_EQ(loaded.Failure(), 0);
    if (i == 2) {
      EXPECT_NE(dump.find("6d656d6f21"), std::string::npos) << "the memo is kept";
    }
  }
}

// A memo that the load has not read yet still keeps its bytes from being
// reused by a commit: here it lies first in the file, where a new column
// would go when its space looked free.
TEST(LazyLoad, MemosNotReadYetKeepTheirSpace) {
  std::string big(10001, 'M');
  big[5000] = '!';
  // The load reads the first entry (row 1500), not the second (row 2000).
  Bytes image = ViewFile("v[b:B]", kRows, {}, {}, Text(big + "memo!"),
                         {{1500, 5, (long)big.size()}, {499, (long)big.size(), 0}});
  MemoryFile file(image);
  {
    c7_Storage storage(file, false, 1);
    c7_View extra = storage.GetAs("extra[t:S]");
    extra.SetSize(1);
    c7_StringProp("t")(extra[0]) = std::string(20000, 'x').c_str();
    ASSERT_TRUE(storage.Commit());
  }
  MemoryFile again(file.Data());
  c7_Storage reopened(again, false, 0);
  c7_View v = reopened.View("v");
  ASSERT_EQ(v.GetSize(), kRows);
  c7_Bytes value = c7_BytesProp("b")(v[2000]);
  EXPECT_EQ(std::string((const char*)value.Contents(), value.Size()), big);
  EXPECT_FALSE(reopened.IsDamaged());
}

// kRows subview rows, each empty but row 7 (one row) and the last one, whose
// part of the image is as given.
Bytes SubviewFile(const Bytes& lastPart) {
  Bytes ints = {0x05};
  Bytes image = Cat({Num(0), Num(kRows)});
  Bytes parts;
  for (int r = 0; r < kRows - 1; ++r)
    parts = Cat({parts, r == 7 ? Cat({Num(0), Num(1), Ref(1, 8)}) : Cat({Num(0), Num(0)})});
  parts = Cat({parts, lastPart});
  long partsPos = 8 + (long)ints.size();
  image = Cat({image, Ref((long)parts.size(), partsPos)});
  long imagePos = partsPos + (long)parts.size();
  std::string text = "v[k[n:I]]";
  Bytes walk = Cat({Num(0), Num((long)text.size()), Text(text), Num(1),
                    Ref((long)image.size(), imagePos)});
  return NewLayoutImage(Cat({ints, parts, image}), walk);
}

TEST(LazyLoad, DamagedSubviewImagesAreFoundWhenTheirRowsAreRead) {
  struct Case {
    const char* name;
    Bytes lastPart;
  };
  const Case kCases[] = {
      {"negative rows", Cat({Num(0), Num(-1)})},
      {"a cut number", {0x80, 0x00}},
      {"bytes after the last row", Cat({Num(0), Num(0), Num(0)})},
      {"a column outside the file", Cat({Num(0), Num(2), Ref(4, 100000)})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Loaded loaded(SubviewFile(c.lastPart));
    ASSERT_TRUE(loaded.PrepareFromTrailer());
    c7_HandlerSeq& v = loaded.Root().SubEntry(0, 0);
    ASSERT_EQ(v.NumRows(), kRows);
    c7_HandlerSeq& seven = v.SubEntry(0, 7);
    ASSERT_EQ(seven.NumRows(), 1);
    int length = 0;
    EXPECT_EQ(*(const int32_t*)seven.NthHandler(0).Get(0, length), 5);
    EXPECT_EQ(v.NthHandler(0).ItemSize(100), 0);
    EXPECT_EQ(loaded.Failure(), 0) << "the damage lies beyond the rows read";
    EXPECT_EQ(v.SubEntry(0, kRows - 1).NumRows(), 0);
    EXPECT_EQ(loaded.Failure(), kDamagedDatafile);
    EXPECT_EQ(v.SubEntry(0, 7).NumRows(), 1) << "rows read before keep their subviews";
  }
}

TEST(LazyLoad, CommitsOfDamagedSubviewImagesWriteNothing) {
  Bytes image = SubviewFile(Cat({Num(0), Num(-1)}));
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    MemoryFile file(image);
    c7_Storage storage(file, false, mode);
    c7_View v = storage.View("v");
    c7_ViewProp k("k");
    EXPECT_EQ(c7_View(k(v[7])).GetSize(), 1);
    EXPECT_FALSE(storage.IsDamaged());
    ChangeAnotherView(storage);
    EXPECT_FALSE(storage.Commit());
    EXPECT_TRUE(storage.IsDamaged());
    EXPECT_EQ(file.Writes(), 0);
  }
}

// Rows of a subview column read in any order, swapped and removed before the
// image is decoded whole, then committed: the reopened file holds them so.
TEST(LazyLoad, SubviewsReadOutOfOrderCommitIntact) {
  Bytes image = SubviewFile(Cat({Num(0), Num(1), Ref(1, 8)}));
  MemoryFile file(image);
  {
    c7_Storage storage(file, false, 1);
    c7_View v = storage.View("v");
    c7_ViewProp k("k");
    c7_IntProp n("n");
    EXPECT_EQ(c7_View(k(v[7])).GetSize(), 1);
    EXPECT_EQ(c7_View(k(v[2])).GetSize(), 0);
    v.RemoveAt(3, 2);
    c7_View five = k(v[5]);
    n(five[0]) = 9;
    EXPECT_EQ(c7_View(k(v[kRows - 3])).GetSize(), 1);
    EXPECT_FALSE(storage.IsDamaged());
    ASSERT_TRUE(storage.Commit());
  }
  MemoryFile again(file.Data());
  c7_Storage reopened(again, false, 0);
  c7_View v = reopened.View("v");
  ASSERT_EQ(v.GetSize(), kRows - 2);
  c7_ViewProp k("k");
  c7_IntProp n("n");
  for (int r = 0; r < kRows - 2; ++r) {
    c7_View sub = k(v[r]);
    bool one = r == 5 || r == kRows - 3;
    ASSERT_EQ(sub.GetSize(), one ? 1 : 0) << r;
    if (one) {
      EXPECT_EQ((int)n(sub[0]), r == 5 ? 9 : 5);
    }
  }
  EXPECT_FALSE(reopened.IsDamaged());
}

}  // namespace
