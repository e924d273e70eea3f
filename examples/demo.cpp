// A small program that builds an in-memory database through the engine's
// class interface: a view of people, each with a nested view of pets, then
// searches, changes and prints it.
#include <cstdio>

#include "qv.h"

namespace {

// Builds a small people view, then finds, edits and removes rows and prints it before and after.
// The property objects here are shared by all functions: applied to a row they read or set a
// field, and in brackets they form a search key. pName serves both people and pets.
const c7_StringProp pName("name");
const c7_IntProp pAge("age");
const c7_DoubleProp pHeight("height");
const c7_ViewProp pPets("pets");
const c7_StringProp pKind("kind");

// pets alternates name and kind and must end with nullptr in a name position, as only even indexes
// are tested: Tom, cat, Rex, dog, nullptr gives two rows and stops at i = 4.
void AddPerson(c7_View& people, const char* name, int age, double height,
               const char* const* pets) {
  c7_Row person;
  pName(person) = name;
  pAge(person) = age;
  pHeight(person) = height;
  // Without the outer parentheses the comma would separate declarators instead of adding a column.
  c7_View petView = (c7_View(pName), pKind);
  for (int i = 0; pets[i] != nullptr; i += 2) {
    c7_Row pet;
    pName(pet) = pets[i];
    pKind(pet) = pets[i + 1];
    petView.Add(pet);
  }
  pPets(person) = petView;
  people.Add(person);
}

void Print(const c7_View& people) {
  for (int i = 0; i < people.GetSize(); ++i) {
    c7_View pets = pPets(people[i]);
    printf("  %-6s age %2d, %.2f m, %d pet(s):", (const char*)pName(people[i]),
           (int)pAge(people[i]), (double)pHeight(people[i]), pets.GetSize());
    for (int j = 0; j < pets.GetSize(); ++j)
      printf(" %s the %s", (const char*)pName(pets[j]), (const char*)pKind(pets[j]));
    printf("\n");
  }
}

}  // namespace

int main() {
  c7_View people = (((c7_View(pName), pAge), pHeight), pPets);

  const char* const alicePets[] = {"Tom", "cat", "Rex", "dog", nullptr};
  const char* const bobPets[] = {nullptr};
  const char* const carolPets[] = {"Nemo", "fish", nullptr};
  AddPerson(people, "Alice", 30, 1.68, alicePets);
  AddPerson(people, "Bob", 25, 1.82, bobPets);
  AddPerson(people, "Carol", 41, 1.59, carolPets);

  printf("%d people:\n", people.GetSize());
  Print(people);

  int bob = people.Find(pName["bob"]);  // string matching ignores case
  // Prints 26 while the stored age is still 25.
  printf("Bob is row %d; he turns %d\n", bob, (int)pAge(people[bob]) + 1);
  pAge(people[bob]) = pAge(people[bob]) + 1;

  // Nothing assigns bobsPets back, so the later Print relies on it sharing Bob's stored pets.
  c7_View bobsPets = pPets(people[bob]);
  c7_Row goldie;
  pName(goldie) = "Goldie";
  pKind(goldie) = "fish";
  bobsPets.Add(goldie);

  people.RemoveAt(people.Find(pName["Carol"]));
  printf("after the changes, %d people:\n", people.GetSize());
  Print(people);
  return 0;
}
