// A small program that exercises the engine's value classes. It grows into a
// demonstration of the whole class interface as the engine does.
#include <cstdio>

#include "qv.h"

int main() {
  c7_String greeting("hello");
  c7_String copy = greeting;
  c7_String whole = greeting + ", world";
  printf("%s (%d characters, shared copy: %s)\n", whole.Data(), whole.GetLength(),
         copy.SharesBlockWith(greeting) ? "yes" : "no");

  c7_StringArray names;
  names.Add("alice");
  names.Add("bob");
  for (int i = 0; i < names.GetSize(); ++i)
    printf("name %d: %s\n", i, names.GetAt(i));
  return 0;
}
