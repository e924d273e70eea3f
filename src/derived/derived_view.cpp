// The view operations that make derived views.
#include "derived/derived.h"
#include "derived/filter.h"
#include "derived/sort.h"
#include "qv/view.h"

// With null for down no column is flagged descending.
c7_View c7_View::Sort() const {
  return c7_View(f7_CreateSort(*_seq, nullptr));
}

c7_View c7_View::SortOn(const c7_View& keys) const {
  // The sort compares columns from left to right, so reorder puts the key columns first; the
  // others follow and break ties.
  return c7_View(f7_CreateSort(*f7_CreateProject(*_seq, *keys._seq, true, nullptr), nullptr));
}

c7_View c7_View::SortOnReverse(const c7_View& keys, const c7_View& down) const {
  c7_Sequence* keyed = f7_CreateProject(*_seq, *keys._seq, true, nullptr);
  return c7_View(f7_CreateSort(*keyed, down._seq));
}

c7_View c7_View::Select(const c7_RowRef& key) const {
  // One row as both inclusive bounds keeps the rows that equal key in each property key has.
  return c7_View(f7_CreateFilter(*_seq, &key, &key));
}

c7_View c7_View::SelectRange(const c7_RowRef& low, const c7_RowRef& high) const {
  return c7_View(f7_CreateFilter(*_seq, &low, &high));
}

c7_View c7_View::Project(const c7_View& props) const {
  return c7_View(f7_CreateProject(*_seq, *props._seq, false, nullptr));
}

c7_View c7_View::ProjectWithout(const c7_View& props) const {
  // Naming the source's own columns as the wanted ones shows them all, minus those of props.
  return c7_View(f7_CreateProject(*_seq, *_seq, false, props._seq));
}
