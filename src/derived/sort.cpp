// Sorted views: the merge sort of the row map and how the order follows each
// kind of change of the source.
#include "derived/sort.h"

#include <vector>

#include "model/handler.h"

c7_Sequence* f7_CreateSort(c7_Sequence& source, c7_Sequence* down) {
  return new c7_SortSeq(source, down);
}

// The second row's value is always copied: the first row's fetch may reuse
// the buffer that the handler handed out for it.
int c7_SortInfo::CompareOne(c7_Sequence& source, long a, long b) {
  c7_Bytes item;
  f7_FetchCell(source, (int)b, column, item);
  buffer = c7_Bytes(item.Contents(), item.Size(), true);
  return f7_CompareCell(source, (int)a, column, buffer);
}

c7_SortSeq::c7_SortSeq(c7_Sequence& source, c7_Sequence* down)
    : c7_FilterSeq(source), _info(nullptr), _numInfo(0), _depth(-1) {
  int columns = source.NumHandlers();
  unsigned char* flags = _descending.SetBufferClear(columns);
  if (down != nullptr)
    for (int column = 0; column < columns; ++column)
      flags[column] = down->PropIndex(source.NthPropId(column)) >= 0 ? 1 : 0;
  int rows = NumRows();
  if (rows < 2)
    return;
  std::vector<long> order(rows);
  for (int pos = 0; pos < rows; ++pos)
    order[pos] = SourceRow(pos);
  StartComparing();
  MergeSort(order.data(), rows);
  StopComparing();
  for (int pos = 0; pos < rows; ++pos)
    _rowMap.SetAt(pos, (int32_t)order[pos]);
  FixupReverseMap();
}

c7_SortSeq::~c7_SortSeq() {
  StopComparing();
}

void c7_SortSeq::StartComparing() {
  StopComparing();
  _numInfo = Source().NumHandlers();
  _info = new c7_SortInfo[_numInfo + 1];
  for (int column = 0; column < _numInfo; ++column) {
    _info[column].handler = &Source().NthHandler(column);
    _info[column].column = column;
  }
  _info[_numInfo].handler = nullptr;
  _info[_numInfo].column = -1;
}

void c7_SortSeq::StopComparing() {
  delete[] _info;
  _info = nullptr;
  _numInfo = 0;
}

bool c7_SortSeq::IsDescending(int column) const {
  return column < _descending.Size() && _descending.Contents()[column] != 0;
}

bool c7_SortSeq::LessThan(long a, long b) {
  if (a == b)
    return false;
  for (int column = 0; column < _numInfo; ++column) {
    int order = _info[column].CompareOne(Source(), a, b);
    if (order != 0) {
      if (_depth < column)
        _depth = column;
      return IsDescending(column) ? order > 0 : order < 0;
    }
  }
  _depth = _numInfo;
  return a < b;
}

bool c7_SortSeq::TestSwap(long& a, long& b) {
  if (!LessThan(b, a))
    return false;
  long t = a;
  a = b;
  b = t;
  return true;
}

void c7_SortSeq::MergeSort(long* rows, int count) {
  if (count < 2)
    return;
  std::vector<long> scratch(rows, rows + count);
  MergeSortThis(rows, count, scratch.data());
}

// scratch holds the same entries as rows; the sorted result goes to rows.
// Each half is sorted into scratch, with the matching part of rows as its
// scratch, and the two runs are merged back.
void c7_SortSeq::MergeSortThis(long* rows, int count, long* scratch) {
  switch (count) {
    case 2: TestSwap(rows[0], rows[1]); return;
    case 3:
      TestSwap(rows[0], rows[1]);
      if (TestSwap(rows[1], rows[2]))
        TestSwap(rows[0], rows[1]);
      return;
    case 4:
      TestSwap(rows[0], rows[1]);
      TestSwap(rows[2], rows[3]);
      TestSwap(rows[0], rows[2]);
      TestSwap(rows[1], rows[3]);
      TestSwap(rows[1], rows[2]);
      return;
  }
  int half = count / 2;
  MergeSortThis(scratch, half, rows);
  MergeSortThis(scratch + half, count - half, rows + half);
  long* left = scratch;
  long* leftEnd = scratch + half;
  long* right = leftEnd;
  long* rightEnd = scratch + count;
  while (left < leftEnd && right < rightEnd)
    *rows++ = LessThan(*right, *left) ? *right++ : *left++;
  while (left < leftEnd)
    *rows++ = *left++;
  while (right < rightEnd)
    *rows++ = *right++;
}

int c7_SortSeq::Compare(int index, c7_Cursor key) const {
  c7_Bytes value;
  for (int column = 0; column < NumHandlers(); ++column) {
    c7_Handler& handler = NthHandler(column);
    if (key._seq->Get(key._index, handler.PropId(), value))
      value = c7_Bytes(value.Contents(), value.Size(), true);
    else
      handler.ClearBytes(value);
    int order = f7_CompareCell(*this, index, column, value);
    if (order != 0)
      return IsDescending(column) ? -order : order;
  }
  return 0;
}

int c7_SortSeq::PosInMap(c7_Cursor key) const {
  int lo = 0, hi = NumRows();
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (Compare(mid, key) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// A binary search over the entries other than row's own (if it has one).
int c7_SortSeq::PlaceOf(int row) {
  int skip = ViewRowOf(row);
  int others = NumRows() - (skip >= 0 ? 1 : 0);
  int lo = 0, hi = others;
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    int pos = skip >= 0 && mid >= skip ? mid + 1 : mid;
    if (LessThan(SourceRow(pos), row))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

void c7_SortSeq::PostChange(c7_Notifier& change) {
  switch (change._kind) {
    case c7_Notifier::kSetAt:
    case c7_Notifier::kSet: RowChanged(change); break;
    case c7_Notifier::kInsertAt: RowsInserted(change._index, change._count); break;
    case c7_Notifier::kRemoveAt: RowsRemoved(change._index, change._count); break;
    case c7_Notifier::kMove: {
      int from = change._index;
      int to = change._count;
      for (int pos = 0; pos < NumRows(); ++pos)
        _rowMap.SetAt(pos, MovedRow(SourceRow(pos), from, to));
      FixupReverseMap();
      // Rows equal on every column follow their source order, which the move
      // may have changed for the moved row.
      RePlace(ViewRowOf(MovedRow(from, from, to)));
      break;
    }
  }
  _depth = Source().NumHandlers();
}

// The inserted rows are copies of one row with consecutive source numbers,
// so they all go to one place, in source order.
void c7_SortSeq::RowsInserted(int index, int count) {
  ShiftEntries(index, count);
  FixupReverseMap();
  StartComparing();
  int pos = PlaceOf(index);
  StopComparing();
  c7_Cursor row(Source(), index);
  c7_Notifier mine(this);
  if (GetDependencies() != nullptr)
    mine.StartInsertAt(pos, row, count);
  ChangeMap(pos, 0, index, count);
}

// Removed rows may lie anywhere in the view: each run of them is announced
// as one removal, from the last run to the first, so that the positions of
// the runs still to come stay valid.
void c7_SortSeq::RowsRemoved(int index, int count) {
  const int kGone = -1;
  for (int pos = 0; pos < NumRows(); ++pos) {
    int row = SourceRow(pos);
    if (row >= index + count)
      _rowMap.SetAt(pos, row - count);
    else if (row >= index)
      _rowMap.SetAt(pos, kGone);
  }
  if (GetDependencies() == nullptr) {
    int kept = 0;
    for (int pos = 0; pos < NumRows(); ++pos)
      if (SourceRow(pos) != kGone)
        _rowMap.SetAt(kept++, SourceRow(pos));
    _rowMap.SetSize(kept);
    FixupReverseMap();
    return;
  }
  for (int end = NumRows(); end > 0;) {
    if (SourceRow(end - 1) != kGone) {
      --end;
      continue;
    }
    int start = end - 1;
    while (start > 0 && SourceRow(start - 1) == kGone)
      --start;
    c7_Notifier mine(this);
    mine.StartRemoveAt(start, end - start);
    _rowMap.RemoveAt(start, end - start);
    end = start;
  }
  FixupReverseMap();
}

void c7_SortSeq::RePlace(int from) {
  if (from < 0)
    return;
  int row = SourceRow(from);
  StartComparing();
  int dest = PlaceOf(row);
  StopComparing();
  if (dest == from)
    return;
  c7_Notifier mine(this);
  if (GetDependencies() != nullptr)
    mine.StartMove(from, dest > from ? dest + 1 : dest);
  ChangeMap(from, 1, 0, 0);
  ChangeMap(dest, 0, row, 1);
}

// The row goes to its new place first; then the change itself is announced
// there. A value of a column that decided no comparison cannot change the
// order.
void c7_SortSeq::RowChanged(c7_Notifier& change) {
  int index = change._index;
  bool one = change._kind == c7_Notifier::kSet;
  if (!one || Source().PropIndex(change._propId) <= _depth)
    RePlace(ViewRowOf(index));
  int shown = ViewRowOf(index);
  if (shown < 0 || GetDependencies() == nullptr)
    return;
  c7_Cursor row(Source(), index);
  c7_Notifier mine(this);
  if (one)
    mine.StartSet(shown, change._propId, *change._bytes);
  else
    mine.StartSetAt(shown, row);
}
