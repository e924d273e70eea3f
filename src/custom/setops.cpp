// Views as sets of rows: each operation groups rows on all of this view's
// properties, counting them in a temporary int property "#N#", and selects
// and projects on that count; nothing is copied and no rows are compared
// here.
#include "qv/property.h"
#include "qv/view.h"

namespace {

const char* const kCountName = "#N#";

// The groups of rows of source on keys whose count is exactly times, without
// the count.
c7_View f_Occurring(const c7_View& source, const c7_View& keys, int times) {
  c7_IntProp count(kCountName);
  c7_View groups = source.Counts(keys, count);
  return groups.Select(count[times]).ProjectWithout(c7_View(count));
}

}  // namespace

c7_View c7_View::Unique() const {
  c7_IntProp count(kCountName);
  return Counts(Clone(), count).ProjectWithout(c7_View(count));
}

c7_View c7_View::Union(const c7_View& v) const {
  return Concat(v).Unique();
}

c7_View c7_View::Intersect(const c7_View& v) const {
  return f_Occurring(Concat(v), Clone(), 2);
}

c7_View c7_View::Different(const c7_View& v) const {
  return f_Occurring(Concat(v), Clone(), 1);
}

c7_View c7_View::Minus(const c7_View& v) const {
  return Intersect(Different(v));
}
