// The flattening and joining viewers: how their tables of row numbers are
// built and how a cell is read through them.
#include "custom/join.h"

#include "custom/group.h"
#include "model/sequence.h"

namespace {

// The column of source that holds property prop with its type, or -1.
int f_SourceColumn(const c7_View& source, const c7_Property& prop) {
  int column = source.Seq()->PropIndex(prop.GetId());
  if (column < 0 || source.NthProperty(column).Type() != prop.Type())
    return -1;
  return column;
}

// Reads source's row row of prop: false when the row or the column is not
// there.
bool f_Read(const c7_View& source, int row, const c7_Property& prop, c7_Bytes& buf) {
  if (row < 0 || row >= source.GetSize())
    return false;
  int column = f_SourceColumn(source, prop);
  return column >= 0 && source.GetItem(row, column, buf);
}

// Appends a result row unless the tables hold the most rows a view may.
bool f_AddRow(c7_DWordArray& first, c7_DWordArray& second, int firstRow, int secondRow) {
  if (first.GetSize() >= c7_View::kMaxRows)
    return false;
  first.Add(firstRow);
  second.Add(secondRow);
  return true;
}

// Compares two rows on all properties of keys, whichever of them each row
// has (a missing one counts as its default), through a one-row view shaped
// like keys.
class c7_KeyOrder {
 public:
  explicit c7_KeyOrder(const c7_View& keys) : _scratch(keys.Clone()) { _scratch.SetSize(1); }

  // -1, 0 or 1 as a is below, equal to or above b.
  int Compare(const c7_RowRef& a, const c7_RowRef& b) {
    _scratch.SetAt(0, a);
    return _scratch.Seq()->Compare(0, &b);
  }

 private:
  c7_View _scratch;
};

}  // namespace

// Steps: the template (the subview's properties in place of the subview
// property), then one result row per subview row of
// every parent row.
c7_JoinPropViewer::c7_JoinPropViewer(const c7_View& parent, const c7_ViewProp& subviewProp,
                                     bool outer)
    : _parent(parent), _subviewProp(subviewProp), _outer(outer) {
  int subviewColumn = f_SourceColumn(_parent, _subviewProp);
  int rows = _parent.GetSize();
  // The subview that gives the properties: row 0's, unless it has none (an
  // empty in-memory subview), then the first that has any.
  c7_View first;
  for (int row = 0; subviewColumn >= 0 && row < rows && first.NumProperties() == 0; ++row)
    first = _subviewProp(_parent[row]);
  for (int col = 0; col < _parent.NumProperties(); ++col) {
    if (col != subviewColumn) {
      int before = _template.NumProperties();
      _template.AddProperty(_parent.NthProperty(col));
      if (_template.NumProperties() > before)
        _parentColumns.push_back(col);
    } else {
      for (int sub = 0; sub < first.NumProperties(); ++sub) {
        int before = _template.NumProperties();
        _template.AddProperty(first.NthProperty(sub));
        if (_template.NumProperties() > before)
          _parentColumns.push_back(-1);
      }
    }
  }

  FindRows();
}

// The result stops at the most rows a view may hold.
void c7_JoinPropViewer::FindRows() {
  _parentRows.SetSize(0);
  _subviewRows.SetSize(0);
  std::vector<c7_View> sources = {_parent};
  int subviewColumn = f_SourceColumn(_parent, _subviewProp);
  int rows = _parent.GetSize();
  bool full = false;
  for (int row = 0; row < rows && subviewColumn >= 0; ++row)
    sources.push_back(_subviewProp(_parent[row]));
  for (int row = 0; row < rows && !full; ++row) {
    int count = subviewColumn < 0 ? 0 : sources[row + 1].GetSize();
    if (count == 0 && _outer && !f_AddRow(_parentRows, _subviewRows, row, -1))
      full = true;
    for (int sub = 0; sub < count && !full; ++sub)
      if (!f_AddRow(_parentRows, _subviewRows, row, sub))
        full = true;
  }
  Follow(sources);
}

void c7_JoinPropViewer::SourcesChanged() {
  FindRows();
}

c7_View c7_JoinPropViewer::GetTemplate() {
  return _template;
}

int c7_JoinPropViewer::GetSize() {
  return _parentRows.GetSize();
}

// A subview value is copied: the subview read here may not outlive the read.
bool c7_JoinPropViewer::GetItem(int row, int col, c7_Bytes& buf) {
  if (row < 0 || row >= GetSize() || col < 0 || col >= (int)_parentColumns.size())
    return false;
  const c7_Property& prop = _template.NthProperty(col);
  int parentRow = _parentRows.GetAt(row);
  if (_parentColumns[col] >= 0)
    return f_Read(_parent, parentRow, prop, buf);
  int subviewRow = _subviewRows.GetAt(row);
  if (subviewRow < 0 || parentRow >= _parent.GetSize())
    return false;
  c7_View subview = _subviewProp(_parent[parentRow]);
  if (!f_Read(subview, subviewRow, prop, buf))
    return false;
  buf = c7_Bytes(buf.Contents(), buf.Size(), true);
  return true;
}

// A merge of the parent and the argument, both sorted on the keys: each
// parent row takes the run of argument rows with its keys; a parent row
// with the same keys as the one before takes the same run again.
// The viewer follows what its two sorted views sort (see group.h), and reads
// the parent's cells through the sorted parent, so that only the sorted
// rows matter: a parent row that moves without changing their order changes
// nothing.
c7_JoinViewer::c7_JoinViewer(const c7_View& parent, const c7_View& keys, const c7_View& other,
                             bool outer)
    : _parent(parent),
      _keys(keys),
      _outer(outer),
      _template(parent.Clone()),
      _parentWidth(parent.NumProperties()) {
  f7_SortOnKeys(_parent, _keys, _leftKeyed, _left);
  f7_SortOnKeys(other, _keys, _argumentKeyed, _argument);
  _leftKeys = _left.Project(_keys);
  _rightKeys = _argument.Project(_keys);
  for (int col = 0; col < _argument.NumProperties(); ++col)
    _template.AddProperty(_argument.NthProperty(col));
  FindRows();
  Follow({_leftKeyed, _argumentKeyed});
}

void c7_JoinViewer::SourcesChanged() {
  FindRows();
}

void c7_JoinViewer::FindRows() {
  _parentRows.SetSize(0);
  _argumentRows.SetSize(0);
  const c7_View& left = _leftKeys;
  const c7_View& right = _rightKeys;
  c7_KeyOrder order(_keys);
  int leftRows = left.GetSize();
  int rightRows = right.GetSize();
  int next = 0;
  int runStart = 0;
  int runLength = 0;
  for (int l = 0; l < leftRows; ++l) {
    int parentRow = l;
    if (l > 0 && left[l] == left[l - 1]) {
      for (int k = 0; k < runLength; ++k)
        if (!f_AddRow(_parentRows, _argumentRows, parentRow, _argumentRows.GetAt(runStart + k)))
          return;
      continue;
    }
    int found = 1;
    while (next < rightRows && (found = order.Compare(right[next], left[l])) < 0)
      ++next;
    runStart = _parentRows.GetSize();
    runLength = 0;
    if (next < rightRows && found == 0) {
      do {
        if (!f_AddRow(_parentRows, _argumentRows, parentRow, next))
          return;
        ++next;
        ++runLength;
      } while (next < rightRows && right[next] == right[next - 1]);
    } else if (_outer) {
      if (!f_AddRow(_parentRows, _argumentRows, parentRow, -1))
        return;
      runLength = 1;
    }
  }
}

c7_View c7_JoinViewer::GetTemplate() {
  return _template;
}

int c7_JoinViewer::GetSize() {
  return _parentRows.GetSize();
}

bool c7_JoinViewer::GetItem(int row, int col, c7_Bytes& buf) {
  if (row < 0 || row >= GetSize() || col < 0 || col >= _template.NumProperties())
    return false;
  const c7_Property& prop = _template.NthProperty(col);
  if (col < _parentWidth)
    return f_Read(_left, _parentRows.GetAt(row), prop, buf);
  return f_Read(_argument, _argumentRows.GetAt(row), prop, buf);
}

c7_CustomViewer* f7_CustJoinProp(c7_Sequence& parent, const c7_ViewProp& subviewProp, bool outer) {
  return new c7_JoinPropViewer(c7_View(&parent), subviewProp, outer);
}

c7_CustomViewer* f7_CustJoin(c7_Sequence& parent, const c7_View& keys, const c7_View& other,
                             bool outer) {
  return new c7_JoinViewer(c7_View(&parent), keys, other, outer);
}
