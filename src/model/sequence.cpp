// The shared behaviour of all sequences: reference counting, the property map,
// the default row operations and the change notification protocol.
#include "model/sequence.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "model/handler.h"
#include "qv/property.h"

namespace {

// Gives value its own copy of its bytes, so that it survives further reads of
// the sequence it came from.
void f_OwnCopy(c7_Bytes& value) {
  c7_Bytes copy(value.Contents(), value.Size(), true);
  value.Swap(copy);
}

// Makes value the handler's default when it cannot be a value of the
// handler's type (a fixed-size type with too few bytes).
void f_DefaultUnlessFits(const c7_Handler& handler, c7_Bytes& value) {
  if (!f7_ValueFits(handler.Property().Type(), value))
    handler.ClearBytes(value);
}

// The columns that an insertion has grown: one bit per column, kept in one
// word for sequences of up to 64 columns, so that the usual insertion needs
// no memory for it.
class GrownColumns {
 public:
  explicit GrownColumns(int columns) : _word(0) {
    if (columns > kWordBits)
      _bits.resize(columns);
  }
  bool Has(int column) const {
    return _bits.empty() ? ((_word >> column) & 1) != 0 : (bool)_bits[column];
  }
  void Add(int column) {
    if (_bits.empty())
      _word |= (uint64_t)1 << column;
    else
      _bits[column] = true;
  }

 private:
  static const int kWordBits = 64;
  uint64_t _word;
  std::vector<bool> _bits;
};

// Takes the items inserted at index out of the columns that took them.
void f_RemoveInserted(c7_Sequence& seq, const GrownColumns& grown, int columns, int index,
                      int count) {
  for (int column = 0; column < columns; ++column)
    if (grown.Has(column))
      seq.NthHandler(column).Remove(index, count);
}

}  // namespace

void f7_FetchCell(const c7_Sequence& seq, int index, int col, c7_Bytes& out) {
  seq.FetchCell(index, col, out);
}

int f7_CompareCell(const c7_Sequence& seq, int index, int col, const c7_Bytes& value) {
  c7_Handler& handler = seq.NthHandler(col);
  int row = seq.RemapIndex(index, seq.HandlerContext(col));
  if (row >= 0)
    return handler.Compare(row, value);
  c7_Bytes stored, key(value.Contents(), value.Size(), true);
  handler.ClearBytes(stored);
  if (!f7_ValueFits(handler.Property().Type(), key))
    handler.ClearBytes(key);
  return f7_CompareFormat(handler.Property().Type(), stored, key);
}

void c7_Dependencies::Add(c7_Sequence* seq) {
  _refs.Add(seq);
}

bool c7_Dependencies::Remove(c7_Sequence* seq) {
  int last = _refs.GetSize() - 1;
  for (int i = 0; i <= last; ++i)
    if (_refs.GetAt(i) == seq) {
      _refs.SetAt(i, _refs.GetAt(last));
      _refs.SetSize(last);
      return last > 0;
    }
  return true;
}

c7_Sequence::c7_Sequence()
    : _refCount(0), _dependencies(nullptr), _propertyLimit(0), _propertyMap(nullptr),
      _tempBuf(nullptr), _valueLimit(0), _valueColumns(nullptr), _lastValueProp(-1),
      _lastValueColumn(nullptr) {}

c7_Sequence::~c7_Sequence() {
  ClearCache();
  delete _tempBuf;
  delete _dependencies;
}

void c7_Sequence::DecRef() {
  if (--_refCount <= 0)
    delete this;
}

int c7_Sequence::Compare(int index, c7_Cursor key) const {
  c7_Bytes value;
  for (int column = 0; column < NumHandlers(); ++column) {
    c7_Handler& handler = NthHandler(column);
    if (!key._seq->Get(key._index, handler.PropId(), value))
      handler.ClearBytes(value);
    else if (key._seq == this)
      f_OwnCopy(value);
    int result = f7_CompareCell(*this, index, column, value);
    if (result != 0)
      return result;
  }
  return 0;
}

bool c7_Sequence::RestrictSearch(c7_Cursor, int&, int&) {
  return true;
}

int c7_Sequence::RemapIndex(int index, const c7_Sequence* context) const {
  return context == this ? index : -1;
}

void c7_Sequence::FetchCell(int index, int col, c7_Bytes& out) const {
  c7_Handler& handler = NthHandler(col);
  int row = RemapIndex(index, HandlerContext(col));
  if (row < 0)
    handler.ClearBytes(out);
  else
    handler.GetBytes(row, out);
}

const char* c7_Sequence::Description() {
  return nullptr;
}

int c7_Sequence::ItemSize(int index, int propId) {
  int column = PropIndex(propId);
  return column < 0 ? -1 : NthHandler(column).ItemSize(index);
}

bool c7_Sequence::Get(int index, int propId, c7_Bytes& out) {
  int column = PropIndex(propId);
  if (column < 0)
    return false;
  NthHandler(column).GetBytes(index, out);
  return true;
}

void c7_Sequence::Set(int index, const c7_Property& prop, const c7_Bytes& value) {
  int column = PropIndex(prop);
  if (column < 0)
    return;
  c7_Handler& handler = NthHandler(column);
  c7_Notifier change(this);
  if (_dependencies != nullptr)
    change.StartSet(index, prop.GetId(), value);
  // A subview column holds sequence pointers: only a subview value is one,
  // and a subview value is no number for any other column.
  bool pointers = handler.Property().Type() == 'V';
  if (value.Size() > 0 && pointers == (prop.Type() == 'V') &&
      f7_ValueFits(handler.Property().Type(), value)) {
    handler.Set(index, value);
  } else {
    c7_Bytes empty;
    handler.ClearBytes(empty);
    handler.Set(index, empty);
  }
}

c7_Notifier* c7_Sequence::PreChange(c7_Notifier&) {
  return nullptr;
}

void c7_Sequence::PostChange(c7_Notifier&) {}

bool c7_Sequence::IsDetached() const { return false; }

c7_Persist* c7_Sequence::Persist() const {
  return nullptr;
}

int c7_Sequence::_FindColumn(int propId) const {
  for (int column = NumHandlers() - 1; column >= 0; --column)
    if (NthHandler(column).PropId() == propId)
      return column;
  return -1;
}

// The map grows in steps of 8 entries; entries that are not known hold -1.
void c7_Sequence::_RememberColumn(int propId, int column) {
  if (propId < 0 || column > 0x7FFF)
    return;
  if (propId >= _propertyLimit) {
    int limit = (propId + 8) & ~7;
    short* map = new short[limit];
    for (int i = 0; i < limit; ++i)
      map[i] = i < _propertyLimit ? _propertyMap[i] : -1;
    delete[] _propertyMap;
    _propertyMap = map;
    _propertyLimit = limit;
  }
  _propertyMap[propId] = (short)column;
}

// The slow path of PropIndex: a search of the columns, remembered on a hit.
int c7_Sequence::_LookUpColumn(int propId) {
  int column = _FindColumn(propId);
  if (column >= 0)
    _RememberColumn(propId, column);
  return column;
}

bool c7_Sequence::ReadsOwnHandlers() const {
  return false;
}

// The table covers every column the sequence has when it grows, so that a
// sequence read column by column allocates it once.
c7_ColOfInts* c7_Sequence::_FindValueColumn(int column) {
  if (!ReadsOwnHandlers())
    return nullptr;
  c7_ColOfInts* found = NthHandler(column).ValueColumn();
  if (found == nullptr)
    return nullptr;
  if (column >= _valueLimit) {
    int limit = NumHandlers() > column ? NumHandlers() : column + 1;
    c7_ColOfInts** table = new c7_ColOfInts*[limit];
    for (int i = 0; i < limit; ++i)
      table[i] = i < _valueLimit ? _valueColumns[i] : nullptr;
    delete[] _valueColumns;
    _valueColumns = table;
    _valueLimit = limit;
  }
  _valueColumns[column] = found;
  _lastValueProp = NthPropId(column);
  _lastValueColumn = found;
  return found;
}

bool c7_Sequence::VisitValues(const c7_Property& prop, int first, int count,
                              c7_ValueVisitor& visitor) {
  int column = PropIndex(prop.GetId());
  if (column >= 0 && ReadsOwnHandlers())
    return NthHandler(column).VisitItems(first, count, visitor);
  c7_Bytes value;
  for (int k = 0; k < count; ++k) {
    if (!Get(first + k, prop.GetId(), value))
      value = c7_Bytes();
    if (!visitor.Visit(first + k, value))
      return false;
  }
  return true;
}

int c7_Sequence::PropIndex(const c7_Property& prop) {
  int column = PropIndex(prop.GetId());
  if (column >= 0)
    return column;
  return _AddColumn(prop);
}

int c7_Sequence::_AddColumn(const c7_Property& prop) {
  c7_Handler* handler = CreateHandler(prop);
  if (handler == nullptr)
    return -1;
  int column = AddHandler(handler);
  // A sequence never holds more than c7_View::kMaxRows rows, which every
  // format takes, so the defaults cannot be refused.
  if (column >= 0 && NumRows() > 0)
    _InsertDefaults(column, 0, NumRows());
  return column;
}

int c7_Sequence::NthPropId(int column) const {
  return NthHandler(column).PropId();
}

bool c7_Sequence::_InsertDefaults(int column, int index, int count) {
  c7_Handler& handler = NthHandler(column);
  c7_Bytes empty;
  handler.ClearBytes(empty);
  return handler.Insert(index, empty, count);
}

void c7_Sequence::_SetDefaultsWhereMissing(c7_Sequence& source, int index) {
  c7_Bytes empty;
  for (int column = 0; column < NumHandlers(); ++column) {
    c7_Handler& handler = NthHandler(column);
    if (source.PropIndex(handler.PropId()) < 0) {
      handler.ClearBytes(empty);
      handler.Set(index, empty);
    }
  }
}

// Reads the value of source's column at the source row into value, in a form
// that the handler target accepts: an own copy when source is this sequence
// (the value must outlive changes of the same columns), the target's default
// when the bytes cannot be a value of the target's type (too short, or not a
// subview for a subview column).
void c7_Sequence::_FetchFrom(c7_Sequence& source, int column, int row, const c7_Handler& target,
                             c7_Bytes& value) const {
  f7_FetchCell(source, row, column, value);
  if (&source == this)
    f_OwnCopy(value);
  bool pointer = target.Property().Type() == 'V';
  if (pointer && source.NthHandler(column).Property().Type() != 'V')
    target.ClearBytes(value);
  else
    f_DefaultUnlessFits(target, value);
}

void c7_Sequence::SetAt(int index, c7_Cursor row) {
  c7_Notifier change(this);
  if (_dependencies != nullptr)
    change.StartSetAt(index, row);
  _AssignRow(index, row);
}

void c7_Sequence::_AssignRow(int index, c7_Cursor row) {
  c7_Sequence& source = *row._seq;
  c7_Bytes value;
  for (int i = 0; i < source.NumHandlers(); ++i) {
    int column = PropIndex(source.NthHandler(i).Property());
    if (column < 0)
      continue;
    c7_Handler& target = NthHandler(column);
    _FetchFrom(source, i, row._index, target, value);
    target.Set(index, value);
  }
  if (source.NumHandlers() < NumHandlers())
    _SetDefaultsWhereMissing(source, index);
}

// Inserts count copies of the value of source's column at row into this
// sequence's column. Subview items are sequences of their own: each new row
// gets a copy of its own.
bool c7_Sequence::_InsertFrom(c7_Sequence& source, int sourceColumn, int row, int column,
                              int index, int count, c7_Bytes& value) {
  c7_Handler& target = NthHandler(column);
  _FetchFrom(source, sourceColumn, row, target, value);
  if (target.Property().Type() != 'V')
    return target.Insert(index, value, count);
  if (!_InsertDefaults(column, index, count))
    return false;
  for (int k = 0; k < count; ++k)
    target.Set(index + k, value);
  return true;
}

// Every column grows before the row count does, so that the row count never
// counts rows a column lacks. When a column refuses its items, or an
// exception ends the insertion, the columns that had grown lose their new
// items again and the row count stays; dependents that heard of the change
// hear of its end as after an exception. Each column grows once: from the
// first source column with its property, or else with its default value.
bool c7_Sequence::InsertAt(int index, c7_Cursor row, int count) {
  if (count == 0)
    return true;
  if (count < 0 || count > c7_View::kMaxRows - NumRows())
    return false;
  c7_Notifier change(this);
  if (_dependencies != nullptr)
    change.StartInsertAt(index, row, count);
  c7_Sequence& source = *row._seq;
  int sourceColumns = source.NumHandlers();
  // Columns are added before the row count grows, so that a new column gets
  // defaults for the existing rows only.
  for (int i = 0; i < sourceColumns; ++i)
    PropIndex(source.NthHandler(i).Property());

  int columns = NumHandlers();
  GrownColumns grown(columns);
  bool ok = true;
  try {
    c7_Bytes value;
    for (int i = 0; ok && i < sourceColumns; ++i) {
      int column = PropIndex(source.NthHandler(i).PropId());
      if (column < 0 || column >= columns || grown.Has(column))
        continue;
      ok = _InsertFrom(source, i, row._index, column, index, count, value);
      if (ok)
        grown.Add(column);
    }
    for (int column = 0; ok && column < columns; ++column)
      if (!grown.Has(column)) {
        ok = _InsertDefaults(column, index, count);
        if (ok)
          grown.Add(column);
      }
  } catch (...) {
    f_RemoveInserted(*this, grown, columns, index, count);
    throw;
  }
  if (!ok) {
    f_RemoveInserted(*this, grown, columns, index, count);
    return false;
  }
  SetNumRows(NumRows() + count);
  return true;
}

void c7_Sequence::RemoveAt(int index, int count) {
  if (count <= 0)
    return;
  c7_Notifier change(this);
  if (_dependencies != nullptr)
    change.StartRemoveAt(index, count);
  SetNumRows(NumRows() - count);
  for (int column = 0; column < NumHandlers(); ++column)
    NthHandler(column).Remove(index, count);
}

void c7_Sequence::Move(int from, int to) {
  c7_Notifier change(this);
  if (_dependencies != nullptr)
    change.StartMove(from, to);
  for (int column = 0; column < NumHandlers(); ++column)
    NthHandler(column).Move(from, to);
}

bool c7_Sequence::Resize(int newSize, int) {
  if (newSize < 0 || newSize > c7_View::kMaxRows)
    return false;
  if (NumHandlers() == 0) {
    SetNumRows(newSize);
    return true;
  }
  int diff = newSize - NumRows();
  if (diff > 0) {
    c7_Row empty;
    return InsertAt(NumRows(), &empty, diff);
  }
  if (diff < 0)
    RemoveAt(newSize, -diff);
  return true;
}

void c7_Sequence::Attach(c7_Sequence* child) {
  IncRef();
  if (_dependencies == nullptr)
    _dependencies = new c7_Dependencies;
  _dependencies->Add(child);
}

void c7_Sequence::Detach(c7_Sequence* child) {
  if (_dependencies != nullptr && !_dependencies->Remove(child)) {
    delete _dependencies;
    _dependencies = nullptr;
  }
  DecRef();
}

c7_Bytes& c7_Sequence::Buffer() {
  if (_tempBuf == nullptr)
    _tempBuf = new c7_Bytes;
  return *_tempBuf;
}

const char* c7_Sequence::UseTempBuffer(const char* text) {
  int length = (int)strlen(text) + 1;
  c7_Bytes copy(text, length, true);
  unsigned char* buffer = Buffer().SetBuffer(length);
  memcpy(buffer, copy.Contents(), length);
  return (const char*)buffer;
}

// The sequences that depend on this one see its columns: their maps go too,
// and with the property map the value columns found through it.
void c7_Sequence::ClearCache() {
  _ColumnsRenumbered();
  delete[] _propertyMap;
  _propertyMap = nullptr;
  _propertyLimit = 0;
  delete[] _valueColumns;
  _valueColumns = nullptr;
  _valueLimit = 0;
  _lastValueProp = -1;
  _lastValueColumn = nullptr;
  if (_dependencies != nullptr)
    for (int i = 0; i < _dependencies->NumDependencies(); ++i)
      _dependencies->GetAt(i)->ClearCache();
}

c7_Notifier::c7_Notifier(c7_Sequence* origin)
    : _origin(origin), _chain(nullptr), _next(nullptr), _kind(kNone), _index(0), _propId(0),
      _count(0), _cursor(nullptr), _bytes(nullptr) {}

c7_Notifier::~c7_Notifier() {
  if (_kind > kNone && _origin->GetDependencies() != nullptr)
    _PostChange();
  _FreeChain();
}

void c7_Notifier::StartSetAt(int index, c7_Cursor& row) {
  _kind = kSetAt;
  _index = index;
  _cursor = &row;
  Notify();
}

void c7_Notifier::StartInsertAt(int index, c7_Cursor& row, int count) {
  _kind = kInsertAt;
  _index = index;
  _cursor = &row;
  _count = count;
  Notify();
}

void c7_Notifier::StartRemoveAt(int index, int count) {
  _kind = kRemoveAt;
  _index = index;
  _count = count;
  Notify();
}

void c7_Notifier::StartMove(int from, int to) {
  _kind = kMove;
  _index = from;
  _count = to;
  Notify();
}

void c7_Notifier::StartSet(int index, int propId, const c7_Bytes& value) {
  _kind = kSet;
  _index = index;
  _propId = propId;
  _bytes = &value;
  Notify();
}

namespace {

// The dependents of seq as they are when a phase starts.
std::vector<c7_Sequence*> f_Dependents(const c7_Sequence& seq) {
  std::vector<c7_Sequence*> list;
  if (const c7_Dependencies* deps = seq.GetDependencies())
    for (int i = 0; i < deps->NumDependencies(); ++i)
      list.push_back(deps->GetAt(i));
  return list;
}

// Whether dependent still depends on seq (it is compared, never used).
bool f_StillDepends(const c7_Sequence& seq, const c7_Sequence* dependent) {
  if (const c7_Dependencies* deps = seq.GetDependencies())
    for (int i = 0; i < deps->NumDependencies(); ++i)
      if (deps->GetAt(i) == dependent)
        return true;
  return false;
}

}  // namespace

// Each phase walks the dependents as they were when it started and asks
// those that still depend: a dependent that leaves during the phase, or that
// a removal moves to another place in the list, neither ends the phase early
// nor is skipped. The notifiers they return form the chain in list order.
void c7_Notifier::Notify() {
  c7_Notifier** link = &_chain;
  while (*link != nullptr)
    link = &(*link)->_next;
  for (c7_Sequence* dependent : f_Dependents(*_origin)) {
    if (!f_StillDepends(*_origin, dependent))
      continue;
    c7_Notifier* next = dependent->PreChange(*this);
    if (next != nullptr) {
      *link = next;
      link = &next->_next;
    }
  }
}

// After each dependent's PostChange, the notifier it made is freed (wherever
// it is in the chain), which tells its own dependents.
void c7_Notifier::_PostChange() {
  for (c7_Sequence* dependent : f_Dependents(*_origin)) {
    if (!f_StillDepends(*_origin, dependent))
      continue;
    dependent->PostChange(*this);
    for (c7_Notifier** link = &_chain; *link != nullptr; link = &(*link)->_next)
      if ((*link)->_origin == dependent) {
        c7_Notifier* mine = *link;
        *link = mine->_next;
        mine->_next = nullptr;
        delete mine;
        break;
      }
  }
}

// What is left in the chain belongs to dependents that left during the
// change and may be gone: their notifiers, and those of their own
// dependents, are freed without a look at their origins.
void c7_Notifier::_FreeChain() {
  while (_chain != nullptr) {
    c7_Notifier* head = _chain;
    _chain = head->_next;
    head->_next = nullptr;
    head->_Abandon();
    delete head;
  }
}

void c7_Notifier::_Abandon() {
  _kind = kNone;
  for (c7_Notifier* next = _chain; next != nullptr; next = next->_next)
    next->_Abandon();
}
