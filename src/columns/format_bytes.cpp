// Byte string and string formats: inline items located through the offsets,
// memo columns for items that live apart, and the two orders.
#include "columns/format_bytes.h"

#include <cctype>
#include <cstring>

namespace {

const char kEmptyText[1] = "";

// Above this an item is always a memo; at or below kMemoFloor never.
const int kMemoCeiling = 10000;
const int kMemoFloor = 100;
// About this much inline data when every item had the limiting length.
const int kInlineBudget = 1000000;

// A private copy of a value that fits within one column segment, so that it
// survives the moves of the column it may have been read from.
c7_Bytes f_StableCopy(const c7_Bytes& value) {
  bool small = value.Size() >= 1 && value.Size() <= kSegmentSize;
  return c7_Bytes(value.Contents(), value.Size(), small);
}

}  // namespace

c7_FormatB::c7_FormatB(const c7_Property& prop, c7_HandlerSeq& owner)
    : c7_FormatHandler(prop, owner),
      _data(owner.Persist()),
      _sizes(owner.Persist(), 4),
      _memoList(owner.Persist()),
      _recalc(false) {
  _offsets.Add(0);
}

c7_FormatB::~c7_FormatB() {
  for (int r = 0; r < _memos.GetSize(); ++r)
    delete Memo(r);
}

long c7_FormatB::Offset(int index) const {
  int last = _offsets.GetSize() - 1;
  return _offsets.GetAt(index < last ? index : last);
}

int c7_FormatB::ItemLenOffCol(int index, long& offset, c7_Column*& column) {
  c7_Column* memo = index < _memos.GetSize() ? Memo(index) : nullptr;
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

void c7_FormatB::SetOne(int index, const c7_Bytes& value, bool ignoreMemos) {
  c7_Bytes item = f_StableCopy(value);

  c7_Column* column = &_data;
  long start = Offset(index);
  long oldLength = Offset(index + 1) - start;
  if (!ignoreMemos && index < _memos.GetSize() && Memo(index) != nullptr)
    oldLength = ItemLenOffCol(index, start, column);

  int newLength = item.Size();
  long delta = newLength - oldLength;
  if (delta > 0)
    column->Grow(start, delta);
  else if (delta < 0)
    column->Shrink(start, -delta);
  else if (newLength == 0)
    return;

  _recalc = true;
  column->StoreBytes(start, item);

  if (delta == 0 || column != &_data)
    return;
  int last = _offsets.GetSize() - 1;
  if (newLength > 0 && index >= last) {
    // A row at the end without an entry of its own gets entries up to its end.
    while (_offsets.GetSize() < index + 2)
      _offsets.Add(_offsets.GetAt(last));
    last = index + 1;
  }
  ShiftOffsets(index + 1, last, delta);
}

void c7_FormatB::ShiftOffsets(int first, int last, long delta) {
  for (int i = first; i <= last; ++i)
    _offsets.ElementAt(i) += (int32_t)delta;
}

// New items always go inline, whatever their size.
void c7_FormatB::Insert(int index, const c7_Bytes& value, int count) {
  if (count <= 0)
    return;
  _recalc = true;
  c7_Bytes item = f_StableCopy(value);
  int length = item.Size();
  long offset = Offset(index);

  _memos.InsertAt(index, nullptr, count);
  long total = (long)count * length;
  if (total > 0) {
    _data.Grow(offset, total);
    FillCopies(offset, item, count);
  }

  // Rows up to index that lack an entry of their own are empty.
  while (_offsets.GetSize() <= index)
    _offsets.Add(_offsets.GetAt(_offsets.GetSize() - 1));
  _offsets.InsertAt(index, 0, count);
  for (int i = 0; i < count; ++i)
    _offsets.SetAt(index + i, (int32_t)(offset + (long)i * length));
  ShiftOffsets(index + count, _offsets.GetSize() - 1, total);
}

// Writes count copies of value from offset on; the runs handed out by the
// iterator end at segment boundaries and at the end of each copy, so that a
// copy may straddle segments.
void c7_FormatB::FillCopies(long offset, const c7_Bytes& value, int count) {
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
  long offset = Offset(index);
  long removed = Offset(index + count) - offset;

  int memoCount = _memos.GetSize() - index < count ? _memos.GetSize() - index : count;
  for (int i = 0; i < memoCount; ++i)
    delete Memo(index + i);
  if (memoCount > 0)
    _memos.RemoveAt(index, memoCount);

  if (removed > 0)
    _data.Shrink(offset, removed);

  int entries = _offsets.GetSize() - 1 - index;
  if (entries > count)
    entries = count;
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

  c7_Column* memo = new c7_Column(Owner().Persist());
  _memos.SetAt(index, memo);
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
  _data.ReleaseAllSegments();
  _sizes.ReleaseAllSegments();
  _memoList.ReleaseAllSegments();
  for (int r = 0; r < _memos.GetSize(); ++r)
    if (Memo(r) != nullptr)
      Memo(r)->ReleaseAllSegments();
}

void c7_FormatB::Define(int, const unsigned char**) {
  InitOffsets(_sizes);
}

// Sizes the row bookkeeping to the owner's row count and rebuilds the
// offsets from sizes, which holds the byte size of every row's inline item.
// Sizes that are negative or run past the data are cut to fit it.
void c7_FormatB::InitOffsets(c7_ColOfInts& sizes) {
  int rows = Owner().NumRows();
  if (sizes.RowCount() != rows)
    sizes.SetRowCount(rows);
  for (int r = rows; r < _memos.GetSize(); ++r)
    delete Memo(r);
  _memos.SetSize(rows);
  _offsets.SetSize(rows + 1);
  if (_data.ColSize() == 0)
    return;
  long total = 0;
  for (int r = 0; r < rows; ++r) {
    long size = sizes.GetInt(r);
    if (size > 0)
      total = total + size < _data.ColSize() ? total + size : _data.ColSize();
    _offsets.SetAt(r + 1, (int32_t)total);
  }
}

bool c7_FormatB::ShouldBeMemo(int length) const {
  if (length > kMemoCeiling)
    return true;
  return length > kMemoFloor && kInlineBudget / (Owner().NumRows() + 1) < length;
}

int c7_FormatB::DoCompare(const c7_Bytes& a, const c7_Bytes& b) {
  int common = a.Size() < b.Size() ? a.Size() : b.Size();
  if (common > 0) {
    int result = memcmp(a.Contents(), b.Contents(), common);
    if (result != 0)
      return result;
  }
  return a.Size() - b.Size();
}

c7_FormatS::c7_FormatS(const c7_Property& prop, c7_HandlerSeq& owner)
    : c7_FormatB(prop, owner) {}

int c7_FormatS::ItemSize(int index) {
  int size = c7_FormatB::ItemSize(index) - 1;
  return size > 0 ? size : 0;
}

const void* c7_FormatS::Get(int index, int& length) {
  const void* text = GetOne(index, length);
  if (length == 0) {
    length = 1;
    return kEmptyText;
  }
  return text;
}

void c7_FormatS::Set(int index, const c7_Bytes& value) {
  SetOne(index, Stored(value));
}

void c7_FormatS::Insert(int index, const c7_Bytes& value, int count) {
  c7_FormatB::Insert(index, Stored(value), count);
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
  const unsigned char* p = a.Contents();
  const unsigned char* q = b.Contents();
  for (int i = 0;; ++i) {
    int x = i < a.Size() ? tolower(p[i]) : 0;
    int y = i < b.Size() ? tolower(q[i]) : 0;
    if (x != y)
      return x - y;
    if (x == 0)
      return 0;
  }
}
