// The grouping viewer: how the groups are found in the sorted parent and
// what each cell of a group row reads.
#include "custom/group.h"

#include <cstdint>
#include <cstring>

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

// Steps: sort on the keys, flag the first row of every run of equal keys,
// and keep the flagged positions followed by the number of sorted rows.
c7_GroupByViewer::c7_GroupByViewer(const c7_View& parent, const c7_View& keys,
                                   const c7_Property& result)
    : _parent(parent), _keys(keys), _sorted(parent.SortOn(keys)), _result(result) {
  int rows = _sorted.GetSize();
  std::vector<unsigned char> flags(rows > 0 ? rows : 0, 0);
  int groups = 0;
  if (rows > 0) {
    flags[0] = 1;
    c7_View keyView = _sorted.Project(_keys);
    groups = ScanTransitions(1, rows, flags.data(), keyView) + 1;
  }
  _groupStarts.SetSize(groups + 1);
  int group = 0;
  for (int row = 0; row < rows && group < groups; ++row)
    if (flags[row] != 0)
      _groupStarts.SetAt(group++, row);
  _groupStarts.SetAt(groups, rows);
  _groups.resize(groups);

  _template = _keys.Clone();
  _template.AddProperty(_result);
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
  if (_result.Type() == 'V') {
    std::optional<c7_View>& group = _groups[row];
    if (!group)
      group = _sorted.Slice(start, next, 1).ProjectWithout(_keys);
    c7_Sequence* seq = group->Seq();
    buf = c7_Bytes(&seq, (int)sizeof seq, true);
    return true;
  }
  return false;
}

c7_CustomViewer* f7_CustGroupBy(c7_Sequence& parent, const c7_View& keys,
                                const c7_Property& result) {
  return new c7_GroupByViewer(c7_View(&parent), keys, result);
}
