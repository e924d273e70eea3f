// The view operations that make the simple custom views.
#include "custom/simple.h"
#include "qv/view.h"

// Each operation builds a viewer that takes a reference on this view's sequence and hands it to a
// new view, so the result reads its sources at each access.
c7_View c7_View::Slice(int first, int limit, int step) const {
  return c7_View(f7_CustSlice(*_seq, first, limit, step));
}

// With 3 rows here and 4 in v, row 6 pairs row 1 with v's row 2.
c7_View c7_View::Product(const c7_View& v) const {
  return c7_View(f7_CustProduct(*_seq, v));
}

c7_View c7_View::RemapWith(const c7_View& map) const {
  return c7_View(f7_CustRemapWith(*_seq, map));
}

c7_View c7_View::Pair(const c7_View& v) const {
  return c7_View(f7_CustPair(*_seq, v));
}

c7_View c7_View::Concat(const c7_View& v) const {
  return c7_View(f7_CustConcat(*_seq, v));
}

c7_View c7_View::Rename(const c7_Property& old, const c7_Property& now) const {
  return c7_View(f7_CustRename(*_seq, old, now));
}

c7_View c7_View::ReadOnly() const {
  return c7_View(f7_CreateReadOnly(*_seq));
}
