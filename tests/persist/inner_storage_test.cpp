// A storage kept inside a bytes value of another storage, on the strategy
// that the Tcl binding's blob channels use (SiasStrategy, built here from the
// binding's own source): positioned reads and writes of the value, and whole
// databases written into it, committed, and opened again, from memory and
// from a mapped file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "../../tcl/channel_strategy.cpp"
#include "persist_support.h"
#include "qv.h"

namespace {

const c7_StringProp pName("name");
const c7_IntProp pAge("age");
const c7_BytesProp pImage("image");
const c7_StringProp pTitle("title");

struct Person {
  const char* name;
  int age;
};

const Person kPeople[] = {{"Alice", 30}, {"Bob", 41}, {"Carol", 52}, {"Dave", 63}};
const int kNumPeople = (int)(sizeof kPeople / sizeof kPeople[0]);

// An outer view "files" of two rows, title and image, the images empty.
c7_View MakeFiles(c7_Storage& outer) {
  c7_View files = outer.GetAs("files[title:S,image:B]");
  files.Add(pTitle["first"]);
  files.Add(pTitle["second"]);
  return files;
}

// Writes the people into a new storage inside row of files and commits it.
void WriteInner(c7_Storage& outer, const c7_View& files, int row) {
  SiasStrategy strategy(outer, files, pImage, row);
  ASSERT_TRUE(strategy.IsValid());
  c7_Storage inner(strategy, false, 1);
  c7_View people = inner.GetAs("people[name:S,age:I]");
  for (const Person& person : kPeople)
    people.Add(pName[person.name] + pAge[person.age]);
  ASSERT_TRUE(inner.Commit());
}

// The people read back from the storage inside row of files.
void ExpectInner(c7_Storage& outer, const c7_View& files, int row) {
  SiasStrategy strategy(outer, files, pImage, row);
  c7_Storage inner(strategy, false, 0);
  EXPECT_FALSE(inner.IsDamaged());
  c7_View people = inner.View("people");
  ASSERT_EQ(people.GetSize(), kNumPeople);
  for (int i = 0; i < kNumPeople; ++i) {
    EXPECT_STREQ((const char*)pName(people[i]), kPeople[i].name);
    EXPECT_EQ((int32_t)pAge(people[i]), kPeople[i].age);
  }
}

std::string Value(const c7_View& view, int row) {
  c7_Bytes bytes = pImage(view[row]);
  return std::string((const char*)bytes.Contents(), bytes.Size());
}

TEST(SiasStrategyTest, WritesAndReadsAtThePosition) {
  c7_Storage outer;
  c7_View files = MakeFiles(outer);
  SiasStrategy strategy(outer, files, pImage, 0);
  strategy.DataWrite(-1, "0123456789", 10);
  strategy.DataWrite(4, "ab", 2);
  EXPECT_EQ(strategy.Failure(), 0);
  EXPECT_EQ(strategy.Position(), 6);
  EXPECT_EQ(Value(files, 0), "0123ab6789");
  EXPECT_EQ(strategy.FileSize(), 10);

  struct Case {
    long pos;
    int length;
    int count;
    const char* bytes;
    int position;
  };
  const Case cases[] = {
      {0, 4, 4, "0123", 4}, {-1, 3, 3, "ab6", 7}, {-1, 10, 3, "789", 10},
      {-1, 5, 0, "", 10},   {9, 5, 1, "9", 10},   {20, 5, 0, "", 20},
  };
  for (const Case& c : cases) {
    char buffer[16] = {};
    EXPECT_EQ(strategy.DataRead(c.pos, buffer, c.length), c.count) << c.pos;
    EXPECT_EQ(std::string(buffer, c.count), c.bytes) << c.pos;
    EXPECT_EQ(strategy.Position(), c.position) << c.pos;
  }
  strategy.DataSeek(2);
  char two[2];
  EXPECT_EQ(strategy.DataRead(-1, two, 2), 2);
  EXPECT_EQ(std::string(two, 2), "23");
  EXPECT_EQ(Value(files, 1), "");
}

TEST(SiasStrategyTest, GrowsWithZeroBytesOnly) {
  c7_Storage outer;
  c7_View files = MakeFiles(outer);
  SiasStrategy strategy(outer, files, pImage, 1);
  strategy.DataWrite(0, "ab", 2);
  strategy.DataWrite(5, "Z", 1);
  EXPECT_EQ(Value(files, 1), std::string("ab\0\0\0Z", 6));
  strategy.DataCommit(9);
  EXPECT_EQ(Value(files, 1), std::string("ab\0\0\0Z\0\0\0", 9));
  strategy.DataCommit(4);
  EXPECT_EQ(strategy.FileSize(), 9);
  EXPECT_EQ(strategy.Failure(), 0);
}

TEST(SiasStrategyTest, AGoneRowFailsEveryWrite) {
  c7_Storage outer;
  c7_View files = MakeFiles(outer);
  SiasStrategy strategy(outer, files, pImage, 1);
  EXPECT_TRUE(strategy.IsValid());
  files.RemoveAt(1);
  EXPECT_FALSE(strategy.IsValid());
  strategy.DataWrite(0, "x", 1);
  strategy.DataWrite(0, "x", 1);
  EXPECT_EQ(strategy.Failure(), 2);
  char buffer[4];
  EXPECT_EQ(strategy.DataRead(0, buffer, 4), 0);
  EXPECT_EQ(strategy.FileSize(), -1);
  EXPECT_EQ(files.GetSize(), 1);
}

TEST(SiasStrategyTest, StorageInsideAValueInMemory) {
  c7_Storage outer;
  c7_View files = MakeFiles(outer);
  WriteInner(outer, files, 1);
  EXPECT_GT(pImage(files[1]).GetSize(), 0);
  EXPECT_EQ(pImage(files[0]).GetSize(), 0);
  ExpectInner(outer, files, 1);
}

TEST(SiasStrategyTest, StorageInsideAValueOfAFile) {
  std::string path = TempPath("outer.dat");
  {
    c7_Storage outer(path.c_str(), 1);
    c7_View files = MakeFiles(outer);
    WriteInner(outer, files, 0);
    ASSERT_TRUE(outer.Commit());
  }
  c7_Storage outer(path.c_str(), 1);
  c7_View files = outer.View("files");
  ASSERT_EQ(files.GetSize(), 2);
  EXPECT_STREQ((const char*)pTitle(files[1]), "second");
  ExpectInner(outer, files, 0);
}

// Reopened from a mapped file, the value is read in place, and a commit of
// the inner storage writes into the value and lets go of that map.
TEST(SiasStrategyTest, MapsTheValueInPlaceAndCommitsOnTop) {
  std::string path = TempPath("mapped.dat");
  {
    c7_Storage outer(path.c_str(), 1);
    c7_View files = MakeFiles(outer);
    WriteInner(outer, files, 1);
    ASSERT_TRUE(outer.Commit());
  }
  {
    c7_Storage outer(path.c_str(), 1);
    ASSERT_NE(outer.Strategy().MapStart(), nullptr);
    c7_View files = outer.View("files");
    SiasStrategy strategy(outer, files, pImage, 1);
    const unsigned char* map = strategy.MapStart();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(strategy.DataSize(), pImage(files[1]).GetSize());
    const unsigned char* outerMap = outer.Strategy().MapStart();
    EXPECT_TRUE(map >= outerMap && map < outerMap + outer.Strategy().DataSize());
    {
      c7_Storage inner(strategy, false, 1);
      c7_View people = inner.View("people");
      ASSERT_EQ(people.GetSize(), kNumPeople);
      EXPECT_STREQ((const char*)pName(people[2]), "Carol");
      people.Add(pName["Eve"] + pAge[74]);
      ASSERT_TRUE(inner.Commit());
      EXPECT_EQ(strategy.MapStart(), nullptr);
      EXPECT_EQ(inner.View("people").GetSize(), kNumPeople + 1);
    }
    ASSERT_TRUE(outer.Commit());
  }
  c7_Storage outer(path.c_str(), 0);
  c7_View files = outer.View("files");
  SiasStrategy strategy(outer, files, pImage, 1);
  c7_Storage inner(strategy, false, 0);
  c7_View people = inner.View("people");
  ASSERT_EQ(people.GetSize(), kNumPeople + 1);
  EXPECT_STREQ((const char*)pName(people[kNumPeople]), "Eve");
  EXPECT_EQ((int32_t)pAge(people[kNumPeople]), 74);
  EXPECT_STREQ((const char*)pName(people[0]), "Alice");
}

// The strategy keeps its storage open: the value outlives the caller's
// handle.
TEST(SiasStrategyTest, KeepsItsStorageOpen) {
  SiasStrategy* strategy = nullptr;
  {
    c7_Storage outer;
    c7_View files = MakeFiles(outer);
    strategy = new SiasStrategy(outer, files, pImage, 0);
  }
  strategy->DataWrite(0, "kept", 4);
  char buffer[4];
  EXPECT_EQ(strategy->DataRead(0, buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "kept");
  delete strategy;
}

}  // namespace
