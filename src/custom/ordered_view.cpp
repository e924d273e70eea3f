// The view operations that make the ordered and indexed views.
#include "custom/indexed.h"
#include "custom/ordered.h"
#include "qv/view.h"

c7_View c7_View::Ordered(int keyCount) const {
  return c7_View(f7_CreateOrdered(*_seq, keyCount));
}

c7_View c7_View::Indexed(const c7_View& map, const c7_View& props, bool unique) const {
  return c7_View(f7_CreateIndexed(*_seq, *map._seq, props, unique));
}
