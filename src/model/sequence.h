// c7_Sequence: the abstract, reference-counted row container behind every view,
// with the default row operations that copy values between sequences by
// property, and the two-phase change notification (c7_Notifier) that reaches
// the sequences depending on it (c7_Dependencies).
#ifndef QV_MODEL_SEQUENCE_H
#define QV_MODEL_SEQUENCE_H

#include "qv/array.h"
#include "qv/bytes.h"
#include "qv/view.h"

class c7_ColOfInts;
class c7_Handler;
class c7_Notifier;
class c7_Persist;
class c7_Property;
class c7_ValueVisitor;

// The sequences that depend on one sequence, in attachment order except where
// a removal moved the last entry into the freed slot. Owns none of them.
class c7_Dependencies {
 public:
  void Add(c7_Sequence* seq);
  // Removes the first entry equal to seq by moving the last entry into its
  // slot. Returns false only when the list is now empty; a sequence that is
  // not in the list changes nothing and gives true.
  bool Remove(c7_Sequence* seq);

  int NumDependencies() const { return _refs.GetSize(); }
  c7_Sequence* GetAt(int i) const { return (c7_Sequence*)_refs.GetAt(i); }

 private:
  c7_PtrArray _refs;
};

class c7_Sequence {
 public:
  c7_Sequence();
  c7_Sequence(const c7_Sequence&) = delete;
  c7_Sequence& operator=(const c7_Sequence&) = delete;

  // Compares row index with the row at key, column by column in this
  // sequence's order; a property that key lacks counts as its default value.
  // Negative when the row sorts before the key.
  virtual int Compare(int index, c7_Cursor key) const;
  // May narrow the rows pos .. pos + count - 1 that can equal key; false (with
  // count 0) when no row can.
  virtual bool RestrictSearch(c7_Cursor key, int& pos, int& count);
  // The row of context that row index of this sequence stands for, or -1.
  virtual int RemapIndex(int index, const c7_Sequence* context) const;
  virtual int NumRows() const = 0;
  // Inserts count rows at index, each a copy of the row at row. True when
  // they were inserted (nothing to do for a count of 0). False, with no row
  // and no item added, for a negative count, for one that would take the
  // sequence past c7_View::kMaxRows rows, or when a column cannot take the
  // items. Every column grows before the row count does.
  virtual bool InsertAt(int index, c7_Cursor row, int count = 1);
  virtual void RemoveAt(int index, int count = 1);
  // Moves row from in front of row to, counting to before the move.
  virtual void Move(int from, int to);
  virtual int NumHandlers() const = 0;
  virtual c7_Handler& NthHandler(int column) const = 0;
  // The sequence in whose row numbering the handler of column keeps values.
  virtual const c7_Sequence* HandlerContext(int column) const = 0;
  // Takes ownership of handler, also when it refuses it (answering -1);
  // otherwise returns its column.
  virtual int AddHandler(c7_Handler* handler) = 0;
  // A new handler for prop, owned by the caller.
  virtual c7_Handler* CreateHandler(const c7_Property& prop) = 0;
  // The structure description text, or null.
  virtual const char* Description();
  // The byte size of the value of propId at index, -1 when it is absent.
  virtual int ItemSize(int index, int propId);
  // The value of propId at index, without copying; false when it is absent.
  virtual bool Get(int index, int propId, c7_Bytes& out);
  // Stores value (the default value when value is empty), adding the column.
  virtual void Set(int index, const c7_Property& prop, const c7_Bytes& value);
  // Called before a change of the sequence this one depends on. A sequence
  // with dependents of its own may return a notifier it made and started on
  // the heap; the caller frees it after PostChange.
  virtual c7_Notifier* PreChange(c7_Notifier& change);
  // Called after all columns of the source have changed.
  virtual void PostChange(c7_Notifier& change);
  virtual ~c7_Sequence();
  // Stores the row count; the caller keeps the handlers in step.
  virtual void SetNumRows(int n) = 0;
  // The value of column col at row index into out, as f7_FetchCell reads
  // it. A sequence that can hand out its cells without going through the
  // handler chain reads them directly.
  virtual void FetchCell(int index, int col, c7_Bytes& out) const;
  // The persistence engine of a stored sequence, else null.
  virtual c7_Persist* Persist() const;
  // Whether the rows were part of a storage or a parent row that let go of
  // them: the storage closed or rolled back, the view removed from it, or
  // the row holding this subview removed.
  virtual bool IsDetached() const;

  void IncRef() { ++_refCount; }
  // Destroys the sequence when the last reference goes.
  void DecRef();
  int NumRefs() const { return _refCount; }

  // The column of propId, or -1; hits are remembered in the property map.
  int PropIndex(int propId) {
    if (propId >= 0 && propId < _propertyLimit && _propertyMap[propId] >= 0)
      return _propertyMap[propId];
    return _LookUpColumn(propId);
  }
  // The column of prop, added (with a default value in every existing row)
  // when missing.
  int PropIndex(const c7_Property& prop);
  int NthPropId(int column) const;

  // Row index takes all values of the row at row. A derived sequence decides
  // whether and where the assignment reaches its source.
  virtual void SetAt(int index, c7_Cursor row);
  // Appends empty rows or removes rows from newSize on. False, with nothing
  // changed, for a negative size, one above c7_View::kMaxRows, or when the
  // rows cannot be added (see InsertAt).
  bool Resize(int newSize, int = -1);

  // child depends on this sequence from now on and keeps it alive.
  void Attach(c7_Sequence* child);
  // Ends the dependency; may destroy this sequence.
  void Detach(c7_Sequence* child);
  c7_Dependencies* GetDependencies() const { return _dependencies; }

  c7_Bytes& Buffer();
  // A copy of text kept in the temp buffer until it is next used.
  const char* UseTempBuffer(const char* text);
  // Forgets the property map, and those of the dependent sequences; needed
  // whenever columns are renumbered.
  void ClearCache();

  // The number of entries of the property map, 0 when none is allocated.
  int _PropertyLimit() const { return _propertyLimit; }

  // Whether row index of this sequence is row index of the items of every
  // handler and Get hands out the handler's item unchanged, so that typed
  // reads and column scans may go to the handlers' value columns. False
  // unless a sequence that keeps its own rows (and does not override Get)
  // says so.
  virtual bool ReadsOwnHandlers() const;
  // The value column (c7_Handler::ValueColumn) holding propId's values in
  // this sequence's row numbering, or null when the sequence lacks the
  // property, keeps its values otherwise or does not read its own handlers.
  // Found once per column and remembered until ClearCache, which every
  // change of the handlers (a restructure, columns renumbered, handlers
  // replaced or dropped) calls; columns added at the end are looked up when
  // first read.
  c7_ColOfInts* ValueColumn(int propId) {
    if (c7_ColOfInts* known = KnownValueColumn(propId))
      return known;
    int column = PropIndex(propId);
    return column < 0 ? nullptr : _FindValueColumn(column);
  }
  // The value column of propId when it has been found already, else null:
  // the first test of a typed read, which looks up nothing.
  c7_ColOfInts* KnownValueColumn(int propId) const {
    if (propId == _lastValueProp)
      return _lastValueColumn;
    if ((unsigned)propId >= (unsigned)_propertyLimit)
      return nullptr;
    int column = _propertyMap[propId];
    return (unsigned)column < (unsigned)_valueLimit ? _valueColumns[column] : nullptr;
  }
  // Hands the values of prop in rows [first, first + count) to visitor, in
  // order, as Get reads them (an empty value where Get finds none), without
  // copying those that lie in one piece in column memory. The caller checks
  // the range. False when the visitor stopped the visit.
  bool VisitValues(const c7_Property& prop, int first, int count, c7_ValueVisitor& visitor);

 protected:
  // Adds a column for prop, holding the default value in every existing row,
  // and answers its number, or -1 when no column is added. PropIndex calls
  // it for a property the sequence lacks; a derived sequence adds the column
  // to its source instead.
  virtual int _AddColumn(const c7_Property& prop);
  // Called by ClearCache before the maps go: the source's columns may have
  // been renumbered. A sequence that keeps column numbers of its source
  // finds them again here.
  virtual void _ColumnsRenumbered() {}
  // The writes of SetAt, without its notification.
  void _AssignRow(int index, c7_Cursor row);

 private:
  int _refCount;
  c7_Dependencies* _dependencies;
  int _propertyLimit;
  short* _propertyMap;
  c7_Bytes* _tempBuf;
  // The value columns found so far, by column; null where none was found.
  int _valueLimit;
  c7_ColOfInts** _valueColumns;
  // The property whose value column was found last, and that column.
  int _lastValueProp;
  c7_ColOfInts* _lastValueColumn;

  int _FindColumn(int propId) const;
  int _LookUpColumn(int propId);
  c7_ColOfInts* _FindValueColumn(int column);
  void _RememberColumn(int propId, int column);
  bool _InsertDefaults(int column, int index, int count);
  bool _InsertFrom(c7_Sequence& source, int sourceColumn, int row, int column, int index,
                   int count, c7_Bytes& value);
  void _SetDefaultsWhereMissing(c7_Sequence& source, int index);
  void _FetchFrom(c7_Sequence& source, int column, int row, const c7_Handler& target,
                  c7_Bytes& value) const;
};

// The value of column col at row index of seq, read through the handler in
// the numbering it keeps values in; the column's default when seq cannot
// name that row (a derived view's row whose source row is going away while
// the change is told).
void f7_FetchCell(const c7_Sequence& seq, int index, int col, c7_Bytes& out);
// The order of that cell (as f7_FetchCell reads it) and value.
int f7_CompareCell(const c7_Sequence& seq, int index, int col, const c7_Bytes& value);

// A new, empty sequence that keeps its rows in memory, with no reference
// taken: what views made from nothing and free-standing rows hold. The layer
// that stores rows provides it.
c7_Sequence* f7_CreateMemorySequence();

// One change as one sequence sees it. A changing operation keeps one on its
// stack; Start... records the change and runs the pre-change phase, and the
// destructor runs the post-change phase, also when an exception ends the
// operation.
class c7_Notifier {
 public:
  enum Kind { kNone = 0, kSetAt = 1, kInsertAt = 2, kRemoveAt = 3, kMove = 4, kSet = 5 };

  explicit c7_Notifier(c7_Sequence* origin);
  ~c7_Notifier();
  c7_Notifier(const c7_Notifier&) = delete;
  c7_Notifier& operator=(const c7_Notifier&) = delete;

  void StartSetAt(int index, c7_Cursor& row);
  void StartInsertAt(int index, c7_Cursor& row, int count);
  void StartRemoveAt(int index, int count);
  // The destination goes into _count.
  void StartMove(int from, int to);
  void StartSet(int index, int propId, const c7_Bytes& value);
  // Calls PreChange on every dependent of the origin and chains the notifiers
  // they return.
  void Notify();

  c7_Sequence* _origin;
  c7_Notifier* _chain;
  c7_Notifier* _next;
  int _kind;
  int _index;
  int _propId;
  int _count;
  c7_Cursor* _cursor;
  const c7_Bytes* _bytes;

 private:
  void _PostChange();
  void _FreeChain();
  // Marks this notifier and its chain as belonging to a dependent that has
  // gone: freeing them tells no one.
  void _Abandon();
};

#endif
