// Views, rows and cursors: thin layers over the virtual operations of the
// sequence they hold, plus the searching and comparing of rows and the column
// scans.
#include "qv/view.h"

#include <cstring>

#include "columns/colofints.h"
#include "model/handler.h"
#include "model/field.h"
#include "model/sequence.h"
#include "qv/property.h"
#include "qv/reference.h"
#include "qv/string.h"

// Views share rows through counted references to a sequence: copying a view copies no row, and a
// change made through one copy shows in the others. A row reference works through a cursor, a
// sequence plus an index, while a free-standing row owns a one-row memory sequence for its cursor.
// Writes are passed to the sequence, whose operations add missing columns and tell dependents. Row
// comparison takes its columns from the left operand's sequence, so Search compares by the view's
// columns, but Find and Locate by the key's.
c7_View::c7_View(c7_Sequence* seq) : _seq(seq != nullptr ? seq : f7_CreateMemorySequence()) {
  _IncSeqRef();
}

c7_View::c7_View(const c7_Property& prop) : _seq(f7_CreateMemorySequence()) {
  _IncSeqRef();
  AddProperty(prop);
}

c7_View::c7_View(const c7_View& other) : _seq(other._seq) {
  _IncSeqRef();
}

c7_View& c7_View::operator=(const c7_View& other) {
  // The new reference is taken before the old one is dropped, because destroying the old sequence
  // can release others that it kept alive, the new one possibly among them.
  if (_seq != other._seq) {
    c7_Sequence* old = _seq;
    _seq = other._seq;
    _IncSeqRef();
    old->DecRef();
  }
  return *this;
}

c7_View::~c7_View() {
  _DecSeqRef();
}

void c7_View::_IncSeqRef() {
  _seq->IncRef();
}

void c7_View::_DecSeqRef() {
  _seq->DecRef();
}

int c7_View::GetSize() const {
  return _seq->NumRows();
}

bool c7_View::SetSize(int n, int) {
  return _seq->Resize(n);
}

void c7_View::SetAt(int i, const c7_RowRef& row) {
  _seq->SetAt(i, &row);
}

// The limit is tested before i + 1 is formed, which would overflow at INT_MAX.
bool c7_View::SetAtGrow(int i, const c7_RowRef& row) {
  if (i < 0 || i >= kMaxRows)
    return false;
  // Rows between the old end and i are filled with defaults: setting row 5 of a 2-row view first
  // grows it to 6 rows.
  if (i >= GetSize() && !SetSize(i + 1))
    return false;
  SetAt(i, row);
  return true;
}

int c7_View::Add(const c7_RowRef& row) {
  int i = GetSize();
  return InsertAt(i, row, 1) ? i : -1;
}

bool c7_View::InsertAt(int i, const c7_RowRef& row, int count) {
  return _seq->InsertAt(i, &row, count);
}

// When view is this view, its rows from i on move down by the inserted count
// before they are copied.
bool c7_View::InsertAt(int i, const c7_View& view) {
  // The count is read before the insertion, which changes it when view is this view.
  int count = view.GetSize();
  if (count <= 0)
    return true;
  bool self = view._seq == _seq;
  c7_Row empty;
  if (!InsertAt(i, empty, count))
    return false;
  for (int k = 0; k < count; ++k) {
    // With rows A B C, i = 1 and count = 3, the insertion gives A - - - B C. Then k = 0 reads row
    // 0, and k = 1 and 2 read rows 4 and 5, so the gap becomes A B C.
    int source = self && k >= i ? k + count : k;
    SetAt(i + k, view.GetAt(source));
  }
  return true;
}

void c7_View::RemoveAt(int i, int count) {
  _seq->RemoveAt(i, count);
}

int c7_View::NumProperties() const {
  return _seq->NumHandlers();
}

const c7_Property& c7_View::NthProperty(int i) const {
  return _seq->NthHandler(i).Property();
}

int c7_View::AddProperty(const c7_Property& prop) {
  return _seq->PropIndex(prop);
}

c7_View c7_View::operator,(const c7_Property& prop) const {
  // Clone copies the columns but no rows, so the result is empty and this view keeps its own
  // columns.
  c7_View view = Clone();
  view.AddProperty(prop);
  return view;
}

int c7_View::FindPropIndexByName(const char* name) const {
  for (int i = 0; i < NumProperties(); ++i)
    if (c7_String(NthProperty(i).Name()).CompareNoCase(name) == 0)
      return i;
  return -1;
}

bool c7_View::GetItem(int row, int col, c7_Bytes& buf) const {
  return c7_Reference(GetAt(row), NthProperty(col)).GetData(buf);
}

void c7_View::SetItem(int row, int col, const c7_Bytes& buf) const {
  c7_Reference(GetAt(row), NthProperty(col)).SetData(buf);
}

c7_View c7_View::Clone() const {
  c7_View view;
  for (int i = 0; i < NumProperties(); ++i)
    view.AddProperty(NthProperty(i));
  return view;
}

c7_View c7_View::Duplicate() const {
  c7_View view = Clone();
  view.InsertAt(0, *this);
  return view;
}

bool c7_View::IsDetached() const {
  return _seq->IsDetached();
}

c7_Persist* c7_View::Persist() const {
  return _seq->Persist();
}

const char* c7_View::Description() const {
  return _seq->Description();
}

namespace {

// The rows a column scan reads at a time.
const int kScanChunk = 1024;

// Whether row matches every property of key, compared through the key's
// handlers; a property that row's sequence lacks counts as its default.
bool f_RowMatches(c7_Sequence& seq, int row, c7_Sequence& key) {
  c7_Bytes value;
  for (int column = 0; column < key.NumHandlers(); ++column) {
    c7_Handler& handler = key.NthHandler(column);
    if (!seq.Get(row, handler.PropId(), value))
      handler.ClearBytes(value);
    // Row 0 is the key itself, since Find passes the sequence of a one-row copy.
    if (handler.Compare(0, value) != 0)
      return false;
  }
  return true;
}

// A key property whose values the rows of seq keep in a value column of
// their width: an integer ('I' or 'L'), which equals a row's value exactly
// when the two numbers are equal. Its column answers the key's value.
c7_ColOfInts* f_ScannableKey(c7_Sequence& seq, c7_Sequence& key, int64_t& value) {
  for (int column = 0; column < key.NumHandlers(); ++column) {
    c7_Handler& handler = key.NthHandler(column);
    char type = handler.Property().Type();
    if (type != 'I' && type != 'L')
      continue;
    c7_ColOfInts* values = seq.ValueColumn(handler.PropId());
    c7_ColOfInts* own = key.ValueColumn(handler.PropId());
    if (values == nullptr || own == nullptr || values->DataWidth() != (type == 'I' ? 4 : 8) ||
        own->DataWidth() != values->DataWidth())
      continue;
    value = own->GetValue(0);
    return values;
  }
  return nullptr;
}

// Finds the first row of start .. start + count - 1 that matches key, testing
// only the rows whose value of a scannable key property is the key's, read a
// stretch of the column at a time.
int f_FindByScan(c7_Sequence& seq, int start, int count, c7_Sequence& key) {
  int64_t wanted = 0;
  c7_ColOfInts* values = f_ScannableKey(seq, key, wanted);
  if (values == nullptr) {
    for (int i = 0; i < count; ++i)
      if (f_RowMatches(seq, start + i, key))
        return start + i;
    return -1;
  }
  int64_t items[kScanChunk];
  for (int done = 0; done < count; done += kScanChunk) {
    int n = count - done < kScanChunk ? count - done : kScanChunk;
    values->GetLongs(start + done, n, items);
    for (int k = 0; k < n; ++k)
      if (items[k] == wanted && f_RowMatches(seq, start + done + k, key))
        return start + done + k;
  }
  return -1;
}

}  // namespace

// The scan needs the rows that RestrictSearch leaves to lie within the view;
// any others are tested one by one, as they always were.
int c7_View::Find(const c7_RowRef& key, int start) const {
  c7_Row copy(key);
  int count = GetSize() - start;
  if (!_seq->RestrictSearch(&copy, start, count))
    return -1;
  c7_Sequence& keySeq = *(&copy)._seq;
  if (start >= 0 && count > 0 && count <= GetSize() - start)
    return f_FindByScan(*_seq, start, count, keySeq);
  for (int i = 0; i < count; ++i)
    if (f_RowMatches(*_seq, start + i, keySeq))
      return start + i;
  return -1;
}

namespace {

const unsigned char kEmptyText[1] = {0};

bool f_ScanRange(int first, int count, int rows, const void* out) {
  return first >= 0 && count >= 0 && count <= rows - first && (count == 0 || out != nullptr);
}

// The value column of prop in seq when it holds values of size bytes, else
// null.
c7_ColOfInts* f_ScanColumn(c7_Sequence& seq, const c7_Property& prop, int size) {
  c7_ColOfInts* column = seq.ValueColumn(prop.GetId());
  return column != nullptr && column->DataWidth() == size ? column : nullptr;
}

// Every row's value through the sequence, as a typed reference reads it: its
// first size bytes, zeros when it has fewer or the view lacks the property.
void f_ReadEach(c7_Sequence& seq, int propId, int first, int count, int size,
                unsigned char* out) {
  c7_Bytes value;
  for (int row = first; row < first + count; ++row, out += size) {
    if (seq.Get(row, propId, value) && value.Size() >= size)
      memcpy(out, value.Contents(), size);
    else
      memset(out, 0, size);
  }
}

// The items of column as the integers Item holds, moved bit for bit into
// the caller's values of type T (floats and doubles) a stretch at a time.
template <typename T, typename Item>
void f_ReadBits(c7_ColOfInts& column, int first, int count, T* out) {
  static_assert(sizeof(T) == sizeof(Item), "values and items must have one size");
  Item items[kScanChunk];
  for (int done = 0; done < count; done += kScanChunk) {
    int n = count - done < kScanChunk ? count - done : kScanChunk;
    if constexpr (sizeof(Item) == 4)
      column.GetInts(first + done, n, items);
    else
      column.GetLongs(first + done, n, items);
    memcpy(out + done, items, (size_t)n * sizeof(Item));
  }
}

// Hands values on as the string reference reads them: a value that lacks
// its terminating zero byte as a terminated copy, a missing or empty one as
// a lone zero byte.
class StringValues : public c7_ValueVisitor {
 public:
  explicit StringValues(c7_ValueVisitor& visitor) : _visitor(visitor) {}

  bool Visit(int row, const c7_Bytes& value) override {
    int size = value.Size();
    if (size <= 0)
      return _visitor.Visit(row, c7_Bytes(kEmptyText, 1));
    if (value.Contents()[size - 1] == 0)
      return _visitor.Visit(row, value);
    unsigned char* text = _copy.SetBuffer(size + 1);
    memcpy(text, value.Contents(), size);
    text[size] = 0;
    return _visitor.Visit(row, c7_Bytes(text, size + 1));
  }

 private:
  c7_ValueVisitor& _visitor;
  c7_Bytes _copy;
};

}  // namespace

bool c7_View::ReadInts(const c7_IntProp& prop, int first, int count, int32_t* out) const {
  if (!f_ScanRange(first, count, GetSize(), out))
    return false;
  if (c7_ColOfInts* column = f_ScanColumn(*_seq, prop, sizeof *out))
    column->GetInts(first, count, out);
  else
    f_ReadEach(*_seq, prop.GetId(), first, count, sizeof *out, (unsigned char*)out);
  return true;
}

bool c7_View::ReadLongs(const c7_LongProp& prop, int first, int count, int64_t* out) const {
  if (!f_ScanRange(first, count, GetSize(), out))
    return false;
  if (c7_ColOfInts* column = f_ScanColumn(*_seq, prop, sizeof *out))
    column->GetLongs(first, count, out);
  else
    f_ReadEach(*_seq, prop.GetId(), first, count, sizeof *out, (unsigned char*)out);
  return true;
}

bool c7_View::ReadFloats(const c7_FloatProp& prop, int first, int count, float* out) const {
  if (!f_ScanRange(first, count, GetSize(), out))
    return false;
  if (c7_ColOfInts* column = f_ScanColumn(*_seq, prop, sizeof *out))
    f_ReadBits<float, int32_t>(*column, first, count, out);
  else
    f_ReadEach(*_seq, prop.GetId(), first, count, sizeof *out, (unsigned char*)out);
  return true;
}

bool c7_View::ReadDoubles(const c7_DoubleProp& prop, int first, int count, double* out) const {
  if (!f_ScanRange(first, count, GetSize(), out))
    return false;
  if (c7_ColOfInts* column = f_ScanColumn(*_seq, prop, sizeof *out))
    f_ReadBits<double, int64_t>(*column, first, count, out);
  else
    f_ReadEach(*_seq, prop.GetId(), first, count, sizeof *out, (unsigned char*)out);
  return true;
}

bool c7_View::VisitStrings(const c7_StringProp& prop, int first, int count,
                           c7_ValueVisitor& visitor) const {
  if (!f_ScanRange(first, count, GetSize(), &visitor))
    return false;
  StringValues strings(visitor);
  return _seq->VisitValues(prop, first, count, strings);
}

bool c7_View::VisitBytes(const c7_BytesProp& prop, int first, int count,
                         c7_ValueVisitor& visitor) const {
  if (!f_ScanRange(first, count, GetSize(), &visitor))
    return false;
  return _seq->VisitValues(prop, first, count, visitor);
}

int c7_View::Search(const c7_RowRef& key) const {
  // Needs rows sorted by this view's columns. Rows up to lo sort before the key and rows from hi
  // on do not; the starting values -1 and GetSize() are never read as rows. For 10 20 20 and key
  // 20, hi falls to 1, lo rises to 0, and the answer is 1, the first match.
  int lo = -1, hi = GetSize();
  while (lo + 1 != hi) {
    int mid = (lo + hi) >> 1;
    if (_seq->Compare(mid, &key) < 0)
      lo = mid;
    else
      hi = mid;
  }
  return hi;
}

int c7_View::Locate(const c7_RowRef& key, int* pos) const {
  int lo = -1, hi = GetSize();
  while (lo + 1 != hi) {
    int mid = (lo + hi) >> 1;
    if (key > GetAt(mid))
      lo = mid;
    else
      hi = mid;
  }
  int first = hi;
  // The position is set even when nothing matches; it is then where the key would be inserted.
  if (pos != nullptr)
    *pos = first;
  if (first == GetSize() || key != GetAt(first))
    return 0;

  // The second search finds the end of the equal rows, starting from a row known to match. For 10
  // 20 20 30 and key 20, first is 1 and hi ends at 3, so 2 rows match.
  lo = first;
  hi = GetSize();
  while (lo + 1 != hi) {
    int mid = (lo + hi) >> 1;
    if (key >= GetAt(mid))
      lo = mid;
    else
      hi = mid;
  }
  return hi - first;
}

int c7_View::RestrictSearch(const c7_RowRef& key, int& pos, int& count) const {
  return _seq->RestrictSearch(&key, pos, count) ? 0 : -1;
}

int c7_View::GetIndexOf(const c7_RowRef& row) const {
  // The row's own sequence does the mapping, so a row of a derived view can be found in the view
  // it stands for; -1 means it has no row here.
  c7_Cursor cursor = &row;
  return cursor._seq->RemapIndex(cursor._index, _seq);
}

int c7_View::Compare(const c7_View& other) const {
  if (_seq == other._seq)
    return 0;
  int mine = GetSize(), theirs = other.GetSize();
  // The first differing row decides; when all shared rows are equal, the shorter view sorts first.
  for (int i = 0; i < mine && i < theirs; ++i)
    if (GetAt(i) != other.GetAt(i))
      return GetAt(i) < other.GetAt(i) ? -1 : 1;
  return mine == theirs ? 0 : mine > theirs ? 1 : -1;
}

c7_View c7_RowRef::Container() const {
  return c7_View(_cursor._seq);
}

c7_RowRef& c7_RowRef::operator=(const c7_RowRef& row) {
  // This writes values into the row referred to and does not make the reference point elsewhere.
  if (_cursor != &row)
    _cursor._seq->SetAt(_cursor._index, &row);
  return *this;
}

namespace {

int f_CompareRows(const c7_RowRef& a, const c7_RowRef& b) {
  // Properties that only b has are ignored, so swapping operands with different columns can change
  // the result.
  c7_Cursor left = &a;
  return left._seq->Compare(left._index, &b);
}

}  // namespace

bool operator==(const c7_RowRef& a, const c7_RowRef& b) {
  return f_CompareRows(a, b) == 0;
}

bool operator!=(const c7_RowRef& a, const c7_RowRef& b) {
  return f_CompareRows(a, b) != 0;
}

bool operator<(const c7_RowRef& a, const c7_RowRef& b) {
  return f_CompareRows(a, b) < 0;
}

bool operator>(const c7_RowRef& a, const c7_RowRef& b) {
  return f_CompareRows(a, b) > 0;
}

bool operator<=(const c7_RowRef& a, const c7_RowRef& b) {
  return !(a > b);
}

bool operator>=(const c7_RowRef& a, const c7_RowRef& b) {
  return !(a < b);
}

c7_Row operator+(const c7_RowRef& a, const c7_RowRef& b) {
  c7_Row row(a);
  // Where both rows have a property, the value from b replaces the one from a.
  row.ConcatRow(b);
  return row;
}

c7_Row::c7_Row() : c7_RowRef(Allocate()) {}

c7_Row::c7_Row(const c7_Row& row) : c7_RowRef(Allocate()) {
  c7_RowRef::operator=(row);
}

c7_Row::c7_Row(const c7_RowRef& row) : c7_RowRef(Allocate()) {
  c7_RowRef::operator=(row);
}

c7_Row::~c7_Row() {
  Release(_cursor);
}

c7_Row& c7_Row::operator=(const c7_RowRef& row) {
  // Columns that the source lacks stay in this row but return to their defaults.
  c7_RowRef::operator=(row);
  return *this;
}

c7_Row& c7_Row::operator=(const c7_Row& row) {
  c7_RowRef::operator=(row);
  return *this;
}

void c7_Row::ConcatRow(const c7_RowRef& row) {
  c7_Cursor source = &row;
  c7_Sequence& from = *source._seq;
  c7_Bytes value;
  for (int i = 0; i < from.NumHandlers(); ++i) {
    c7_Handler& handler = from.NthHandler(i);
    f7_FetchCell(from, source._index, i, value);
    // Bytes from this row's own sequence are copied first, because Set changes the column they
    // were read from; otherwise they are only borrowed for the call.
    c7_Bytes copy(value.Contents(), value.Size(), &from == _cursor._seq);
    _cursor._seq->Set(_cursor._index, handler.Property(), copy);
  }
}

c7_Cursor c7_Row::Allocate() {
  c7_Sequence* seq = f7_CreateMemorySequence();
  // The row exists before any column does, so each column added later gets a default value for it.
  seq->SetNumRows(1);
  seq->IncRef();
  return c7_Cursor(*seq, 0);
}

void c7_Row::Release(c7_Cursor cursor) {
  cursor._seq->DecRef();
}
