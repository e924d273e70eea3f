// c7_HandlerSeq: the sequence that owns real rows, one handler (a format) per
// property, for stored views, their subviews and views kept in memory. It
// reads its structure part from walks and writes it to them.
#ifndef QV_FORMATS_HANDLER_SEQ_H
#define QV_FORMATS_HANDLER_SEQ_H

#include <memory>
#include <vector>

#include "columns/walk.h"
#include "model/handler.h"
#include "model/sequence.h"
#include "qv/array.h"
#include "qv/bytes.h"
#include "qv/property.h"

class c7_Column;
class c7_Field;
class c7_Persist;
class c7_View;

// The persistence engine as the handler sequences of its storage see it: the
// datafile their columns and walks are read from, and the engine itself. The
// root sequence of a storage owns it.
class c7_SeqEngine : public c7_WalkReader {
 public:
  virtual ~c7_SeqEngine() = default;
  // The engine, as views and storages name it.
  virtual c7_Persist* Engine() = 0;
  // The commit a root makes when it goes: when auto-commit is on and the
  // datafile was not found damaged. Never throws.
  virtual void DoAutoCommit() = 0;
};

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

  // No handlers, no structure, no parent and 0 rows; engine is null for
  // sequences outside any storage.
  explicit c7_HandlerSeq(c7_SeqEngine* engine);
  // The sequence of one subview item of handler's column in owner: it takes
  // owner's engine, the structure node of that column and one handler per
  // subfield.
  c7_HandlerSeq(c7_HandlerSeq& owner, c7_Handler* handler);

  int NumRows() const override { return _numRows; }
  int NumHandlers() const override { return (int)_handlers.size(); }
  c7_Handler& NthHandler(int column) const override;
  const c7_Sequence* HandlerContext(int column) const override;
  int AddHandler(c7_Handler* handler) override;
  c7_Handler* CreateHandler(const c7_Property& prop) override;
  // The subfields' descriptions joined by ",", or null without structure.
  const char* Description() override;
  void SetNumRows(int n) override { _numRows = n; }
  c7_Persist* Persist() const override;
  // Rows are the handlers' own: true.
  bool ReadsOwnHandlers() const override;
  // The engine's datafile as columns and walks read it, null outside any
  // storage.
  c7_SeqEngine* File() const { return _persist; }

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
  // Writes the structure part of this sequence as Prepare reads it (with the
  // structure text when selfDesc) and commits the handlers of its described
  // columns.
  void Commit(c7_WalkWriter& walk, bool selfDesc);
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
  bool IsDetached() const override { return _detached; }
  // DetachFromParent, then DetachFromStorage(true): what a sequence does
  // when its storage lets go of it. Subviews not decoded yet are not read.
  void LeaveStorage();
  void FlipAllBytes();
  // Makes every column, temporary ones included, stop using the storage's
  // map, so that the map may be replaced.
  void UnmappedAll();
  // Swaps row srcPos of this sequence with row dstPos of dst, which has the
  // same columns in the same order; subviews move without copies.
  void ExchangeEntries(int srcPos, c7_HandlerSeq& dst, int dstPos);
  // Brings every described subview into existence, recursively, and has
  // every byte and string column finish its load (c7_FormatB::FinishLoad),
  // so that the space of all columns is known and all damage the load left
  // to first use is found.
  void DetermineSpaceUsage();
  // Appends to meta (properties P:I, C:I, F[N:S,T:S]) one row per level of
  // the structure tree field, pointing to the row and column of its parent.
  void BuildMeta(int parent, int colnum, c7_View& meta, const c7_Field& field);

 protected:
  ~c7_HandlerSeq() override;

 private:
  std::vector<std::unique_ptr<c7_Handler>> _handlers;
  c7_SeqEngine* _persist;
  c7_Field* _field;
  c7_HandlerSeq* _parent;
  int _numRows;
  bool _detached;
  // While Prepare runs: the end of its walk, and whether damage was found.
  const unsigned char* _walkEnd;
  bool _walkDamaged;
  // Per-row cells set up by loads below this root (see AcceptRows).
  long _loadCells;

  bool _IsRoot() const { return _parent == this; }
  c7_HandlerSeq& _RootAndDepth(int& depth);
  bool _PrepareColumns(long rows, const unsigned char*& walk, const unsigned char* end);
  void _ResetColumns();
  c7_HandlerSeq* _ExistingSubview(int column, int row) const;
  // The rows of a column that loops over existing subviews must visit.
  int _SubviewRows(int column) const;
  // Gives up decoding the rest of every subview column, here and in the
  // subviews that exist.
  void _DropUndecoded();
  void _MoveHandler(int from, int to);
  void _AlignColumns(const c7_Field& field);
  void _RestructureSubviews();
};

#endif
