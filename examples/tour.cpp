// A tour of the engine's C++ interface on a real datafile: a storage, views
// with typed properties and a subview, rows, commit and rollback, reopening
// read-only, and derived views that follow their source. Run it with a file
// name, or without one to use a temporary file that is removed at the end.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "qv.h"

namespace {

const c7_StringProp pName("name");
const c7_IntProp pAge("age");
const c7_DoubleProp pScore("score");
const c7_ViewProp pPhones("phones");
const c7_StringProp pKind("kind");
const c7_StringProp pNumber("number");

void AddPerson(c7_View& people, const char* name, int age, double score, const char* phone) {
  c7_Row person = pName[name] + pAge[age];
  pScore(person) = score;
  int at = people.Add(person);
  if (phone != nullptr) {
    c7_View phones = pPhones(people[at]);
    phones.Add(pKind["home"] + pNumber[phone]);
  }
}

void Print(const char* title, const c7_View& view) {
  std::printf("%s:", title);
  for (int i = 0; i < view.GetSize(); ++i)
    std::printf(" %s(%d)", (const char*)pName(view[i]), (int)pAge(view[i]));
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = argc > 1 ? argv[1] : "qv-tour-" + std::to_string(getpid()) + ".dat";
  std::remove(path.c_str());

  // 1. A storage on a datafile, mode 1 (read-write); GetAs defines a view.
  {
    c7_Storage storage(path.c_str(), 1);
    c7_View people = storage.GetAs("people[name:S,age:I,score:D,phones[kind:S,number:S]]");
    AddPerson(people, "Carol", 41, 7.5, "555-0101");
    AddPerson(people, "Alice", 30, 9.25, nullptr);
    AddPerson(people, "Bob", 25, 8.0, "555-0102");
    if (!storage.Commit()) {
      std::fprintf(stderr, "commit failed\n");
      return 1;
    }

    // 2. A rollback drops what was not committed; views are taken anew.
    people.RemoveAt(0, people.GetSize());
    storage.Rollback();
    people = storage.View("people");
    std::printf("after rollback: %d people\n", people.GetSize());

    // 3. Derived views follow their source as it changes.
    c7_View byName = people.SortOn(c7_View(pName));
    c7_Row low, high;
    pAge(low) = 26;
    pAge(high) = 40;
    c7_View middle = people.SelectRange(low, high);
    c7_View names = people.Project(c7_View(pName));
    Print("sorted on name", byName);
    Print("aged 26 to 40", middle);
    AddPerson(people, "Dan", 33, 6.0, nullptr);
    Print("sorted on name after adding Dan", byName);
    Print("aged 26 to 40 after adding Dan", middle);
    std::printf("the projection has %d property and %d rows\n", names.NumProperties(),
                names.GetSize());
    Print("Bob by Select", people.Select(pName["Bob"]));
    Print("sorted descending on age",
          people.SortOnReverse(c7_View(pAge), c7_View(pAge)));
    storage.Commit();
  }

  // 4. Reopened read-only (mode 0): nothing can be written.
  {
    c7_Storage storage(path.c_str(), 0);
    std::printf("structure: %s\n", storage.Description());
    c7_View people = storage.View("people");
    for (int i = 0; i < people.GetSize(); ++i) {
      c7_View phones = pPhones(people[i]);
      std::printf("  %s, %d, score %.2f, %d phone(s)", (const char*)pName(people[i]),
                  (int)pAge(people[i]), (double)pScore(people[i]), phones.GetSize());
      for (int j = 0; j < phones.GetSize(); ++j)
        std::printf(" %s %s", (const char*)pKind(phones[j]), (const char*)pNumber(phones[j]));
      std::printf("\n");
    }
    std::printf("commit of a read-only storage: %s\n", storage.Commit() ? "true" : "false");
  }
  if (argc <= 1)
    std::remove(path.c_str());
  return 0;
}
