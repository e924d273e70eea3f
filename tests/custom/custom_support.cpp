// Small views of int properties and what they hold.
#include "custom_support.h"

#include "qv/reference.h"

c7_View Column(const c7_IntProp& prop, const Ints& values) {
  c7_View view(prop);
  // Indexing the property with a value makes a one-property row, so no c7_Row has to be filled in
  // by hand.
  for (int value : values)
    view.Add(prop[value]);
  return view;
}

c7_View Rows(const c7_IntProp& first, const c7_IntProp& second, const IntPairs& rows) {
  // The comma operator adds first and then second as columns before any row exists, so an empty
  // rows list still gives a view with both properties. The group tests pass such rowless views as
  // lists of keys.
  c7_View view = (c7_View(), first, second);
  for (const auto& r : rows) {
    c7_Row row;
    first(row) = r.first;
    second(row) = r.second;
    view.Add(row);
  }
  return view;
}

Ints ValuesOf(const c7_View& view, const c7_IntProp& prop) {
  Ints values;
  for (int row = 0; row < view.GetSize(); ++row)
    values.push_back(prop(view[row]));
  return values;
}

IntPairs PairsOf(const c7_View& view, const c7_IntProp& first, const c7_IntProp& second) {
  IntPairs rows;
  for (int row = 0; row < view.GetSize(); ++row)
    rows.push_back({first(view[row]), second(view[row])});
  return rows;
}

std::vector<std::string> NamesOf(const c7_View& view) {
  std::vector<std::string> names;
  for (int col = 0; col < view.NumProperties(); ++col)
    names.push_back(view.NthProperty(col).Name());
  return names;
}
