// c7_FilterSeq: the rows of a source whose values lie between a low and a
// high bound row, in source order, kept current while the source changes. It
// is also the base of the sorted view, whose row map is in sort order.
//
// A filtered view decides how a change of its source concerns it once the
// change is made, from the source rows as they are then, and announces that
// to its own dependents as a complete change of its own (both phases) while
// it brings its maps in line. So a row's membership always follows from the
// whole row, and no announced row is ever missing.
#ifndef QV_DERIVED_FILTER_H
#define QV_DERIVED_FILTER_H

#include "derived/derived.h"
#include "qv/bytes.h"
#include "qv/view.h"

class c7_FilterSeq : public c7_DerivedSeq {
 public:
  // Every row of source, in source order, without bounds: the sorted view's
  // starting point.
  explicit c7_FilterSeq(c7_Sequence& source);
  // The rows of source that lie within the bounds: both inclusive, each
  // property of a bound row tested on its own with its handler's order (a
  // property the source lacks counts as its default value). The bound rows
  // are copied.
  c7_FilterSeq(c7_Sequence& source, c7_Cursor low, c7_Cursor high);

  int Compare(int index, c7_Cursor key) const override;
  int RemapIndex(int index, const c7_Sequence* context) const override;
  int NumRows() const override;
  int ItemSize(int index, int propId) override;
  bool Get(int index, int propId, c7_Bytes& out) override;
  // Rows cannot be inserted, removed, moved or changed through a filtered or
  // sorted view: these do nothing. Changes are made in the source.
  bool InsertAt(int index, c7_Cursor row, int count = 1) override;
  void RemoveAt(int index, int count = 1) override;
  void Move(int from, int to) override;
  void Set(int index, const c7_Property& prop, const c7_Bytes& value) override;
  void SetAt(int index, c7_Cursor row) override;
  // Nothing is announced before the change (see the file comment).
  c7_Notifier* PreChange(c7_Notifier& change) override;
  void PostChange(c7_Notifier& change) override;

  // Whether row index of seq lies within the bounds. lowCols and highCols,
  // when given, hold for each column of the low (high) row seq's column of
  // the same property, or -1.
  bool Match(int index, c7_Sequence& seq, const int* lowCols = nullptr,
             const int* highCols = nullptr) const;
  // Whether value lies within the bounds for the one property propId.
  bool MatchOne(int propId, const c7_Bytes& value) const;
  // The first position of the row map whose source row is not below
  // sourceRow.
  int PosInMap(int sourceRow) const;
  // The view row that shows source row sourceRow, or -1.
  int ViewRowOf(int sourceRow) const;
  void FixupReverseMap();

 protected:
  ~c7_FilterSeq() override;

  // The source row shown at view row index.
  int SourceRow(int index) const { return (int)_rowMap.GetAt(index); }
  // Whether view row index shows a source row that exists.
  bool IsShown(int index) const;
  // Source row numbers after a move of row from in front of row to.
  static int MovedRow(int row, int from, int to);
  // Renumbers every entry after the source rows [index, index + count) were
  // removed (dropping the entries of removed rows, which the caller has
  // taken out first) or after count rows were inserted at index.
  void ShiftEntries(int index, int count);
  // Changes the row map from position pos: removes remove entries, then
  // inserts the source rows first .. first + insert - 1; rebuilds the reverse
  // map.
  void ChangeMap(int pos, int remove, int first, int insert);

  c7_DWordArray _rowMap;
  c7_DWordArray _reverseMap;

 private:
  bool MatchBound(const c7_Row& bound, int sign, int index, c7_Sequence& seq,
                  const int* cols) const;
  // Whether propId takes part in the bounds.
  bool IsBounded(int propId) const;
  // Whether source row index belongs in the view after a set of one value
  // (propId) or of a whole row (propId -1).
  bool BelongsAfterSet(int index, int propId) const;
  void SetChanged(c7_Notifier& change);
  void RowsInserted(c7_Notifier& change);
  void RowsRemoved(c7_Notifier& change);
  void RowMoved(int from, int to);

  c7_Row _low;
  c7_Row _high;
  // One byte per property id up to the highest of the bound rows: 1 when the
  // low row has it, 2 when the high row has it, 3 for both.
  c7_Bytes _boundFlags;
};

// A new filtered view (no reference taken).
c7_Sequence* f7_CreateFilter(c7_Sequence& source, c7_Cursor low, c7_Cursor high);

#endif
