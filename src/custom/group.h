// The grouping viewer: one row per distinct combination of key values, with
// the number of rows that share it (a count) or those rows themselves (a
// subview). The groups are found in the parent sorted on the keys, and found
// again after every change of the parent, which the sorted parent follows.
// Read only: every change is refused.
//
// A view sorted on keys sorts a projection of its source that puts the keys
// first. The viewers that read such a sorted view follow that projection: it
// passes every change of the source on, to the sorted view first (which
// became its dependent first), so the viewer hears of a change after the
// sorted view has followed it, and works its rows out once, from the sorted
// rows as they are then.
#ifndef QV_CUSTOM_GROUP_H
#define QV_CUSTOM_GROUP_H

#include <vector>

#include "qv/array.h"
#include "qv/custom.h"
#include "qv/property.h"
#include "qv/view.h"

class c7_Sequence;
class c7_GroupRowsViewer;

// Columns: the key properties in keys' order, then the result property, an
// int ("I", the group's row count) or a subview ("V", the group's rows
// without the key properties, in the sorted parent's order: rows with equal
// keys keep their order). A result of any other type has no values.
//
// A group's subview follows its key rather than its row: it stays valid as
// long as this viewer lives, shows the rows that have its key as they are
// now (none once no row has it), and is the subview read again for that key
// later, whatever row the group has moved to.
class c7_GroupByViewer : public c7_CustomViewer {
 public:
  c7_GroupByViewer(const c7_View& parent, const c7_View& keys, const c7_Property& result);
  // Groups the rows of parent, a view whose changes reach no one (such as a
  // concatenation), following sources instead: after each of their changes
  // the parent is sorted anew. The result is a count.
  c7_GroupByViewer(const c7_View& parent, const c7_View& keys, const c7_IntProp& count,
                   const std::vector<c7_View>& sources);
  ~c7_GroupByViewer() override;

  c7_View GetTemplate() override;
  int GetSize() override;
  bool GetItem(int row, int col, c7_Bytes& buf) override;

  // Flags each position from lo to hi - 1 of keyView (a sorted view) whose
  // row differs from the row before it, and returns how many it flagged.
  // Runs of equal rows are skipped with one comparison of their ends.
  int ScanTransitions(int lo, int hi, unsigned char* flags, const c7_View& keyView) const;

 protected:
  void SourcesChanged() override;

 private:
  // A group subview handed out, kept for its key.
  struct Kept {
    c7_View view;
    c7_GroupRowsViewer* rows;
  };

  // Flags the first row of every run of equal keys in sorted and keeps the
  // flagged positions followed by the number of sorted rows.
  void FindGroups();
  // The subview of group row's key, made on its first read.
  c7_Sequence* GroupRows(int row);

  c7_View _parent;
  c7_View _keys;
  // The parent with the keys first, and that sorted.
  c7_View _keyed;
  c7_View _sorted;
  // sorted projected on the keys.
  c7_View _keyView;
  c7_Property _result;
  // The position in sorted of each group's first row, then sorted's size.
  c7_DWordArray _groupStarts;
  c7_View _template;
  // Whether sorted is made anew after each change of the sources.
  bool _resort;
  // The subview each group row shows, null until read; and every subview
  // handed out, in key order, kept while this viewer lives.
  std::vector<c7_Sequence*> _shown;
  std::vector<Kept> _kept;
};

// The rows of one group: the rows of sorted whose keys equal key, without
// the key properties, looked up in sorted on every read. Read only.
class c7_GroupRowsViewer : public c7_CustomViewer {
 public:
  // sorted is keyed (a parent with the keys first) sorted; key holds the
  // group's key values.
  c7_GroupRowsViewer(const c7_View& keyed, const c7_View& sorted, const c7_View& keys,
                     const c7_RowRef& key);

  c7_View GetTemplate() override;
  int GetSize() override;
  bool GetItem(int row, int col, c7_Bytes& buf) override;

  // -1, 0 or 1 as this group's key is below, equal to or above key.
  int CompareKey(const c7_RowRef& key) const;

 private:
  // Sets first and count to the rows of sorted with the key: the run found
  // last when its ends still have the key and the rows around them do not
  // (in sorted rows that proves it whole), else a search.
  void FindRows();

  c7_View _sorted;
  c7_Row _key;
  c7_View _template;
  int _first;
  int _count;
};

// Sets keyed to parent with the keys' properties first and sorted to keyed
// sorted: sorted is parent.SortOn(keys).
void f7_SortOnKeys(const c7_View& parent, const c7_View& keys, c7_View& keyed, c7_View& sorted);

// A new grouping viewer on parent (taking a reference on it and on keys).
c7_CustomViewer* f7_CustGroupBy(c7_Sequence& parent, const c7_View& keys,
                                const c7_Property& result);
// A new counting viewer on rows that follows sources (see c7_GroupByViewer).
c7_CustomViewer* f7_CustCountsFollowing(const c7_View& rows, const c7_View& keys,
                                        const c7_IntProp& count,
                                        const std::vector<c7_View>& sources);

#endif
