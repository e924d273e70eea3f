// qv::bulk: the values of many rows in one flat list, read from a range of
// rows of a view or appended to its end, as one call instead of a command
// per row.
#include <climits>
#include <cstdint>
#include <vector>

#include "convert.h"
#include "objtypes.h"
#include "path.h"
#include "qvtcl.h"
#include "workspace.h"

namespace {

const char* const kBulkOptions[] = {"get", "append", nullptr};
enum { kBulkGet, kBulkAppend };

// The most values one result list holds, below what a Tcl list can hold
// whatever its build.
const int64_t kMaxValues = (INT_MAX - 1024) / (int64_t)sizeof(Tcl_Obj*);

// Whether prop's values have a conversion to Tcl values.
bool f_Readable(const c7_Property& prop) {
  switch (prop.Type()) {
    case 'I':
    case 'L':
    case 'F':
    case 'D':
    case 'S':
    case 'B':
    case 'V':
      return true;
    default:
      return false;
  }
}

// Frees the values made so far (null where none was made).
void f_DropAll(const std::vector<Tcl_Obj*>& values) {
  for (Tcl_Obj* value : values)
    if (value != nullptr)
      KeepRef drop(value);
}

// Takes the rows appended from first on out of view again unless Keep is
// called first, whether the append fails by an error or by an exception.
class AppendUndo {
 public:
  AppendUndo(const c7_View& view, int first) : _view(view), _first(first), _keep(false) {}
  ~AppendUndo() {
    if (_keep)
      return;
    try {
      int added = _view.GetSize() - _first;
      if (added > 0)
        _view.RemoveAt(_first, added);
    } catch (...) {
    }
  }
  AppendUndo(const AppendUndo&) = delete;
  AppendUndo& operator=(const AppendUndo&) = delete;

  void Keep() { _keep = true; }

 private:
  c7_View _view;
  int _first;
  bool _keep;
};

}  // namespace

int QvTcl::BulkCmd() {
  int option = Subcommand(kBulkOptions, 5);
  if (option < 0)
    return errorCode;
  if (option == kBulkGet)
    return BulkGet();
  return BulkAppend();
}

// qv::bulk get path first count ?prop ...?
int QvTcl::BulkGet() {
  c7_View view = asView(objv[2]);
  Tcl_WideInt first = 0;
  Tcl_WideInt count = 0;
  if (Tcl_GetWideIntFromObj(interp, objv[3], &first) != TCL_OK ||
      Tcl_GetWideIntFromObj(interp, objv[4], &count) != TCL_OK)
    return Fail();
  int rowCount = view.GetSize();
  if (first < 0 || first > rowCount)
    return Fail("view index is out of range");
  if (count < -1)
    return Fail("bad count: must be -1 or more");
  if (count == -1 || count > rowCount - first)
    count = rowCount - first;

  // Copies, since a later name may take the place of an earlier one in the
  // property cache.
  std::vector<c7_Property> props;
  if (objc == 5) {
    for (int i = 0; i < view.NumProperties(); ++i)
      if (view.NthProperty(i).Type() != 'V')
        props.push_back(view.NthProperty(i));
  } else {
    props.reserve(objc - 5);
    for (int i = 5; i < objc; ++i)
      props.push_back(properties.Lookup(objv[i], view));
  }
  for (const c7_Property& prop : props)
    if (!f_Readable(prop))
      return Fail("unsupported property type");
  int64_t total = (int64_t)count * (int64_t)props.size();
  if (total > kMaxValues)
    return Fail("too many values for one list");

  // Column by column, each value at its place in the row-by-row list.
  std::vector<Tcl_Obj*> values((size_t)total, nullptr);
  size_t width = props.size();
  bool complete = true;
  try {
    for (size_t c = 0; c < width && complete; ++c) {
      Tcl_Obj** into = values.data() + c;
      for (int r = (int)first, end = (int)(first + count); r < end && complete; ++r) {
        *into = GetAsObj(view[r], props[c]);
        complete = *into != nullptr;
        into += width;
      }
    }
  } catch (...) {
    f_DropAll(values);
    throw;
  }
  if (!complete) {
    f_DropAll(values);
    return Fail("unsupported property type");
  }
  return tcl_SetObjResult(Tcl_NewListObj((int)values.size(), values.data()));
}

// qv::bulk append path props values
//
// Every value is checked before the first row goes in, so that a value that
// does not convert appends nothing. Each row then goes in with its values at
// once, from the scratch row.
int QvTcl::BulkAppend() {
  if (objc != 5)
    return Usage();
  if (CheckChangeable(objv[2]) != TCL_OK || CheckResolved(objv[2]) != TCL_OK)
    return errorCode;
  c7_View view = asView(objv[2]);
  int width = 0;
  Tcl_Obj** names = nullptr;
  if (Tcl_ListObjGetElements(interp, objv[3], &width, &names) != TCL_OK)
    return Fail();

  // The properties are resolved, and copied, before the values are looked
  // at: converting a value may take the list representation away from the
  // names, which may be one of the values.
  std::vector<c7_Property> props;
  std::vector<int> columnOf;
  props.reserve(width);
  columnOf.reserve(width);
  for (int building = 0; building < 2; ++building) {
    if (building)
      scratch.Clear();
    props.clear();
    columnOf.clear();
    int columns = 0;
    for (int c = 0; c < width; ++c) {
      int column = 0;
      const c7_Property* prop = ScratchProperty(view, names[c], columns, building != 0, column);
      if (prop == nullptr)
        break;
      props.push_back(*prop);
      columnOf.push_back(column);
    }
    if ((int)props.size() == width && columns == scratch.NumColumns())
      break;
  }

  int count = 0;
  Tcl_Obj** values = nullptr;
  if (Tcl_ListObjGetElements(interp, objv[4], &count, &values) != TCL_OK)
    return Fail();
  if (width == 0 ? count != 0 : count % width != 0)
    return Fail("bad args: must be a multiple of the property count");
  int rows = width == 0 ? 0 : count / width;
  if (CheckGrowth(view, rows) != TCL_OK)
    return errorCode;
  for (int k = 0; k < count; ++k)
    if (CheckAsObj(interp, props[k % width], values[k]) != TCL_OK)
      return Fail();

  int rowCount = view.GetSize();
  if (rows == 0)
    return tcl_SetObjResult(Tcl_NewIntObj(rowCount));
  AppendUndo undo(view, rowCount);
  QvRowRelease release(scratch);
  c7_RowRef row = scratch.Row();
  Tcl_Obj* const* next = values;
  for (int r = 0; r < rows && errorCode == TCL_OK; ++r) {
    for (int c = 0; c < width && errorCode == TCL_OK; ++c, ++next)
      if (scratch.Set(interp, columnOf[c], props[c], *next) != TCL_OK)
        Fail();
    if (errorCode == TCL_OK && !view.InsertAt(rowCount + r, row))
      Fail("view size is too large");
  }
  if (errorCode != TCL_OK)
    return errorCode;
  undo.Keep();
  return tcl_SetObjResult(Tcl_NewIntObj(view.GetSize()));
}
