// Derived views over stored rows: over a view of a datafile (changed,
// committed and reopened), over a subview, and over views whose storage is
// rolled back or closed while the derived views are still held.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "derived/derived_support.h"
#include "qv/property.h"
#include "qv/reference.h"
#include "qv/storage.h"
#include "qv/view.h"

namespace {

// Each test writes known rows, builds selections, sorts and projections over them, then changes
// the rows through the source or through a projection. The helpers turn a view into strings such
// as "ann:31", so an assertion compares contents and order in one go. The file tests close the
// first storage at the end of a block before they open the file again, so the later checks read
// what was committed. Held keeps a set of derived views together for the tests in which the rows
// under them disappear.
c7_StringProp pName("name");
c7_IntProp pAge("age");
c7_IntProp pId("id");
c7_ViewProp pItems("items");
c7_StringProp pSku("sku");
c7_IntProp pQty("qty");

c7_Row Person(const char* name, int age) {
  c7_Row row;
  pName(row) = name;
  pAge(row) = age;
  return row;
}

// The order of the assignments gives the row its columns, sku before qty; the in-memory subview
// test depends on it when it sorts on all columns.
c7_Row Item(const char* sku, int qty) {
  c7_Row row;
  pSku(row) = sku;
  pQty(row) = qty;
  return row;
}

// Every row of a (name, age) view as "name:age".
std::vector<std::string> People(const c7_View& view) {
  std::vector<std::string> rows;
  // Values are read by property and not by column position, so the text is the same for a sort
  // that shows its keys first. A row without a name gives ":60".
  for (int i = 0; i < view.GetSize(); ++i)
    rows.push_back(std::string((const char*)pName(view[i])) + ":" +
                   std::to_string((int)pAge(view[i])));
  return rows;
}

std::vector<std::string> Items(const c7_View& view) {
  std::vector<std::string> rows;
  for (int i = 0; i < view.GetSize(); ++i)
    rows.push_back(std::string((const char*)pSku(view[i])) + ":" +
                   std::to_string((int)pQty(view[i])));
  return rows;
}

// The tests address these rows by index: ann 0, bob 1, cy 2, dee 3. The storage closes on return,
// which lets the caller open the same file. A failed commit ends only this helper, not the calling
// test.
void WritePeople(const char* path) {
  c7_Storage storage(path, 1);
  c7_View people = storage.GetAs("people[name:S,age:I]");
  people.Add(Person("ann", 31));
  people.Add(Person("bob", 17));
  people.Add(Person("cy", 45));
  people.Add(Person("dee", 22));
  ASSERT_TRUE(storage.Commit());
}

// The bounds carry only an age, so the name does not restrict the selection. Matching rows keep
// their source order.
c7_View Adults(const c7_View& people) {
  return people.SelectRange(pAge[18], pAge[99]);
}

// The first argument names the sort keys, the second those of them that run downwards.
c7_View OldestFirst(const c7_View& people) {
  return people.SortOnReverse(c7_View(pAge), c7_View(pAge));
}

TEST(DerivedStored, ViewsOverADatafileViewFollowItsChangesAcrossCommits) {
  TempFile file("people.dat");
  WritePeople(file.Path());
  {
    c7_Storage storage(file.Path(), 1);
    c7_View people = storage.View("people");
    c7_View adults = Adults(people);
    c7_View oldest = OldestFirst(people);
    c7_View ages = people.Project(c7_View(pAge));
    ASSERT_EQ(std::vector<std::string>({"ann:31", "cy:45", "dee:22"}), People(adults));
    ASSERT_EQ(std::vector<std::string>({"cy:45", "ann:31", "dee:22", "bob:17"}), People(oldest));

    pAge(people[1]) = 50;                 // bob enters the adults and leads the sort
    people.InsertAt(0, Person("eve", 9));  // a child at the front
    ASSERT_TRUE(ages.InsertAt(5, pAge[60]));  // through the projection: no name
    // The insertion at 0 has shifted cy from index 2 to 3.
    people.RemoveAt(3);                    // cy
    // The destination is counted before the row is taken out: with five rows, 5 means past the
    // last one, while 4 would put eve in front of the row with age 60.
    people.Seq()->Move(0, 5);              // eve to the end
    // The projection has no name column, so "zed" is dropped and row 0 becomes ann:33.
    ages.SetAt(0, Person("zed", 33));      // ann's age only

    const std::vector<std::string> source = {"ann:33", "bob:50", "dee:22", ":60", "eve:9"};
    const std::vector<std::string> adultRows = {"ann:33", "bob:50", "dee:22", ":60"};
    const std::vector<std::string> sortedRows = {":60", "bob:50", "ann:33", "dee:22", "eve:9"};
    EXPECT_EQ(source, People(people));
    EXPECT_EQ(adultRows, People(adults));
    EXPECT_EQ(sortedRows, People(oldest));
    EXPECT_EQ(std::vector<int>({33, 50, 22, 60, 9}), Ints(ages, pAge));
    ASSERT_TRUE(storage.Commit());
    // The views read the committed rows as before.
    EXPECT_EQ(source, People(people));
    EXPECT_EQ(adultRows, People(adults));
    EXPECT_EQ(sortedRows, People(oldest));

    // And follow changes after the commit.
    pAge(people[4]) = 19;
    // At 19 eve enters the adults but stays last in the sort, behind dee with 22.
    ASSERT_TRUE(storage.Commit());
    EXPECT_EQ(std::vector<std::string>({"ann:33", "bob:50", "dee:22", ":60", "eve:19"}),
              People(adults));
    EXPECT_EQ(std::vector<std::string>({":60", "bob:50", "ann:33", "dee:22", "eve:19"}),
              People(oldest));
  }
  c7_Storage storage(file.Path(), 0);
  c7_View people = storage.View("people");
  EXPECT_EQ(std::vector<std::string>({"ann:33", "bob:50", "dee:22", ":60", "eve:19"}),
            People(people));
  EXPECT_EQ(std::vector<std::string>({":60", "bob:50", "ann:33", "dee:22", "eve:19"}),
            People(OldestFirst(people)));
  EXPECT_EQ(5, Adults(people).GetSize());
}

TEST(DerivedStored, ViewsOverASubviewFollowIt) {
  TempFile file("orders.dat");
  {
    c7_Storage storage(file.Path(), 1);
    c7_View orders = storage.GetAs("orders[id:I,items[sku:S,qty:I]]");
    c7_Row order;
    pId(order) = 1;
    orders.Add(order);
    pId(order) = 2;
    orders.Add(order);
    // This view refers to the subview inside the first order, so items added here are part of what
    // the commit writes.
    c7_View items = pItems(orders[0]);
    items.Add(Item("pen", 3));
    items.Add(Item("ink", 1));
    items.Add(Item("cap", 7));
    c7_View other = pItems(orders[1]);
    other.Add(Item("box", 5));
    ASSERT_TRUE(storage.Commit());
  }
  {
    c7_Storage storage(file.Path(), 1);
    c7_View orders = storage.View("orders");
    c7_View items = pItems(orders[0]);
    c7_View byQty = items.SortOn(c7_View(pQty));
    // Both bounds belong to the range: pen with quantity 3 is selected.
    c7_View few = items.SelectRange(pQty[0], pQty[3]);
    c7_View skus = items.Project(c7_View(pSku));
    ASSERT_EQ(std::vector<std::string>({"ink:1", "pen:3", "cap:7"}), Items(byQty));
    ASSERT_EQ(std::vector<std::string>({"pen:3", "ink:1"}), Items(few));

    // Going from 7 to 2 brings cap into the range and moves it ahead of pen in the sort.
    pQty(items[2]) = 2;
    // Only the sku is given, so the quantity reads 0. That puts nib first in the sort and inside
    // the range 0 to 3.
    ASSERT_TRUE(skus.InsertAt(0, pSku["nib"]));
    items.RemoveAt(2);  // ink
    EXPECT_EQ(std::vector<std::string>({"nib:0", "pen:3", "cap:2"}), Items(items));
    EXPECT_EQ(std::vector<std::string>({"nib:0", "cap:2", "pen:3"}), Items(byQty));
    EXPECT_EQ(std::vector<std::string>({"nib:0", "pen:3", "cap:2"}), Items(few));
    EXPECT_EQ(std::vector<std::string>({"nib", "pen", "cap"}), Strings(skus, pSku));
    // The other order's items are untouched.
    EXPECT_EQ(std::vector<std::string>({"box:5"}), Items(pItems(orders[1])));
    ASSERT_TRUE(storage.Commit());
    EXPECT_EQ(std::vector<std::string>({"nib:0", "cap:2", "pen:3"}), Items(byQty));
  }
  c7_Storage reopened(file.Path(), 0);
  c7_View again = pItems(c7_View(reopened.View("orders"))[0]);
  EXPECT_EQ(std::vector<std::string>({"nib:0", "pen:3", "cap:2"}), Items(again));
  // A sort built afresh on the stored rows must give the order that the held sort reached by
  // following the changes.
  EXPECT_EQ(std::vector<std::string>({"nib:0", "cap:2", "pen:3"}),
            Items(again.SortOn(c7_View(pQty))));
}

TEST(DerivedStored, ViewsOverAnInMemorySubviewFollowIt) {
  c7_View orders = (c7_View(), pId, pItems);
  c7_Row order;
  pId(order) = 1;
  orders.Add(order);
  c7_View items = pItems(orders[0]);
  items.Add(Item("b", 2));
  items.Add(Item("a", 2));
  // Sort uses every column in column order, so sku decides first: b stays between a and c when its
  // quantity becomes 5.
  c7_View sorted = items.Sort();
  // Of the two rows selected here, b leaves when its quantity changes to 5, and c never enters
  // with 1.
  c7_View two = items.Select(pQty[2]);
  items.Add(Item("c", 1));
  pQty(items[0]) = 5;
  EXPECT_EQ(std::vector<std::string>({"a:2", "b:5", "c:1"}), Items(sorted));
  EXPECT_EQ(std::vector<std::string>({"a:2"}), Items(two));
}

// The three derived kinds over one stored view, held while the storage goes
// back to its last commit or goes away.
struct Held {
  // The source view is held as well: the tests change rows through it, and its row count is
  // compared with that of the projection.
  c7_View people, projected, adults, oldest, reordered;

  explicit Held(const c7_View& view)
      : people(view),
        projected(view.ProjectWithout(c7_View(pName))),
        adults(Adults(view)),
        oldest(OldestFirst(view)),
        reordered(view.SortOn(c7_View(pAge))) {}

  // Reading every view must not crash: the projection shows no columns and
  // every value reads as its default.
  void ExpectReadable() {
    EXPECT_EQ(0, projected.NumProperties());
    EXPECT_EQ(people.GetSize(), projected.GetSize());
    for (c7_View* view : {&projected, &adults, &oldest, &reordered}) {
      for (int i = 0; i < view->GetSize(); ++i) {
        EXPECT_EQ(0, (int)pAge((*view)[i]));
        EXPECT_STREQ("", (const char*)pName((*view)[i]));
        c7_Bytes value;
        // A default alone could also be a stored 0 or empty string; the failed GetData and the
        // size of -1 show that there is no value at all.
        EXPECT_FALSE(c7_Reference((*view)[i], pAge).GetData(value));
        EXPECT_EQ(-1, c7_Reference((*view)[i], pName).GetSize());
      }
      for (int col = 0; col < view->NumProperties(); ++col)
        view->NthProperty(col);
      // The results of these calls are dropped, since only their completion matters here. The key
      // names an age, a column the views may no longer have.
      view->Duplicate();
      view->Find(pAge[31]);
      view->Search(pAge[31]);
    }
  }
};

TEST(DerivedStored, ARollbackUnderHeldDerivedViewsLeavesThemReadable) {
  TempFile file("rollback.dat");
  WritePeople(file.Path());
  c7_Storage storage(file.Path(), 1);
  Held held(storage.View("people"));
  held.people.Add(Person("new", 40));
  pAge(held.people[0]) = 12;
  // The fifth row shows that the sort was following the source before the rollback.
  ASSERT_EQ(5, held.oldest.GetSize());
  ASSERT_TRUE(storage.Rollback());
  held.ExpectReadable();

  // The storage's view, taken anew, holds the committed rows; derived views
  // built on it now work as ever, and the old ones stay quiet.
  c7_View people = storage.View("people");
  EXPECT_EQ(std::vector<std::string>({"ann:31", "bob:17", "cy:45", "dee:22"}), People(people));
  EXPECT_EQ(std::vector<std::string>({"cy:45", "ann:31", "dee:22", "bob:17"}),
            People(OldestFirst(people)));
  pAge(people[1]) = 70;
  people.Add(Person("fay", 5));
  // The edits above went to the new view. Had they reached the held ones, an age of 70 or 5 would
  // break the check for defaults.
  held.ExpectReadable();
  EXPECT_EQ(std::vector<std::string>({"bob:70", "cy:45", "ann:31", "dee:22", "fay:5"}),
            People(OldestFirst(people)));
}

TEST(DerivedStored, ClosingTheStorageUnderHeldDerivedViewsLeavesThemReadable) {
  TempFile file("close.dat");
  WritePeople(file.Path());
  // Allocated on the heap so that the views outlive the storage, which is destroyed at the end of
  // the inner block.
  Held* held;
  {
    c7_Storage storage(file.Path(), 1);
    held = new Held(storage.View("people"));
    // Left uncommitted on purpose: cy must still be 45 when the file is opened again.
    pAge(held->people[2]) = 1;
  }
  held->ExpectReadable();
  delete held;

  // Nothing was committed when the storage closed.
  c7_Storage storage(file.Path(), 0);
  EXPECT_EQ(std::vector<std::string>({"ann:31", "bob:17", "cy:45", "dee:22"}),
            People(storage.View("people")));
}

// A restructure that moves the columns of a stored view renumbers them: the
// projections on it keep showing the properties they name.
TEST(DerivedStored, ProjectionsFollowTheirPropertiesAcrossARestructure) {
  c7_Storage storage;
  c7_View people = storage.GetAs("people[name:S,age:I,id:I]");
  for (int i = 0; i < 3; ++i) {
    c7_Row row = Person(("p" + std::to_string(i)).c_str(), 20 + i);
    pId(row) = 100 + i;
    people.Add(row);
  }
  c7_View ages = people.Project(c7_View(pAge));
  // Two layers, a projection over a sort, so the new column numbers have to pass through the sort
  // too.
  c7_View reordered = people.SortOn(c7_View(pId)).Project(c7_View(pId));
  c7_View withoutName = people.ProjectWithout(c7_View(pName));
  // In the new structure id goes from column 2 to 0 and name from 0 to 2, while age stays at 1 and
  // score is added.
  storage.GetAs("people[id:I,age:I,name:S,score:D]");
  ASSERT_EQ(ages.NumProperties(), 1);
  EXPECT_STREQ(ages.NthProperty(0).Name(), "age");
  EXPECT_EQ((int)pAge(ages[2]), 22);
  EXPECT_EQ((int)pId(reordered[1]), 101);
  // The three are id, age and score: a projection defined by what it leaves out also takes in a
  // column added later.
  ASSERT_EQ(withoutName.NumProperties(), 3);
  EXPECT_EQ(withoutName.FindPropIndexByName("name"), -1);
  EXPECT_EQ((int)pId(withoutName[0]), 100);
  EXPECT_EQ((int)pAge(withoutName[0]), 20);
  storage.GetAs("people[name:S,id:I]");
  EXPECT_EQ((int)pId(reordered[2]), 102);
  // Accepts either outcome for age, which the new structure omits: the projection shows one column
  // if people still has it and none otherwise.
  EXPECT_EQ(ages.NumProperties(), people.FindPropIndexByName("age") >= 0 ? 1 : 0);
}

}  // namespace
