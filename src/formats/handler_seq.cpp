// The handler sequence, which owns real rows and keeps its columns in step
// with its structure node.
#include "formats/handler_seq.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "columns/column.h"
#include "formats/format.h"
#include "formats/format_bytes.h"
#include "formats/format_view.h"
#include "model/field.h"
#include "qv/reference.h"
#include "qv/view.h"

namespace {

// An empty structure node, owned by the caller.
c7_Field* f_NewEmptyField() {
  const char* text = "[]";
  return new c7_Field(text, nullptr);
}

// A field written name[^] reports the subfields of the field that contains it.
bool f_IsRecursive(const c7_Field& field) {
  return field.DescribeSubFields(false) == "^";
}

// Collects the distinct names of a structure tree, ignoring letter case as the
// property registry does; stops early once there are more than limit.
void f_CollectNames(const c7_Field& field, std::set<std::string>& names, size_t limit) {
  for (int i = 0; i < field.NumSubFields() && names.size() <= limit; ++i) {
    const c7_Field& sub = field.SubField(i);
    std::string name(sub.Name().Data());
    for (char& c : name)
      c = (char)tolower((unsigned char)c);
    names.insert(name);
    if (sub.IsRepeating() && !f_IsRecursive(sub))
      f_CollectNames(sub, names, limit);
  }
}

// Byte, string and subview columns keep arrays with an entry per row.
bool f_HasRowArrays(char type) {
  return type == 'B' || type == 'S' || type == 'V';
}

}  // namespace

c7_Sequence* f7_CreateMemorySequence() {
  return new c7_HandlerSeq(nullptr);
}

c7_HandlerSeq::c7_HandlerSeq(c7_SeqEngine* engine)
    : _persist(engine),
      _field(nullptr),
      _parent(nullptr),
      _numRows(0),
      _detached(false),
      _walkEnd(nullptr),
      _walkDamaged(false),
      _loadCells(0) {}

c7_HandlerSeq::c7_HandlerSeq(c7_HandlerSeq& owner, c7_Handler* handler)
    : _persist(owner._persist),
      _field(owner.FindField(handler)),
      _parent(&owner),
      _numRows(0),
      _detached(false),
      _walkEnd(nullptr),
      _walkDamaged(false),
      _loadCells(0) {
  for (int i = 0; i < NumFields(); ++i) {
    const c7_Field& sub = Field(i);
    AddHandler(f7_CreateFormat(c7_Property(sub.Type(), sub.Name()), *this));
  }
}

// A root owns the engine it ends with, and first commits when that engine
// commits automatically. Destruction then leaves the storage, so that the
// structure tree of a root is freed (by the restructure in DetachFromParent)
// before its engine.
c7_HandlerSeq::~c7_HandlerSeq() {
  std::unique_ptr<c7_SeqEngine> engine(_IsRoot() ? _persist : nullptr);
  if (engine != nullptr)
    engine->DoAutoCommit();
  LeaveStorage();
  _handlers.clear();
  ClearCache();
}

c7_Persist* c7_HandlerSeq::Persist() const {
  return _persist != nullptr ? _persist->Engine() : nullptr;
}

c7_Handler& c7_HandlerSeq::NthHandler(int column) const {
  return *_handlers[column];
}

const c7_Sequence* c7_HandlerSeq::HandlerContext(int) const {
  return this;
}

bool c7_HandlerSeq::ReadsOwnHandlers() const {
  return true;
}

int c7_HandlerSeq::AddHandler(c7_Handler* handler) {
  std::unique_ptr<c7_Handler> owned(handler);
  if (owned == nullptr)
    return -1;
  _handlers.push_back(std::move(owned));
  return NumHandlers() - 1;
}

c7_Handler* c7_HandlerSeq::CreateHandler(const c7_Property& prop) {
  return f7_CreateFormat(prop, *this);
}

const char* c7_HandlerSeq::Description() {
  if (_field == nullptr)
    return nullptr;
  return UseTempBuffer(_field->DescribeSubFields(false));
}

void c7_HandlerSeq::DefineRoot() {
  _numRows = 1;
  _field = f_NewEmptyField();
  _parent = this;
}

int c7_HandlerSeq::NumFields() const {
  return _field == nullptr ? 0 : _field->NumSubFields();
}

c7_Field& c7_HandlerSeq::Field(int i) const {
  return _field->SubField(i);
}

c7_Field* c7_HandlerSeq::FindField(const c7_Handler* handler) const {
  for (int i = 0; i < NumFields(); ++i)
    if (&NthHandler(i) == handler)
      return &Field(i);
  return nullptr;
}

// The item of a subview column is the pointer to the row's sequence.
c7_HandlerSeq& c7_HandlerSeq::SubEntry(int column, int row) const {
  c7_Bytes item;
  NthHandler(column).GetBytes(row, item);
  c7_HandlerSeq* seq = nullptr;
  if (item.Size() >= (int)sizeof(seq))
    memcpy(&seq, item.Contents(), sizeof(seq));
  return *seq;
}

// A subview column tells how far its rows may hold sequences; no other
// column is asked.
int c7_HandlerSeq::_SubviewRows(int column) const {
  const c7_FormatV* subviews = dynamic_cast<const c7_FormatV*>(&NthHandler(column));
  return subviews != nullptr ? std::min(subviews->SubviewLimit(), NumRows()) : NumRows();
}

c7_HandlerSeq* c7_HandlerSeq::_ExistingSubview(int column, int row) const {
  if (!NthHandler(column).HasSubview(row))
    return nullptr;
  return &SubEntry(column, row);
}

char c7_HandlerSeq::ColumnType(int column) const {
  return NthHandler(column).Property().Type();
}

bool c7_HandlerSeq::IsNested(int column) const {
  return ColumnType(column) == 'V';
}

void c7_HandlerSeq::_MoveHandler(int from, int to) {
  std::rotate(_handlers.begin() + to, _handlers.begin() + from, _handlers.begin() + from + 1);
}

// Columns are matched to subfields by property id, that is by name ignoring
// case; a column whose type letter differs keeps its handler and its data.
// For plain values the subfield then takes the column's type letter: the
// structure must describe what is stored, or the next commit would write one
// format's references under another type, which no load reads back.
void c7_HandlerSeq::_AlignColumns(const c7_Field& field) {
  for (int i = 0; i < field.NumSubFields(); ++i) {
    c7_Field& sub = field.SubField(i);
    c7_Property prop(sub.Type(), sub.Name());
    int column = PropIndex(prop.GetId());
    if (column != i) {
      if (column > i) {
        _MoveHandler(column, i);
      } else {
        std::unique_ptr<c7_Handler> handler(f7_CreateFormat(prop, *this));
        c7_Handler& added = **_handlers.insert(_handlers.begin() + i, std::move(handler));
        added.Define(NumRows(), nullptr);
      }
      ClearCache();
    }
    char stored = ColumnType(i);
    if (stored != sub.Type() && stored != 'V' && !sub.IsRepeating())
      sub._SetType(stored);
  }
}

// Described subviews follow their subfield; the others keep their data but
// lose their structure.
void c7_HandlerSeq::_RestructureSubviews() {
  for (int column = 0; column < NumHandlers(); ++column) {
    if (!IsNested(column))
      continue;
    for (int row = 0, rows = _SubviewRows(column); row < rows; ++row) {
      c7_HandlerSeq* sub = _ExistingSubview(column, row);
      if (sub == nullptr)
        continue;
      if (column < NumFields()) {
        sub->Restructure(Field(column), false);
      } else if (sub->_field != nullptr) {
        c7_Field* empty = f_NewEmptyField();
        sub->Restructure(*empty, true);
        delete empty;
      }
    }
  }
}

namespace {

// A stored view keeps values of type letters that are no capital letter as
// integers, and its structure says so: such a letter would not even print
// back as itself (a blank, a bracket, a comma), and the next commit would
// write a structure that no load reads.
void f_StoreOddTypesAsIntegers(c7_Field& field) {
  if (field.IsRecursive())
    return;
  for (int i = 0; i < field.NumSubFields(); ++i) {
    c7_Field& sub = field.SubField(i);
    if (sub.IsRepeating())
      f_StoreOddTypesAsIntegers(sub);
    else if (sub.Type() < 'A' || sub.Type() > 'Z')
      sub._SetType('I');
  }
}

}  // namespace

void c7_HandlerSeq::Restructure(c7_Field& field, bool remove) {
  if (_IsRoot())
    f_StoreOddTypesAsIntegers(field);
  for (int column = 0; column < NumHandlers(); ++column)
    if (IsNested(column))
      for (int row = 0, rows = _SubviewRows(column); row < rows; ++row)
        _ExistingSubview(column, row);

  _AlignColumns(field);
  c7_Field* old = _field;
  _field = remove ? nullptr : &field;
  // A subview that loses its place in the structure is no longer stored;
  // one that gets a place back (its view defined again before a commit) is.
  if (remove)
    _detached = true;
  else if (_persist != nullptr && _parent != nullptr)
    _detached = false;
  _RestructureSubviews();
  if (_IsRoot() && old != _field)
    delete old;
}

void c7_HandlerSeq::DetachFromParent() {
  if (_field != nullptr) {
    c7_Field* empty = f_NewEmptyField();
    Restructure(*empty, false);
    _field = nullptr;
    delete empty;
  }
  if (_parent != nullptr)
    _detached = true;
  _parent = nullptr;
}

// Every column of the storage goes, and with it the subviews it did not
// decode yet: those are dropped undecoded rather than read only to be let go.
void c7_HandlerSeq::LeaveStorage() {
  if (_persist != nullptr)
    _DropUndecoded();
  DetachFromParent();
  DetachFromStorage(true);
}

void c7_HandlerSeq::_DropUndecoded() {
  for (int column = 0; column < NumHandlers(); ++column) {
    c7_FormatV* subviews = dynamic_cast<c7_FormatV*>(&NthHandler(column));
    if (subviews == nullptr)
      continue;
    subviews->DropUndecoded();
    for (int row = 0, rows = _SubviewRows(column); row < rows; ++row)
      if (c7_HandlerSeq* sub = _ExistingSubview(column, row))
        sub->_DropUndecoded();
  }
}

void c7_HandlerSeq::DetachFromStorage(bool full) {
  if (_persist == nullptr)
    return;
  int limit = full ? 0 : NumFields();
  for (int column = NumHandlers() - 1; column >= 0; --column) {
    if (IsNested(column))
      for (int row = 0, rows = _SubviewRows(column); row < rows; ++row)
        if (c7_HandlerSeq* sub = _ExistingSubview(column, row))
          sub->DetachFromStorage(full);
    if (column >= limit && NthHandler(column).IsPersistent()) {
      _handlers.erase(_handlers.begin() + column);
      ClearCache();
    }
  }
  if (full) {
    _persist = nullptr;
    _detached = true;
  }
}

bool c7_HandlerSeq::DefineStructure(const char* text, int length, bool exact) {
  if (!_IsRoot() || length < 0)
    return false;
  std::vector<char> wrapped(length + 3);
  wrapped[0] = '[';
  if (length > 0)
    memcpy(&wrapped[1], text, length);
  wrapped[length + 1] = ']';
  wrapped[length + 2] = 0;
  const char* at = wrapped.data();
  std::unique_ptr<c7_Field> node(new c7_Field(at, nullptr));

  if (exact && std::string(node->DescribeSubFields(false).Data()) != std::string(text, length))
    return false;
  std::set<std::string> names;
  f_CollectNames(*node, names, kMaxStructureNames);
  if (names.size() > (size_t)kMaxStructureNames)
    return false;

  try {
    // The registry may be full: claim every top-level name before anything
    // changes.
    std::vector<c7_Property> props;
    for (int i = 0; i < node->NumSubFields(); ++i)
      props.push_back(c7_Property(node->SubField(i).Type(), node->SubField(i).Name()));
    Restructure(*node, false);
  } catch (const std::length_error&) {
    return false;
  }
  node.release();
  return true;
}

c7_HandlerSeq& c7_HandlerSeq::_RootAndDepth(int& depth) {
  c7_HandlerSeq* seq = this;
  depth = 0;
  while (seq->_parent != nullptr && seq->_parent != seq) {
    seq = seq->_parent;
    ++depth;
  }
  return *seq;
}

// A column of the current state lies before the state's trailer; bytes after
// it belong to no column of this state (an interrupted commit may have left
// some there). A position below 0 names a difference kept aside, which the
// file knows or not.
bool c7_HandlerSeq::InDatafile(long pos, long size) const {
  if (_persist == nullptr || size < 0)
    return false;
  if (pos < 0)
    return _persist->LookupAside((int)~pos, size) >= 0;
  if (pos < kDatafileHeaderSize)
    return false;
  return pos + size <= _persist->DataLimit();
}

bool c7_HandlerSeq::AcceptRows(long rows) {
  int depth = 0;
  c7_HandlerSeq& root = _RootAndDepth(depth);
  bool ok = rows >= 0 && rows <= (_IsRoot() ? 1 : kMaxRows) && depth <= c7_Field::kMaxNesting;
  if (ok) {
    long columns = 0;
    for (int i = 0; i < NumFields(); ++i)
      if (f_HasRowArrays(ColumnType(i)))
        ++columns;
    root._loadCells += rows * columns;
    long fileBytes = _persist != nullptr ? _persist->DatafileSize() : 0;
    ok = root._loadCells <= kFreeCells + 8 * fileBytes;
  }
  if (!ok)
    MarkDamaged();
  return ok;
}

void c7_HandlerSeq::MarkDamaged() {
  _walkDamaged = true;
  if (_persist != nullptr)
    _persist->SetDamaged();
}

// Structure part of one sequence, each a number in the variable-length
// encoding unless said otherwise:
//   0 (reserved)
//   only with selfDesc: the length n of the structure text, then its n bytes
//   the row count
//   only with rows above 0: every described column's references, in order
bool c7_HandlerSeq::Prepare(const unsigned char** walk, const unsigned char* end, bool selfDesc) {
  if (walk == nullptr || *walk == nullptr)
    return true;
  const unsigned char*& p = *walk;
  _walkDamaged = false;
  bool damaged = false;

  c7_Column::PullValue(p, end, damaged);
  if (selfDesc && !damaged) {
    long length = c7_Column::PullValue(p, end, damaged);
    if (!damaged && (length < 0 || length > end - p))
      damaged = true;
    else if (!damaged && length > 0) {
      damaged = !DefineStructure((const char*)p, (int)length, true);
      p += length;
    }
  }
  long rows = damaged ? 0 : c7_Column::PullValue(p, end, damaged);
  if (!damaged && rows != 0)
    damaged = !_PrepareColumns(rows, p, end);
  if (!damaged && selfDesc && p != end)
    damaged = true;

  if (damaged || _walkDamaged) {
    MarkDamaged();
    _ResetColumns();
    return false;
  }
  return true;
}

bool c7_HandlerSeq::_PrepareColumns(long rows, const unsigned char*& walk,
                                    const unsigned char* end) {
  if (!AcceptRows(rows))
    return false;
  SetNumRows((int)rows);
  _walkEnd = end;
  for (int i = 0; i < NumFields() && !_walkDamaged; ++i)
    NthHandler(i).Define((int)rows, &walk);
  _walkEnd = nullptr;
  return !_walkDamaged;
}

bool c7_HandlerSeq::OldPrepare() {
  if (_persist == nullptr)
    return false;
  _walkDamaged = false;
  for (int i = 0; i < NumFields() && !_walkDamaged && !_persist->Failed(); ++i)
    NthHandler(i).OldDefine(Field(i).OrigType(), *_persist);
  if (_walkDamaged || _persist->Failed()) {
    MarkDamaged();
    _ResetColumns();
    return false;
  }
  return true;
}

// The structure part of one sequence: 0 (reserved); with selfDesc (the root
// walk) the length of the structure text and its bytes; the row count; and,
// when there are rows, the references of every described column in structure
// order, each handler writing its own.
void c7_HandlerSeq::Commit(c7_WalkWriter& walk, bool selfDesc) {
  walk.StoreValue(0);
  if (selfDesc) {
    const char* text = Description();
    int length = text != nullptr ? (int)std::strlen(text) : 0;
    walk.StoreValue(length);
    walk.Write(text, length);
  }
  int rows = NumRows();
  walk.StoreValue(rows);
  if (rows > 0)
    for (int i = 0; i < NumFields(); ++i)
      NthHandler(i).Commit(walk);
}

// A damaged sequence keeps no rows (a root its one row); its described
// columns are replaced by fresh ones, which hold nothing of the file.
void c7_HandlerSeq::_ResetColumns() {
  SetNumRows(_IsRoot() ? 1 : 0);
  for (int i = 0; i < NumFields(); ++i) {
    std::unique_ptr<c7_Handler> fresh(f7_CreateFormat(NthHandler(i).Property(), *this));
    _handlers[i].swap(fresh);
    fresh.reset();
    NthHandler(i).Define(NumRows(), nullptr);
  }
  ClearCache();
}

void c7_HandlerSeq::FlipAllBytes() {
  for (int column = 0; column < NumHandlers(); ++column)
    NthHandler(column).FlipBytes();
}

// Temporary columns too may hold segments of the map; changed columns keep
// their bytes (see c7_FormatHandler::ReleaseSegments).
void c7_HandlerSeq::UnmappedAll() {
  for (int column = 0; column < NumHandlers(); ++column)
    NthHandler(column).Unmapped();
}

void c7_HandlerSeq::ExchangeEntries(int srcPos, c7_HandlerSeq& dst, int dstPos) {
  for (int column = 0; column < NumHandlers(); ++column) {
    c7_Handler& mine = NthHandler(column);
    c7_Handler& theirs = dst.NthHandler(column);
    if (IsNested(column)) {
      int first = 0, second = 0;
      c7_HandlerSeq** here = (c7_HandlerSeq**)const_cast<void*>(mine.Get(srcPos, first));
      c7_HandlerSeq** there = (c7_HandlerSeq**)const_cast<void*>(theirs.Get(dstPos, second));
      if (first < (int)sizeof(void*) || second < (int)sizeof(void*))
        continue;
      std::swap(*here, *there);
      (*here)->_parent = this;
      (*there)->_parent = &dst;
      if (column < NumFields())
        (*here)->Restructure(Field(column), false);
      if (column < dst.NumFields())
        (*there)->Restructure(dst.Field(column), false);
    } else {
      c7_Bytes item;
      mine.GetBytes(srcPos, item);
      c7_Bytes mineCopy(item.Contents(), item.Size(), true);
      theirs.GetBytes(dstPos, item);
      c7_Bytes theirsCopy(item.Contents(), item.Size(), true);
      mine.Set(srcPos, theirsCopy);
      theirs.Set(dstPos, mineCopy);
    }
  }
}

void c7_HandlerSeq::DetermineSpaceUsage() {
  for (int column = 0; column < NumFields(); ++column) {
    if (c7_FormatB* bytes = dynamic_cast<c7_FormatB*>(&NthHandler(column)))
      bytes->FinishLoad();
    if (IsNested(column))
      for (int row = 0, rows = _SubviewRows(column); row < rows; ++row)
        if (c7_HandlerSeq* sub = _ExistingSubview(column, row))
          sub->DetermineSpaceUsage();
  }
}

// A recursive subfield (name[^]) gets its row of fields but is not descended
// into: its level is the one that contains it.
void c7_HandlerSeq::BuildMeta(int parent, int colnum, c7_View& meta, const c7_Field& field) {
  c7_IntProp pParent("P"), pColumn("C");
  c7_ViewProp pFields("F");
  c7_StringProp pName("N"), pType("T");

  meta.AddProperty(pParent);
  meta.AddProperty(pColumn);
  meta.AddProperty(pFields);
  c7_Row level;
  pParent(level) = parent;
  pColumn(level) = colnum;
  int row = meta.Add(level);
  c7_View fields = pFields(meta[row]);
  for (int i = 0; i < field.NumSubFields(); ++i) {
    const c7_Field& sub = field.SubField(i);
    char type[2] = {sub.Type(), 0};
    c7_Row entry;
    pName(entry) = sub.Name();
    pType(entry) = type;
    fields.Add(entry);
    if (sub.Type() == 'V' && !f_IsRecursive(sub))
      BuildMeta(row, i, meta, sub);
  }
}
