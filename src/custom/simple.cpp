// The simple custom viewers: how each maps its rows and columns to the cells
// of the views it holds, and the changes each passes on.
#include "custom/simple.h"

#include <cstdint>
#include <cstring>

#include "model/sequence.h"

namespace {

// The column of source that holds property propId with type type, or -1.
int f_SourceColumn(const c7_View& source, int propId, char type) {
  int column = source.Seq()->PropIndex(propId);
  if (column < 0 || source.NthProperty(column).Type() != type)
    return -1;
  return column;
}

// The template property of column col, or null when there is no such column.
const c7_Property* f_TemplateProperty(const c7_View& shape, int col) {
  if (col < 0 || col >= shape.NumProperties())
    return nullptr;
  return &shape.NthProperty(col);
}

// Reads source row row of property propId (of type type): false when the row
// or the column is not there.
bool f_Read(const c7_View& source, int row, int propId, char type, c7_Bytes& buf) {
  if (row < 0 || row >= source.GetSize())
    return false;
  int column = f_SourceColumn(source, propId, type);
  return column >= 0 && source.GetItem(row, column, buf);
}

// Writes as f_Read reads: false, with nothing written, when the row or the
// column is not there.
bool f_Write(const c7_View& source, int row, int propId, char type, const c7_Bytes& buf) {
  if (row < 0 || row >= source.GetSize())
    return false;
  int column = f_SourceColumn(source, propId, type);
  if (column < 0)
    return false;
  source.SetItem(row, column, buf);
  return true;
}

// Inserts count copies of the row at value into target at pos, with only
// the properties of shape: a property the row has besides never becomes a
// column of target.
bool f_InsertShown(c7_View& target, int pos, c7_Cursor value, int count, const c7_View& shape) {
  c7_View rows(value._seq);
  c7_View shown = rows.Project(shape);
  return target.InsertAt(pos, shown[value._index], count);
}

// The template of the product and the pair: the parent's properties, then
// the argument's (a property both have is listed once, as the parent's).
c7_View f_SideBySide(const c7_View& parent, const c7_View& argument) {
  c7_View shape = parent.Clone();
  for (int col = 0; col < argument.NumProperties(); ++col)
    shape.AddProperty(argument.NthProperty(col));
  return shape;
}

int f_Capped(int64_t rows) {
  return rows > c7_View::kMaxRows ? c7_View::kMaxRows : (int)rows;
}

}  // namespace

void c7_SimpleViewer::Replaced(int pos, int before, int after, int changed) {
  Removed(pos, before);
  if (changed >= 0)
    Changed(changed);
  for (int row = pos; row < pos + after; ++row)
    Inserted(row, 1);
}

void c7_SimpleViewer::ChangedWith(int row, const std::vector<int>& others) {
  int size = GetSize();
  int first = others.empty() || others[0] > row ? row : others[0];
  Removed(row + 1, size - row - 1);
  Removed(first, row - first);
  Changed(first);
  for (int after = first + 1; after < size; ++after)
    Inserted(after, 1);
}

c7_SliceViewer::c7_SliceViewer(const c7_View& parent, int first, int limit, int step)
    : _parent(parent),
      _template(parent.Clone()),
      _first(first < 0 ? 0 : first),
      _limit(limit),
      _step(step == 0 ? 1 : step) {
  // An empty slice keeps its place: rows inserted into it show up in it.
  if (_limit >= 0 && _limit < _first)
    _limit = _first;
  Follow({_parent});
}

c7_View c7_SliceViewer::GetTemplate() {
  return _template;
}

int c7_SliceViewer::End() const {
  int rows = _parent.GetSize();
  int end = _limit < 0 || _limit > rows ? rows : _limit;
  return end < _first ? _first : end;
}

int c7_SliceViewer::GetSize() {
  int64_t stride = _step < 0 ? -(int64_t)_step : _step;
  return (int)((End() - (int64_t)_first + stride - 1) / stride);
}

// A negative step counts from the last row in reach: row r is then the row
// that a positive step would show at size - 1 - r.
int c7_SliceViewer::ParentRow(int row) {
  int size = GetSize();
  if (row < 0 || row >= size)
    return -1;
  if (_step > 0)
    return (int)(_first + (int64_t)_step * row);
  return (int)(_first - (int64_t)_step * (size - 1 - row));
}

bool c7_SliceViewer::GetItem(int row, int col, c7_Bytes& buf) {
  const c7_Property* prop = f_TemplateProperty(_template, col);
  return prop != nullptr && f_Read(_parent, ParentRow(row), prop->GetId(), prop->Type(), buf);
}

bool c7_SliceViewer::SetItem(int row, int col, const c7_Bytes& buf) {
  const c7_Property* prop = f_TemplateProperty(_template, col);
  return prop != nullptr && f_Write(_parent, ParentRow(row), prop->GetId(), prop->Type(), buf);
}

// The new parent rows lie inside the slice, which grows by as many rows as
// the parent took.
bool c7_SliceViewer::InsertRows(int pos, c7_Cursor value, int count) {
  if (_step != 1 || count < 0 || pos < 0 || pos > GetSize())
    return false;
  int at = _first + pos;
  int before = _parent.GetSize();
  if (at > before)
    return false;
  bool ok = f_InsertShown(_parent, at, value, count, _template);
  int grown = _parent.GetSize() - before;
  if (_limit >= 0 && grown > 0)
    _limit = f_Capped((int64_t)_limit + grown);
  return ok;
}

bool c7_SliceViewer::RemoveRows(int pos, int count) {
  if (_step != 1 || count < 0 || pos < 0 || count > GetSize() - pos)
    return false;
  int before = _parent.GetSize();
  _parent.RemoveAt(_first + pos, count);
  int shrunk = before - _parent.GetSize();
  if (_limit >= 0 && shrunk > 0)
    _limit = _limit - shrunk < _first ? _first : _limit - shrunk;
  return shrunk == count;
}

c7_ProductViewer::c7_ProductViewer(const c7_View& parent, const c7_View& argument)
    : _parent(parent),
      _argument(argument),
      _template(f_SideBySide(parent, argument)),
      _parentColumns(parent.NumProperties()) {
  Follow({_parent, _argument});
}

c7_View c7_ProductViewer::GetTemplate() {
  return _template;
}

int c7_ProductViewer::GetSize() {
  return f_Capped((int64_t)_parent.GetSize() * _argument.GetSize());
}

bool c7_ProductViewer::GetItem(int row, int col, c7_Bytes& buf) {
  const c7_Property* prop = f_TemplateProperty(_template, col);
  if (prop == nullptr || row < 0 || row >= GetSize())
    return false;
  int cycle = _argument.GetSize();
  if (col < _parentColumns)
    return f_Read(_parent, row / cycle, prop->GetId(), prop->Type(), buf);
  return f_Read(_argument, row % cycle, prop->GetId(), prop->Type(), buf);
}

c7_RemapWithViewer::c7_RemapWithViewer(const c7_View& parent, const c7_View& map)
    : _parent(parent), _map(map), _template(parent.Clone()) {
  Follow({_parent, _map});
}

c7_View c7_RemapWithViewer::GetTemplate() {
  return _template;
}

int c7_RemapWithViewer::GetSize() {
  return _map.GetSize();
}

// The number is an int ("I") or a long ("L"); any other first property, or a
// number outside the parent's rows, names no row.
int c7_RemapWithViewer::ParentRow(int row) {
  if (row < 0 || row >= _map.GetSize() || _map.NumProperties() < 1)
    return -1;
  char type = _map.NthProperty(0).Type();
  c7_Bytes value;
  if ((type != 'I' && type != 'L') || !_map.GetItem(row, 0, value))
    return -1;
  int64_t number;
  if (type == 'I' && value.Size() >= (int)sizeof(int32_t)) {
    int32_t narrow;
    memcpy(&narrow, value.Contents(), sizeof narrow);
    number = narrow;
  } else if (type == 'L' && value.Size() >= (int)sizeof(int64_t)) {
    memcpy(&number, value.Contents(), sizeof number);
  } else {
    return -1;
  }
  return number >= 0 && number < _parent.GetSize() ? (int)number : -1;
}

bool c7_RemapWithViewer::GetItem(int row, int col, c7_Bytes& buf) {
  const c7_Property* prop = f_TemplateProperty(_template, col);
  return prop != nullptr && f_Read(_parent, ParentRow(row), prop->GetId(), prop->Type(), buf);
}

// A write may change the row numbers too, when the map shows the parent's
// rows: every row whose parent row changed, or that shows the written row,
// has changed.
bool c7_RemapWithViewer::SetItem(int row, int col, const c7_Bytes& buf) {
  const c7_Property* prop = f_TemplateProperty(_template, col);
  int target = ParentRow(row);
  if (prop == nullptr || target < 0)
    return false;
  std::vector<int> before(GetSize());
  for (int other = 0; other < (int)before.size(); ++other)
    before[other] = ParentRow(other);
  if (!f_Write(_parent, target, prop->GetId(), prop->Type(), buf))
    return false;
  // Rows that show the written row show the same cells; when the write
  // moved rows of the map, the rows from the first changed one on are
  // replaced.
  int rows = GetSize();
  bool resized = rows != (int)before.size();
  bool moved = false;
  int first = row;
  std::vector<int> others;
  for (int other = 0; other < rows && !resized; ++other) {
    int now = ParentRow(other);
    if (now != before[other] || (other != row && now == target)) {
      moved = moved || now != before[other];
      first = other < first ? other : first;
      if (now == before[other])
        others.push_back(other);
    }
  }
  if (resized)
    Replaced(0, (int)before.size(), rows);
  else if (moved)
    Replaced(first, rows - first, rows - first);
  else if (!others.empty())
    ChangedWith(row, others);
  return true;
}

c7_PairViewer::c7_PairViewer(const c7_View& parent, const c7_View& argument)
    : _parent(parent),
      _argument(argument),
      _template(f_SideBySide(parent, argument)),
      _parentShape(parent.Clone()),
      _argumentShape(argument.Clone()),
      _parentColumns(parent.NumProperties()) {
  Follow({_parent, _argument});
}

c7_View c7_PairViewer::GetTemplate() {
  return _template;
}

int c7_PairViewer::GetSize() {
  return _parent.GetSize();
}

bool c7_PairViewer::GetItem(int row, int col, c7_Bytes& buf) {
  const c7_Property* prop = f_TemplateProperty(_template, col);
  if (prop == nullptr || row < 0 || row >= GetSize())
    return false;
  const c7_View& source = col < _parentColumns ? _parent : _argument;
  return f_Read(source, row, prop->GetId(), prop->Type(), buf);
}

bool c7_PairViewer::SetItem(int row, int col, const c7_Bytes& buf) {
  const c7_Property* prop = f_TemplateProperty(_template, col);
  if (prop == nullptr || row < 0 || row >= GetSize())
    return false;
  const c7_View& source = col < _parentColumns ? _parent : _argument;
  return f_Write(source, row, prop->GetId(), prop->Type(), buf);
}

// The parent takes the rows first; the argument then takes as many as the
// parent took, unless its size changed with the parent's (it follows it).
bool c7_PairViewer::InsertRows(int pos, c7_Cursor value, int count) {
  int rows = _parent.GetSize();
  if (count < 0 || pos < 0 || pos > rows)
    return false;
  int argumentRows = _argument.GetSize();
  if (!f_InsertShown(_parent, pos, value, count, _parentShape))
    return false;
  int grown = _parent.GetSize() - rows;
  if (grown <= 0)
    return count == 0;
  int followed = _argument.GetSize() - argumentRows;
  if (followed != 0) {
    if (followed != grown)
      Replaced(pos, rows - pos, GetSize() - pos);
    return true;
  }
  int padding = argumentRows < pos ? pos - argumentRows : 0;
  c7_Row empty;
  bool ok = padding == 0 || _argument.InsertAt(argumentRows, empty, padding);
  ok = ok && f_InsertShown(_argument, pos, value, grown, _argumentShape);
  if (ok && _argument.GetSize() == argumentRows + padding + grown)
    return true;
  // The argument refused: take back what it did take, and the parent's rows.
  int taken = _argument.GetSize() - argumentRows;
  if (taken > 0)
    _argument.RemoveAt(argumentRows, taken);
  _parent.RemoveAt(pos, grown);
  return false;
}

// The argument loses the removed rows that it has, unless it lost rows with
// the parent already (it follows it). When it keeps rows it should have
// lost, its rows from pos on no longer sit beside the same parent rows.
bool c7_PairViewer::RemoveRows(int pos, int count) {
  int rows = _parent.GetSize();
  if (count < 0 || pos < 0 || count > rows - pos)
    return false;
  int argumentRows = _argument.GetSize();
  _parent.RemoveAt(pos, count);
  int shrunk = rows - _parent.GetSize();
  if (shrunk <= 0)
    return count == 0;
  int beside = argumentRows - pos;
  int expected = beside < 0 ? 0 : beside < shrunk ? beside : shrunk;
  if (_argument.GetSize() == argumentRows && expected > 0)
    _argument.RemoveAt(pos, expected);
  if (argumentRows - _argument.GetSize() != expected)
    Replaced(pos, rows - pos, GetSize() - pos);
  return true;
}

c7_ConcatViewer::c7_ConcatViewer(const c7_View& parent, const c7_View& argument)
    : _parent(parent), _argument(argument), _template(parent.Clone()) {
  Follow({_parent, _argument});
}

c7_View c7_ConcatViewer::GetTemplate() {
  return _template;
}

int c7_ConcatViewer::GetSize() {
  return f_Capped((int64_t)_parent.GetSize() + _argument.GetSize());
}

bool c7_ConcatViewer::GetItem(int row, int col, c7_Bytes& buf) {
  const c7_Property* prop = f_TemplateProperty(_template, col);
  if (prop == nullptr || row < 0 || row >= GetSize())
    return false;
  int rows = _parent.GetSize();
  if (row < rows)
    return f_Read(_parent, row, prop->GetId(), prop->Type(), buf);
  return f_Read(_argument, row - rows, prop->GetId(), prop->Type(), buf);
}

// When one source shows rows of the other (the argument is the parent, or
// a view derived from it, or the other way round), a write reaches rows of
// both, and a derived source may reorder, grow or shrink with it.
bool c7_ConcatViewer::SetItem(int row, int col, const c7_Bytes& buf) {
  const c7_Property* prop = f_TemplateProperty(_template, col);
  if (prop == nullptr || row < 0 || row >= GetSize())
    return false;
  Shape before = ShapeAt(row);
  bool ok = row < before.rows
                ? f_Write(_parent, row, prop->GetId(), prop->Type(), buf)
                : f_Write(_argument, row - before.rows, prop->GetId(), prop->Type(), buf);
  if (ok)
    ReportShared(row, before);
  return ok;
}

c7_ConcatViewer::Shape c7_ConcatViewer::ShapeAt(int row) const {
  c7_Sequence* parent = _parent.Seq();
  c7_Sequence* argument = _argument.Seq();
  Shape shape;
  shape.rows = _parent.GetSize();
  shape.argumentRows = _argument.GetSize();
  shape.argumentShowsParent = parent != argument && shape.argumentRows > 0 &&
                              argument->RemapIndex(0, parent) >= 0;
  shape.parentShowsArgument = parent != argument && shape.rows > 0 &&
                              parent->RemapIndex(0, argument) >= 0;
  if (row < shape.rows)
    shape.parentRow = row;
  else
    shape.parentRow =
        shape.argumentShowsParent ? argument->RemapIndex(row - shape.rows, parent) : -1;
  return shape;
}

// A derived argument is told as its rows replaced, after the parent's
// written row; a derived parent as all rows replaced.
void c7_ConcatViewer::ReportShared(int row, const Shape& before) {
  if (_argument.Seq() == _parent.Seq()) {
    ChangedWith(row, {row < before.rows ? row + before.rows : row - before.rows});
  } else if (before.argumentShowsParent) {
    Replaced(before.rows, before.argumentRows, _argument.GetSize(), before.parentRow);
  } else if (before.parentShowsArgument) {
    Replaced(0, before.rows + before.argumentRows, GetSize());
  }
}

// A property that both oldProp and an earlier column would show is listed
// once (a view has each property once), as the earlier column.
c7_RenameViewer::c7_RenameViewer(const c7_View& parent, const c7_Property& oldProp,
                                 const c7_Property& newProp)
    : _parent(parent) {
  for (int col = 0; col < parent.NumProperties(); ++col) {
    const c7_Property& prop = parent.NthProperty(col);
    int before = _template.NumProperties();
    _template.AddProperty(prop.GetId() == oldProp.GetId() ? newProp : prop);
    if (_template.NumProperties() > before)
      _parentIds.push_back(prop.GetId());
  }
  Follow({_parent});
}

c7_View c7_RenameViewer::GetTemplate() {
  return _template;
}

int c7_RenameViewer::GetSize() {
  return _parent.GetSize();
}

bool c7_RenameViewer::GetItem(int row, int col, c7_Bytes& buf) {
  const c7_Property* prop = f_TemplateProperty(_template, col);
  return prop != nullptr && col < (int)_parentIds.size() &&
         f_Read(_parent, row, _parentIds[col], prop->Type(), buf);
}

bool c7_RenameViewer::SetItem(int row, int col, const c7_Bytes& buf) {
  const c7_Property* prop = f_TemplateProperty(_template, col);
  return prop != nullptr && col < (int)_parentIds.size() &&
         f_Write(_parent, row, _parentIds[col], prop->Type(), buf);
}

c7_ReadOnlyViewer::c7_ReadOnlyViewer(const c7_View& parent)
    : _parent(parent), _template(parent.Clone()) {
  Follow({_parent});
}

c7_View c7_ReadOnlyViewer::GetTemplate() {
  return _template;
}

int c7_ReadOnlyViewer::GetSize() {
  return _parent.GetSize();
}

// The parent narrows its whole row range for key; a range that it answers
// beyond its rows is cut back to them.
int c7_ReadOnlyViewer::Lookup(c7_Cursor key, int& count) {
  int rows = _parent.GetSize();
  int pos = 0;
  count = rows;
  if (_parent.RestrictSearch(*key, pos, count) < 0 || pos < 0 || pos >= rows || count <= 0) {
    count = 0;
    return 0;
  }
  if (count > rows - pos)
    count = rows - pos;
  return pos;
}

bool c7_ReadOnlyViewer::GetItem(int row, int col, c7_Bytes& buf) {
  const c7_Property* prop = f_TemplateProperty(_template, col);
  return prop != nullptr && f_Read(_parent, row, prop->GetId(), prop->Type(), buf);
}

c7_CustomViewer* f7_CustSlice(c7_Sequence& seq, int first, int limit, int step) {
  return new c7_SliceViewer(c7_View(&seq), first, limit, step);
}

c7_CustomViewer* f7_CustProduct(c7_Sequence& seq, const c7_View& arg) {
  return new c7_ProductViewer(c7_View(&seq), arg);
}

c7_CustomViewer* f7_CustRemapWith(c7_Sequence& seq, const c7_View& map) {
  return new c7_RemapWithViewer(c7_View(&seq), map);
}

c7_CustomViewer* f7_CustPair(c7_Sequence& seq, const c7_View& arg) {
  return new c7_PairViewer(c7_View(&seq), arg);
}

c7_CustomViewer* f7_CustConcat(c7_Sequence& seq, const c7_View& arg) {
  return new c7_ConcatViewer(c7_View(&seq), arg);
}

c7_CustomViewer* f7_CustRename(c7_Sequence& seq, const c7_Property& oldProp,
                               const c7_Property& newProp) {
  return new c7_RenameViewer(c7_View(&seq), oldProp, newProp);
}

c7_CustomViewer* f7_CreateReadOnly(c7_Sequence& seq) {
  return new c7_ReadOnlyViewer(c7_View(&seq));
}
