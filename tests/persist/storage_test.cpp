// Storage objects: construction, views by name, structure by description,
// and loading from and saving to streams.
#include "qv/storage.h"

#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "persist/allocator.h"
#include "persist/persist.h"
#include "persist_support.h"
#include "qv/array.h"
#include "qv/property.h"
#include "qv/strategy.h"

namespace {

c7_StringProp pName("name");
c7_IntProp pAge("age");

// The root view of a storage has one row even when there are no views, hence the size of 1.
// AutoCommit returns the previous setting: false on the first call, true on the second.
TEST(Storage, MemoryStorageIsEmptyAndNeverCommits) {
  c7_Storage storage;
  EXPECT_STREQ(storage.Description(), "");
  EXPECT_FALSE(storage.Strategy().IsValid());
  EXPECT_FALSE(storage.Commit());
  EXPECT_FALSE(storage.Rollback());
  EXPECT_FALSE(storage.IsDamaged());
  EXPECT_EQ(storage.GetSize(), 1);
  EXPECT_FALSE(storage.AutoCommit(true));
  EXPECT_TRUE(storage.AutoCommit(false));
}

TEST(Storage, GetAsAddsChangesAndRemovesViews) {
  struct Case {
    const char* request;
    const char* description;
    int rowsAfter;
  } cases[] = {
      {"people[name:S]", "people[name:S]", 2},
      {"people[name:S,age:I]", "people[name:S,age:I]", 2},
      {"PEOPLE[NAME:S,AGE:I]", "people[name:S,age:I]", 2},
      {"pets[kind:S]", "people[name:S,age:I],pets[kind:S]", 0},
      {"people[age:I,name:S]", "people[age:I,name:S],pets[kind:S]", 2},
      {"people", "pets[kind:S]", 0},
  };
  c7_Storage storage;
  c7_View people = storage.GetAs("people[name:S]");
  c7_Row row;
  pName(row) = "Alice";
  people.Add(row);
  pName(row) = "Bob";
  people.Add(row);
  // The cases share one storage and build on each other, so their order matters. Each description
  // is the result of all requests so far, and a bare name without brackets removes the view.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    c7_View v = storage.GetAs(c.request);
    EXPECT_STREQ(storage.Description(), c.description);
    EXPECT_EQ(v.GetSize(), c.rowsAfter);
    if (c.rowsAfter == 2) {
      EXPECT_STREQ((const char*)pName(v[1]), "Bob");
      // Alice and Bob were added without an age, so it reads as 0, whether the column was added
      // later or is not in the view at all.
      EXPECT_EQ((int32_t)pAge(v[1]), 0);
    }
  }
}

TEST(Storage, GetAsWithTheCurrentDescriptionChangesNothing) {
  c7_Storage storage;
  storage.GetAs("a[x:I]");
  const char* before = storage.Description();
  std::string text = before;
  c7_View v = storage.GetAs("A[X:I]");
  // Comparing two char pointers compares addresses: the description must not even be rebuilt. The
  // next line compares the characters, which must be unchanged as well.
  EXPECT_EQ(storage.Description(), before);
  EXPECT_EQ(text, before);
  EXPECT_EQ(v.NumProperties(), 1);
}

TEST(Storage, GetAsKeepsTheOrderOfViews) {
  c7_Storage storage;
  storage.GetAs("a[x:I]");
  storage.GetAs("b[y:I]");
  storage.GetAs("c[z:I]");
  // The changed view stays in second place instead of moving to the end.
  storage.GetAs("b[y:I,w:S]");
  EXPECT_STREQ(storage.Description(), "a[x:I],b[y:I,w:S],c[z:I]");
}

TEST(Storage, DescriptionOfAMissingViewIsNullAndAddsAColumn) {
  c7_Storage storage;
  storage.GetAs("a[x:I]");
  c7_View root(storage);
  // Counted before the lookup, because asking for an unknown name adds a property to the root. The
  // description stays a[x:I] all the same, so the extra column is temporary.
  int before = root.NumProperties();
  EXPECT_EQ(storage.Description("nothere"), nullptr);
  EXPECT_EQ(root.NumProperties(), before + 1);
  EXPECT_STREQ(storage.Description("a"), "x:I");
  EXPECT_STREQ(storage.Description(""), "a[x:I]");
}

TEST(Storage, SetStructureReplacesTheStructure) {
  c7_Storage storage;
  storage.SetStructure("a[x:I],b[s:S]");
  EXPECT_STREQ(storage.Description(), "a[x:I],b[s:S]");
  storage.SetStructure(storage.Description());
  EXPECT_STREQ(storage.Description(), "a[x:I],b[s:S]");
  storage.SetStructure("");
  EXPECT_STREQ(storage.Description(), "");
}

// The argument may be the text Description returns, or point into it: it is
// read before the root describes itself again, which replaces that text. The
// descriptions are long enough to live on the heap.
TEST(Storage, SetStructureFromTheDescriptionItself) {
  const std::string all = "people[name:S,age:I],pets[kind:S,legs:I]";
  struct Case {
    const char* what;
    // The offset of pets is 21, just past the comma after the first view. Starting at legs:I]
    // leaves an unmatched bracket, which the resulting description drops.
    size_t offset;  // into the current description
    const char* after;
  } cases[] = {
      {"the description", 0, "people[name:S,age:I],pets[kind:S,legs:I]"},
      {"its second view", all.find("pets"), "pets[kind:S,legs:I]"},
      {"its last field", all.find("legs:I]"), "legs:I"},
      {"its end", all.size(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c7_Storage storage;
    storage.SetStructure(all.c_str());
    c7_View people = storage.View("people");
    people.Add(pName["Alice"] + pAge[31]);
    c7_StringProp pKind("kind");
    c7_View pets = storage.View("pets");
    pets.Add(pKind["cat"]);
    // The offsets were found in all, so they point to the right place only if the description has
    // exactly the same text.
    ASSERT_EQ(all, storage.Description());

    storage.SetStructure(storage.Description() + c.offset);
    EXPECT_STREQ(storage.Description(), c.after);
    // Views that left the structure keep their rows as temporary columns.
    people = storage.View("people");
    ASSERT_EQ(people.GetSize(), 1);
    EXPECT_STREQ((const char*)pName(people[0]), "Alice");
    EXPECT_EQ((int)pAge(people[0]), 31);
    // Both views are fetched by name again, and their rows must be there in each case, whether or
    // not the new structure still lists the view.
    pets = storage.View("pets");
    ASSERT_EQ(pets.GetSize(), 1);
    EXPECT_STREQ((const char*)pKind(pets[0]), "cat");
  }
}

TEST(Storage, FileModes) {
  std::string path = TempPath("modes.dat");
  {
    c7_Storage readOnly(path.c_str(), 0);
    EXPECT_FALSE(readOnly.Strategy().IsValid());
    EXPECT_FALSE(readOnly.Commit());
  }
  // Opening a missing file in mode 0 must not create it. Mode 1 below does create it, but leaves
  // it at zero bytes as long as nothing is committed.
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  {
    c7_Storage readWrite(path.c_str(), 1);
    EXPECT_TRUE(readWrite.Strategy().IsValid());
    EXPECT_EQ(readWrite.FreeSpace(), 0);
  }
  EXPECT_EQ(ReadFileBytes(path).size(), 0u);
}

TEST(Storage, AutoCommitCommitsWhenTheLastReferenceGoes) {
  std::string path = TempPath("auto.dat");
  {
    c7_Storage storage(path.c_str(), 1);
    EXPECT_FALSE(storage.AutoCommit(true));
    // Locals are destroyed in reverse order, so the row and the view go before the storage, and
    // its end releases the last reference and commits. No explicit Commit is needed for the next
    // block to find the row.
    c7_View v = storage.GetAs("v[name:S]");
    c7_Row row;
    pName(row) = "kept";
    v.Add(row);
  }
  {
    c7_Storage storage(path.c_str(), 1);
    c7_View v = storage.View("v");
    ASSERT_EQ(v.GetSize(), 1);
    EXPECT_STREQ((const char*)pName(v[0]), "kept");
  }
  {
    c7_Storage second(path.c_str(), 1);
    // AutoCommit was not set on this object, so the emptied view is lost with it and the third
    // storage still finds one row.
    c7_View(second.View("v")).SetSize(0);
  }
  c7_Storage third(path.c_str(), 0);
  EXPECT_EQ(c7_View(third.View("v")).GetSize(), 1);
}

// A column whose name stays but whose type letter changes keeps its type and
// data; the stored structure must say so, or the reopened file would read one
// format's columns as another's.
TEST(Storage, ChangingOnlyATypeLetterKeepsTheStoredTypeAndData) {
  std::string path = TempPath("retype.dat");
  {
    c7_Storage storage(path.c_str(), 1);
    c7_View v = storage.GetAs("v[age:I,name:S]");
    v.Add(pAge[7] + pName["seven"]);
    ASSERT_TRUE(storage.Commit());
    v = storage.GetAs("v[age:S,name:I,extra:D]");
    EXPECT_STREQ(storage.Description(), "v[age:I,name:S,extra:D]");
    v.Add(pAge[9] + pName["nine"]);
    ASSERT_TRUE(storage.Commit());
  }
  c7_Storage reopened(path.c_str(), 0);
  EXPECT_FALSE(reopened.IsDamaged());
  EXPECT_STREQ(reopened.Description(), "v[age:I,name:S,extra:D]");
  c7_View v = reopened.View("v");
  ASSERT_EQ(v.GetSize(), 2);
  EXPECT_EQ((int)pAge(v[0]), 7);
  EXPECT_STREQ((const char*)pName(v[0]), "seven");
  EXPECT_EQ((int)pAge(v[1]), 9);
  EXPECT_STREQ((const char*)pName(v[1]), "nine");
}

TEST(Storage, CopiesShareTheDatabase) {
  c7_Storage storage;
  storage.GetAs("v[name:S]");
  c7_Storage copy(storage);
  c7_Storage fromView((c7_View)storage);
  c7_Storage assigned;
  assigned = storage;
  // Equal sequence numbers show that the objects refer to the same database rather than to copies
  // of its data.
  EXPECT_EQ(copy.Seq(), storage.Seq());
  EXPECT_EQ(fromView.Seq(), storage.Seq());
  EXPECT_EQ(assigned.Seq(), storage.Seq());
  // The braces matter: with parentheses this line would declare a function. A view that belongs to
  // no storage gives a new, empty one.
  c7_Storage fresh{c7_View()};
  EXPECT_NE(fresh.Seq(), storage.Seq());
  EXPECT_STREQ(fresh.Description(), "");
}

TEST(Storage, StrategyStorageLoadsAtOnce) {
  c7_Storage source;
  FillSample(source, 4, 2);
  MemoryStream out;
  ASSERT_TRUE(source.SaveTo(out));
  // Declared before the storage, so the strategy is destroyed after the object that uses it.
  TestStrategy strategy(out.Bytes());
  c7_Storage storage(strategy, false, 1);
  // The constructor alone has read the data; no load call comes between it and the comparison.
  EXPECT_EQ(DumpStorage(storage), DumpStorage(source));
}

TEST(Storage, LoadFromReplacesEverything) {
  c7_Storage source;
  FillSample(source, 7, 3);
  MemoryStream out;
  ASSERT_TRUE(source.SaveTo(out));
  c7_Storage target;
  c7_View old = target.GetAs("old[q:I]");
  // These rows and their view must be gone after the load, since the description is then that of
  // the source alone.
  old.SetSize(3);
  MemoryStream in(out.Bytes());
  ASSERT_TRUE(target.LoadFrom(in));
  EXPECT_STREQ(target.Description(), source.Description());
  EXPECT_EQ(DumpStorage(target), DumpStorage(source));
  EXPECT_EQ(target.GetSize(), 1);
}

TEST(Storage, LoadFromBadStreamsChangesNothing) {
  c7_Storage source;
  FillSample(source, 3, 1);
  MemoryStream out;
  ASSERT_TRUE(source.SaveTo(out));
  const Image& good = out.Bytes();
  // The smallest possible file is 24 bytes, a header and two tails of 8 each. The made-up lengths
  // are 0x10 = 16, which is too small, 0xFFFFFF00 = -256, and 0x7FFFFF00, far more than the 24
  // bytes supplied.
  struct Case {
    const char* what;
    Image bytes;
  } cases[] = {
      {"empty", Image()},
      {"header only", Image(good.begin(), good.begin() + 8)},
      {"cut in the middle", Image(good.begin(), good.begin() + good.size() / 2)},
      {"cut before the commit tail", Image(good.begin(), good.end() - 8)},
      {"not a header", ToImage("0102030405060708 0000000000000000 0000000000000000")},
      {"length below 24", ToImage("4A4C1A0000000010 0000000000000000 0000000000000000")},
      {"negative length", ToImage("4A4C1A00FFFFFF00 0000000000000000 0000000000000000")},
      {"huge length", ToImage("4A4C1A007FFFFF00 8000000000000008 8000000300000008")},
  };
  // One target serves all cases, so damage done by one bad stream would also show in those that
  // follow.
  c7_Storage target;
  target.GetAs("keep[x:I]").SetSize(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryStream in(c.bytes);
    EXPECT_FALSE(target.LoadFrom(in));
    EXPECT_STREQ(target.Description(), "keep[x:I]");
    EXPECT_EQ(c7_View(target.View("keep")).GetSize(), 2);
  }
}

TEST(Storage, SaveToReportsFailedWrites) {
  c7_Storage storage;
  storage.GetAs("v[name:S]").SetSize(3);
  MemoryStream good;
  EXPECT_TRUE(storage.SaveTo(good));
  MemoryStream bad;
  // Ten bytes leave room for the 8-byte header, so the failure comes in a later write.
  bad.FailAfter(10);
  EXPECT_FALSE(storage.SaveTo(bad));
}

TEST(Storage, RollbackGivesTheCommittedRows) {
  std::string path = TempPath("rollback.dat");
  c7_Storage storage(path.c_str(), 1);
  c7_View v = storage.GetAs("v[name:S]");
  c7_Row row;
  pName(row) = "one";
  v.Add(row);
  ASSERT_TRUE(storage.Commit());
  // The row added here and the view w are not committed, so the rollback drops both.
  v.Add(row);
  storage.GetAs("w[age:I]");
  ASSERT_TRUE(storage.Rollback());
  EXPECT_STREQ(storage.Description(), "v[name:S]");
  EXPECT_EQ(c7_View(storage.View("v")).GetSize(), 1);
  // The old handle is detached by the rollback and has no properties left. Code that goes on must
  // fetch the view from the storage again, as the line above does.
  EXPECT_EQ(v.NumProperties(), 0);
}

// A datafile whose first column was replaced once: the commit that replaced
// it left the old bytes as a free range.
std::string FileWithAGap(const char* name) {
  std::string path = TempPath(name);
  c7_Storage storage(path.c_str(), 1);
  c7_View v = storage.GetAs("v[age:I]");
  for (int r = 0; r < 200; ++r)
    v.Add(pAge[100000 + r]);
  // This commit puts the first column in the file; without it the second one would have nothing to
  // replace and leave no gap. EXPECT is used because ASSERT works only in functions that return
  // void.
  EXPECT_TRUE(storage.Commit());
  for (int r = 0; r < 200; ++r)
    pAge(v[r]) = 200000 + r;
  EXPECT_TRUE(storage.Commit());
  return path;
}

// The bytes of the free ranges of a map: the pairs between its leading 0
// and its last entry.
long MapTotal(const c7_DWordArray& entries) {
  long total = 0;
  // For 0, 10, 25, 40, 44, 100 the pairs are 10 to 25 and 40 to 44, so the total is 15 + 4 = 19. A
  // map with only the two outer entries gives 0.
  for (int i = 1; i + 1 < entries.GetSize(); i += 2)
    total += entries.GetAt(i + 1) - entries.GetAt(i);
  return total;
}

// The map is the allocator's array without its first and last entry; its
// ranges are those that FreeSpace counts.
void ExpectMapOfAllocator(const c7_DWordArray& entries, const c7_Allocator& space,
                          c7_Storage& storage) {
  // The sizes must agree before the entries are compared, each with the allocator's entry one
  // place further on. A failing ASSERT leaves only this helper, not the test that calls it.
  ASSERT_EQ(entries.GetSize(), space.NumEntries() - 2);
  for (int i = 0; i < entries.GetSize(); ++i)
    EXPECT_EQ((long)entries.GetAt(i), space.Entry(i + 1)) << i;
  long bytes = 0;
  // Half the entries less one is the number of ranges, as the two outer entries form no pair: 6
  // entries hold 2 ranges.
  EXPECT_EQ(storage.FreeSpace(&bytes), entries.GetSize() / 2 - 1);
  EXPECT_EQ(bytes, MapTotal(entries));
}

TEST(StorageFreeSpaceMap, FollowsTheAllocatorOfEachMode) {
  std::string path = FileWithAGap("map.dat");
  struct Case {
    const char* what;
    int mode;  // -1: a storage in memory, without views
    bool hasMap;
  } cases[] = {
      {"read-write", 1, true},
      {"extend", 2, false},
      {"read-only", 0, false},
      {"in memory", -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c7_Storage storage = c.mode < 0 ? c7_Storage() : c7_Storage(path.c_str(), c.mode);
    c7_DWordArray entries;
    // The stale entry shows that FreeSpaceMap empties the array even when it returns false.
    entries.Add(7);
    EXPECT_EQ(storage.FreeSpaceMap(entries), c.hasMap);
    const c7_Allocator* space = storage.Persist()->Space();
    ASSERT_EQ(space != nullptr, c.hasMap);
    if (!c.hasMap) {
      EXPECT_EQ(entries.GetSize(), 0);
      // There is no allocator in these modes, so the checks below, which dereference it, must be
      // skipped.
      continue;
    }
    // Four entries are the least that hold a gap: the leading 0, one pair and the last entry.
    ASSERT_GE(entries.GetSize(), 4);
    EXPECT_EQ(entries.GetAt(0), 0);
    EXPECT_LE((long)entries.GetAt(entries.GetSize() - 1), (long)ReadFileBytes(path).size());
    ExpectMapOfAllocator(entries, *space, storage);
  }
}

// Every commit replaces the allocator; the map is always the current one.
TEST(StorageFreeSpaceMap, FollowsTheAllocatorAfterACommit) {
  std::string path = FileWithAGap("changes.dat");
  c7_Storage storage(path.c_str(), 1);
  c7_DWordArray before;
  ASSERT_TRUE(storage.FreeSpaceMap(before));
  // Emptying the view makes the next commit give up the bytes of its column, so the total must
  // grow.
  c7_View(storage.View("v")).SetSize(0);
  ASSERT_TRUE(storage.Commit());
  c7_DWordArray after;
  ASSERT_TRUE(storage.FreeSpaceMap(after));
  EXPECT_GT(MapTotal(after), MapTotal(before));
  // The allocator is asked for again here, after the commit; a pointer taken before it would refer
  // to the replaced one.
  ExpectMapOfAllocator(after, *storage.Persist()->Space(), storage);
}

}  // namespace
