// The custom viewer framework: the viewer's base behaviours, the sequence
// that shows a viewer and the handler of its columns.
#include "custom/custom_seq.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "qv/property.h"
#include "qv/view.h"

namespace {

// Subviews nested deeper than this are not taken into a row image.
const int kMaxImageDepth = 64;

void f_AppendNumber(std::string& out, int64_t number) {
  out.append((const char*)&number, sizeof number);
}

void f_AppendValue(std::string& out, char type, const c7_Bytes* value, int depth,
                   bool& comparable);

// A subview: its properties, its row count and every cell.
void f_AppendView(std::string& out, const c7_View& view, int depth, bool& comparable) {
  if (depth > kMaxImageDepth) {
    comparable = false;
    return;
  }
  int columns = view.NumProperties();
  int rows = view.GetSize();
  f_AppendNumber(out, columns);
  for (int col = 0; col < columns; ++col) {
    const c7_Property& prop = view.NthProperty(col);
    out += prop.Type();
    out.append(prop.Name());
    out += '\0';
  }
  f_AppendNumber(out, rows);
  c7_Bytes cell;
  for (int row = 0; row < rows; ++row)
    for (int col = 0; col < columns; ++col) {
      bool has = view.GetItem(row, col, cell);
      f_AppendValue(out, view.NthProperty(col).Type(), has ? &cell : nullptr, depth, comparable);
    }
}

// A cell: whether it has a value, then the value's bytes, or for a subview
// its contents (the sequence it names, not the pointer, is what is read).
void f_AppendValue(std::string& out, char type, const c7_Bytes* value, int depth,
                   bool& comparable) {
  if (value == nullptr) {
    out += '-';
    return;
  }
  if (type == 'V') {
    out += 'V';
    c7_Sequence* seq = nullptr;
    if (value->Size() >= (int)sizeof seq)
      memcpy(&seq, value->Contents(), sizeof seq);
    if (seq == nullptr)
      f_AppendView(out, c7_View(), depth + 1, comparable);
    else
      f_AppendView(out, c7_View(seq), depth + 1, comparable);
    return;
  }
  out += '+';
  f_AppendNumber(out, value->Size());
  if (value->Size() > 0)
    out.append((const char*)value->Contents(), value->Size());
}

}  // namespace

// Shows a viewer's rows as a sequence: the row count and each item read or written through the
// handlers come from the viewer, and the handlers store no items. A change runs in a fixed order:
// StartChange empties the report queue, the viewer does the work and may queue reports through
// Inserted, Removed, Changed and Moved, then Announce tells the dependents. Without reports,
// InsertAt, RemoveAt and Set announce a change of their own, based on the growth in rows or on the
// viewer's answer.
c7_CustomViewer::~c7_CustomViewer() {}

void c7_CustomViewer::Follow(const std::vector<c7_View>& sources) {
  _sources = sources;
  if (_shownBy != nullptr)
    _shownBy->_FollowSources();
}

void c7_CustomViewer::SourcesChanged() {}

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
c7_CustomSeq::c7_CustomSeq(c7_CustomViewer* viewer)
    : _viewer(viewer),
      _ready(false),
      _pending(0),
      _own(0),
      _stale(false),
      _knownRows(0),
      _haveImages(false),
      _imagesTaken(false),
      _imaging(false),
      _telling(false),
      _shownRows(0),
      _gapAt(0),
      _gapSize(0),
      _again(false) {
  c7_View shape = _viewer->GetTemplate();
  for (int column = 0; column < shape.NumProperties(); ++column)
    PropIndex(shape.NthProperty(column));
  _viewer->_shownBy = this;
  _ready = true;
  _FollowSources();
}

// The sources are let go of before the viewer, which may hold the last views
// on some of them.
c7_CustomSeq::~c7_CustomSeq() {
  _viewer->_shownBy = nullptr;
  std::vector<c7_Sequence*> sources;
  sources.swap(_sources);
  for (c7_Sequence* source : sources)
    source->Detach(this);
}

int c7_CustomSeq::_AddColumn(const c7_Property& prop) {
  return _ready ? -1 : c7_Sequence::_AddColumn(prop);
}

// While a replacement is told, the viewer's numbering is not the one the
// dependents see: no search is narrowed.
bool c7_CustomSeq::RestrictSearch(c7_Cursor key, int& pos, int& count) {
  Prepare();
  if (_telling)
    return true;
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
  if (!_ready)
    return 0;
  if (_telling)
    return _shownRows;
  Prepare();
  _knownRows = _viewer->GetSize();
  return _knownRows;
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

void c7_CustomSeq::FetchCell(int index, int col, c7_Bytes& out) const {
  if (!DoGet(index, col, out))
    NthHandler(col).ClearBytes(out);
}

// In the usual case there is nothing to prepare: no source changed, and the
// images are taken or nobody needs them.
bool c7_CustomSeq::DoGet(int row, int col, c7_Bytes& buf) const {
  if (_stale || (!_imagesTaken && GetDependencies() != nullptr))
    Prepare();
  int at = _telling ? ViewerRow(row) : row;
  return at >= 0 && _viewer->GetItem(at, col, buf);
}

// Nothing is written while the dependents are told of a change.
bool c7_CustomSeq::DoSet(int row, int col, const c7_Bytes& buf) {
  Prepare();
  return !_telling && _viewer->SetItem(row, col, buf);
}

void c7_CustomSeq::_Report(int kind, int pos, int count) {
  _reports.push_back({kind, pos, count});
}

// The images the first change of a following viewer is told from are taken
// before the viewer starts on it.
bool c7_CustomSeq::StartChange() {
  _reports.clear();
  bool following = Following();
  if (following) {
    Prepare();
    ++_own;
  }
  return following;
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

struct c7_CustomSeq::OwnChange {
  OwnChange(c7_CustomSeq& seq, bool on) : _seq(seq), _on(on) {}
  ~OwnChange() {
    if (_on && _seq._own > 0)
      --_seq._own;
  }
  OwnChange(const OwnChange&) = delete;
  OwnChange& operator=(const OwnChange&) = delete;

  void End() {
    _on = false;
    _seq.EndOwnChange();
  }

 private:
  c7_CustomSeq& _seq;
  bool _on;
};

// The row is copied first: it may be a row of this view, which the viewer
// changes before it has read all of it.
bool c7_CustomSeq::InsertAt(int index, c7_Cursor row, int count) {
  if (count == 0)
    return true;
  if (count < 0 || count > c7_View::kMaxRows - NumRows())
    return false;
  c7_Row copy(*row);
  bool following = StartChange();
  OwnChange own(*this, following);
  int before = NumRows();
  bool ok = _viewer->InsertRows(index, &copy, count);
  if (following) {
    own.End();
    return ok;
  }
  int grown = NumRows() - before;
  Announce({grown > 0 ? (int)c7_Notifier::kInsertAt : (int)c7_Notifier::kNone, index, grown}, -1,
           nullptr);
  return ok;
}

void c7_CustomSeq::RemoveAt(int index, int count) {
  if (count <= 0)
    return;
  bool following = StartChange();
  OwnChange own(*this, following);
  int before = NumRows();
  _viewer->RemoveRows(index, count);
  if (following) {
    own.End();
    return;
  }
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
  if (stored.Size() == 0 || !f7_ValueFits(handler.Property().Type(), stored))
    handler.ClearBytes(stored);
  bool following = StartChange();
  OwnChange own(*this, following);
  bool ok = DoSet(index, column, stored);
  if (following) {
    own.End();
    return;
  }
  Announce({ok ? (int)c7_Notifier::kSetAt : (int)c7_Notifier::kNone, index, 1}, prop.GetId(),
           &stored);
}

void c7_CustomSeq::SetAt(int index, c7_Cursor row) {
  c7_Row copy(*row);
  c7_Sequence& from = *(&copy)._seq;
  bool following = StartChange();
  OwnChange own(*this, following);
  int at = index;
  c7_Bytes value;
  for (int column = 0; column < NumHandlers() && at >= 0; ++column) {
    c7_Handler& handler = NthHandler(column);
    if (!from.Get(0, handler.PropId(), value) || !f7_ValueFits(handler.Property().Type(), value))
      handler.ClearBytes(value);
    size_t first = _reports.size();
    DoSet(at, column, value);
    at = Follow(at, first);
  }
  if (following) {
    own.End();
    return;
  }
  // What the viewer reported is told in order (a write may change other
  // rows too), then the assignment at the row's final place.
  Announce({c7_Notifier::kNone, 0, 0}, -1, nullptr);
  if (at >= 0)
    AnnounceOne({c7_Notifier::kSetAt, at, 1}, -1, nullptr);
}

bool c7_CustomSeq::Following() const {
  return !_viewer->_sources.empty();
}

// A sequence never follows itself.
void c7_CustomSeq::_FollowSources() {
  std::vector<c7_Sequence*> wanted;
  for (const c7_View& source : _viewer->_sources)
    if (source.Seq() != this)
      wanted.push_back(source.Seq());
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  std::vector<c7_Sequence*> gone;
  std::set_difference(_sources.begin(), _sources.end(), wanted.begin(), wanted.end(),
                      std::back_inserter(gone));
  for (c7_Sequence* source : wanted)
    if (!std::binary_search(_sources.begin(), _sources.end(), source))
      source->Attach(this);
  _sources.swap(wanted);
  for (c7_Sequence* source : gone)
    source->Detach(this);
}

c7_Notifier* c7_CustomSeq::PreChange(c7_Notifier&) {
  ++_pending;
  return nullptr;
}

// A sequence that became a dependent while the change was under way hears
// only its end. A change of a source made by a change through this viewer
// is told with that change, once it is made.
void c7_CustomSeq::PostChange(c7_Notifier&) {
  if (_pending > 0)
    --_pending;
  _stale = true;
  if (_pending == 0 && _own == 0)
    Settle();
}

void c7_CustomSeq::Refresh() const {
  if (_stale && _pending == 0 && !_telling) {
    _stale = false;
    _viewer->SourcesChanged();
  }
}

void c7_CustomSeq::Prepare() const {
  Refresh();
  if (!_imagesTaken && !_imaging && !_telling && _pending == 0 && _own == 0 &&
      GetDependencies() != nullptr && Following())
    TakeImages();
}

void c7_CustomSeq::TakeImages() const {
  _imaging = true;
  int rows = _viewer->GetSize();
  bool comparable = true;
  std::vector<std::string> images;
  images.reserve(rows > 0 ? rows : 0);
  for (int row = 0; row < rows && comparable; ++row)
    images.push_back(RowImage(row, comparable));
  _imaging = false;
  _knownRows = rows;
  if (!comparable)
    images.clear();
  _images.swap(images);
  _haveImages = comparable;
  _imagesTaken = true;
}

int c7_CustomSeq::ViewerRow(int row) const {
  if (!_telling)
    return row;
  if (row < 0 || row >= _shownRows)
    return -1;
  return row < _gapAt ? row : row + _gapSize;
}

void c7_CustomSeq::EndOwnChange() {
  _reports.clear();
  if (_own > 0)
    --_own;
  if (_own == 0 && _pending == 0)
    Settle();
}

// Without dependents there is no one to tell: the viewer works out its rows
// on the next read. A change of a source while the dependents are being
// told (one of them changed it) is told once they have heard of this one.
// The reference taken keeps this sequence while its dependents let go of it.
void c7_CustomSeq::Settle() {
  if (_telling) {
    _again = true;
    return;
  }
  if (GetDependencies() == nullptr) {
    _images.clear();
    _haveImages = false;
    _imagesTaken = false;
    return;
  }
  IncRef();
  do {
    _again = false;
    TellDifferences();
  } while (_again && GetDependencies() != nullptr);
  if (GetDependencies() == nullptr) {
    _images.clear();
    _haveImages = false;
    _imagesTaken = false;
  }
  DecRef();
}

// Steps: the rows the dependents saw (their images, when kept), the rows
// now, the run of equal rows at the front and the one at the back, and the
// rows between told as replaced. While the dependents hear of the removal
// they see the front and back runs only; while they hear of the k-th
// insertion, the first k new rows between them as well. So at every step
// the rows a dependent can read are rows as they now are, in their places.
void c7_CustomSeq::TellDifferences() {
  int before = _knownRows;
  bool kept = _haveImages && (int)_images.size() == before;
  std::vector<std::string> old;
  old.swap(_images);
  _haveImages = false;
  Refresh();
  int after = _viewer->GetSize();
  bool comparable = true;
  std::vector<std::string> now;
  now.reserve(after);
  _imaging = true;
  for (int row = 0; row < after; ++row)
    now.push_back(RowImage(row, comparable));
  _imaging = false;
  int front = 0;
  int back = 0;
  if (kept && comparable) {
    while (front < before && front < after && old[front] == now[front])
      ++front;
    while (back < before - front && back < after - front &&
           old[before - 1 - back] == now[after - 1 - back])
      ++back;
  }
  int removed = before - front - back;
  int inserted = after - front - back;

  _telling = true;
  if (removed == 1 && inserted == 1) {
    _shownRows = after;
    _gapAt = after;
    _gapSize = 0;
    AnnounceOne({c7_Notifier::kSetAt, front, 1}, -1, nullptr);
  } else {
    if (removed > 0) {
      _shownRows = front + back;
      _gapAt = front;
      _gapSize = inserted;
      AnnounceOne({c7_Notifier::kRemoveAt, front, removed}, -1, nullptr);
    }
    for (int k = 0; k < inserted; ++k) {
      _shownRows = front + k + 1 + back;
      _gapAt = front + k + 1;
      _gapSize = inserted - k - 1;
      AnnounceOne({c7_Notifier::kInsertAt, front + k, 1}, -1, nullptr);
    }
  }
  _telling = false;
  _knownRows = after;
  if (comparable)
    _images.swap(now);
  _haveImages = comparable;
  _imagesTaken = true;
}

std::string c7_CustomSeq::RowImage(int row, bool& comparable) const {
  std::string image;
  c7_Bytes value;
  for (int col = 0; col < NumHandlers(); ++col) {
    bool has = _viewer->GetItem(row, col, value);
    f_AppendValue(image, NthHandler(col).Property().Type(), has ? &value : nullptr, 0,
                  comparable);
  }
  return image;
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
