// The simple custom viewers: a slice with a step, a cartesian product, a
// remapping through a view of row numbers, two views side by side, two views
// one after the other, a property under a new name, and a read-only wrapper.
// None copies rows: each reads and writes the cells of the views it holds.
//
// Every viewer maps its cells to its sources' cells by property id, and only
// to a column of the same type: a source that lacks the property (or holds it
// with another type) has no value there, and a write to it is refused. A row
// that maps outside its source has no value and is not written either.
#ifndef QV_CUSTOM_SIMPLE_H
#define QV_CUSTOM_SIMPLE_H

#include <vector>

#include "qv/custom.h"
#include "qv/property.h"
#include "qv/view.h"

class c7_Sequence;

// The base of the simple viewers: how they report a change that reaches
// other rows than the one asked for. The views built on a custom view hear
// of each reported change once the whole change is made, and read the rows
// as they are by then; a sorted view places a changed row by searching among
// the others. So several rows that change at once are told as the rows from
// the first of them to the end taken out and put back one by one: at each
// step the rows a view holds are rows as they now are, in their places.
class c7_SimpleViewer : public c7_CustomViewer {
 protected:
  // The before rows from pos to the end were replaced by after rows;
  // changed, when not -1, is a row before pos whose values changed too.
  void Replaced(int pos, int before, int after, int changed = -1);
  // The rows others (ascending, without row) show the same cells as row,
  // whose values changed. Row's own entry stays (so that a whole-row
  // assignment goes on writing the same cells), numbered as the first of
  // them all, and the rows after it are replaced.
  void ChangedWith(int row, const std::vector<int>& others);
};

// Parent rows first, first + step, ... below limit (the parent's end when
// limit is negative, and never beyond it); a negative step shows the same
// rows from the last. A step of 0 is taken as 1 and a negative first as 0.
// With step 1 rows can be inserted and removed; the limit follows them.
class c7_SliceViewer : public c7_SimpleViewer {
 public:
  c7_SliceViewer(const c7_View& parent, int first, int limit, int step);

  c7_View GetTemplate() override;
  int GetSize() override;
  bool GetItem(int row, int col, c7_Bytes& buf) override;
  bool SetItem(int row, int col, const c7_Bytes& buf) override;
  bool InsertRows(int pos, c7_Cursor value, int count) override;
  bool RemoveRows(int pos, int count) override;

 private:
  // One past the last parent row in reach: the limit clamped to the
  // parent's rows, and never below first.
  int End() const;
  // The parent row shown at row, or -1 for a row the slice does not have.
  int ParentRow(int row);

  c7_View _parent;
  c7_View _template;
  int _first;
  int _limit;
  int _step;
};

// Every parent row with every argument row, the argument's rows cycling
// fastest: row r is parent row r / m beside argument row r % m (m argument
// rows). Read only.
class c7_ProductViewer : public c7_SimpleViewer {
 public:
  c7_ProductViewer(const c7_View& parent, const c7_View& argument);

  c7_View GetTemplate() override;
  // At most c7_View::kMaxRows.
  int GetSize() override;
  bool GetItem(int row, int col, c7_Bytes& buf) override;

 private:
  c7_View _parent;
  c7_View _argument;
  // The parent's properties, then the argument's that the parent lacks.
  c7_View _template;
  int _parentColumns;
};

// Row r is the parent row whose number the first property (an int or long)
// of map row r holds; map rows whose number is not a parent row have no
// values and take no writes. Values can be written; rows cannot be inserted
// or removed.
class c7_RemapWithViewer : public c7_SimpleViewer {
 public:
  c7_RemapWithViewer(const c7_View& parent, const c7_View& map);

  c7_View GetTemplate() override;
  int GetSize() override;
  bool GetItem(int row, int col, c7_Bytes& buf) override;
  // Every row that shows the same parent row changes with it.
  bool SetItem(int row, int col, const c7_Bytes& buf) override;

 private:
  // The parent row that map row row names, or -1.
  int ParentRow(int row);

  c7_View _parent;
  c7_View _map;
  c7_View _template;
};

// The parent's columns beside the argument's, row by row; the parent's rows
// count. Argument cells of rows beyond the argument's end have no values.
// Rows are inserted and removed in both views (an argument that already
// follows the parent, such as the parent itself, is not changed twice).
class c7_PairViewer : public c7_SimpleViewer {
 public:
  c7_PairViewer(const c7_View& parent, const c7_View& argument);

  c7_View GetTemplate() override;
  int GetSize() override;
  bool GetItem(int row, int col, c7_Bytes& buf) override;
  bool SetItem(int row, int col, const c7_Bytes& buf) override;
  // An argument shorter than pos first gets default rows up to pos, so that
  // the new rows sit side by side; when the argument refuses the rows,
  // nothing is inserted.
  bool InsertRows(int pos, c7_Cursor value, int count) override;
  bool RemoveRows(int pos, int count) override;

 private:
  c7_View _parent;
  c7_View _argument;
  // The parent's properties, then the argument's that the parent lacks.
  c7_View _template;
  // What each view takes of an inserted row: its own properties.
  c7_View _parentShape;
  c7_View _argumentShape;
  int _parentColumns;
};

// The parent's rows, then the argument's; an argument row shows the
// argument's values of the parent's properties (none where it lacks one).
// Values can be written; rows cannot be inserted or removed.
class c7_ConcatViewer : public c7_SimpleViewer {
 public:
  c7_ConcatViewer(const c7_View& parent, const c7_View& argument);

  c7_View GetTemplate() override;
  // At most c7_View::kMaxRows.
  int GetSize() override;
  bool GetItem(int row, int col, c7_Bytes& buf) override;
  bool SetItem(int row, int col, const c7_Bytes& buf) override;

 private:
  // How the two sources stand before a write of row: their sizes, whether
  // one shows the other's rows, and the parent row that row shows (-1 when
  // it shows none).
  struct Shape {
    int rows;
    int argumentRows;
    bool argumentShowsParent;
    bool parentShowsArgument;
    int parentRow;
  };
  Shape ShapeAt(int row) const;
  // Reports the rows a write of row changed besides row itself.
  void ReportShared(int row, const Shape& before);

  c7_View _parent;
  c7_View _argument;
  c7_View _template;
};

// The parent with newProp shown in place of the property with oldProp's id;
// values pass through unchanged, so the new property reads and writes the
// old one's cells (when both have the same type).
class c7_RenameViewer : public c7_SimpleViewer {
 public:
  c7_RenameViewer(const c7_View& parent, const c7_Property& oldProp, const c7_Property& newProp);

  c7_View GetTemplate() override;
  int GetSize() override;
  bool GetItem(int row, int col, c7_Bytes& buf) override;
  bool SetItem(int row, int col, const c7_Bytes& buf) override;

 private:
  c7_View _parent;
  c7_View _template;
  // The parent property id behind each template column.
  std::vector<int> _parentIds;
};

// The parent's rows and values, refusing every change; searches are
// narrowed as the parent narrows them.
class c7_ReadOnlyViewer : public c7_SimpleViewer {
 public:
  explicit c7_ReadOnlyViewer(const c7_View& parent);

  c7_View GetTemplate() override;
  int GetSize() override;
  int Lookup(c7_Cursor key, int& count) override;
  bool GetItem(int row, int col, c7_Bytes& buf) override;

 private:
  c7_View _parent;
  c7_View _template;
};

// New viewers on seq (taking a reference on it, and on the other views
// given), for the c7_View constructor that takes a viewer.
c7_CustomViewer* f7_CustSlice(c7_Sequence& seq, int first, int limit, int step);
c7_CustomViewer* f7_CustProduct(c7_Sequence& seq, const c7_View& arg);
c7_CustomViewer* f7_CustRemapWith(c7_Sequence& seq, const c7_View& map);
c7_CustomViewer* f7_CustPair(c7_Sequence& seq, const c7_View& arg);
c7_CustomViewer* f7_CustConcat(c7_Sequence& seq, const c7_View& arg);
c7_CustomViewer* f7_CustRename(c7_Sequence& seq, const c7_Property& oldProp,
                               const c7_Property& newProp);
c7_CustomViewer* f7_CreateReadOnly(c7_Sequence& seq);

#endif
