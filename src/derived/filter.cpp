// Filtered views: the bounds test, the row maps, and how the maps follow each
// kind of change of the source.
#include "derived/filter.h"

#include "model/handler.h"
#include "qv/property.h"

namespace {

const unsigned char kLowBound = 1;
const unsigned char kHighBound = 2;

// The columns of seq for the properties of bound, -1 where seq lacks one.
void f_ResolveColumns(c7_Sequence& bound, c7_Sequence& seq, c7_DWordArray& cols) {
  cols.SetSize(bound.NumHandlers());
  for (int i = 0; i < bound.NumHandlers(); ++i)
    cols.SetAt(i, seq.PropIndex(bound.NthPropId(i)));
}

const int* f_Columns(const c7_DWordArray& cols) {
  return cols.GetSize() > 0 ? (const int*)&const_cast<c7_DWordArray&>(cols).ElementAt(0)
                            : nullptr;
}

}  // namespace

c7_Sequence* f7_CreateFilter(c7_Sequence& source, c7_Cursor low, c7_Cursor high) {
  return new c7_FilterSeq(source, low, high);
}

c7_FilterSeq::c7_FilterSeq(c7_Sequence& source) : c7_DerivedSeq(source) {
  int rows = source.NumRows();
  _rowMap.SetSize(rows);
  for (int row = 0; row < rows; ++row)
    _rowMap.SetAt(row, row);
  FixupReverseMap();
}

c7_FilterSeq::c7_FilterSeq(c7_Sequence& source, c7_Cursor low, c7_Cursor high)
    : c7_DerivedSeq(source) {
  _low = *low;
  _high = *high;
  c7_Sequence& lowSeq = *(&_low)._seq;
  c7_Sequence& highSeq = *(&_high)._seq;
  int limit = 0;
  for (int i = 0; i < lowSeq.NumHandlers(); ++i)
    limit = lowSeq.NthPropId(i) + 1 > limit ? lowSeq.NthPropId(i) + 1 : limit;
  for (int i = 0; i < highSeq.NumHandlers(); ++i)
    limit = highSeq.NthPropId(i) + 1 > limit ? highSeq.NthPropId(i) + 1 : limit;
  unsigned char* flags = _boundFlags.SetBufferClear(limit);
  for (int i = 0; i < lowSeq.NumHandlers(); ++i)
    flags[lowSeq.NthPropId(i)] |= kLowBound;
  for (int i = 0; i < highSeq.NumHandlers(); ++i)
    flags[highSeq.NthPropId(i)] |= kHighBound;

  c7_DWordArray lowCols, highCols;
  f_ResolveColumns(lowSeq, source, lowCols);
  f_ResolveColumns(highSeq, source, highCols);
  int rows = source.NumRows();
  _rowMap.SetSize(rows);
  int shown = 0;
  for (int row = 0; row < rows; ++row)
    if (Match(row, source, f_Columns(lowCols), f_Columns(highCols)))
      _rowMap.SetAt(shown++, row);
  _rowMap.SetSize(shown);
  FixupReverseMap();
}

c7_FilterSeq::~c7_FilterSeq() {}

// A view row whose source row is going away while its removal is told reads
// as a row of default values.
bool c7_FilterSeq::IsShown(int index) const {
  int row = SourceRow(index);
  return row >= 0 && row < Source().NumRows();
}

int c7_FilterSeq::Compare(int index, c7_Cursor key) const {
  if (!IsShown(index))
    return c7_Sequence::Compare(index, key);
  return Source().Compare(SourceRow(index), key);
}

int c7_FilterSeq::RemapIndex(int index, const c7_Sequence* context) const {
  if (context == this)
    return index;
  return IsShown(index) ? Source().RemapIndex(SourceRow(index), context) : -1;
}

int c7_FilterSeq::NumRows() const {
  return _rowMap.GetSize();
}

int c7_FilterSeq::ItemSize(int index, int propId) {
  return IsShown(index) ? Source().ItemSize(SourceRow(index), propId) : -1;
}

bool c7_FilterSeq::Get(int index, int propId, c7_Bytes& out) {
  return IsShown(index) && Source().Get(SourceRow(index), propId, out);
}

bool c7_FilterSeq::InsertAt(int, c7_Cursor, int) {
  return false;
}

void c7_FilterSeq::RemoveAt(int, int) {}

void c7_FilterSeq::Move(int, int) {}

void c7_FilterSeq::Set(int, const c7_Property&, const c7_Bytes&) {}

void c7_FilterSeq::SetAt(int, c7_Cursor) {}

// A value of a subview column and a value of any other type cannot be
// compared (one of them would be read as a sequence pointer): such a value
// counts as the bound property's default.
bool c7_FilterSeq::MatchBound(const c7_Row& bound, int sign, int index, c7_Sequence& seq,
                              const int* cols) const {
  c7_Cursor at = &bound;
  c7_Sequence& props = *at._seq;
  c7_Bytes value;
  for (int i = 0; i < props.NumHandlers(); ++i) {
    c7_Handler& limit = props.NthHandler(i);
    int column = cols != nullptr ? cols[i] : seq.PropIndex(limit.PropId());
    char type = limit.Property().Type();
    if (column < 0 || (seq.NthHandler(column).Property().Type() == 'V') != (type == 'V')) {
      limit.ClearBytes(value);
    } else {
      f7_FetchCell(seq, index, column, value);
    }
    int order = limit.Compare(at._index, value);
    if (sign * order > 0)
      return false;
  }
  return true;
}

bool c7_FilterSeq::Match(int index, c7_Sequence& seq, const int* lowCols,
                         const int* highCols) const {
  return MatchBound(_low, 1, index, seq, lowCols) && MatchBound(_high, -1, index, seq, highCols);
}

bool c7_FilterSeq::MatchOne(int propId, const c7_Bytes& value) const {
  unsigned char flags = IsBounded(propId) ? _boundFlags.Contents()[propId] : 0;
  if ((flags & kLowBound) != 0) {
    c7_Cursor at = &_low;
    int column = at._seq->PropIndex(propId);
    if (at._seq->NthHandler(column).Compare(at._index, value) > 0)
      return false;
  }
  if ((flags & kHighBound) != 0) {
    c7_Cursor at = &_high;
    int column = at._seq->PropIndex(propId);
    if (at._seq->NthHandler(column).Compare(at._index, value) < 0)
      return false;
  }
  return true;
}

bool c7_FilterSeq::IsBounded(int propId) const {
  return propId >= 0 && propId < _boundFlags.Size() && _boundFlags.Contents()[propId] != 0;
}

// A binary search: the entries ascend in a filtered view.
int c7_FilterSeq::PosInMap(int sourceRow) const {
  int lo = 0, hi = _rowMap.GetSize();
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (SourceRow(mid) < sourceRow)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

int c7_FilterSeq::ViewRowOf(int sourceRow) const {
  if (sourceRow < 0 || sourceRow >= _reverseMap.GetSize())
    return -1;
  return _reverseMap.GetAt(sourceRow);
}

void c7_FilterSeq::FixupReverseMap() {
  int rows = Source().NumRows();
  _reverseMap.SetSize(rows);
  for (int row = 0; row < rows; ++row)
    _reverseMap.SetAt(row, -1);
  for (int pos = 0; pos < _rowMap.GetSize(); ++pos) {
    int row = SourceRow(pos);
    if (row >= 0 && row < rows)
      _reverseMap.SetAt(row, pos);
  }
}

int c7_FilterSeq::MovedRow(int row, int from, int to) {
  if (row == from)
    return from < to ? to - 1 : to;
  if (from < to && row > from && row < to)
    return row - 1;
  if (to < from && row >= to && row < from)
    return row + 1;
  return row;
}

void c7_FilterSeq::ShiftEntries(int index, int count) {
  for (int pos = 0; pos < _rowMap.GetSize(); ++pos)
    if (SourceRow(pos) >= index)
      _rowMap.SetAt(pos, SourceRow(pos) + count);
}

void c7_FilterSeq::ChangeMap(int pos, int remove, int first, int insert) {
  if (remove > 0)
    _rowMap.RemoveAt(pos, remove);
  if (insert > 0) {
    _rowMap.InsertAt(pos, 0, insert);
    for (int k = 0; k < insert; ++k)
      _rowMap.SetAt(pos + k, first + k);
  }
  FixupReverseMap();
}

c7_Notifier* c7_FilterSeq::PreChange(c7_Notifier&) {
  return nullptr;
}

void c7_FilterSeq::PostChange(c7_Notifier& change) {
  switch (change._kind) {
    case c7_Notifier::kSetAt:
    case c7_Notifier::kSet: SetChanged(change); break;
    case c7_Notifier::kInsertAt: RowsInserted(change); break;
    case c7_Notifier::kRemoveAt: RowsRemoved(change); break;
    case c7_Notifier::kMove: RowMoved(change._index, change._count); break;
  }
}

// A value of a property outside the bounds leaves the row where it was; any
// other change tests the whole row as it is now.
bool c7_FilterSeq::BelongsAfterSet(int index, int propId) const {
  if (propId >= 0 && !IsBounded(propId))
    return ViewRowOf(index) >= 0;
  return Match(index, Source());
}

void c7_FilterSeq::SetChanged(c7_Notifier& change) {
  int index = change._index;
  int shown = ViewRowOf(index);
  bool one = change._kind == c7_Notifier::kSet;
  bool after = BelongsAfterSet(index, one ? change._propId : -1);
  bool tell = GetDependencies() != nullptr;
  c7_Cursor row(Source(), index);
  c7_Notifier mine(this);
  if (shown >= 0 && !after) {
    if (tell)
      mine.StartRemoveAt(shown, 1);
    ChangeMap(shown, 1, 0, 0);
  } else if (shown < 0 && after) {
    int pos = PosInMap(index);
    if (tell)
      mine.StartInsertAt(pos, row, 1);
    ChangeMap(pos, 0, index, 1);
  } else if (shown >= 0 && tell) {
    if (one)
      mine.StartSet(shown, change._propId, *change._bytes);
    else
      mine.StartSetAt(shown, row);
  }
}

// The source rows exist already; the inserted rows are copies of one row, so
// either all of them belong or none does.
void c7_FilterSeq::RowsInserted(c7_Notifier& change) {
  int index = change._index;
  int count = change._count;
  ShiftEntries(index, count);
  if (!Match(index, Source())) {
    FixupReverseMap();
    return;
  }
  int pos = PosInMap(index);
  c7_Cursor row(Source(), index);
  c7_Notifier mine(this);
  if (GetDependencies() != nullptr)
    mine.StartInsertAt(pos, row, count);
  ChangeMap(pos, 0, index, count);
}

// The entries of later rows are renumbered first, which moves no view row,
// and those of the removed rows are cleared, so that the view can be read
// while it tells of the removal.
void c7_FilterSeq::RowsRemoved(c7_Notifier& change) {
  int index = change._index;
  int count = change._count;
  int lo = PosInMap(index);
  int hi = PosInMap(index + count);
  for (int pos = lo; pos < hi; ++pos)
    _rowMap.SetAt(pos, -1);
  for (int pos = hi; pos < _rowMap.GetSize(); ++pos)
    _rowMap.SetAt(pos, SourceRow(pos) - count);
  c7_Notifier mine(this);
  if (hi > lo && GetDependencies() != nullptr)
    mine.StartRemoveAt(lo, hi - lo);
  ChangeMap(lo, hi - lo, 0, 0);
}

// Every entry takes the row's new number, which keeps the others in order;
// the moved row's own entry then goes where its new number belongs, which
// the view announces as a move of its own.
void c7_FilterSeq::RowMoved(int from, int to) {
  int shown = ViewRowOf(from);
  for (int pos = 0; pos < _rowMap.GetSize(); ++pos)
    _rowMap.SetAt(pos, MovedRow(SourceRow(pos), from, to));
  if (shown < 0) {
    FixupReverseMap();
    return;
  }
  int moved = SourceRow(shown);
  int dest = 0;
  for (int pos = 0; pos < _rowMap.GetSize(); ++pos)
    if (SourceRow(pos) < moved)
      ++dest;
  if (dest == shown) {
    FixupReverseMap();
    return;
  }
  c7_Notifier mine(this);
  if (GetDependencies() != nullptr)
    mine.StartMove(shown, dest > shown ? dest + 1 : dest);
  ChangeMap(shown, 1, 0, 0);
  ChangeMap(dest, 0, moved, 1);
}
