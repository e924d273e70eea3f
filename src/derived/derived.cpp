// Derived sequences in general, and projections.
#include "derived/derived.h"

#include <algorithm>

#include "model/handler.h"
#include "qv/property.h"
#include "qv/view.h"

c7_DerivedSeq::c7_DerivedSeq(c7_Sequence& source) : _source(source) {
  _source.Attach(this);
}

// Detaching may destroy the source when this sequence held it last.
c7_DerivedSeq::~c7_DerivedSeq() {
  _source.Detach(this);
}

int c7_DerivedSeq::RemapIndex(int index, const c7_Sequence* context) const {
  return context == this ? index : _source.RemapIndex(index, context);
}

bool c7_DerivedSeq::IsDetached() const {
  return _source.IsDetached();
}

int c7_DerivedSeq::NumRows() const {
  return _source.NumRows();
}

int c7_DerivedSeq::NumHandlers() const {
  return _source.NumHandlers();
}

c7_Handler& c7_DerivedSeq::NthHandler(int column) const {
  return _source.NthHandler(column);
}

const c7_Sequence* c7_DerivedSeq::HandlerContext(int column) const {
  return _source.HandlerContext(column);
}

int c7_DerivedSeq::AddHandler(c7_Handler* handler) {
  return _source.AddHandler(handler);
}

c7_Handler* c7_DerivedSeq::CreateHandler(const c7_Property& prop) {
  return _source.CreateHandler(prop);
}

int c7_DerivedSeq::ItemSize(int index, int propId) {
  return PropIndex(propId) < 0 ? -1 : _source.ItemSize(index, propId);
}

// The incoming change in this sequence's row numbers, which are the
// source's: the same kind and arguments. A change of kind 0 stays unstarted.
c7_Notifier* c7_DerivedSeq::PreChange(c7_Notifier& change) {
  if (GetDependencies() == nullptr)
    return nullptr;
  c7_Notifier* mine = new c7_Notifier(this);
  switch (change._kind) {
    case c7_Notifier::kSetAt: mine->StartSetAt(change._index, *change._cursor); break;
    case c7_Notifier::kInsertAt:
      mine->StartInsertAt(change._index, *change._cursor, change._count);
      break;
    case c7_Notifier::kRemoveAt: mine->StartRemoveAt(change._index, change._count); break;
    case c7_Notifier::kMove: mine->StartMove(change._index, change._count); break;
    case c7_Notifier::kSet:
      mine->StartSet(change._index, change._propId, *change._bytes);
      break;
  }
  return mine;
}

void c7_DerivedSeq::SetNumRows(int) {}

int c7_DerivedSeq::_AddColumn(const c7_Property& prop) {
  return _source.PropIndex(prop);
}

c7_Sequence* f7_CreateProject(c7_Sequence& source, c7_Sequence& in, bool reorder,
                              c7_Sequence* out) {
  return new c7_ProjectSeq(source, in, reorder, out);
}

c7_ProjectSeq::c7_ProjectSeq(c7_Sequence& source, c7_Sequence& in, bool reorder,
                             c7_Sequence* out)
    : c7_DerivedSeq(source),
      _highest(-1),
      _frozen(!reorder && out == nullptr),
      _omitCount(0),
      _reorder(reorder) {
  for (int i = 0; i < in.NumHandlers(); ++i) {
    int propId = in.NthPropId(i);
    if (out != nullptr && out->PropIndex(propId) >= 0)
      _hiddenIds.push_back(propId);
    else
      _ids.push_back(propId);
  }
  _ColumnsRenumbered();
}

void c7_ProjectSeq::_ColumnsRenumbered() {
  c7_Sequence& source = Source();
  _map.SetSize(0);
  _highest = -1;
  _omitCount = 0;
  for (int propId : _ids) {
    int column = source.PropIndex(propId);
    if (column >= 0)
      AddToMap(column);
  }
  for (int propId : _hiddenIds)
    if (source.PropIndex(propId) >= 0)
      ++_omitCount;
  if (!_reorder)
    return;
  for (int column = 0; column < source.NumHandlers(); ++column) {
    int propId = source.NthPropId(column);
    if (std::find(_ids.begin(), _ids.end(), propId) == _ids.end() &&
        std::find(_hiddenIds.begin(), _hiddenIds.end(), propId) == _hiddenIds.end())
      AddToMap(column);
  }
}

void c7_ProjectSeq::AddToMap(int column) {
  _map.Add(column);
  if (column > _highest)
    _highest = column;
}

c7_ProjectSeq::~c7_ProjectSeq() {}

int c7_ProjectSeq::SourceColumn(int column) const {
  return column < _map.GetSize() ? (int)_map.GetAt(column) : column + _omitCount;
}

// A source that lost columns the map names (a storage rolled back or closed
// under the view) leaves the projection without columns rather than with
// columns that are not there.
int c7_ProjectSeq::NumHandlers() const {
  int columns = Source().NumHandlers();
  if (_highest >= columns)
    return 0;
  return _frozen ? _map.GetSize() : columns - _omitCount;
}

c7_Handler& c7_ProjectSeq::NthHandler(int column) const {
  return Source().NthHandler(SourceColumn(column));
}

const c7_Sequence* c7_ProjectSeq::HandlerContext(int column) const {
  return Source().HandlerContext(SourceColumn(column));
}

int c7_ProjectSeq::AddHandler(c7_Handler* handler) {
  int column = Source().AddHandler(handler);
  if (column < 0)
    return -1;
  if (!_frozen)
    return column - _omitCount;
  _ids.push_back(Source().NthPropId(column));
  AddToMap(column);
  return _map.GetSize() - 1;
}

void c7_ProjectSeq::AdoptNewColumns(int column) {
  if (!_frozen)
    return;
  for (; column < Source().NumHandlers(); ++column)
    _ids.push_back(Source().NthPropId(column));
  ClearCache();
}

int c7_ProjectSeq::_AddColumn(const c7_Property& prop) {
  int before = Source().NumHandlers();
  int column = Source().PropIndex(prop);
  if (column < before)
    return -1;
  AdoptNewColumns(before);
  return PropIndex(prop.GetId());
}

bool c7_ProjectSeq::Get(int index, int propId, c7_Bytes& out) {
  if (PropIndex(propId) < 0)
    return false;
  return Source().Get(index, propId, out);
}

void c7_ProjectSeq::Set(int index, const c7_Property& prop, const c7_Bytes& value) {
  int before = Source().NumHandlers();
  Source().Set(index, prop, value);
  AdoptNewColumns(before);
}

namespace {

// A row holding the values of the properties of row that the projection
// shows or that are new (those become columns first); the properties it
// hides are left out, so that the source gives them their defaults.
void f_ShownValues(c7_Sequence& projection, c7_Cursor row, c7_Row& shown) {
  c7_Sequence& from = *row._seq;
  c7_Cursor target = &shown;
  c7_Bytes value;
  for (int i = 0; i < from.NumHandlers(); ++i) {
    c7_Property prop = from.NthHandler(i).Property();
    if (projection.PropIndex(prop) < 0 || !from.Get(row._index, prop.GetId(), value))
      continue;
    target._seq->Set(target._index, prop, c7_Bytes(value.Contents(), value.Size(), true));
  }
}

}  // namespace

bool c7_ProjectSeq::InsertAt(int index, c7_Cursor row, int count) {
  c7_Row shown;
  f_ShownValues(*this, row, shown);
  return Source().InsertAt(index, &shown, count);
}

void c7_ProjectSeq::RemoveAt(int index, int count) {
  Source().RemoveAt(index, count);
}

void c7_ProjectSeq::Move(int from, int to) {
  Source().Move(from, to);
}

// One value at a time through Set, so that the source (whatever kind it is)
// writes its own rows and every view on it hears of each change; the columns
// the projection hides keep their values. The row is copied first: it may
// be a row of the source itself.
void c7_ProjectSeq::SetAt(int index, c7_Cursor row) {
  c7_Row copy(*row);
  c7_Sequence& from = *(&copy)._seq;
  c7_Bytes value;
  for (int i = 0; i < from.NumHandlers(); ++i) {
    c7_Property prop = from.NthHandler(i).Property();
    if (PropIndex(prop) >= 0 && from.Get(0, prop.GetId(), value))
      Set(index, prop, value);
  }
  for (int column = 0; column < NumHandlers(); ++column)
    if (from.PropIndex(NthPropId(column)) < 0)
      Set(index, NthHandler(column).Property(), c7_Bytes());
}

void c7_ProjectSeq::SetNumRows(int n) {
  int rows = NumRows();
  if (n > rows) {
    c7_Row empty;
    Source().InsertAt(rows, &empty, n - rows);
  } else if (n < rows) {
    Source().RemoveAt(n, rows - n);
  }
}
