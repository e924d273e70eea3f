// Views, rows and cursors: thin layers over the virtual operations of the
// sequence they hold, plus the searching and comparing of rows.
#include "qv/view.h"

#include "model/handler.h"
#include "model/field.h"
#include "model/sequence.h"
#include "qv/property.h"
#include "qv/reference.h"
#include "qv/string.h"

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

c7_RowRef c7_View::GetAt(int i) const {
  return c7_RowRef(c7_Cursor(*_seq, i));
}

c7_RowRef c7_View::operator[](int i) const {
  return GetAt(i);
}

void c7_View::SetAt(int i, const c7_RowRef& row) {
  _seq->SetAt(i, &row);
}

// The limit is tested before i + 1 is formed, which would overflow at INT_MAX.
bool c7_View::SetAtGrow(int i, const c7_RowRef& row) {
  if (i < 0 || i >= kMaxRows)
    return false;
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
  int count = view.GetSize();
  if (count <= 0)
    return true;
  bool self = view._seq == _seq;
  c7_Row empty;
  if (!InsertAt(i, empty, count))
    return false;
  for (int k = 0; k < count; ++k) {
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

// Whether row matches every property of key, compared through the key's
// handlers; a property that row's sequence lacks counts as its default.
bool f_RowMatches(c7_Sequence& seq, int row, c7_Sequence& key) {
  c7_Bytes value;
  for (int column = 0; column < key.NumHandlers(); ++column) {
    c7_Handler& handler = key.NthHandler(column);
    if (!seq.Get(row, handler.PropId(), value))
      handler.ClearBytes(value);
    if (handler.Compare(0, value) != 0)
      return false;
  }
  return true;
}

}  // namespace

int c7_View::Find(const c7_RowRef& key, int start) const {
  c7_Row copy(key);
  int count = GetSize() - start;
  if (!_seq->RestrictSearch(&copy, start, count))
    return -1;
  c7_Sequence& keySeq = *(&copy)._seq;
  for (int i = 0; i < count; ++i)
    if (f_RowMatches(*_seq, start + i, keySeq))
      return start + i;
  return -1;
}

int c7_View::Search(const c7_RowRef& key) const {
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
  if (pos != nullptr)
    *pos = first;
  if (first == GetSize() || key != GetAt(first))
    return 0;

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
  c7_Cursor cursor = &row;
  return cursor._seq->RemapIndex(cursor._index, _seq);
}

int c7_View::Compare(const c7_View& other) const {
  if (_seq == other._seq)
    return 0;
  int mine = GetSize(), theirs = other.GetSize();
  for (int i = 0; i < mine && i < theirs; ++i)
    if (GetAt(i) != other.GetAt(i))
      return GetAt(i) < other.GetAt(i) ? -1 : 1;
  return mine == theirs ? 0 : mine > theirs ? 1 : -1;
}

c7_View c7_RowRef::Container() const {
  return c7_View(_cursor._seq);
}

c7_RowRef& c7_RowRef::operator=(const c7_RowRef& row) {
  if (_cursor != &row)
    _cursor._seq->SetAt(_cursor._index, &row);
  return *this;
}

namespace {

int f_CompareRows(const c7_RowRef& a, const c7_RowRef& b) {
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
    c7_Bytes copy(value.Contents(), value.Size(), &from == _cursor._seq);
    _cursor._seq->Set(_cursor._index, handler.Property(), copy);
  }
}

c7_Cursor c7_Row::Allocate() {
  c7_Sequence* seq = f7_CreateMemorySequence();
  seq->SetNumRows(1);
  seq->IncRef();
  return c7_Cursor(*seq, 0);
}

void c7_Row::Release(c7_Cursor cursor) {
  cursor._seq->DecRef();
}
