// Views, rows and cursors: c7_View is a counted handle on a row container (a
// sequence); c7_Cursor names a position in one; c7_RowRef is the row at a
// cursor, and c7_Row a free-standing row that owns a private one-row sequence.
#ifndef QV_VIEW_H
#define QV_VIEW_H

#include <cstdint>

#include "qv/bytes.h"

class c7_BytesProp;
class c7_CustomViewer;
class c7_DoubleProp;
class c7_FloatProp;
class c7_IntProp;
class c7_LongProp;
class c7_Persist;
class c7_Property;
class c7_Row;
class c7_RowRef;
class c7_Sequence;
class c7_StringProp;
class c7_ViewProp;

// A sequence and a row index. Holds no reference on the sequence.
class c7_Cursor {
 public:
  c7_Cursor(c7_Sequence& seq, int index) : _seq(&seq), _index(index) {}

  c7_RowRef operator*() const;

  bool operator==(const c7_Cursor& other) const {
    return _seq == other._seq && _index == other._index;
  }
  bool operator!=(const c7_Cursor& other) const { return !(*this == other); }

  c7_Sequence* _seq;
  int _index;
};

// What a visit of string or byte values (c7_View::VisitStrings and
// VisitBytes) hands each value to.
class c7_ValueVisitor {
 public:
  virtual ~c7_ValueVisitor() = default;
  // The value of row, rows coming in order. The bytes refer to column
  // memory or to a temp buffer and stay valid only until the call returns;
  // the visitor must not change the view. False ends the visit.
  virtual bool Visit(int row, const c7_Bytes& value) = 0;
};

class c7_View {
 public:
  // The most rows a view may hold: with 8 bytes a row, the widest column of
  // such a view still fits the 32-bit sizes of columns and the datafile.
  static constexpr int kMaxRows = (1 << 28) - 1;

  // A view on seq; a null seq gives a new empty in-memory view.
  c7_View(c7_Sequence* seq = nullptr);
  // A new empty in-memory view with the one property prop.
  c7_View(const c7_Property& prop);
  // A view on the rows that viewer presents (see qv/custom.h); the view
  // owns the viewer.
  explicit c7_View(c7_CustomViewer* viewer);
  // Copies share the sequence, so they see the same rows.
  c7_View(const c7_View& other);
  c7_View& operator=(const c7_View& other);
  ~c7_View();

  int GetSize() const;
  // Appends empty rows or removes the rows from n on. False, with the view
  // unchanged, for a negative n, one above kMaxRows, or rows that a column
  // cannot take.
  bool SetSize(int n, int = -1);
  // The row at i; indices are not checked.
  c7_RowRef GetAt(int i) const;
  c7_RowRef operator[](int i) const;
  // Row i takes all values of row: the properties it lacks become defaults,
  // and properties of row that this view lacks are added.
  void SetAt(int i, const c7_RowRef& row);
  // First grows the view to i + 1 rows when it is smaller. False, with the
  // view unchanged, for a negative i, one of kMaxRows or more, or when the
  // view cannot grow.
  bool SetAtGrow(int i, const c7_RowRef& row);
  // Appends a copy of row; returns its index, or -1 (nothing added) when the
  // view holds kMaxRows rows already or a column cannot take the row.
  int Add(const c7_RowRef& row);
  // Inserts count copies of row at i. True when they were inserted (a count
  // of 0 inserts nothing); false, with the view unchanged, for a negative
  // count, one that would take the view past kMaxRows rows, or rows that a
  // column cannot take (such as string data beyond 2 GB).
  bool InsertAt(int i, const c7_RowRef& row, int count = 1);
  // Inserts copies of all rows of view at i; false, with nothing inserted,
  // when the rows do not fit (as above).
  bool InsertAt(int i, const c7_View& view);
  void RemoveAt(int i, int count = 1);
  // Moves count rows from from (all to the end when count is below 0) to pos
  // of dest (its end when pos is below 0), exchanging their entries so that
  // subviews and blobs move without copies. Both views must be stored views
  // with the same columns in the same order (IsCompatibleWith). Nothing moves
  // when dest cannot take the rows.
  void RelocateRows(int from, int count, c7_View& dest, int pos);

  int NumProperties() const;
  const c7_Property& NthProperty(int i) const;
  // The column of prop, added when missing.
  int AddProperty(const c7_Property& prop);
  // A new empty view with this view's properties and prop.
  c7_View operator,(const c7_Property& prop) const;
  // The first column whose name equals name ignoring letter case, or -1.
  int FindPropIndexByName(const char* name) const;
  // The value of column col of row into buf; false when there is none.
  bool GetItem(int row, int col, c7_Bytes& buf) const;
  void SetItem(int row, int col, const c7_Bytes& buf) const;

  // A new empty in-memory view with the same properties in the same order.
  c7_View Clone() const;
  // A new in-memory view holding copies of all rows.
  c7_View Duplicate() const;
  // Whether rows can be moved between the two views with RelocateRows.
  bool IsCompatibleWith(const c7_View& other) const;
  // The persistence engine, null outside a storage.
  c7_Persist* Persist() const;
  // Whether the rows of this view were let go of by what held them: its
  // storage closed or rolled back, the view removed from the storage, or the
  // row holding this subview removed. Such a view still works, as a view in
  // memory that no storage sees. Derived views answer for their source.
  bool IsDetached() const;
  // The structure text of a stored view, or null.
  const char* Description() const;

  // The first row at or after start that matches every property of key, or -1.
  int Find(const c7_RowRef& key, int start = 0) const;
  // In a view sorted on its properties: the first row not less than key.
  int Search(const c7_RowRef& key) const;
  // In a sorted view: the number of rows equal to key on key's properties;
  // pos, when not null, receives the first of them (or the insertion point).
  int Locate(const c7_RowRef& key, int* pos = nullptr) const;
  // Lets the sequence narrow a search range: 0 when rows pos .. pos + count - 1
  // remain candidates, -1 when no row can match.
  int RestrictSearch(const c7_RowRef& key, int& pos, int& count) const;
  // The index of row in this view, or -1 when it is not one of its rows.
  int GetIndexOf(const c7_RowRef& row) const;
  // -1, 0 or 1, comparing row by row and then by size.
  int Compare(const c7_View& other) const;

  // Column scans: the values of one property in rows first to first +
  // count - 1, each as the typed reference reads it (0 where the view lacks
  // the property), read a stretch of the column at a time where the view
  // keeps its rows itself. False, with nothing read or visited, when first
  // or count is negative, the range runs past the last row, or out is null
  // while count is above 0.
  bool ReadInts(const c7_IntProp& prop, int first, int count, int32_t* out) const;
  bool ReadLongs(const c7_LongProp& prop, int first, int count, int64_t* out) const;
  // The stored floats themselves, not widened.
  bool ReadFloats(const c7_FloatProp& prop, int first, int count, float* out) const;
  bool ReadDoubles(const c7_DoubleProp& prop, int first, int count, double* out) const;
  // Hands visitor each row's value as the string reference points at it:
  // its bytes up to and with the zero byte that ends it (a terminated copy
  // of a value that lacks one, a lone zero byte for an empty or missing
  // value), without copying values that lie in one piece in column memory.
  // Also false when the visitor ended the visit.
  bool VisitStrings(const c7_StringProp& prop, int first, int count,
                    c7_ValueVisitor& visitor) const;
  // The same for byte values, as the bytes reference reads them (no bytes
  // for a missing value).
  bool VisitBytes(const c7_BytesProp& prop, int first, int count, c7_ValueVisitor& visitor) const;

  // Views that present this view's rows without copying them and follow its
  // changes. Rows inserted, removed or changed through a projection are rows
  // of this view (a projection's hidden columns get defaults in new rows);
  // sorted and selected views take no changes of their own.
  //
  // All rows, sorted on every property in column order; rows equal on all of
  // them keep their order.
  c7_View Sort() const;
  // Sorted on keys' properties first, then on the others.
  c7_View SortOn(const c7_View& keys) const;
  // As SortOn, with down's properties in descending order.
  c7_View SortOnReverse(const c7_View& keys, const c7_View& down) const;
  // The rows whose every property of key equals key's value.
  c7_View Select(const c7_RowRef& key) const;
  // The rows whose values lie between low's and high's (both inclusive), each
  // property of a bound row tested on its own.
  c7_View SelectRange(const c7_RowRef& low, const c7_RowRef& high) const;
  // Only props' properties that this view has, in props' order.
  c7_View Project(const c7_View& props) const;
  // All properties except props'.
  c7_View ProjectWithout(const c7_View& props) const;

  // Custom views on this view's rows (see qv/custom.h for what they are).
  //
  // Rows first, first + step, ... below limit (the end when limit is below
  // 0); a negative step gives the same rows from the last, a step of 0 is
  // taken as 1. Inserts and removals pass through with step 1 only.
  c7_View Slice(int first, int limit = -1, int step = 1) const;
  // Every row of this view with every row of v (v's rows cycle fastest).
  c7_View Product(const c7_View& v) const;
  // The rows whose numbers the first property of map's rows hold.
  c7_View RemapWith(const c7_View& map) const;
  // This view's columns beside v's, row by row.
  c7_View Pair(const c7_View& v) const;
  // This view's rows, then v's.
  c7_View Concat(const c7_View& v) const;
  // This view with property old shown as now.
  c7_View Rename(const c7_Property& old, const c7_Property& now) const;
  // This view, refusing every change.
  c7_View ReadOnly() const;
  // This view with a hash table over its first keyCount properties, kept in
  // map (a view of "_H:I,_R:I", which may be stored and reused): lookups by
  // key take a few probes, and keys stay unique (inserting an existing key
  // replaces that row; changing a key to another row's removes that row).
  // All changes must then be made through the hash view.
  c7_View Hash(const c7_View& map, int keyCount = 1) const;
  // One row per distinct combination of keys' values, with the rows of each
  // group as subview sub (GroupBy) or their number as count (Counts).
  c7_View GroupBy(const c7_View& keys, const c7_ViewProp& sub) const;
  c7_View Counts(const c7_View& keys, const c7_IntProp& count) const;
  // The rows of subview sub flattened into this view's rows; with outer, a
  // row whose subview is empty still shows once.
  c7_View JoinProp(const c7_ViewProp& sub, bool outer = false) const;
  // This view's rows joined with v's rows that have the same keys' values;
  // with outer, rows without a match still show once.
  c7_View Join(const c7_View& keys, const c7_View& v, bool outer = false) const;
  // A view of subviews held as blocks ("_B"), shown as one view of rows.
  c7_View Blocked() const;
  // This view kept in order of its first keyCount properties.
  c7_View Ordered(int keyCount = 1) const;
  // Searched through map, an index view of row numbers in order of props.
  c7_View Indexed(const c7_View& map, const c7_View& props, bool unique = false) const;

  // Views as sets of rows, compared on this view's properties.
  c7_View Unique() const;
  c7_View Union(const c7_View& v) const;
  c7_View Intersect(const c7_View& v) const;
  c7_View Different(const c7_View& v) const;
  c7_View Minus(const c7_View& v) const;
  // The sequence that holds the rows; never null. Views that share it see
  // the same rows.
  c7_Sequence* Seq() const { return _seq; }

  void _IncSeqRef();
  void _DecSeqRef();

 private:
  c7_Sequence* _seq;
};

// The row at a cursor: a position, not a row that follows insertions.
class c7_RowRef {
 public:
  c7_RowRef(c7_Cursor cursor) : _cursor(cursor) {}
  c7_RowRef(const c7_RowRef&) = default;

  c7_Cursor operator&() const { return _cursor; }
  c7_View Container() const;
  // Copies all values of row into this row; nothing when both are one row.
  c7_RowRef& operator=(const c7_RowRef& row);

 protected:
  c7_Cursor _cursor;
};

// Comparisons follow the left operand's properties, in its column order.
bool operator==(const c7_RowRef& a, const c7_RowRef& b);
bool operator!=(const c7_RowRef& a, const c7_RowRef& b);
bool operator<(const c7_RowRef& a, const c7_RowRef& b);
bool operator>(const c7_RowRef& a, const c7_RowRef& b);
bool operator<=(const c7_RowRef& a, const c7_RowRef& b);
bool operator>=(const c7_RowRef& a, const c7_RowRef& b);

// A row with the properties and values of a followed by those of b.
c7_Row operator+(const c7_RowRef& a, const c7_RowRef& b);

// A free-standing row: row 0 of a private one-row sequence. It takes on the
// properties of whatever is assigned to it.
class c7_Row : public c7_RowRef {
 public:
  // An empty row without properties.
  c7_Row();
  c7_Row(const c7_Row& row);
  c7_Row(const c7_RowRef& row);
  ~c7_Row();

  c7_Row& operator=(const c7_RowRef& row);
  c7_Row& operator=(const c7_Row& row);

  // Sets every value of row into this row, adding properties that are new.
  void ConcatRow(const c7_RowRef& row);

  // Creates the one-row sequence with one reference and points at its row.
  static c7_Cursor Allocate();
  static void Release(c7_Cursor cursor);
};

inline c7_RowRef c7_Cursor::operator*() const { return c7_RowRef(*this); }

inline c7_RowRef c7_View::GetAt(int i) const { return c7_RowRef(c7_Cursor(*_seq, i)); }

inline c7_RowRef c7_View::operator[](int i) const { return GetAt(i); }

#endif
