// The ordered viewer: comparing rows on their key properties, the binary
// searches over the data, and how inserts, removals and key changes keep the
// data in order.
#include "custom/ordered.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "model/handler.h"
#include "model/sequence.h"

// The data value is copied first: both may be fetched through one handler.
int f7_CompareKeyCell(const c7_View& data, int row, int col, c7_Cursor key) {
  const c7_Property& prop = data.NthProperty(col);
  int column = key._seq->PropIndex(prop.GetId());
  if (column < 0 || key._seq->NthHandler(column).Property().Type() != prop.Type())
    return 0;
  c7_Bytes value;
  f7_FetchCell(*data.Seq(), row, col, value);
  c7_Bytes copy(value.Contents(), value.Size(), true);
  return f7_CompareCell(*key._seq, key._index, column, copy);
}

bool f7_HasKeyCell(const c7_View& data, int col, c7_Cursor key) {
  const c7_Property& prop = data.NthProperty(col);
  int column = key._seq->PropIndex(prop.GetId());
  return column >= 0 && key._seq->NthHandler(column).Property().Type() == prop.Type();
}

// A property the row has besides never becomes a column of the data.
c7_View f7_ShapedRow(const c7_View& shape, const c7_RowRef& value) {
  c7_Cursor at = &value;
  c7_View rows(at._seq);
  c7_View shown = rows.Project(shape);
  c7_View one = shape.Clone();
  one.InsertAt(0, shown[at._index]);
  return one;
}

bool f7_SameBytes(const c7_Bytes& a, const c7_Bytes& b) {
  return a.Size() == b.Size() &&
         (a.Size() == 0 || memcmp(a.Contents(), b.Contents(), a.Size()) == 0);
}

c7_CustomViewer* f7_CreateOrdered(c7_Sequence& data, int keyCount) {
  return new c7_OrderedViewer(data, keyCount);
}

c7_OrderedViewer::c7_OrderedViewer(c7_Sequence& data, int keyCount)
    : _data(&data), _keyCount(keyCount), _template(_data.Clone()) {
  if (_keyCount < 1)
    _keyCount = 1;
  if (_keyCount > _data.NumProperties())
    _keyCount = _data.NumProperties();
  int rows = _data.GetSize();
  bool ordered = true;
  for (int row = 1; row < rows && ordered; ++row)
    ordered = KeyCompare(row - 1, &_data[row]) >= 0;
  if (ordered)
    return;
  std::vector<int> order(rows);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [this](int a, int b) { return KeyCompare(a, &_data[b]) > 0; });
  c7_View copy = _data.Duplicate();
  for (int row = 0; row < rows; ++row)
    _data.SetAt(row, copy[order[row]]);
}

c7_View c7_OrderedViewer::GetTemplate() {
  return _template;
}

int c7_OrderedViewer::GetSize() {
  return _data.GetSize();
}

bool c7_OrderedViewer::GetItem(int row, int col, c7_Bytes& buf) {
  return row >= 0 && row < _data.GetSize() && col >= 0 && col < _data.NumProperties() &&
         _data.GetItem(row, col, buf);
}

int c7_OrderedViewer::KeyCompare(int row, c7_Cursor key) const {
  for (int col = 0; col < _keyCount; ++col) {
    int order = f7_CompareKeyCell(_data, row, col, key);
    if (order != 0)
      return order;
  }
  return 0;
}

bool c7_OrderedViewer::HasKey(c7_Cursor key) const {
  for (int col = 0; col < _keyCount; ++col)
    if (!f7_HasKeyCell(_data, col, key))
      return false;
  return true;
}

int c7_OrderedViewer::LowerBound(c7_Cursor key) const {
  int lo = 0, hi = _data.GetSize();
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (KeyCompare(mid, key) > 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

int c7_OrderedViewer::UpperBound(c7_Cursor key) const {
  int lo = 0, hi = _data.GetSize();
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (KeyCompare(mid, key) >= 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

int c7_OrderedViewer::Lookup(c7_Cursor key, int& count) {
  if (!HasKey(key))
    return -1;
  int first = LowerBound(key);
  count = UpperBound(key) - first;
  return first;
}

bool c7_OrderedViewer::Place(const c7_RowRef& value, int& at, bool& ok) {
  c7_View shaped = f7_ShapedRow(_template, value);
  c7_Cursor key = &shaped[0];
  at = LowerBound(key);
  if (at < _data.GetSize() && KeyCompare(at, key) == 0) {
    _data.SetAt(at, shaped[0]);
    ok = true;
    return true;
  }
  ok = _data.InsertAt(at, shaped[0]);
  return false;
}

bool c7_OrderedViewer::InsertRows(int, c7_Cursor value, int count) {
  if (count <= 0)
    return count == 0;
  int at = 0;
  bool ok = false;
  if (Place(*value, at, ok))
    Changed(at);
  else if (ok)
    Inserted(at, 1);
  return ok;
}

bool c7_OrderedViewer::RemoveRows(int pos, int count) {
  if (pos < 0 || count < 0 || count > _data.GetSize() - pos)
    return false;
  _data.RemoveAt(pos, count);
  Removed(pos, count);
  return true;
}

// A key change that moves the row is told as a move to its new place (after
// the removal of the row that had the new key, which it replaces), then as a
// change of the row there.
bool c7_OrderedViewer::SetItem(int row, int col, const c7_Bytes& buf) {
  if (row < 0 || row >= _data.GetSize() || col < 0 || col >= _data.NumProperties())
    return false;
  if (col >= _keyCount) {
    _data.SetItem(row, col, buf);
    return true;
  }
  c7_Bytes current;
  if (_data.GetItem(row, col, current) && f7_SameBytes(current, buf))
    return true;
  _data.SetItem(row, col, buf);
  c7_Row moved = _data[row];
  _data.RemoveAt(row);
  int at = 0;
  bool ok = false;
  bool replaced = Place(moved, at, ok);
  if (ok && !replaced && at == row) {
    Changed(row);
    return true;
  }
  if (!ok) {
    Removed(row, 1);
    return false;
  }
  // The row that held the new key goes, then the row moves to its place and
  // is told as changed there: a whole-row assignment follows it and writes
  // its remaining columns in the row it named.
  if (replaced) {
    int other = at >= row ? at + 1 : at;
    Removed(other, 1);
    if (other < row)
      --row;
  }
  Moved(row, at);
  Changed(at);
  return true;
}
