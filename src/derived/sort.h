// c7_SortSeq: all rows of a source in sorted order, kept in order while the
// source changes. It sorts on every column of its source, in column order,
// each ascending or descending; rows equal on every column keep their source
// order, also after changes: the view always shows what a fresh sort of the
// source would show.
#ifndef QV_DERIVED_SORT_H
#define QV_DERIVED_SORT_H

#include "derived/filter.h"

// One column's state while rows are compared: its handler, its column in the
// source, and the value of the second row of a comparison.
struct c7_SortInfo {
  c7_Handler* handler;
  int column;
  c7_Bytes buffer;

  // The order of source rows a and b in this column: negative when a sorts
  // before b.
  int CompareOne(c7_Sequence& source, long a, long b);
};

class c7_SortSeq : public c7_FilterSeq {
 public:
  // down, when not null, supplies the properties to sort in descending order
  // (only its columns' property ids count).
  c7_SortSeq(c7_Sequence& source, c7_Sequence* down);

  // The order of view row index and the row at key, in sort order: negative
  // when the view row sorts first. Properties key lacks count as defaults.
  int Compare(int index, c7_Cursor key) const override;
  void PostChange(c7_Notifier& change) override;

  // Whether source row a sorts before source row b (ties by source order).
  bool LessThan(long a, long b);
  // Exchanges a and b when b sorts before a; true when it did.
  bool TestSwap(long& a, long& b);
  void MergeSort(long* rows, int count);
  // The first view position whose row does not sort before key.
  int PosInMap(c7_Cursor key) const;

 protected:
  ~c7_SortSeq() override;

 private:
  void MergeSortThis(long* rows, int count, long* scratch);
  bool IsDescending(int column) const;
  // The view position at which source row row belongs among the others.
  int PlaceOf(int row);
  // The sort info of every source column, for one round of comparisons.
  void StartComparing();
  void StopComparing();
  void RowsInserted(int index, int count);
  void RowsRemoved(int index, int count);
  void RowChanged(c7_Notifier& change);
  // Moves the row at view position pos to where it now belongs among the
  // others, announcing the move to the dependents.
  void RePlace(int pos);

  c7_SortInfo* _info;
  int _numInfo;
  c7_Bytes _descending;
  int _depth;
};

// A new sorted view (no reference taken).
c7_Sequence* f7_CreateSort(c7_Sequence& source, c7_Sequence* down);

#endif
