// c7_OrderedViewer: a data view kept in the order of its key properties.
//
// An ordered view keeps the data view itself in key order (its first
// keyCount properties): a row inserted anywhere goes to the place its key
// requires, a row whose key is present replaces that row, and a key change
// moves the row. Keys are compared on the key properties alone, so searches
// are one binary search over the data.
//
// All changes to the data must be made through the view.
#ifndef QV_CUSTOM_ORDERED_H
#define QV_CUSTOM_ORDERED_H

#include "qv/custom.h"
#include "qv/property.h"
#include "qv/view.h"

class c7_Sequence;

class c7_OrderedViewer : public c7_CustomViewer {
 public:
  // A keyCount below 1 is taken as 1, one above data's properties as all of
  // them. Data that is not in key order is put in key order (rows with equal
  // keys keep their order; none is dropped).
  c7_OrderedViewer(c7_Sequence& data, int keyCount);

  c7_View GetTemplate() override;
  int GetSize() override;
  // The rows whose key equals key's (count 0 and the insertion point when
  // there is none), or -1 when key lacks a key property.
  int Lookup(c7_Cursor key, int& count) override;
  bool GetItem(int row, int col, c7_Bytes& buf) override;
  // A key change moves the row to its new place (replacing a row that has
  // the new key); other columns are written in place. A whole-row
  // assignment through the view follows the row when a key column moves it.
  bool SetItem(int row, int col, const c7_Bytes& buf) override;
  // One row, placed by its key whatever pos says; count copies of one row
  // are that one row, since keys are unique.
  bool InsertRows(int pos, c7_Cursor value, int count) override;
  bool RemoveRows(int pos, int count) override;

  // The order of the row at key against data row row on the key columns:
  // below 0 when key sorts first. A key property that key lacks does not
  // decide.
  int KeyCompare(int row, c7_Cursor key) const;

 private:
  // Whether key has every key property, with its type.
  bool HasKey(c7_Cursor key) const;
  // The first row whose key does not sort before key's, and the first
  // whose key sorts after it.
  int LowerBound(c7_Cursor key) const;
  int UpperBound(c7_Cursor key) const;
  // Puts a copy of the row at value, with data's properties only (defaults
  // for those it lacks), into data at its key's place; true when it replaced
  // a row. at receives its row.
  bool Place(const c7_RowRef& value, int& at, bool& ok);

  c7_View _data;
  int _keyCount;
  c7_View _template;
};

// A new viewer on data (taking a reference on it), for the c7_View
// constructor that takes a viewer.
c7_CustomViewer* f7_CreateOrdered(c7_Sequence& data, int keyCount);

// What the ordered and indexed viewers share. The order of key's value of
// data column col against data row row's (below 0 when key's sorts first);
// 0 when key lacks the property or holds it with another type.
int f7_CompareKeyCell(const c7_View& data, int row, int col, c7_Cursor key);
// Whether key holds the property of data column col, with its type.
bool f7_HasKeyCell(const c7_View& data, int col, c7_Cursor key);
// A one-row view of shape's properties holding the row at value's values of
// them (defaults for those it lacks).
c7_View f7_ShapedRow(const c7_View& shape, const c7_RowRef& value);
// Whether two values hold the same bytes.
bool f7_SameBytes(const c7_Bytes& a, const c7_Bytes& b);

#endif
