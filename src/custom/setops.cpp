// Views as sets of rows: each operation groups rows on all of this view's
// properties, counting them in a temporary int property "#N#", and selects
// and projects on that count; nothing is copied and no rows are compared
// here. The rows of two views are grouped through their concatenation,
// which tells no one of the views' changes: the grouping follows the two
// views themselves.
#include <vector>

#include "custom/group.h"
#include "qv/property.h"
#include "qv/view.h"

namespace {

const char* const kCountName = "#N#";

// The groups of the rows of mine and then other on all of mine's
// properties, with their counts.
c7_View f_CountsOfBoth(const c7_View& mine, const c7_View& other, const c7_IntProp& count) {
  c7_View both = mine.Concat(other);
  return c7_View(f7_CustCountsFollowing(both, both.Clone(), count, {mine, other}));
}

// The groups of rows of mine and other whose count is exactly times,
// without the count.
c7_View f_Occurring(const c7_View& mine, const c7_View& other, int times) {
  c7_IntProp count(kCountName);
  c7_View groups = f_CountsOfBoth(mine, other, count);
  return groups.Select(count[times]).ProjectWithout(c7_View(count));
}

}  // namespace

c7_View c7_View::Unique() const {
  c7_IntProp count(kCountName);
  return Counts(Clone(), count).ProjectWithout(c7_View(count));
}

c7_View c7_View::Union(const c7_View& v) const {
  c7_IntProp count(kCountName);
  return f_CountsOfBoth(*this, v, count).ProjectWithout(c7_View(count));
}

c7_View c7_View::Intersect(const c7_View& v) const {
  return f_Occurring(*this, v, 2);
}

c7_View c7_View::Different(const c7_View& v) const {
  return f_Occurring(*this, v, 1);
}

c7_View c7_View::Minus(const c7_View& v) const {
  return Intersect(Different(v));
}
