// The view operations that make grouping, flattening and joining views.
#include "custom/group.h"
#include "custom/join.h"
#include "qv/property.h"
#include "qv/view.h"

// The new view's sequence owns the viewer made here; groups are found once, as it is built, so
// later changes to this view do not regroup it.
c7_View c7_View::GroupBy(const c7_View& keys, const c7_ViewProp& sub) const {
  return c7_View(f7_CustGroupBy(*_seq, keys, sub));
}

c7_View c7_View::Counts(const c7_View& keys, const c7_IntProp& count) const {
  // The int type of count selects row counts over subviews: groups starting at sorted rows 0 and 3
  // of 5 read 3 and 2.
  return c7_View(f7_CustGroupBy(*_seq, keys, count));
}

c7_View c7_View::JoinProp(const c7_ViewProp& sub, bool outer) const {
  return c7_View(f7_CustJoinProp(*_seq, sub, outer));
}

c7_View c7_View::Join(const c7_View& keys, const c7_View& v, bool outer) const {
  return c7_View(f7_CustJoin(*_seq, keys, v, outer));
}
