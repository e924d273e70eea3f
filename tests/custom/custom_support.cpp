// Small views of int properties and what they hold.
#include "custom_support.h"

#include "model/sequence.h"
#include "qv/reference.h"

// Builds small views from literal values and reads views back as plain vectors or text, so that a
// test can compare whole contents in one step. Column and Rows fill a view row by row, and
// ValuesOf, PairsOf and NamesOf turn one back into values or names. ImageOf walks the cells in the
// order of another view's properties and calls itself for subviews.
c7_View Column(const c7_IntProp& prop, const Ints& values) {
  c7_View view(prop);
  for (int value : values)
    view.Add(prop[value]);
  return view;
}

c7_View Rows(const c7_IntProp& first, const c7_IntProp& second, const IntPairs& rows) {
  // Both properties are added before any row, so with empty rows the result still has its two
  // columns and can serve as a list of keys.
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

std::string ImageOf(const c7_View& view, const c7_View& shape, bool absentAsDefault) {
  // The row count leads the text: one row with int cells 1 and 2 reads as "1:(1 2 )".
  std::string text = std::to_string(view.GetSize()) + ":";
  const char* absentInt = absentAsDefault ? "0" : "-";
  const char* absentText = absentAsDefault ? "" : "-";
  for (int row = 0; row < view.GetSize(); ++row) {
    text += "(";
    for (int i = 0; i < shape.NumProperties(); ++i) {
      const c7_Property& prop = shape.NthProperty(i);
      int col = view.Seq()->PropIndex(prop.GetId());
      // The cell is read below through a property of shape's type, so a column found by id counts
      // only if its type agrees.
      bool present = col >= 0 && view.NthProperty(col).Type() == prop.Type();
      switch (prop.Type()) {
        case 'I':
          text += present ? std::to_string((int)c7_IntProp(prop.Name())(view[row])) : absentInt;
          break;
        case 'S':
          text += "'";
          text += present ? (const char*)c7_StringProp(prop.Name())(view[row]) : absentText;
          text += "'";
          break;
        case 'V': {
          // A subview is its own shape, so its own columns and their order decide its text: two
          // rows with b 1 and 2 give "[2:(1 )(2 )]".
          c7_View sub = present ? (c7_View)c7_ViewProp(prop.Name())(view[row]) : c7_View();
          text += "[" + ImageOf(sub, sub, absentAsDefault) + "]";
          break;
        }
        default: text += "?";
      }
      text += " ";
    }
    text += ")";
  }
  return text;
}
