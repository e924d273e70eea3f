// The grouping viewer: how the groups are found in the sorted parent, what
// each cell of a group row reads, and the subviews that follow their groups.
#include "custom/group.h"

#include <cstdint>
#include <cstring>

#include "derived/derived.h"
#include "derived/sort.h"
#include "model/sequence.h"

namespace {

// The column of source that holds property prop with its type, or -1.
int f_SourceColumn(const c7_View& source, const c7_Property& prop) {
  int column = source.Seq()->PropIndex(prop.GetId());
  if (column < 0 || source.NthProperty(column).Type() != prop.Type())
    return -1;
  return column;
}

}  // namespace

void f7_SortOnKeys(const c7_View& parent, const c7_View& keys, c7_View& keyed, c7_View& sorted) {
  keyed = c7_View(f7_CreateProject(*parent.Seq(), *keys.Seq(), true, nullptr));
  sorted = c7_View(f7_CreateSort(*keyed.Seq(), nullptr));
}

c7_GroupByViewer::c7_GroupByViewer(const c7_View& parent, const c7_View& keys,
                                   const c7_Property& result)
    : _parent(parent), _keys(keys), _result(result), _resort(false) {
  f7_SortOnKeys(_parent, _keys, _keyed, _sorted);
  _keyView = _sorted.Project(_keys);
  _template = _keys.Clone();
  _template.AddProperty(_result);
  FindGroups();
  Follow({_keyed});
}

c7_GroupByViewer::c7_GroupByViewer(const c7_View& parent, const c7_View& keys,
                                   const c7_IntProp& count, const std::vector<c7_View>& sources)
    : _parent(parent), _keys(keys), _result(count), _resort(true) {
  f7_SortOnKeys(_parent, _keys, _keyed, _sorted);
  _keyView = _sorted.Project(_keys);
  _template = _keys.Clone();
  _template.AddProperty(_result);
  FindGroups();
  Follow(sources);
}

c7_GroupByViewer::~c7_GroupByViewer() {}

// The new sorted view is made before the old one goes.
void c7_GroupByViewer::SourcesChanged() {
  if (_resort) {
    c7_View keyed, sorted;
    f7_SortOnKeys(_parent, _keys, keyed, sorted);
    _keyView = sorted.Project(_keys);
    _sorted = sorted;
    _keyed = keyed;
  }
  FindGroups();
}

// Steps: flag the first row of every run of equal keys, and keep the flagged
// positions followed by the number of sorted rows.
void c7_GroupByViewer::FindGroups() {
  int rows = _sorted.GetSize();
  std::vector<unsigned char> flags(rows > 0 ? rows : 0, 0);
  int groups = 0;
  if (rows > 0) {
    flags[0] = 1;
    groups = ScanTransitions(1, rows, flags.data(), _keyView) + 1;
  }
  _groupStarts.SetSize(groups + 1);
  int group = 0;
  for (int row = 0; row < rows && group < groups; ++row)
    if (flags[row] != 0)
      _groupStarts.SetAt(group++, row);
  _groupStarts.SetAt(groups, rows);
  _shown.assign(groups, nullptr);
}

int c7_GroupByViewer::ScanTransitions(int lo, int hi, unsigned char* flags,
                                      const c7_View& keyView) const {
  if (lo >= hi || keyView[lo - 1] == keyView[hi - 1])
    return 0;
  if (hi - lo == 1) {
    flags[lo] = 1;
    return 1;
  }
  if (hi - lo > 4) {
    int mid = lo + (hi - lo) / 2;
    return ScanTransitions(lo, mid, flags, keyView) + ScanTransitions(mid, hi, flags, keyView);
  }
  int marked = 0;
  for (int row = lo; row < hi; ++row)
    if (keyView[row] != keyView[row - 1]) {
      flags[row] = 1;
      ++marked;
    }
  return marked;
}

c7_View c7_GroupByViewer::GetTemplate() {
  return _template;
}

int c7_GroupByViewer::GetSize() {
  return _groupStarts.GetSize() - 1;
}

// The kept subviews are in key order: a binary search finds the one for the
// group's key, or where a new one goes.
c7_Sequence* c7_GroupByViewer::GroupRows(int row) {
  if (_shown[row] != nullptr)
    return _shown[row];
  c7_RowRef key = _keyView[_groupStarts.GetAt(row)];
  size_t lo = 0, hi = _kept.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    int order = _kept[mid].rows->CompareKey(key);
    if (order == 0) {
      _shown[row] = _kept[mid].view.Seq();
      return _shown[row];
    }
    if (order < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  c7_GroupRowsViewer* rows = new c7_GroupRowsViewer(_keyed, _sorted, _keys, key);
  _kept.insert(_kept.begin() + lo, Kept{c7_View(rows), rows});
  _shown[row] = _kept[lo].view.Seq();
  return _shown[row];
}

// A key property that the parent lacks reads as its default; a sorted
// parent that shrank since the groups were found has no values past its end.
bool c7_GroupByViewer::GetItem(int row, int col, c7_Bytes& buf) {
  if (row < 0 || row >= GetSize() || col < 0 || col >= _template.NumProperties())
    return false;
  int start = _groupStarts.GetAt(row);
  int next = _groupStarts.GetAt(row + 1);
  int keyCount = _template.NumProperties() - 1;
  if (col < keyCount) {
    int column = f_SourceColumn(_sorted, _template.NthProperty(col));
    return column >= 0 && start < _sorted.GetSize() && _sorted.GetItem(start, column, buf);
  }
  if (_result.Type() == 'I') {
    int32_t count = next - start;
    buf = c7_Bytes(&count, (int)sizeof count, true);
    return true;
  }
  if (_result.Type() == 'V' && !_resort) {
    c7_Sequence* seq = GroupRows(row);
    buf = c7_Bytes(&seq, (int)sizeof seq, true);
    return true;
  }
  return false;
}

// The template is what the sorted rows' slice without the keys shows: the
// sorted parent's properties in its order, the keys left out.
c7_GroupRowsViewer::c7_GroupRowsViewer(const c7_View& keyed, const c7_View& sorted,
                                       const c7_View& keys, const c7_RowRef& key)
    : _sorted(sorted), _key(key), _first(0), _count(0) {
  for (int col = 0; col < _sorted.NumProperties(); ++col) {
    const c7_Property& prop = _sorted.NthProperty(col);
    if (keys.Seq()->PropIndex(prop.GetId()) < 0)
      _template.AddProperty(prop);
  }
  FindRows();
  Follow({keyed});
}

c7_View c7_GroupRowsViewer::GetTemplate() {
  return _template;
}

int c7_GroupRowsViewer::CompareKey(const c7_RowRef& key) const {
  c7_Cursor mine = &_key;
  int order = mine._seq->Compare(mine._index, &key);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

void c7_GroupRowsViewer::FindRows() {
  int rows = _sorted.GetSize();
  int last = _first + _count - 1;
  if (_count > 0 && last < rows && _key == _sorted[_first] && _key == _sorted[last] &&
      (_first == 0 || _key != _sorted[_first - 1]) &&
      (last + 1 == rows || _key != _sorted[last + 1]))
    return;
  _count = _sorted.Locate(_key, &_first);
}

int c7_GroupRowsViewer::GetSize() {
  FindRows();
  return _count;
}

bool c7_GroupRowsViewer::GetItem(int row, int col, c7_Bytes& buf) {
  if (col < 0 || col >= _template.NumProperties())
    return false;
  FindRows();
  if (row < 0 || row >= _count)
    return false;
  int column = f_SourceColumn(_sorted, _template.NthProperty(col));
  return column >= 0 && _sorted.GetItem(_first + row, column, buf);
}

c7_CustomViewer* f7_CustGroupBy(c7_Sequence& parent, const c7_View& keys,
                                const c7_Property& result) {
  return new c7_GroupByViewer(c7_View(&parent), keys, result);
}

c7_CustomViewer* f7_CustCountsFollowing(const c7_View& rows, const c7_View& keys,
                                        const c7_IntProp& count,
                                        const std::vector<c7_View>& sources) {
  return new c7_GroupByViewer(rows, keys, count, sources);
}
