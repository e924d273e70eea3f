// Commits on files in unusual states: a file opened in extend mode whose
// columns point into the file's map while the map is replaced, a file of the
// old layout committed in read-write mode, and a datafile whose header does
// not hold together.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "persist_support.h"
#include "qv/property.h"
#include "qv/storage.h"

namespace {

c7_StringProp pName("name");
c7_IntProp pNum("num");
c7_BytesProp pBlob("blob");
c7_IntProp pX("x");
c7_StringProp pS("s");

std::string Text(int row, int length) {
  std::string text(length, 'a' + row % 26);
  return text + std::to_string(row);
}

// Enough rows that every column spans several segments of the map.
void FillPeople(c7_Storage& storage, int rows) {
  c7_View v = storage.GetAs("people[name:S,num:I,blob:B]");
  for (int r = 0; r < rows; ++r) {
    c7_Row row;
    pName(row) = Text(r, 40).c_str();
    pNum(row) = r * 7;
    std::string blob = Text(r, 30);
    pBlob(row) = c7_Bytes(blob.data(), (int)blob.size());
    v.Add(row);
  }
}

// The rows as name and blob (the columns that stay in the structure).
std::string DumpNameAndBlob(const c7_View& v) {
  std::string out;
  for (int r = 0; r < v.GetSize(); ++r) {
    c7_Bytes blob = pBlob(v[r]);
    out += std::string((const char*)pName(v[r])) + "/" + std::to_string(blob.Size()) + ":" +
           std::string((const char*)blob.Contents(), blob.Size() < 16 ? blob.Size() : 16) + ";";
  }
  return out;
}

// The map is replaced by every commit that grows the file. Columns that were
// changed, temporary ones (a dropped property in extend mode) and segments
// that an insertion left inside a column's gap must all have let go of the
// old map by then, and a mapped segment is never freed.
TEST(CommitRemap, ExtendModeColumnsLetGoOfTheOldMap) {
  std::string path = TempPath("remap.dat");
  {
    c7_Storage storage(path.c_str(), 1);
    FillPeople(storage, 600);
    ASSERT_TRUE(storage.Commit());
  }
  std::string want;
  {
    c7_Storage storage(path.c_str(), 2);
    c7_View v = storage.View("people");
    c7_Row row;
    pName(row) = "appended";
    v.Add(row);
    // num leaves the structure but stays as a temporary column in this mode.
    v = storage.GetAs("people[name:S,blob:B]");
    std::string big(200000, 'z');
    pBlob(v[3]) = c7_Bytes(big.data(), (int)big.size());
    pName(v[v.GetSize() / 2]) = std::string(9000, 'q').c_str();
    ASSERT_TRUE(storage.Commit());
    v.RemoveAt(0);
    v.InsertAt(5, v[10]);
    pName(v[1]) = "after the commit";
    want = DumpNameAndBlob(v);
    ASSERT_TRUE(storage.Commit());
    EXPECT_EQ(DumpNameAndBlob(v), want);
  }
  c7_Storage reopened(path.c_str(), 0);
  EXPECT_FALSE(reopened.IsDamaged());
  EXPECT_EQ(DumpNameAndBlob(reopened.View("people")), want);
}

TEST(CommitRemap, EveryModeSurvivesManyRemaps) {
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    std::string path = TempPath("remaps" + std::to_string(mode) + ".dat");
    {
      c7_Storage storage(path.c_str(), 1);
      FillPeople(storage, 300);
      ASSERT_TRUE(storage.Commit());
    }
    std::string want;
    {
      c7_Storage storage(path.c_str(), mode);
      c7_View v = storage.View("people");
      for (int round = 0; round < 6; ++round) {
        // Insertions near the front move the gap over mapped segments.
        c7_Row row;
        pName(row) = Text(round, 5000).c_str();
        v.InsertAt(round, row);
        std::string blob(3000 * (round + 1), (char)round);
        pBlob(v[v.GetSize() - 1 - round]) = c7_Bytes(blob.data(), (int)blob.size());
        v.RemoveAt(v.GetSize() / 3);
        ASSERT_TRUE(storage.Commit());
      }
      want = DumpStorage(storage);
    }
    c7_Storage reopened(path.c_str(), 0);
    EXPECT_EQ(DumpStorage(reopened), want);
  }
}

// The old layout's bytes end at the file's size; a commit in read-write mode
// writes the new layout after them and never over them, and so does the
// commit after it.
TEST(CommitOldLayout, CommitsGoAfterTheOldBytes) {
  Image file = OldLayoutSample();
  std::string path = TempPath("old.dat");
  WriteFileBytes(path, file);
  std::string want;
  {
    c7_Storage storage(path.c_str(), 1);
    std::string before = DumpStorage(storage);
    // Unchanged: the commit rewrites the structure in the new layout.
    ASSERT_TRUE(storage.Commit());
    c7_Storage snapshot = SnapshotOf(path);
    EXPECT_EQ(DumpStorage(snapshot), before);
    c7_View v = storage.View("v");
    pS(v[0]) = "changed";
    c7_Row row;
    pX(row) = 3;
    pS(row) = "third";
    v.Add(row);
    want = DumpStorage(storage);
    ASSERT_TRUE(storage.Commit());
  }
  Image after = ReadFileBytes(path);
  ASSERT_GT(after.size(), file.size());
  EXPECT_TRUE(std::equal(file.begin() + 8, file.end(), after.begin() + 8));
  c7_Storage reopened(path.c_str(), 1);
  EXPECT_FALSE(reopened.IsDamaged());
  EXPECT_EQ(DumpStorage(reopened), want);
}

Image CommittedSample() {
  TestStrategy strategy;
  {
    c7_Storage storage(strategy, false, 1);
    FillSample(storage, 4, 3);
    EXPECT_TRUE(storage.Commit());
  }
  return strategy.Written();
}

// One changed byte among the header's first four, with the trailer intact:
// damage that is reported and never written over, in every mode. Two
// changes of the flags byte give marks a writer makes, and open in the state
// the complete trailer names: the pending header of an unfinished first
// commit, and the header an old-layout file keeps after extend commits.
TEST(CommitDamagedHeader, IsReportedAndNeverWritten) {
  Image good = CommittedSample();
  std::string want;
  {
    TestStrategy strategy(good);
    c7_Storage storage(strategy, false, 0);
    want = DumpStorage(storage);
  }
  for (int at = 0; at < 4; ++at) {
    for (int change : {0x01, 0x40, 0x80, 0xFF, 0x10}) {
      SCOPED_TRACE("byte " + std::to_string(at) + " xor " + std::to_string(change));
      Image bad = good;
      bad[at] ^= (unsigned char)change;
      bool pending = at == 3 && (change == 0x40 || change == 0x80);
      for (int mode : {0, 1, 2}) {
        TestStrategy strategy(bad);
        c7_Storage storage(strategy, false, mode);
        EXPECT_EQ(storage.IsDamaged(), !pending);
        if (pending) {
          EXPECT_EQ(DumpStorage(storage), want);
        }
        storage.GetAs("extra[y:I]").SetSize(2);
        bool committed = storage.Commit();
        EXPECT_EQ(committed, pending && mode != 0);
        if (!committed) {
          EXPECT_TRUE(strategy.Written() == bad);
        }
      }
    }
  }
}

// A first commit cut before its trailer was complete leaves a pending
// header: the file opens as the empty storage it was, and the next commit
// writes a whole datafile from the start.
TEST(CommitFirst, CutFirstCommitOpensEmptyAndStartsOver) {
  Image good = CommittedSample();
  for (size_t keep : {(size_t)3, (size_t)8, (size_t)100, good.size() - 9, good.size() - 1}) {
    SCOPED_TRACE(keep);
    Image cut(good.begin(), good.begin() + keep);
    if (keep > 3)
      cut[3] = 0x40;
    TestStrategy strategy(cut);
    std::string want;
    {
      c7_Storage storage(strategy, false, 1);
      EXPECT_FALSE(storage.IsDamaged());
      EXPECT_STREQ(storage.Description(), "");
      c7_View v = storage.GetAs("v[x:I]");
      v.SetSize(2);
      pX(v[1]) = 5;
      want = DumpStorage(storage);
      ASSERT_TRUE(storage.Commit());
    }
    EXPECT_EQ(strategy.BaseOffset(), 0);
    TestStrategy again(strategy.Written());
    c7_Storage reopened(again, false, 0);
    EXPECT_FALSE(reopened.IsDamaged());
    EXPECT_EQ(DumpStorage(reopened), want);
  }
}

}  // namespace

namespace {

// A first commit that stopped between its commit tail and its switch opens
// in its new state; the next commit, in either mode, makes the header real
// before it writes anything else, so that a crash anywhere in it still
// leads back to that state.
TEST(CommitFirst, UnswitchedFirstCommitStaysReachable) {
  Image pending = CommittedSample();
  pending[3] = 0x40;
  std::string before = Reopen(pending);
  for (int mode : {1, 2}) {
    for (int k = 1;; ++k) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " stop at write " + std::to_string(k));
      TestStrategy strategy(pending);
      strategy.StopAfter(k);
      std::string after;
      {
        c7_Storage storage(strategy, false, mode);
        EXPECT_FALSE(storage.IsDamaged());
        ChangeSample(storage, 1);
        after = DumpStorage(storage);
        storage.Commit();
      }
      bool damaged = true;
      std::string seen = Reopen(strategy.Written(), &damaged);
      EXPECT_FALSE(damaged);
      EXPECT_TRUE(seen == before || seen == after);
      if (!strategy.Stopped()) {
        EXPECT_EQ(seen, after);
        break;
      }
    }
  }
}

}  // namespace

namespace {

c7_ViewProp pA("a");
c7_IntProp pN("n");

// A restructure that names an existing column with the other kind (values
// where a subview is stored, or the reverse) keeps the column's kind, as it
// keeps its data, so that the commit writes what the structure describes.
TEST(CommitRestructure, ColumnKeepsItsKind) {
  struct Case {
    const char* first;
    const char* second;
    const char* kept;
  };
  const Case cases[] = {
      {"v[a[x:I],n:I]", "v[a:I,n:I]", "v[a[x:I],n:I]"},
      {"v[a:I,n:I]", "v[a[x:I],n:I]", "v[a:I,n:I]"},
      {"v[n:I,w[a[x:I]]]", "v[n:I,w[a:S]]", "v[n:I,w[a[x:I]]]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    TestStrategy strategy;
    std::string want;
    {
      c7_Storage storage(strategy, false, 1);
      c7_View v = storage.GetAs(c.first);
      v.SetSize(3);
      pN(v[1]) = 11;
      if (std::string(c.first).find("a[") == 2) {
        c7_View sub = pA(v[2]);
        sub.SetSize(2);
        pX(sub[1]) = 5;
      } else if (std::string(c.first).find("a:I") != std::string::npos) {
        c7_IntProp pAI("a");
        pAI(v[2]) = 42;
      }
      ASSERT_TRUE(storage.Commit());
      storage.GetAs(c.second);
      EXPECT_STREQ(storage.Description(), c.kept);
      want = DumpStorage(storage);
      ASSERT_TRUE(storage.Commit());
    }
    bool damaged = true;
    EXPECT_EQ(Reopen(strategy.Written(), &damaged), want);
    EXPECT_FALSE(damaged);
  }
}

// A type letter that is no capital letter is kept as an integer column, and
// the structure says so: it prints back as it parses.
TEST(CommitRestructure, OddTypeLettersBecomeIntegers) {
  TestStrategy strategy;
  std::string want;
  {
    c7_Storage storage(strategy, false, 1);
    storage.SetStructure("v[t: ],w[x:I],u[a:{,b:1]");
    EXPECT_STREQ(storage.Description(), "v[t:I],w[x:I],u[a:I,b:I]");
    c7_View w = storage.View("w");
    w.SetSize(2);
    pX(w[1]) = 9;
    want = DumpStorage(storage);
    ASSERT_TRUE(storage.Commit());
  }
  bool damaged = true;
  EXPECT_EQ(Reopen(strategy.Written(), &damaged), want);
  EXPECT_FALSE(damaged);
}

}  // namespace
