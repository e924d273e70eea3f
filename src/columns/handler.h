// c7_Handler keeps the values of one property for every row of one sequence;
// the formats derive from it. c7_HandlerSeq is the sequence that owns real
// rows, one handler per property, and reads its structure part from walks.
#ifndef QV_COLUMNS_HANDLER_H
#define QV_COLUMNS_HANDLER_H

#include "model/sequence.h"
#include "qv/array.h"
#include "qv/bytes.h"
#include "qv/property.h"

class c7_Column;
class c7_Field;
class c7_Persist;
class c7_SaveContext;
class c7_View;

class c7_Handler {
 public:
  explicit c7_Handler(const c7_Property& prop);
  virtual ~c7_Handler();
  c7_Handler(const c7_Handler&) = delete;
  c7_Handler& operator=(const c7_Handler&) = delete;

  // Prepares the handler for rows rows; with a walk, reads this handler's
  // column references at *walk and advances *walk past them.
  virtual void Define(int rows, const unsigned char** walk);
  // Reverses the byte order of every stored item of 16 bits or more.
  virtual void FlipBytes();
  // Writes the column references into the save walk and hands the columns to
  // the save context.
  virtual void Commit(c7_SaveContext& ctx);
  // Prepares the handler from a file in the old layout; type is the letter as
  // written in the old structure text.
  virtual void OldDefine(char type, c7_Persist& persist);
  // Byte count for byte strings (strings without their terminator), row
  // count for subviews, and for numbers the width in bytes or the negated bit
  // width below 8 bits.
  virtual int ItemSize(int index) = 0;
  // The item's bytes and their number; valid until the next Get on any
  // handler of the same sequence or any change of that sequence.
  virtual const void* Get(int index, int& length) = 0;
  virtual void Set(int index, const c7_Bytes& value) = 0;
  // Inserts count copies of value in front of index. True when they were
  // inserted (nothing to do for a count of 0); false, with the column
  // unchanged, when it cannot take them: a negative count, more than
  // c7_View::kMaxRows items, or bytes beyond what the column can address.
  // An exception (memory exhaustion) leaves the column unchanged as well.
  virtual bool Insert(int index, const c7_Bytes& value, int count) = 0;
  virtual void Remove(int index, int count) = 0;
  // The separate column holding the item at index, created when alloc is set;
  // null for handlers without such columns.
  virtual c7_Column* GetNthMemoCol(int index, bool alloc);
  // Whether the data belongs to a storage.
  virtual bool IsPersistent() const;
  // Stops using the storage's memory mapping.
  virtual void Unmapped();
  // Whether the item at index is an existing subview sequence.
  virtual bool HasSubview(int index);

  int PropId() const { return _property.GetId(); }
  const c7_Property& Property() const { return _property; }

  // The default value of the property's type: zero bytes that refer to one
  // static area, never copied. A subview's default is a null pointer of
  // pointer size.
  void ClearBytes(c7_Bytes& out) const;
  // out refers to the item's bytes; with copySmall it holds its own copy when
  // the item is 8 bytes or less.
  void GetBytes(int index, c7_Bytes& out, bool copySmall = false);
  // Negative when the item at index sorts before value, 0 when equal.
  int Compare(int index, const c7_Bytes& value);
  // Moves the item at from in front of the item that is at to before the move.
  // Subview items move as they are, without copies. The copy is inserted
  // before the item goes, so that running out of memory loses nothing.
  void Move(int from, int to);

 private:
  void _RotateSubviews(int from, int to);

  c7_Property _property;
};

// The strategy's failure value after walk bytes or old-layout column data
// turned out damaged: impossible counts, numbers running past the end of the
// walk, column references outside the datafile, column sizes that fit no item
// width, structure text that does not describe itself.
const int kDamagedDatafile = -2;

// Whether value has enough bytes to be a value of the type: 4 for 'I' and 'F',
// 8 for 'L' and 'D', a pointer for 'V'; any size for the other letters.
bool f7_ValueFits(char type, const c7_Bytes& value);

class c7_HandlerSeq : public c7_Sequence {
 public:
  // No sequence holds more rows, whether read from a file or grown in
  // memory: its per-row arrays would pass 2 GB.
  static constexpr int kMaxRows = c7_View::kMaxRows;
  // A structure read from a file names at most this many distinct properties,
  // half of what the process-wide registry holds.
  static const int kMaxStructureNames = 16384;
  // Rows times byte, string and subview columns that a load may set up
  // without file bytes behind them; each byte of the datafile adds 8 more.
  static const long kFreeCells = 1L << 24;

  // No handlers, no structure, no parent and 0 rows; persist is null for
  // sequences outside any storage.
  explicit c7_HandlerSeq(c7_Persist* persist);
  // The sequence of one subview item of handler's column in owner: it takes
  // owner's engine, the structure node of that column and one handler per
  // subfield.
  c7_HandlerSeq(c7_HandlerSeq& owner, c7_Handler* handler);

  int NumRows() const override { return _numRows; }
  int NumHandlers() const override { return _handlers.GetSize(); }
  c7_Handler& NthHandler(int column) const override;
  const c7_Sequence* HandlerContext(int column) const override;
  int AddHandler(c7_Handler* handler) override;
  c7_Handler* CreateHandler(const c7_Property& prop) override;
  // The subfields' descriptions joined by ",", or null without structure.
  const char* Description() override;
  void SetNumRows(int n) override { _numRows = n; }
  c7_Persist* Persist() const override { return _persist; }

  // Makes this sequence a root: one row, an empty structure, its own parent.
  void DefineRoot();
  // The number of described (saved) columns; those beyond are temporary.
  int NumFields() const;
  c7_Field& Field(int i) const;
  c7_Field* Definition() const { return _field; }
  c7_HandlerSeq* Parent() const { return _parent; }
  // The structure node of handler's column, or null when it is not described.
  c7_Field* FindField(const c7_Handler* handler) const;
  // The subview sequence at row of a subview column, created when missing.
  c7_HandlerSeq& SubEntry(int column, int row) const;
  char ColumnType(int column) const;
  bool IsNested(int column) const;

  // Makes the columns of this sequence and of all its subviews follow field;
  // columns are never deleted, properties that leave the structure stay as
  // temporary columns. With remove set the sequence keeps no structure node.
  // A root takes ownership of field.
  void Restructure(c7_Field& field, bool remove);
  // Parses "[" + text + "]" (length bytes of text) and restructures this root
  // with it, which takes ownership of the new node. False, with nothing
  // changed, for a sequence that is no root, when the text names more than
  // kMaxStructureNames distinct properties, when the property registry is
  // full, or, with exact set, when the parsed structure does not describe
  // itself as text again.
  bool DefineStructure(const char* text, int length, bool exact);
  // Reads the structure part of this sequence from the walk bytes [*walk,
  // end) and advances *walk: the reserved number, with selfDesc the structure
  // text, the row count and every described column's references. With
  // selfDesc the walk must end exactly there. False when the bytes are
  // damaged: the load is then marked damaged and this sequence keeps no rows
  // (a root its one row) and empty columns.
  bool Prepare(const unsigned char** walk, const unsigned char* end, bool selfDesc);
  // Reads every described column from the old layout through the engine;
  // false when damaged, with the same outcome as for Prepare.
  bool OldPrepare();
  // The end of the walk that Prepare is reading, null outside Prepare.
  const unsigned char* WalkEnd() const { return _walkEnd; }
  // Whether a column of size bytes at pos lies within the datafile, after its
  // header and before its trailer; false for sequences outside any storage.
  bool InDatafile(long pos, long size) const;
  // Whether a load may give this sequence rows rows: not negative, at most
  // kMaxRows (one for a root), nested no deeper than structures may be, and
  // within the load's budget of per-row cells. Marks the load damaged when not.
  bool AcceptRows(long rows);
  // Records that bytes read for this sequence are damaged: the engine's
  // strategy failure becomes kDamagedDatafile.
  void MarkDamaged();

  // Moves all data into temporary columns and forgets structure and parent.
  void DetachFromParent();
  // Drops the columns that belong to a storage: all with full set (and the
  // engine link), else only the temporary ones.
  void DetachFromStorage(bool full);
  void FlipAllBytes();
  // Makes every column, temporary ones included, stop using the storage's
  // map, so that the map may be replaced.
  void UnmappedAll();
  // Swaps row srcPos of this sequence with row dstPos of dst, which has the
  // same columns in the same order; subviews move without copies.
  void ExchangeEntries(int srcPos, c7_HandlerSeq& dst, int dstPos);
  // Brings every described subview into existence, recursively.
  void DetermineSpaceUsage();
  // Appends to meta (properties P:I, C:I, F[N:S,T:S]) one row per level of
  // the structure tree field, pointing to the row and column of its parent.
  void BuildMeta(int parent, int colnum, c7_View& meta, const c7_Field& field);

 protected:
  ~c7_HandlerSeq() override;

 private:
  c7_PtrArray _handlers;
  c7_Persist* _persist;
  c7_Field* _field;
  c7_HandlerSeq* _parent;
  int _numRows;
  // While Prepare runs: the end of its walk, and whether damage was found.
  const unsigned char* _walkEnd;
  bool _walkDamaged;
  // Per-row cells set up by loads below this root (see AcceptRows).
  long _loadCells;

  bool _IsRoot() const { return _parent == this; }
  c7_HandlerSeq& _RootAndDepth(int& depth);
  long _DatafileSize() const;
  bool _PrepareColumns(long rows, const unsigned char*& walk, const unsigned char* end);
  void _ResetColumns();
  c7_HandlerSeq* _ExistingSubview(int column, int row) const;
  void _MoveHandler(int from, int to);
  void _AlignColumns(const c7_Field& field);
  void _RestructureSubviews();
};

#endif
