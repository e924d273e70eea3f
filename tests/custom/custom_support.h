// Small views of int properties and what they hold, for the tests of the
// custom views.
#ifndef QV_TESTS_CUSTOM_SUPPORT_H
#define QV_TESTS_CUSTOM_SUPPORT_H

#include <string>
#include <utility>
#include <vector>

#include "qv/property.h"
#include "qv/view.h"

using Ints = std::vector<int>;
using IntPairs = std::vector<std::pair<int, int>>;

// A view of one int property holding values.
c7_View Column(const c7_IntProp& prop, const Ints& values);
// A view of (first, second) rows.
c7_View Rows(const c7_IntProp& first, const c7_IntProp& second, const IntPairs& rows);
// The values of prop, row by row; the (first, second) values, row by row.
Ints ValuesOf(const c7_View& view, const c7_IntProp& prop);
IntPairs PairsOf(const c7_View& view, const c7_IntProp& first, const c7_IntProp& second);
// The names of the view's properties, in column order.
std::vector<std::string> NamesOf(const c7_View& view);
// The view's rows as text, cell by cell in the order of shape's int, string
// and subview properties, subviews with all their rows: equal texts read the
// same. A property the view lacks, or holds with another type, reads as its
// default with absentAsDefault set, else as "-".
std::string ImageOf(const c7_View& view, const c7_View& shape, bool absentAsDefault);

#endif
