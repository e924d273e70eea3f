// Views held by the caller after what they were part of went away: their
// storage closed, the view removed from it, its storage rolled back, or the
// row holding a subview removed. They read and write safely, and say that
// they are detached; views of rows that are still stored do not.
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "persist_support.h"
#include "qv/property.h"
#include "qv/storage.h"
#include "qv/view.h"

namespace {

c7_StringProp pName("name");
c7_IntProp pAge("age");
c7_ViewProp pKids("kids");

class HeldView : public ::testing::Test {
 protected:
  void SetUp() override {
    storage.reset(new c7_Storage);
    people = storage->GetAs("people[name:S,age:I,kids[name:S]]");
    for (int i = 0; i < 3; ++i) {
      c7_Row row;
      pName(row) = ("p" + std::to_string(i)).c_str();
      pAge(row) = 20 + i;
      people.Add(row);
    }
    kids = pKids(people[1]);
    c7_Row kid;
    pName(kid) = "k";
    kids.Add(kid);
  }

  // A detached view must answer every call without a fault.
  static void UseFreely(c7_View& view) {
    int size = view.GetSize();
    for (int i = 0; i < size; ++i) {
      (void)(const char*)pName(view[i]);
      (void)(int)pAge(view[i]);
    }
    c7_Row row;
    pName(row) = "new";
    view.Add(row);
    view.SetSize(0);
    EXPECT_EQ(view.GetSize(), 0);
  }

  std::unique_ptr<c7_Storage> storage;
  c7_View people;
  c7_View kids;
};

TEST_F(HeldView, StoredViewsAreAttached) {
  EXPECT_FALSE(people.IsDetached());
  EXPECT_FALSE(kids.IsDetached());
  EXPECT_FALSE(storage->IsDetached());
  EXPECT_FALSE(c7_View().IsDetached());
  EXPECT_FALSE(people.SortOn(pAge).IsDetached());
}

TEST_F(HeldView, ClosingTheStorageDetachesItsViews) {
  c7_View sorted = people.SortOn(pAge);
  storage.reset();
  EXPECT_TRUE(people.IsDetached());
  EXPECT_TRUE(kids.IsDetached());
  EXPECT_TRUE(sorted.IsDetached());
  UseFreely(kids);
  UseFreely(people);
}

TEST_F(HeldView, RemovingTheViewDetachesIt) {
  storage->GetAs("people");
  EXPECT_TRUE(people.IsDetached());
  EXPECT_TRUE(kids.IsDetached());
  EXPECT_FALSE(storage->IsDetached());
  UseFreely(people);
}

// Defined again before a commit, the view gets its rows back, and the held
// view is stored again.
TEST_F(HeldView, DefiningTheViewAgainReattachesIt) {
  storage->GetAs("people");
  ASSERT_TRUE(people.IsDetached());
  c7_View again = storage->GetAs("people[name:S,age:I,kids[name:S]]");
  EXPECT_FALSE(people.IsDetached());
  EXPECT_EQ(again.GetSize(), 3);
  pAge(again[0]) = 99;
  EXPECT_EQ((int)pAge(people[0]), 99);
}

TEST_F(HeldView, RemovingTheRowDetachesItsSubview) {
  c7_View other = pKids(people[2]);
  people.RemoveAt(1);
  EXPECT_TRUE(kids.IsDetached());
  EXPECT_FALSE(other.IsDetached());
  EXPECT_FALSE(people.IsDetached());
  UseFreely(kids);
}

TEST_F(HeldView, RestructuringKeepsViewsAttached) {
  storage->GetAs("people[name:S,age:I,kids[name:S],score:D]");
  EXPECT_FALSE(people.IsDetached());
  EXPECT_EQ(people.GetSize(), 3);
}

TEST(HeldFileView, RollbackDetachesAndCommitDoesNot) {
  std::string path = TempPath("held.dat");
  c7_Storage storage(path.c_str(), 1);
  c7_View people = storage.GetAs("people[name:S]");
  c7_Row row;
  pName(row) = "a";
  people.Add(row);
  ASSERT_TRUE(storage.Commit());
  EXPECT_FALSE(people.IsDetached());
  storage.Rollback();
  EXPECT_TRUE(people.IsDetached());
  c7_View again = storage.View("people");
  EXPECT_FALSE(again.IsDetached());
  EXPECT_EQ(again.GetSize(), 1);
}

}  // namespace
