// Byte string and string formats: inline items located through the offsets,
// memo columns for items that live apart, and the two orders.
#include "formats/format_bytes.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "qv/view.h"

namespace {

const char kEmptyText[1] = "";

// Above this an item is always a memo; at or below kMemoFloor never.
const int kMemoCeiling = 10000;
const int kMemoFloor = 100;
// About this much inline data when every item had the limiting length.
const int kInlineBudget = 1000000;

// The most bytes the data column holds: the offsets are 32-bit, and so are
// column sizes in the datafile.
const int64_t kMaxDataSize = INT32_MAX;

// The fewest offsets built at once, and the sizes decoded per step.
const int kOffsetBlock = 1024;
const int kSizeChunk = 1024;

// Bytes fetched to decode one entry of the memo list, more than its three
// numbers can take.
const int kMemoEntryWindow = 32;

// A private copy of a value that fits within one column segment, so that it
// survives the moves of the column it may have been read from.
c7_Bytes f_StableCopy(const c7_Bytes& value) {
  bool small = value.Size() >= 1 && value.Size() <= kSegmentSize;
  return c7_Bytes(value.Contents(), value.Size(), small);
}

// Values up to this size are copied onto the stack rather than the heap.
const int kStackCopy = 256;

// The stable copy of a value (see f_StableCopy) for the span of one change;
// a short one lives in this object.
class f_StableValue {
 public:
  explicit f_StableValue(const c7_Bytes& value)
      : _bytes(IsShort(value) ? c7_Bytes(_stack, value.Size()) : f_StableCopy(value)) {
    if (IsShort(value))
      std::memcpy(_stack, value.Contents(), value.Size());
  }
  f_StableValue(const f_StableValue&) = delete;
  f_StableValue& operator=(const f_StableValue&) = delete;

  const c7_Bytes& Bytes() const { return _bytes; }

 private:
  static bool IsShort(const c7_Bytes& value) {
    return value.Size() >= 1 && value.Size() <= kStackCopy;
  }

  unsigned char _stack[kStackCopy];
  c7_Bytes _bytes;
};

// Points column at size bytes at pos; an empty column is left clean.
void f_Relocate(c7_Column& column, long pos, long size) {
  column.SetLocation(size > 0 ? pos : 0, size);
  if (size == 0)
    column.ReleaseAllSegments();
}

// Whether the rows items of sizes are not negative and add up to total.
bool f_SizesAddUp(c7_ColOfInts& sizes, int rows, long total) {
  if (sizes.AccessWidth() == 0)
    return total == 0;
  int64_t sum = 0;
  return sizes.SumInts(0, rows, sum) && sum == total;
}

}  // namespace

c7_FormatB::c7_FormatB(const c7_Property& prop, c7_HandlerSeq& owner)
    : c7_FormatHandler(prop, owner),
      _data(owner.File()),
      _sizes(owner.File(), 4),
      _memoList(owner.File()),
      _unbuilt(0),
      _memoCount(0),
      _recalc(false),
      _sizesChecked(true),
      _sizesDamaged(false),
      _memosRead(true),
      _memoNext(0),
      _memoListAt(0) {
  _offsets.Add(0);
}

c7_FormatB::~c7_FormatB() { DropMemos(); }

long c7_FormatB::Offset(int index) {
  int last = _offsets.GetSize() - 1 + _unbuilt;
  if (index > last)
    index = last;
  if (index >= _offsets.GetSize())
    BuildOffsets(index);
  return _offsets.GetAt(index);
}

// Entry e is entry e - 1 plus the size of row e - 1. The built part at least
// doubles each time, so that reading rows in order costs constant time per
// row. The sizes are checked as they are added: the first one that is
// negative or runs past the data marks the load damaged, and it and every
// later row read as empty; once the last entry is built, sizes that add up
// to less than the data do the same (the rows keep their items). The data
// does not change while entries remain unbuilt.
void c7_FormatB::BuildOffsets(int index) {
  int built = _offsets.GetSize();
  int target = std::min(std::max({index + 1, 2 * built, kOffsetBlock}), built + _unbuilt);
  _offsets.SetSize(target);
  long limit = _data.ColSize();
  long total = _offsets.GetAt(built - 1);
  int32_t sizes[kSizeChunk];
  for (int entry = built; entry < target; entry += kSizeChunk) {
    int n = std::min(kSizeChunk, target - entry);
    int32_t* out = &_offsets.ElementAt(entry);
    if (_sizesDamaged) {
      std::fill(out, out + n, (int32_t)total);
      continue;
    }
    _sizes.GetInts(entry - 1, n, sizes);
    int k = 0;
    for (; k < n; ++k) {
      long size = sizes[k];
      if (size < 0 || size > limit - total)
        break;
      total += size;
      out[k] = (int32_t)total;
    }
    if (k < n) {
      SizesDamaged();
      std::fill(out + k, out + n, (int32_t)total);
    }
  }
  _unbuilt -= target - built;
  if (_unbuilt == 0 && !_sizesChecked) {
    _sizesChecked = true;
    if (total != limit)
      SizesDamaged();
  }
}

void c7_FormatB::SizesDamaged() {
  _sizesDamaged = true;
  _sizesChecked = true;
  Damaged();
}

// The sizes of the rows without entries are added up as the open once did,
// without building their entries.
void c7_FormatB::CheckSizes() {
  if (_sizesChecked)
    return;
  _sizesChecked = true;
  int built = _offsets.GetSize();
  int64_t sum = _offsets.GetAt(built - 1);
  if (_sizes.AccessWidth() > 0 && !_sizes.SumInts(built - 1, _unbuilt, sum))
    Damaged();
  else if (sum != _data.ColSize())
    Damaged();
}

void c7_FormatB::BuildAllOffsets() {
  if (_unbuilt > 0)
    BuildOffsets(_offsets.GetSize() - 1 + _unbuilt);
}

void c7_FormatB::LoadWhole() {
  BuildAllOffsets();
  ReadMemosThrough(INT_MAX);
}

void c7_FormatB::FinishLoad() {
  CheckSizes();
  ReadMemosThrough(INT_MAX);
}

c7_Column* c7_FormatB::SetMemo(int index, std::unique_ptr<c7_Column> memo) {
  c7_Column* added = memo.get();
  bool had = Memo(index) != nullptr;
  if (index >= (int)_memos.size())
    _memos.resize(index + 1);
  _memos[index] = std::move(memo);
  _memoCount += (added != nullptr) - had;
  if (_memoCount == 0)
    _memos.clear();
  return added;
}

int c7_FormatB::ItemLenOffCol(int index, long& offset, c7_Column*& column) {
  if (index >= _memoNext && !_memosRead)
    ReadMemosThrough(index);
  c7_Column* memo = Memo(index);
  if (memo != nullptr) {
    column = memo;
    offset = 0;
    return (int)memo->ColSize();
  }
  column = &_data;
  offset = Offset(index);
  return (int)(Offset(index + 1) - offset);
}

int c7_FormatB::ItemSize(int index) {
  long offset;
  c7_Column* column;
  return ItemLenOffCol(index, offset, column);
}

const void* c7_FormatB::GetOne(int index, int& length) {
  long offset;
  c7_Column* column;
  length = ItemLenOffCol(index, offset, column);
  if (length == 0)
    return kEmptyText;
  return column->FetchBytes(offset, length, Owner().Buffer(), false);
}

const void* c7_FormatB::Get(int index, int& length) {
  return GetOne(index, length);
}

void c7_FormatB::Set(int index, const c7_Bytes& value) {
  SetOne(index, value);
}

bool c7_FormatB::SetOne(int index, const c7_Bytes& value, bool ignoreMemos) {
  f_StableValue stable(value);
  const c7_Bytes& item = stable.Bytes();
  LoadWhole();

  c7_Column* column = &_data;
  long start = Offset(index);
  long oldLength = Offset(index + 1) - start;
  if (!ignoreMemos && Memo(index) != nullptr)
    oldLength = ItemLenOffCol(index, start, column);

  int newLength = item.Size();
  long delta = newLength - oldLength;
  if (column == &_data && delta > 0 && delta > kMaxDataSize - _data.ColSize())
    return false;
  if (delta > 0)
    column->Grow(start, delta);
  else if (delta < 0)
    column->Shrink(start, -delta);
  else if (newLength == 0)
    return true;

  _recalc = true;
  column->StoreBytes(start, item);

  if (delta == 0 || column != &_data)
    return true;
  int last = _offsets.GetSize() - 1;
  if (newLength > 0 && index >= last) {
    // A row at the end without an entry of its own gets entries up to its end.
    while (_offsets.GetSize() < index + 2)
      _offsets.Add(_offsets.GetAt(last));
    last = index + 1;
  }
  ShiftOffsets(index + 1, last, delta);
  return true;
}

void c7_FormatB::ShiftOffsets(int first, int last, long delta) {
  for (int i = first; i <= last; ++i)
    _offsets.ElementAt(i) += (int32_t)delta;
}

// New items always go inline, whatever their size. The limits are tested
// before anything changes; the offsets change first, and an exception while
// the memo entries or the data grow puts them back.
bool c7_FormatB::Insert(int index, const c7_Bytes& value, int count) {
  if (count == 0)
    return true;
  if (count < 0)
    return false;
  f_StableValue stable(value);
  const c7_Bytes& item = stable.Bytes();
  LoadWhole();
  int length = item.Size();
  int64_t total = (int64_t)count * length;
  int entries = std::max(_offsets.GetSize() - 1, index);
  if (count > c7_View::kMaxRows - entries || total > kMaxDataSize - _data.ColSize())
    return false;
  _recalc = true;
  long offset = Offset(index);

  // Rows up to index that lack an entry of their own are empty.
  while (_offsets.GetSize() <= index)
    _offsets.Add(_offsets.GetAt(_offsets.GetSize() - 1));
  if (count == 1 && index == _offsets.GetSize() - 1) {
    // One row at the end: its entry is the old end, a new end follows.
    _offsets.Add((int32_t)(offset + length));
  } else {
    _offsets.InsertAt(index, 0, count);
    for (int i = 0; i < count; ++i)
      _offsets.SetAt(index + i, (int32_t)(offset + (long)i * length));
    ShiftOffsets(index + count, _offsets.GetSize() - 1, total);
  }

  bool memosOpened = false;
  bool dataGrown = false;
  try {
    if (HasMemos()) {
      if ((int)_memos.size() < index)
        _memos.resize(index);
      _memos.resize(_memos.size() + count);
      std::rotate(_memos.begin() + index, _memos.end() - count, _memos.end());
      memosOpened = true;
    }
    if (total > 0) {
      _data.Grow(offset, total);
      dataGrown = true;
      FillCopies(offset, item, count);
    }
  } catch (...) {
    if (dataGrown)
      _data.Shrink(offset, total);
    if (memosOpened)
      _memos.erase(_memos.begin() + index, _memos.begin() + index + count);
    ShiftOffsets(index + count, _offsets.GetSize() - 1, -total);
    _offsets.RemoveAt(index, count);
    throw;
  }
  return true;
}

// Writes count copies of value from offset on; the runs handed out by the
// iterator end at segment boundaries and at the end of each copy, so that a
// copy may straddle segments.
void c7_FormatB::FillCopies(long offset, const c7_Bytes& value, int count) {
  if (count == 1) {
    _data.StoreBytes(offset, value);
    return;
  }
  int length = value.Size();
  c7_ColIter iter(_data, offset, offset + (long)count * length);
  int written = 0;
  while (iter.Next(length - written)) {
    memcpy(iter.BufSave(), value.Contents() + written, iter.BufLen());
    written = (written + iter.BufLen()) % length;
  }
}

void c7_FormatB::Remove(int index, int count) {
  if (count <= 0)
    return;
  _recalc = true;
  LoadWhole();
  long offset = Offset(index);
  long removed = Offset(index + count) - offset;

  int entries = std::min((int)_memos.size() - index, count);
  for (int i = 0; i < entries; ++i)
    if (Memo(index + i) != nullptr)
      --_memoCount;
  if (entries > 0)
    _memos.erase(_memos.begin() + index, _memos.begin() + index + entries);
  if (_memoCount == 0)
    _memos.clear();

  if (removed > 0)
    _data.Shrink(offset, removed);

  entries = std::min(_offsets.GetSize() - 1 - index, count);
  if (entries > 0)
    _offsets.RemoveAt(index, entries);
  ShiftOffsets(index, _offsets.GetSize() - 1, -removed);
}

c7_Column* c7_FormatB::GetNthMemoCol(int index, bool alloc) {
  long offset;
  c7_Column* column;
  int length = ItemLenOffCol(index, offset, column);
  if (column != &_data || !alloc)
    return column;

  c7_Column* memo = SetMemo(index, std::make_unique<c7_Column>(Owner().File()));
  if (length > 0) {
    if (_data.IsDirty() || _data.Position() <= 0) {
      c7_Bytes buffer;
      const unsigned char* bytes = _data.FetchBytes(offset, length, buffer, false);
      memo->SetBuffer(length);
      memo->StoreBytes(0, c7_Bytes(bytes, length));
    } else {
      // Unchanged file data: the memo points at the item's place in the file,
      // so that no bytes are read now.
      memo->SetLocation(_data.Position() + offset, length);
    }
  }
  return memo;
}

void c7_FormatB::Unmapped() {
  ReleaseSegments(_data);
  ReleaseSegments(_sizes);
  ReleaseSegments(_memoList);
  for (int r = 0; r < (int)_memos.size(); ++r)
    if (Memo(r) != nullptr)
      ReleaseSegments(*Memo(r));
}

// The sizes hold the byte size of every row's inline item; BuildOffsets
// turns them into offsets when rows are first read, and checks them.
void c7_FormatB::InitOffsets() {
  int rows = Owner().NumRows();
  if (_sizes.RowCount() != rows)
    _sizes.SetRowCount(rows);
  DropMemosFrom(rows);
  if (HasMemos())
    _memos.resize(rows);
  _offsets.SetSize(1);
  _offsets.SetAt(0, 0);
  _unbuilt = rows;
  _sizesChecked = false;
  _sizesDamaged = false;
}

// References in the walk: data, then sizes only when data is not empty, then
// the memo list. The sizes column holds one item per row, the byte size of
// the row's inline item (0 for a memo row). Only the first block of offsets
// is built here, so that a column of fewer rows is checked whole by its
// load and a larger one costs no work per row.
void c7_FormatB::Define(int, const unsigned char** walk) {
  if (walk == nullptr) {
    InitOffsets();
    _memosRead = true;
    return;
  }
  DropMemos();
  bool read = PullWalkLocation(walk, _data) &&
              (_data.ColSize() == 0 || PullWalkLocation(walk, _sizes)) &&
              PullWalkLocation(walk, _memoList);
  if (!read)
    return;
  if (!_sizes.SetRowCount(Owner().NumRows())) {
    Damaged();
    return;
  }
  InitOffsets();
  if (_unbuilt > 0)
    BuildOffsets(0);
  else
    CheckSizes();
  _memoNext = 0;
  _memoListAt = 0;
  _memosRead = _memoList.ColSize() == 0;
  ReadMemosThrough(std::min(_sizes.RowCount(), kOffsetBlock));
}

// Memo list: for each memo row in row order, the number of rows since the
// previous memo row (or since row 0) that are no memos, then the reference of
// the memo column, all in the variable-length encoding. An entry that cannot
// be decoded, names a row past the end or one with inline bytes, or a column
// outside the datafile marks the load damaged and ends the list: later rows
// keep no memo (a memo row then reads as empty).
void c7_FormatB::ReadMemosThrough(int index) {
  long size = _memoList.ColSize();
  // The loaded row count, which the sizes keep until the next commit; the
  // owner's may already have changed (a removal counts its rows first).
  int rows = _sizes.RowCount();
  c7_Bytes window;
  while (!_memosRead && _memoNext <= index) {
    if (_memoListAt >= size) {
      _memosRead = true;
      break;
    }
    int length = (int)std::min(size - _memoListAt, (long)kMemoEntryWindow);
    const unsigned char* start = _memoList.FetchBytes(_memoListAt, length, window, false);
    const unsigned char* p = start;
    const unsigned char* end = start + length;
    bool damaged = false;
    long skip = c7_Column::PullValue(p, end, damaged);
    long row = _memoNext + skip;
    if (damaged || skip < 0 || row >= rows || _sizes.GetInt((int)row) != 0) {
      MemosDamaged();
      break;
    }
    c7_Column* memo = SetMemo((int)row, std::make_unique<c7_Column>(Owner().File()));
    if (!PullLocation(p, end, *memo)) {
      MemosDamaged();
      break;
    }
    _memoListAt += p - start;
    _memoNext = (int)row + 1;
  }
}

void c7_FormatB::MemosDamaged() {
  _memosRead = true;
  Damaged();
}

void c7_FormatB::DropMemos() { DropMemosFrom(0); }

void c7_FormatB::DropMemosFrom(int first) {
  for (int r = first; r < (int)_memos.size(); ++r)
    if (Memo(r) != nullptr)
      --_memoCount;
  if (first < (int)_memos.size())
    _memos.resize(_memoCount > 0 ? first : 0);
}

// The flag is cleared by a rebuild rather than by the second pass: the second
// pass rebuilds only when memos exist, and either way it commits what the
// first pass built, so both pass the same columns to the save walk.
void c7_FormatB::Commit(c7_WalkWriter& ctx) {
  FinishLoad();
  bool full = _recalc || ctx.Serializing() || HasMemos();
  if (full)
    Rebuild(ctx);
  ctx.CommitColumn(_data);
  if (_data.ColSize() > 0) {
    _sizes.FixSize(true);
    ctx.CommitColumn(_sizes);
  }
  ctx.CommitColumn(_memoList);
  if (full && !ctx.Serializing())
    _recalc = false;
}

// Decides row by row whether an item is a memo, building new sizes and a new
// memo list; the memo list receives the memo references as the walk buffer.
// Either replaces its column only when its bytes differ, so that a commit
// that changes nothing leaves both clean and writes nothing.
void c7_FormatB::Rebuild(c7_WalkWriter& ctx) {
  LoadWhole();
  // Damaged sizes leave bytes at the end of the data that no row reads; they
  // are not written again.
  long owned = _offsets.GetAt(_offsets.GetSize() - 1);
  if (owned < _data.ColSize())
    _data.Shrink(owned, _data.ColSize() - owned);
  int rows = Owner().NumRows();
  c7_ColOfInts sizes(Owner().File(), 4);
  sizes.SetRowCount(rows);
  c7_Column memoList(Owner().File());
  c7_Column* previous = ctx.SetWalkBuffer(&memoList);
  // Without memos the sizes come straight from the offsets, a run at a time,
  // up to the first item that becomes a memo.
  int skip = HasMemos() ? 0 : SizesUpToFirstMemo(sizes, rows);
  for (int r = skip; r < rows; ++r) {
    ++skip;
    long offset;
    c7_Column* column;
    int length = ItemLenOffCol(r, offset, column);
    bool oldMemo = column != &_data;
    // A memo whose bytes the data cannot take stays a memo.
    bool memo = ShouldBeMemo(length) || (oldMemo && !MoveInline(r, column));
    if (memo) {
      c7_Column* memoColumn = oldMemo ? column : GetNthMemoCol(r, true);
      ctx.StoreValue(skip - 1);
      skip = 0;
      ctx.CommitColumn(*memoColumn);
      SetOne(r, c7_Bytes(), true);
    } else if (length > 0) {
      sizes.SetInt(r, length);
    }
  }
  ctx.SetWalkBuffer(previous);
  sizes.FixSize(true);
  f7_CopyIfDifferent(sizes, _sizes);
  _sizes.SetRowCount(rows);
  f7_CopyIfDifferent(memoList, _memoList);
}

// Rows past the last offset entry are empty, as Offset has it.
int c7_FormatB::SizesUpToFirstMemo(c7_ColOfInts& sizes, int rows) {
  const int kRun = 1024;
  int32_t run[kRun];
  int last = _offsets.GetSize() - 1;
  for (int first = 0; first < rows;) {
    int n = 0;
    for (; n < kRun && first + n < rows; ++n) {
      int r = first + n;
      int length = r < last ? (int)(_offsets.GetAt(r + 1) - _offsets.GetAt(r)) : 0;
      // At or below the floor an item never is a memo.
      if (length > kMemoFloor && ShouldBeMemo(length))
        break;
      run[n] = length;
    }
    sizes.SetInts(first, n, run);
    first += n;
    if (n < kRun && first < rows)
      return first;
  }
  return rows;
}

// An emptied memo becomes an empty inline item. The memo goes only once its
// bytes are inline: data at its size limit keeps the item a memo.
bool c7_FormatB::MoveInline(int index, c7_Column* memo) {
  c7_Bytes copy;
  long size = memo->ColSize();
  if (size > 0)
    memo->FetchBytes(0, (int)size, copy, true);
  if (!SetOne(index, copy, true))
    return false;
  SetMemo(index, nullptr);
  return true;
}

void c7_FormatB::OldDefine(char type, c7_WalkReader& persist) {
  DropMemos();
  _memosRead = true;
  if (type == 'M')
    OldDefineMemos(persist);
  else if (type == 'S')
    OldDefineStrings(persist);
  else
    OldDefineBytes(persist);
}

// An old memo property: every item lives apart, located by two integer
// columns of one entry per row, the sizes and then the positions.
void c7_FormatB::OldDefineMemos(c7_WalkReader& persist) {
  InitOffsets();
  int rows = Owner().NumRows();
  c7_ColOfInts sizes(&persist), positions(&persist);
  persist.FetchOldLocation(sizes);
  persist.FetchOldLocation(positions);
  if (!sizes.SetRowCount(rows) || !positions.SetRowCount(rows)) {
    Damaged();
    return;
  }
  for (int r = 0; r < rows; ++r) {
    long size = sizes.GetInt(r);
    if (size == 0)
      continue;
    long pos = positions.GetInt(r);
    if (size < 0 || !Owner().InDatafile(pos, size)) {
      Damaged();
      return;
    }
    SetMemo(r, std::make_unique<c7_Column>(&persist))->SetLocation(pos, size);
  }
}

// Old byte strings: the data reference, then the sizes reference, which
// older writers put the other way round. Sizes that cannot be sizes (no item
// width fits them), or that do not add up to the data when the data could be
// sizes, mean that the two are swapped.
void c7_FormatB::OldDefineBytes(c7_WalkReader& persist) {
  int rows = Owner().NumRows();
  persist.FetchOldLocation(_data);
  persist.FetchOldLocation(_sizes);
  if (rows > 0) {
    long sizesSize = _sizes.ColSize();
    long dataSize = _data.ColSize();
    bool swap = c7_ColOfInts::CalcAccessWidth(rows, sizesSize) < 0;
    if (!swap && c7_ColOfInts::CalcAccessWidth(rows, dataSize) >= 0)
      swap = !_sizes.SetRowCount(rows) || !f_SizesAddUp(_sizes, rows, dataSize);
    if (swap) {
      long dataPos = _data.Position();
      f_Relocate(_data, _sizes.Position(), sizesSize);
      f_Relocate(_sizes, dataPos, dataSize);
    }
  }
  if (!_sizes.SetRowCount(rows)) {
    Damaged();
    return;
  }
  // The old layout is read whole by its load: its sizes are checked at once.
  InitOffsets();
  if (!f_SizesAddUp(_sizes, rows, _data.ColSize()))
    Damaged();
  _sizesChecked = true;
}

// Old strings: zero-terminated items back to back, without sizes. An empty
// string is a bare terminator there and becomes an empty item here.
void c7_FormatB::OldDefineStrings(c7_WalkReader& persist) {
  int rows = Owner().NumRows();
  persist.FetchOldLocation(_data);
  _sizes.SetRowCount(rows);
  if (!CountStrings(rows)) {
    Damaged();
    return;
  }
  DropBareTerminators(rows);
  InitOffsets();
}

// An empty string keeps no bytes. The old layout stores it as a bare
// terminator; those leave the data in one pass (one at a time, each would
// move every later item).
void c7_FormatB::DropBareTerminators(int rows) {
  bool any = false;
  for (int r = 0; r < rows && !any; ++r)
    any = _sizes.GetInt(r) == 1;
  if (!any)
    return;
  std::vector<unsigned char> kept;
  kept.reserve((size_t)_data.ColSize());
  long at = 0;
  c7_Bytes scratch;
  for (int r = 0; r < rows; ++r) {
    long size = _sizes.GetInt(r);
    if (size == 1)
      _sizes.SetInt(r, 0);
    else if (size > 0)
      AppendRange(_data, at, size, kept, scratch);
    at += size;
  }
  _data.SetBuffer((long)kept.size());
  if (!kept.empty())
    _data.StoreBytes(0, c7_Bytes(kept.data(), (int)kept.size()));
}

void c7_FormatB::AppendRange(c7_Column& column, long from, long length,
                             std::vector<unsigned char>& out, c7_Bytes& scratch) {
  const unsigned char* bytes = column.FetchBytes(from, (int)length, scratch, false);
  out.insert(out.end(), bytes, bytes + length);
}

// Sets sizes from the terminators in data, terminating a last item that
// lacks its zero byte. False when there are more items than rows.
bool c7_FormatB::CountStrings(int rows) {
  long size = _data.ColSize();
  long itemStart = 0;
  int row = 0;
  c7_ColIter iter(_data, 0, size);
  while (iter.Next()) {
    const unsigned char* run = iter.BufLoad();
    for (int k = 0; k < iter.BufLen(); ++k) {
      if (run[k] != 0)
        continue;
      long itemEnd = iter.Position() + k + 1;
      if (row >= rows)
        return false;
      _sizes.SetInt(row++, itemEnd - itemStart);
      itemStart = itemEnd;
    }
  }
  if (itemStart < size) {
    if (row >= rows)
      return false;
    _data.InsertData(size, 1, true);
    _sizes.SetInt(row, size + 1 - itemStart);
  }
  return true;
}

bool c7_FormatB::ShouldBeMemo(int length) const {
  if (length > kMemoCeiling)
    return true;
  return length > kMemoFloor && kInlineBudget / (Owner().NumRows() + 1) < length;
}

int c7_FormatB::DoCompare(const c7_Bytes& a, const c7_Bytes& b) {
  return f7_CompareFormat('B', a, b);
}

c7_FormatS::c7_FormatS(const c7_Property& prop, c7_HandlerSeq& owner)
    : c7_FormatB(prop, owner) {}

int c7_FormatS::ItemSize(int index) {
  int size = c7_FormatB::ItemSize(index) - 1;
  return size > 0 ? size : 0;
}

const void* c7_FormatS::Get(int index, int& length) {
  const unsigned char* text = (const unsigned char*)GetOne(index, length);
  if (length == 0) {
    length = 1;
    return kEmptyText;
  }
  if (text[length - 1] == 0)
    return text;
  unsigned char* copy = _terminated.SetBuffer(length + 1);
  memcpy(copy, text, length);
  copy[length] = 0;
  length += 1;
  return copy;
}

void c7_FormatS::Set(int index, const c7_Bytes& value) {
  SetOne(index, Stored(value));
}

bool c7_FormatS::Insert(int index, const c7_Bytes& value, int count) {
  return c7_FormatB::Insert(index, Stored(value), count);
}

// The bytes a string item keeps: nothing for the empty string, otherwise the
// text with exactly the terminator it was given, or one added when missing.
c7_Bytes c7_FormatS::Stored(const c7_Bytes& value) {
  int size = value.Size();
  if (size <= 1)
    return c7_Bytes();
  if (value.Contents()[size - 1] == 0)
    return c7_Bytes(value.Contents(), size);
  c7_Bytes terminated;
  unsigned char* bytes = terminated.SetBuffer(size + 1);
  memcpy(bytes, value.Contents(), size);
  bytes[size] = 0;
  return terminated;
}

int c7_FormatS::DoCompare(const c7_Bytes& a, const c7_Bytes& b) {
  return f7_CompareFormat('S', a, b);
}

// One item after another through its row's column, as GetOne finds it; the
// offsets are built on the way as for any read in row order.
bool c7_FormatB::VisitRange(int first, int count, c7_ValueVisitor& visitor,
                            c7_Bytes* terminated) {
  c7_Bytes& temp = Owner().Buffer();
  for (int row = first; row < first + count; ++row) {
    long offset;
    c7_Column* column;
    int length = ItemLenOffCol(row, offset, column);
    const unsigned char* item = (const unsigned char*)kEmptyText;
    if (length > 0)
      item = column->FetchBytes(offset, length, temp, false);
    if (terminated != nullptr) {
      if (length == 0) {
        length = 1;
      } else if (item[length - 1] != 0) {
        unsigned char* copy = terminated->SetBuffer(length + 1);
        memcpy(copy, item, length);
        copy[length] = 0;
        item = copy;
        length += 1;
      }
    }
    if (!visitor.Visit(row, c7_Bytes(item, length)))
      return false;
  }
  return true;
}

bool c7_FormatB::VisitItems(int first, int count, c7_ValueVisitor& visitor) {
  return VisitRange(first, count, visitor, nullptr);
}

bool c7_FormatS::VisitItems(int first, int count, c7_ValueVisitor& visitor) {
  return VisitRange(first, count, visitor, &_terminated);
}
