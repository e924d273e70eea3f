// c7_BlockedViewer: one long view kept as many smaller subviews, so that an
// insertion or removal in the middle of a very large view shifts the rows of
// one block only. Blocks are kept between about 500 and 1000 rows by
// splitting and merging them.
//
// Stored layout, with N blocks: the base view has N + 1 rows and one subview
// property "_B". Base row i (i below N) holds block i; base row N holds the
// separators, N - 1 rows: separator i is the row that lies between block i
// and block i + 1. The blocked view shows block 0, separator 0, block 1,
// separator 1, ... block N - 1. All blocks and the separators view share the
// blocked view's structure.
#ifndef QV_CUSTOM_BLOCKED_H
#define QV_CUSTOM_BLOCKED_H

#include "qv/array.h"
#include "qv/custom.h"
#include "qv/property.h"
#include "qv/view.h"

class c7_Sequence;

class c7_BlockedViewer : public c7_CustomViewer {
 public:
  // Below this many rows a block is merged with a neighbour; above
  // kMaxBlock rows it is split.
  static constexpr int kMinBlock = 500;
  static constexpr int kMaxBlock = 1000;

  // A base with at most one row becomes one empty block and an empty
  // separators view. A base with more rows but no "_B" subviews, or whose
  // "_B" is no subview, has no blocks: the view is empty and takes no rows. A base whose separators view does not have one row
  // less than its blocks is put right first, no row lost: blocks that lack
  // a separator are joined to the block before them, and separators beyond
  // the last block are added to its end.
  explicit c7_BlockedViewer(c7_Sequence& base);

  // The properties of block 0, as they were when the viewer was made.
  c7_View GetTemplate() override;
  int GetSize() override;
  // False for a row outside the view, or a column its block lacks.
  bool GetItem(int row, int col, c7_Bytes& buf) override;
  bool SetItem(int row, int col, const c7_Bytes& buf) override;
  // Inserts only the template's properties of the row at value; false, with
  // nothing changed, for a position outside 0 .. GetSize(), a negative
  // count, or rows the block cannot take.
  bool InsertRows(int pos, c7_Cursor value, int count) override;
  // A count reaching past the end removes the rows up to the end; false for
  // a position outside the view or a negative count.
  bool RemoveRows(int pos, int count) override;

  // The block that holds row, with row turned into its position there; the
  // separator after block b is position (block b's row count) of block b.
  int Slot(int& row) const;
  // Caches the subview that holds row.
  void SetLast(int row);
  // Forgets the cached subview when it is block or one after it (the
  // separators view comes after every block).
  void ClearLast(int block);
  // Row pos of block b becomes separator b, and the rows after it block
  // b + 1.
  void Split(int block, int pos);
  // Block b, separator b and block b + 1 become block b.
  void Merge(int block);
  void Validate() const;

  int NumBlocks() const { return _offsets.GetSize(); }
  // How often a row's subview was looked up for a read or a write: rows of
  // the cached block are reached without a lookup.
  int Lookups() const { return _lookups; }

 private:
  c7_View Block(int block) const;
  c7_View Separators() const;
  int BlockRows(int block) const;
  // Adds delta to the offsets of block from and of every later block.
  void Shift(int from, int delta);
  // Moves count rows of source at from to target at pos: entries are
  // exchanged between compatible stored views, values copied otherwise.
  static void Move(c7_View& source, int from, int count, c7_View& target, int pos);
  // The column of view that holds template column col, or -1.
  int ColumnOf(const c7_View& view, int col) const;
  // Makes the separators view one row shorter than the blocks.
  void Normalize();

  c7_View _base;
  c7_ViewProp _pBlock;
  c7_DWordArray _offsets;
  int _cachedStart;
  int _cachedEnd;
  int _cachedSlot;
  c7_View _cachedView;
  c7_View _template;
  int _lookups;
};

c7_CustomViewer* f7_CreateBlocked(c7_Sequence& base);

#endif
