// The indexed viewer: the map of data row numbers in key order, its binary
// searches, and how inserts, removals and key changes keep it in step.
#include "custom/indexed.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "custom/ordered.h"
#include "model/sequence.h"

c7_CustomViewer* f7_CreateIndexed(c7_Sequence& data, c7_Sequence& map, const c7_View& props,
                                  bool unique) {
  return new c7_IndexedViewer(data, map, props, unique);
}

namespace {

bool f_HasIndexProperty(const c7_View& map) {
  return map.NumProperties() > 0 && map.NthProperty(0).Type() == 'I';
}

}  // namespace

// The map property is the map's first property when that is an integer;
// without one, no property of the map is ever read or written.
c7_IndexedViewer::c7_IndexedViewer(c7_Sequence& data, c7_Sequence& map, const c7_View& props,
                                   bool unique)
    : _data(&data),
      _map(&map),
      _props(props),
      _unique(unique),
      _pMap(f_HasIndexProperty(_map) ? _map.NthProperty(0).Name() : "_R"),
      _template(_data.Clone()),
      _indexed(f_HasIndexProperty(_map)) {
  for (int k = 0; k < _props.NumProperties(); ++k) {
    const c7_Property& prop = _props.NthProperty(k);
    for (int col = 0; col < _data.NumProperties(); ++col)
      if (_data.NthProperty(col).GetId() == prop.GetId() &&
          _data.NthProperty(col).Type() == prop.Type() &&
          std::find(_keyColumns.begin(), _keyColumns.end(), col) == _keyColumns.end())
        _keyColumns.push_back(col);
  }
  if (_indexed && _map.GetSize() != _data.GetSize())
    Rebuild();
}

void c7_IndexedViewer::Rebuild() {
  int rows = _data.GetSize();
  std::vector<int> order(rows);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [this](int a, int b) { return KeyCompare(a, &_data[b]) > 0; });
  _map.SetSize(rows);
  for (int pos = 0; pos < rows; ++pos)
    SetEntry(pos, order[pos]);
}

c7_View c7_IndexedViewer::GetTemplate() {
  return _template;
}

int c7_IndexedViewer::GetSize() {
  return _data.GetSize();
}

bool c7_IndexedViewer::GetItem(int row, int col, c7_Bytes& buf) {
  return row >= 0 && row < _data.GetSize() && col >= 0 && col < _data.NumProperties() &&
         _data.GetItem(row, col, buf);
}

int c7_IndexedViewer::Entry(int pos) const {
  return (int)_pMap(_map[pos]);
}

void c7_IndexedViewer::SetEntry(int pos, int row) {
  _pMap(_map[pos]) = row;
}

int c7_IndexedViewer::KeyCompare(int row, c7_Cursor key) const {
  for (int col : _keyColumns) {
    int order = f7_CompareKeyCell(_data, row, col, key);
    if (order != 0)
      return order;
  }
  return 0;
}

bool c7_IndexedViewer::HasKey(c7_Cursor key) const {
  for (int col : _keyColumns)
    if (!f7_HasKeyCell(_data, col, key))
      return false;
  return true;
}

bool c7_IndexedViewer::IsKeyColumn(int col) const {
  return std::find(_keyColumns.begin(), _keyColumns.end(), col) != _keyColumns.end();
}

// A map entry outside the data's rows (a stored map that does not belong to
// this data) is never read from the data: it counts as sorting before every
// key.
int c7_IndexedViewer::LowerBound(c7_Cursor key) const {
  int lo = 0, hi = _map.GetSize();
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    int row = Entry(mid);
    if (row < 0 || row >= _data.GetSize() || KeyCompare(row, key) > 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

int c7_IndexedViewer::UpperBound(c7_Cursor key) const {
  int lo = 0, hi = _map.GetSize();
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    int row = Entry(mid);
    if (row < 0 || row >= _data.GetSize() || KeyCompare(row, key) >= 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

int c7_IndexedViewer::PlaceOf(int row) const {
  c7_Cursor key = &_data[row];
  int lo = 0, hi = _map.GetSize();
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    int other = Entry(mid);
    int order = other < 0 || other >= _data.GetSize() ? 1 : KeyCompare(other, key);
    if (order > 0 || (order == 0 && other < row))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

int c7_IndexedViewer::PositionOf(int row) const {
  c7_Cursor key = &_data[row];
  int last = UpperBound(key);
  for (int pos = LowerBound(key); pos < last; ++pos)
    if (Entry(pos) == row)
      return pos;
  for (int pos = 0; pos < _map.GetSize(); ++pos)
    if (Entry(pos) == row)
      return pos;
  return -1;
}

int c7_IndexedViewer::Lookup(c7_Cursor key, int& count) {
  if (!HasIndex() || !HasKey(key))
    return -1;
  int last = UpperBound(key);
  int low = -1, high = -1;
  for (int pos = LowerBound(key); pos < last; ++pos) {
    int row = Entry(pos);
    if (row < 0 || row >= _data.GetSize())
      continue;
    low = low < 0 || row < low ? row : low;
    high = row > high ? row : high;
  }
  if (low < 0) {
    count = 0;
    return 0;
  }
  count = high - low + 1;
  return low;
}

bool c7_IndexedViewer::InsertRows(int pos, c7_Cursor value, int count) {
  int rows = _data.GetSize();
  if (!HasIndex() || count < 0 || pos < 0 || pos > rows)
    return false;
  if (count == 0)
    return true;
  c7_View shaped = f7_ShapedRow(_template, *value);
  c7_Cursor key = &shaped[0];
  int asked = count;
  if (_unique) {
    int found = 0;
    int existing = Lookup(key, found);
    if (existing >= 0 && found > 0) {
      // The key stays, and so does the map.
      _data.SetAt(existing, shaped[0]);
      Changed(existing);
      return true;
    }
    count = 1;
  }
  if (!_data.InsertAt(pos, shaped[0], count))
    return false;
  for (int entry = 0; entry < _map.GetSize(); ++entry) {
    int row = Entry(entry);
    if (row >= pos)
      SetEntry(entry, row + count);
  }
  for (int row = pos; row < pos + count; ++row)
    _map.InsertAt(PlaceOf(row), _pMap[row]);
  if (count != asked)
    Inserted(pos, count);
  return true;
}

bool c7_IndexedViewer::RemoveRows(int pos, int count) {
  if (!HasIndex() || pos < 0 || count < 0 || count > _data.GetSize() - pos)
    return false;
  _data.RemoveAt(pos, count);
  for (int entry = _map.GetSize() - 1; entry >= 0; --entry) {
    int row = Entry(entry);
    if (row >= pos + count)
      SetEntry(entry, row - count);
    else if (row >= pos)
      _map.RemoveAt(entry);
  }
  return true;
}

// A key change moves the row's map entry; with unique set, the rows that
// held the new key are removed first.
bool c7_IndexedViewer::SetItem(int row, int col, const c7_Bytes& buf) {
  if (!HasIndex() || row < 0 || row >= _data.GetSize() || col < 0 || col >= _data.NumProperties())
    return false;
  if (!IsKeyColumn(col)) {
    _data.SetItem(row, col, buf);
    return true;
  }
  c7_Bytes current;
  if (_data.GetItem(row, col, current) && f7_SameBytes(current, buf))
    return true;
  int entry = PositionOf(row);
  _data.SetItem(row, col, buf);
  if (entry >= 0)
    _map.RemoveAt(entry);
  bool removed = false;
  while (_unique) {
    int first = LowerBound(&_data[row]);
    if (first >= UpperBound(&_data[row]))
      break;
    int other = Entry(first);
    if (other == row) {
      // Another entry of the row itself (a stored map may hold one).
      _map.RemoveAt(first);
      continue;
    }
    // The row's own entry is out of the map: it is renumbered here.
    RemoveRows(other, 1);
    if (other < row)
      --row;
    Removed(other, 1);
    removed = true;
  }
  _map.InsertAt(PlaceOf(row), _pMap[row]);
  if (removed)
    Changed(row);
  return true;
}
