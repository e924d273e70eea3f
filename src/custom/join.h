// The flattening and joining viewers: a view with one row per row of each
// row's subview, and two views joined on key properties, optionally keeping
// the rows without a partner (outer). Both work out their rows into tables
// of row numbers and read the cells of their sources through them, and work
// them out again after every change of their sources. Read only: every
// change is refused.
#ifndef QV_CUSTOM_JOIN_H
#define QV_CUSTOM_JOIN_H

#include <vector>

#include "qv/array.h"
#include "qv/custom.h"
#include "qv/property.h"
#include "qv/view.h"

class c7_Sequence;

// The parent's properties with the subview property replaced by the
// properties of the subview in the parent's row 0, or when that subview has
// none, of the first row's subview that has any (none when the parent has
// no rows); a property already shown is listed once, as the first column
// that shows it. Each result row is a parent row beside one row of its
// subview; with outer, a parent row whose subview is empty shows once, with
// default subview values. A subview cell of a property that row's subview
// lacks reads as the default. The columns stay those found at construction;
// the rows follow the parent and the rows of every row's subview (not the
// subviews nested in those).
class c7_JoinPropViewer : public c7_CustomViewer {
 public:
  c7_JoinPropViewer(const c7_View& parent, const c7_ViewProp& subviewProp, bool outer);

  c7_View GetTemplate() override;
  int GetSize() override;
  bool GetItem(int row, int col, c7_Bytes& buf) override;

 protected:
  void SourcesChanged() override;

 private:
  // The result rows, one per subview row of every parent row; the parent and
  // those subviews become the sources followed.
  void FindRows();

  c7_View _parent;
  c7_View _template;
  c7_ViewProp _subviewProp;
  bool _outer;
  // For each template column: the parent column it shows, or -1 for a
  // column of the subview.
  std::vector<int> _parentColumns;
  // For each result row: its parent row, and its row in that row's subview
  // (-1 for the row an outer flattening shows for an empty subview).
  c7_DWordArray _parentRows;
  c7_DWordArray _subviewRows;
};

// The parent's rows in order of the keys, each beside every row of other
// with equal keys (in other's order for equal keys); with outer, a parent
// row without a partner shows once, with default values for other's
// properties. The template has the parent's properties, then other's that
// the parent lacks: keys and shared properties read from the parent. The
// rows follow both views.
class c7_JoinViewer : public c7_CustomViewer {
 public:
  c7_JoinViewer(const c7_View& parent, const c7_View& keys, const c7_View& other, bool outer);

  c7_View GetTemplate() override;
  int GetSize() override;
  bool GetItem(int row, int col, c7_Bytes& buf) override;

 protected:
  void SourcesChanged() override;

 private:
  // The result rows: a merge of the two sorted views' keys.
  void FindRows();

  c7_View _parent;
  c7_View _keys;
  bool _outer;
  // The parent and other with the keys first, those sorted, and the sorted
  // views projected on the keys.
  c7_View _leftKeyed;
  c7_View _argumentKeyed;
  c7_View _left;
  c7_View _argument;
  c7_View _leftKeys;
  c7_View _rightKeys;
  c7_View _template;
  // The number of template columns that read the parent.
  int _parentWidth;
  // For each result row: its row in left (which shows the parent's rows in
  // key order), and its row in argument (-1 when an outer join found no
  // partner).
  c7_DWordArray _parentRows;
  c7_DWordArray _argumentRows;
};

// New viewers on parent (taking a reference on it and on the other views).
c7_CustomViewer* f7_CustJoinProp(c7_Sequence& parent, const c7_ViewProp& subviewProp, bool outer);
c7_CustomViewer* f7_CustJoin(c7_Sequence& parent, const c7_View& keys, const c7_View& other,
                             bool outer);

#endif
