// Conversion of property values between the engine and Tcl objects, by type
// letter: integers, wide integers, doubles, strings and byte arrays; a
// subview reads as its row count and cannot be written.
#ifndef QVTCL_CONVERT_H
#define QVTCL_CONVERT_H

#include <tcl.h>

#include <vector>

#include "qv.h"

// The value of prop in row, set into into (a new object when null; into must
// not be shared); null for a type without a conversion, after freeing into
// when nobody else holds it.
Tcl_Obj* GetAsObj(const c7_RowRef& row, const c7_Property& prop, Tcl_Obj* into = nullptr);

// Stores the value of obj as prop in row. TCL_ERROR with Tcl's message when
// obj does not convert (nothing is stored), or with "unsupported property
// type" for subviews and unknown types.
int SetAsObj(Tcl_Interp* interp, const c7_RowRef& row, const c7_Property& prop, Tcl_Obj* obj);

// Whether SetAsObj would store obj as prop: TCL_OK, or TCL_ERROR with the
// message SetAsObj fails with. Stores nothing.
int CheckAsObj(Tcl_Interp* interp, const c7_Property& prop, Tcl_Obj* obj);

// The values of one row about to be added to a view, converted from Tcl
// objects as SetAsObj converts them and shown as the row of a view of their
// own, which c7_View::InsertAt takes: the row goes in with its values at
// once. A string value refers to the string of its object, so the row is
// read while that object lives; a byte array value is a copy (converting the
// same object for another column may free its bytes).
class QvRowValues {
 public:
  QvRowValues();
  ~QvRowValues();
  QvRowValues(const QvRowValues&) = delete;
  QvRowValues& operator=(const QvRowValues&) = delete;

  // The columns in order: properties with distinct ids.
  int NumColumns() const { return (int)_columns.size(); }
  const c7_Property& Column(int column) const { return _columns[column]; }
  // Removes every column.
  void Clear();
  void AddColumn(const c7_Property& prop);

  // Converts obj as a value of prop's type into column, as SetAsObj would
  // store it there: TCL_OK, or TCL_ERROR with SetAsObj's message and column
  // as it was.
  int Set(Tcl_Interp* interp, int column, const c7_Property& prop, Tcl_Obj* obj);
  // The row: each column holds the value last set in it (one without a
  // value reads as the default). Valid until the columns change.
  c7_RowRef Row();
  // Lets go of every value: no string of an object is referred to and no
  // copy is kept.
  void Release();

 private:
  class Viewer;
  struct Cell;

  std::vector<c7_Property> _columns;
  std::vector<Cell> _cells;
  // The view of the row, made anew when the columns changed; it owns its
  // viewer, which reads the cells.
  c7_View _view;
  bool _stale;
};

// Lets go of the values of a row when it goes out of scope, however the
// command that set them ends.
class QvRowRelease {
 public:
  explicit QvRowRelease(QvRowValues& row) : _row(row) {}
  ~QvRowRelease() { _row.Release(); }
  QvRowRelease(const QvRowRelease&) = delete;
  QvRowRelease& operator=(const QvRowRelease&) = delete;

 private:
  QvRowValues& _row;
};

#endif
