// Value references: reading and writing one cell through the row's sequence,
// the typed conversions, and partial access to blobs.
#include "qv/reference.h"

#include <cstring>

#include "columns/colofints.h"
#include "columns/column.h"
#include "model/handler.h"
#include "model/sequence.h"
#include "qv/property.h"

namespace {

// The largest value: its size is an int, and column sizes in the datafile
// are 32-bit.
const long kMaxValueSize = 0x7FFFFFFF;

// Reads a fixed-size value of size bytes; false when there is none or it is
// too short.
bool f_ReadFixed(const c7_Reference& ref, void* out, int size) {
  c7_Bytes value;
  if (!ref.GetData(value) || value.Size() < size)
    return false;
  memcpy(out, value.Contents(), size);
  return true;
}

// A value of type T (of 4 or 8 bytes) from the item of a value column: its
// bits, as the item's bytes in machine order hold them.
template <typename T>
inline T f_FromItem(int64_t item) {
  T value;
  if constexpr (sizeof(T) == sizeof(int32_t)) {
    int32_t bits = (int32_t)item;
    memcpy(&value, &bits, sizeof(value));
  } else {
    memcpy(&value, &item, sizeof(value));
  }
  return value;
}

// The typed read of a cell whose value column is not known yet or cannot be
// read directly: the column is looked for (and remembered) first; a cell
// without one, or of another width, is read through the sequence's bytes, 0
// when there is no value. Kept out of line, so that the direct read stays
// short.
template <typename T>
[[gnu::noinline]] T f_ReadTyped(const c7_Reference& ref, const c7_Cursor& cursor,
                                const c7_Property& prop) {
  c7_ColOfInts* column = cursor._seq->ValueColumn(prop.GetId());
  if (column != nullptr && column->DataWidth() == (int)sizeof(T))
    return f_FromItem<T>(column->GetValue(cursor._index));
  T value = 0;
  return f_ReadFixed(ref, &value, sizeof(value)) ? value : 0;
}

// The typed read: straight from the value column when the row's sequence
// keeps its rows itself and its column has been found before; any other
// cell (a derived or custom view, a column of another width or kind) takes
// the way above.
template <typename T>
inline T f_Read(const c7_Reference& ref, const c7_Cursor& cursor, const c7_Property& prop) {
  c7_ColOfInts* column = cursor._seq->KnownValueColumn(prop.GetId());
  if (column != nullptr && column->DataWidth() == (int)sizeof(T))
    return f_FromItem<T>(column->GetValue(cursor._index));
  return f_ReadTyped<T>(ref, cursor, prop);
}

}  // namespace

int c7_Reference::GetSize() const {
  return _cursor._seq->ItemSize(_cursor._index, _property.GetId());
}

bool c7_Reference::GetData(c7_Bytes& buf) const {
  return _cursor._seq->Get(_cursor._index, _property.GetId(), buf);
}

void c7_Reference::SetData(const c7_Bytes& buf) const {
  _cursor._seq->Set(_cursor._index, _property, buf);
}

c7_Reference& c7_Reference::operator=(const c7_Reference& other) {
  c7_Bytes value;
  if (other.GetData(value)) {
    c7_Bytes copy(value.Contents(), value.Size(), true);
    SetData(copy);
  } else {
    SetData(c7_Bytes());
  }
  return *this;
}

bool operator==(const c7_Reference& a, const c7_Reference& b) {
  c7_Bytes first, second;
  bool hasFirst = a.GetData(first);
  if (hasFirst)
    first = c7_Bytes(first.Contents(), first.Size(), true);
  bool hasSecond = b.GetData(second);
  if (!hasFirst)
    first.SetBufferClear(second.Size());
  if (!hasSecond)
    second.SetBufferClear(first.Size());
  return first == second;
}

bool operator!=(const c7_Reference& a, const c7_Reference& b) {
  return !(a == b);
}

c7_IntRef::operator int32_t() const {
  return f_Read<int32_t>(*this, _cursor, _property);
}

c7_IntRef& c7_IntRef::operator=(int32_t value) {
  SetData(c7_Bytes(&value, sizeof(value)));
  return *this;
}

c7_LongRef::operator int64_t() const {
  return f_Read<int64_t>(*this, _cursor, _property);
}

c7_LongRef& c7_LongRef::operator=(int64_t value) {
  SetData(c7_Bytes(&value, sizeof(value)));
  return *this;
}

c7_FloatRef::operator double() const {
  return f_Read<float>(*this, _cursor, _property);
}

c7_FloatRef& c7_FloatRef::operator=(double value) {
  float narrow = (float)value;
  SetData(c7_Bytes(&narrow, sizeof(narrow)));
  return *this;
}

c7_DoubleRef::operator double() const {
  return f_Read<double>(*this, _cursor, _property);
}

c7_DoubleRef& c7_DoubleRef::operator=(double value) {
  SetData(c7_Bytes(&value, sizeof(value)));
  return *this;
}

// A value that does not end in a zero byte (read through a string property
// from a column of another type) gets a terminated copy in the sequence's temp
// buffer, so that the text never runs past the value.
c7_StringRef::operator const char*() const {
  c7_Bytes value;
  if (!GetData(value) || value.Size() <= 0)
    return "";
  int size = value.Size();
  if (value.Contents()[size - 1] == 0)
    return (const char*)value.Contents();
  c7_Bytes copy(value.Contents(), size, true);
  unsigned char* text = _cursor._seq->Buffer().SetBuffer(size + 1);
  memcpy(text, copy.Contents(), size);
  text[size] = 0;
  return (const char*)text;
}

c7_StringRef& c7_StringRef::operator=(const char* value) {
  if (value == nullptr)
    value = "";
  SetData(c7_Bytes(value, (int)strlen(value) + 1));
  return *this;
}

c7_BytesRef::operator c7_Bytes() const {
  c7_Bytes value;
  GetData(value);
  return value;
}

c7_BytesRef& c7_BytesRef::operator=(const c7_Bytes& value) {
  SetData(value);
  return *this;
}

c7_ViewRef::operator c7_View() const {
  c7_Sequence& seq = *_cursor._seq;
  int column = seq.PropIndex(_property.GetId());
  if (column < 0 || seq.NthHandler(column).Property().Type() != 'V')
    return c7_View();
  c7_Sequence* sub = nullptr;
  f_ReadFixed(*this, &sub, sizeof(sub));
  return c7_View(sub);
}

c7_ViewRef& c7_ViewRef::operator=(const c7_View& view) {
  c7_Sequence* sub = view.Seq();
  SetData(c7_Bytes(&sub, sizeof(sub)));
  return *this;
}

namespace {

// The blob's own column, when the cell's sequence keeps its values itself and
// its handler has one; derived and custom sequences answer null.
c7_Column* f_MemoColumn(c7_Sequence& seq, int column, int row) {
  if (seq.HandlerContext(column) != &seq)
    return nullptr;
  return seq.NthHandler(column).GetNthMemoCol(row, true);
}

}  // namespace

c7_Bytes c7_BytesRef::Access(long off, int len, bool noCopy) const {
  c7_Sequence& seq = *_cursor._seq;
  int column = seq.PropIndex(_property.GetId());
  if (column < 0 || off < 0)
    return c7_Bytes();
  long size = seq.ItemSize(_cursor._index, _property.GetId());
  if (len <= 0 || off + len > size)
    len = (int)(size - off);
  if (len <= 0)
    return c7_Bytes();

  c7_Column* memo = f_MemoColumn(seq, column, _cursor._index);
  if (memo == nullptr)
    return _AccessWhole(off, len);
  if (off + len > memo->ColSize())
    return c7_Bytes();
  if (noCopy) {
    c7_ColIter iter(*memo, off, off + len);
    if (!iter.Next())
      return c7_Bytes();
    return c7_Bytes(iter.BufLoad(), iter.BufLen());
  }
  c7_Bytes& temp = seq.Buffer();
  const unsigned char* bytes = memo->FetchBytes(off, len, temp, false);
  return c7_Bytes(bytes, len, bytes == temp.Contents());
}

c7_Bytes c7_BytesRef::_AccessWhole(long off, int len) const {
  c7_Bytes value;
  if (!GetData(value) || off >= value.Size())
    return c7_Bytes();
  if (len > value.Size() - off)
    len = (int)(value.Size() - off);
  return c7_Bytes(value.Contents() + off, len, true);
}

// With the blob's own column, the blob grows by diff bytes where the old
// bytes that must follow the data end up right behind it, then the data is
// written over the front. Subview cells hold pointers and are not changed.
bool c7_BytesRef::Modify(const c7_Bytes& data, long off, int diff) const {
  c7_Sequence& seq = *_cursor._seq;
  int column = seq.PropIndex(_property.GetId());
  if (column < 0 || seq.NthHandler(column).Property().Type() == 'V')
    return false;
  if (off < 0)
    off = 0;
  int length = data.Size();
  if (length < 0 || off > kMaxValueSize - length)
    return false;
  long limit = off + length;
  c7_Bytes whole;
  seq.Get(_cursor._index, _property.GetId(), whole);
  long size = whole.Size();
  long overshoot = limit - size;
  if (diff < overshoot)
    diff = (int)overshoot;
  if (size + diff > kMaxValueSize)
    return false;

  // The bytes are changed in their own column only when no view is built on
  // the sequence: a change made there is told to no one, and a sorted or
  // filtered view would go on showing the old value.
  c7_Column* memo =
      seq.GetDependencies() == nullptr ? f_MemoColumn(seq, column, _cursor._index) : nullptr;
  if (memo == nullptr || memo->ColSize() != size) {
    seq.Get(_cursor._index, _property.GetId(), whole);
    _ModifyWhole(data, off, diff, whole);
    return true;
  }
  // Opened bytes that the data does not cover read as zeros, as they do
  // when the value is assembled in memory.
  c7_Bytes copy(data.Contents(), length, true);
  if (diff < 0)
    memo->Shrink(limit, -diff);
  else if (diff > 0 &&
           !memo->InsertData(overshoot > 0 ? size : diff > length ? off : limit - diff, diff, true))
    return false;
  memo->StoreBytes(off, copy);
  return true;
}

// The same result assembled in memory: the old front, the data, then the old
// tail (which starts at limit - diff, or at off when diff exceeds the data).
void c7_BytesRef::_ModifyWhole(const c7_Bytes& data, long off, int diff,
                               const c7_Bytes& value) const {
  c7_Bytes old(value.Contents(), value.Size(), true);
  long size = old.Size();
  int length = data.Size();
  long limit = off + length;
  c7_Bytes result;
  unsigned char* out = result.SetBufferClear((int)(size + diff));
  memcpy(out, old.Contents(), off < size ? off : size);
  memcpy(out + off, data.Contents(), length);
  if (limit <= size) {
    long tailFrom = diff <= length ? limit - diff : off;
    long tailTo = diff <= length ? limit : limit + diff - length;
    memcpy(out + tailTo, old.Contents() + tailFrom, size - tailFrom);
  }
  SetData(result);
}
