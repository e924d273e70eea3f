// The custom viewer framework: the viewer's base behaviours, the sequence
// that shows a viewer and the handler of its columns.
#include "custom/custom_seq.h"

#include "qv/property.h"
#include "qv/view.h"

// Shows a viewer's rows as a sequence: the row count and each item read or written through the
// handlers come from the viewer, and the handlers store no items. A change runs in a fixed order:
// StartChange empties the report queue, the viewer does the work and may queue reports through
// Inserted, Removed, Changed and Moved, then Announce tells the dependents. Without reports,
// InsertAt, RemoveAt and Set announce a change of their own, based on the growth in rows or on the
// viewer's answer.
c7_CustomViewer::~c7_CustomViewer() {}

// Answers the whole view as the range, so RestrictSearch rules out no row unless a viewer
// overrides this.
int c7_CustomViewer::Lookup(c7_Cursor, int& count) {
  count = GetSize();
  return 0;
}

bool c7_CustomViewer::SetItem(int, int, const c7_Bytes&) {
  return false;
}

bool c7_CustomViewer::InsertRows(int, c7_Cursor, int) {
  return false;
}

bool c7_CustomViewer::RemoveRows(int, int) {
  return false;
}

void c7_CustomViewer::Inserted(int pos, int count) {
  if (_shownBy != nullptr && count > 0)
    _shownBy->_Report(c7_Notifier::kInsertAt, pos, count);
}

void c7_CustomViewer::Removed(int pos, int count) {
  if (_shownBy != nullptr && count > 0)
    _shownBy->_Report(c7_Notifier::kRemoveAt, pos, count);
}

void c7_CustomViewer::Changed(int row) {
  if (_shownBy != nullptr)
    _shownBy->_Report(c7_Notifier::kSetAt, row, 1);
}

// to is the row's final index, counted after it has left from; the report carries it in its count
// field.
void c7_CustomViewer::Moved(int from, int to) {
  if (_shownBy != nullptr && from != to)
    _shownBy->_Report(c7_Notifier::kMove, from, to);
}

// While the columns are made, the sequence has no rows, so no defaults are
// inserted for them.
c7_CustomSeq::c7_CustomSeq(c7_CustomViewer* viewer) : _viewer(viewer), _ready(false) {
  c7_View shape = _viewer->GetTemplate();
  for (int column = 0; column < shape.NumProperties(); ++column)
    PropIndex(shape.NthProperty(column));
  _viewer->_shownBy = this;
  // From here on NumRows asks the viewer and _AddColumn refuses new properties, so the columns
  // stay those of the template.
  _ready = true;
}

// Cuts the back link, so that a later report from the viewer does not reach a destroyed sequence.
c7_CustomSeq::~c7_CustomSeq() {
  _viewer->_shownBy = nullptr;
}

int c7_CustomSeq::_AddColumn(const c7_Property& prop) {
  return _ready ? -1 : c7_Sequence::_AddColumn(prop);
}

// Intersects the range pos, count with the one Lookup answers; a negative answer leaves the range
// as it was. With pos 0 and count 10, a lookup of 4 rows from 3 first gives pos 3 and count 7,
// then cuts count to 4. False, with a count of 0, when no row remains.
bool c7_CustomSeq::RestrictSearch(c7_Cursor key, int& pos, int& count) {
  if (count > 0) {
    int found = 0;
    int first = _viewer->Lookup(key, found);
    if (first < 0)
      return true;
    if (found > 0) {
      if (pos < first) {
        count -= first - pos;
        pos = first;
      }
      if (pos + count > first + found)
        count = first + found - pos;
      if (count > 0)
        return true;
    }
  }
  count = 0;
  return false;
}

int c7_CustomSeq::NumRows() const {
  return _ready ? _viewer->GetSize() : 0;
}

int c7_CustomSeq::NumHandlers() const {
  return (int)_handlers.size();
}

c7_Handler& c7_CustomSeq::NthHandler(int column) const {
  return *_handlers[column];
}

const c7_Sequence* c7_CustomSeq::HandlerContext(int) const {
  return this;
}

// Takes ownership at once, so the handler is freed even when growing the list throws.
int c7_CustomSeq::AddHandler(c7_Handler* handler) {
  std::unique_ptr<c7_Handler> owned(handler);
  if (owned == nullptr)
    return -1;
  _handlers.push_back(std::move(owned));
  return NumHandlers() - 1;
}

c7_Handler* c7_CustomSeq::CreateHandler(const c7_Property& prop) {
  return new c7_CustomHandler(prop, this);
}

void c7_CustomSeq::SetNumRows(int) {}

bool c7_CustomSeq::DoGet(int row, int col, c7_Bytes& buf) const {
  return _viewer->GetItem(row, col, buf);
}

bool c7_CustomSeq::DoSet(int row, int col, const c7_Bytes& buf) {
  return _viewer->SetItem(row, col, buf);
}

void c7_CustomSeq::_Report(int kind, int pos, int count) {
  _reports.push_back({kind, pos, count});
}

void c7_CustomSeq::StartChange() {
  _reports.clear();
}

// Carries row through the reports from index first on, and gives -1 once it is removed. Row 5
// becomes 7 after 2 rows are inserted at 3, then 3 after 4 rows are removed at 0.
int c7_CustomSeq::Follow(int row, size_t first) const {
  for (size_t k = first; k < _reports.size() && row >= 0; ++k) {
    const Report& r = _reports[k];
    if (r.kind == c7_Notifier::kInsertAt && r.pos <= row)
      row += r.count;
    else if (r.kind == c7_Notifier::kRemoveAt && row >= r.pos + r.count)
      row -= r.count;
    else if (r.kind == c7_Notifier::kRemoveAt && row >= r.pos)
      row = -1;
    else if (r.kind == c7_Notifier::kMove)
      row = MovedTo(row, r.pos, r.count);
  }
  return row;
}

// Where row stands after the row at from moved to to (to counted once it is
// there).
int c7_CustomSeq::MovedTo(int row, int from, int to) {
  if (row == from)
    return to;
  // The rows between close the gap: with a move from 2 to 6, row 4 becomes 3.
  if (from < to && row > from && row <= to)
    return row - 1;
  if (to < from && row >= to && row < from)
    return row + 1;
  return row;
}

// Each change is told as a whole (both phases) once it is made: the
// sequences built on a custom view decide from its rows as they are then.
void c7_CustomSeq::AnnounceOne(const Report& report, int propId, const c7_Bytes* value) {
  if (GetDependencies() == nullptr)
    return;
  c7_Cursor row(*this, report.pos);
  c7_Notifier change(this);
  switch (report.kind) {
    case c7_Notifier::kInsertAt: change.StartInsertAt(report.pos, row, report.count); break;
    case c7_Notifier::kRemoveAt: change.StartRemoveAt(report.pos, report.count); break;
    // A move is told in front of which row (counted before it) it lands.
    case c7_Notifier::kMove:
      // The notifier still counts the row at its old place: a move from 2 to final index 5 is told
      // as in front of 6, while one from 5 to 2 stays 2.
      change.StartMove(report.pos, report.count > report.pos ? report.count + 1 : report.count);
      break;
    case c7_Notifier::kSetAt:
      if (propId >= 0 && value != nullptr)
        change.StartSet(report.pos, propId, *value);
      else
        change.StartSetAt(report.pos, row);
      break;
  }
}

void c7_CustomSeq::Announce(const Report& asked, int propId, const c7_Bytes* value) {
  std::vector<Report> reports;
  // The queue is emptied before anyone is told, so a dependent that changes this view in turn
  // cannot disturb the loop below.
  reports.swap(_reports);
  // asked is only the fallback: reports from the viewer replace it, as they say where rows really
  // went.
  if (reports.empty() && asked.kind != c7_Notifier::kNone)
    reports.push_back(asked);
  for (const Report& report : reports)
    AnnounceOne(report, propId, value);
}

// The row is copied first: it may be a row of this view, which the viewer
// changes before it has read all of it.
bool c7_CustomSeq::InsertAt(int index, c7_Cursor row, int count) {
  if (count == 0)
    return true;
  // Subtracting from the limit, rather than adding count to the rows, keeps a huge count from
  // overflowing.
  if (count < 0 || count > c7_View::kMaxRows - NumRows())
    return false;
  c7_Row copy(*row);
  StartChange();
  int before = NumRows();
  bool ok = _viewer->InsertRows(index, &copy, count);
  // The growth is measured, not taken from count or ok, so dependents hear only of rows that
  // exist.
  int grown = NumRows() - before;
  Announce({grown > 0 ? (int)c7_Notifier::kInsertAt : (int)c7_Notifier::kNone, index, grown}, -1,
           nullptr);
  return ok;
}

void c7_CustomSeq::RemoveAt(int index, int count) {
  if (count <= 0)
    return;
  StartChange();
  int before = NumRows();
  _viewer->RemoveRows(index, count);
  // A viewer may clip the count: removing 5 rows at 8 from a blocked view of 10 announces 2.
  int shrunk = before - NumRows();
  Announce({shrunk > 0 ? (int)c7_Notifier::kRemoveAt : (int)c7_Notifier::kNone, index, shrunk},
           -1, nullptr);
}

void c7_CustomSeq::Move(int, int) {}

void c7_CustomSeq::Set(int index, const c7_Property& prop, const c7_Bytes& value) {
  int column = PropIndex(prop.GetId());
  if (column < 0)
    return;
  c7_Bytes stored = value;
  c7_Handler& handler = NthHandler(column);
  // An empty or too short value, such as 3 bytes for an 'I', is replaced by the type's default
  // before the viewer sees it.
  if (stored.Size() == 0 || !f7_ValueFits(handler.Property().Type(), stored))
    handler.ClearBytes(stored);
  StartChange();
  bool ok = DoSet(index, column, stored);
  Announce({ok ? (int)c7_Notifier::kSetAt : (int)c7_Notifier::kNone, index, 1}, prop.GetId(),
           &stored);
}

void c7_CustomSeq::SetAt(int index, c7_Cursor row) {
  // Writing one column may alter the source row when it belongs to this view, so all values are
  // read from a copy.
  c7_Row copy(*row);
  c7_Sequence& from = *(&copy)._seq;
  StartChange();
  int at = index;
  c7_Bytes value;
  for (int column = 0; column < NumHandlers() && at >= 0; ++column) {
    c7_Handler& handler = NthHandler(column);
    // Properties the source row lacks are reset to their default, not left as they were.
    if (!from.Get(0, handler.PropId(), value) || !f7_ValueFits(handler.Property().Type(), value))
      handler.ClearBytes(value);
    size_t first = _reports.size();
    DoSet(at, column, value);
    // A write may move the row, for instance in a viewer that keeps an order; the next column must
    // go to its new place. If the row is gone, at is -1 and the loop ends.
    at = Follow(at, first);
  }
  // What the viewer reported is told in order (a write may change other
  // rows too), then the assignment at the row's final place.
  Announce({c7_Notifier::kNone, 0, 0}, -1, nullptr);
  if (at >= 0)
    AnnounceOne({c7_Notifier::kSetAt, at, 1}, -1, nullptr);
}

c7_CustomHandler::c7_CustomHandler(const c7_Property& prop, c7_CustomSeq* seq)
    : c7_Handler(prop), _seq(seq) {}

c7_CustomHandler::~c7_CustomHandler() {}

// Fills the one buffer that all handlers of the sequence share; when the viewer has no item, the
// buffer gets the default value and the answer is false.
bool c7_CustomHandler::Fetch(int index) {
  c7_Bytes& buffer = _seq->Buffer();
  int column = _seq->PropIndex(PropId());
  if (column >= 0 && _seq->DoGet(index, column, buffer))
    return true;
  ClearBytes(buffer);
  return false;
}

int c7_CustomHandler::ItemSize(int index) {
  return Fetch(index) ? _seq->Buffer().Size() : 0;
}

// The pointer leads into the shared buffer, so the next Get or ItemSize on any column of this
// sequence overwrites it.
const void* c7_CustomHandler::Get(int index, int& length) {
  Fetch(index);
  length = _seq->Buffer().Size();
  return _seq->Buffer().Contents();
}

// Writes without announcing; Set and SetAt of the sequence wrap DoSet with StartChange and
// Announce for that.
void c7_CustomHandler::Set(int index, const c7_Bytes& value) {
  int column = _seq->PropIndex(PropId());
  if (column >= 0)
    _seq->DoSet(index, column, value);
}

// There is no stored column to make room in; rows are added by the viewer's InsertRows.
bool c7_CustomHandler::Insert(int, const c7_Bytes&, int) {
  return true;
}

void c7_CustomHandler::Remove(int, int) {}
