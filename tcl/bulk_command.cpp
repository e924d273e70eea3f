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

// Rows read by one column scan at a time.
const int kScanChunk = 1024;

// Frees the first made values of every stride-th slot of into and empties
// those slots.
void f_DropMade(Tcl_Obj** into, size_t stride, int made) {
  for (int i = 0; i < made; ++i, into += stride) {
    KeepRef drop(*into);
    *into = nullptr;
  }
}

// The values of a fixed-size property, read kScanChunk rows at a time
// into a buffer of T and made Tcl values by make; every stride-th slot of
// into from the first on receives one. False, with nothing made, when a
// scan is refused.
template <typename T, typename Prop, typename Read, typename Make>
bool f_ScanNumbers(const c7_View& view, const Prop& prop, int first, int count, Tcl_Obj** into,
                   size_t stride, Read read, Make make) {
  T chunk[kScanChunk];
  Tcl_Obj** next = into;
  for (int done = 0; done < count;) {
    int n = count - done < kScanChunk ? count - done : kScanChunk;
    if (!(view.*read)(prop, first + done, n, chunk)) {
      f_DropMade(into, stride, done);
      return false;
    }
    for (int i = 0; i < n; ++i, next += stride)
      *next = make(chunk[i]);
    done += n;
  }
  return true;
}

// Makes each visited value a Tcl value, as GetAsObj would.
class f_ValueMaker : public c7_ValueVisitor {
 public:
  f_ValueMaker(Tcl_Obj** into, size_t stride, bool strings)
      : _into(into), _stride(stride), _strings(strings), _made(0) {}
  bool Visit(int, const c7_Bytes& value) override {
    _into[_made * _stride] = _strings ? Tcl_NewStringObj((const char*)value.Contents(), -1)
                                      : Tcl_NewByteArrayObj(value.Contents(), value.Size());
    ++_made;
    return true;
  }
  // The outcome of a visit: false, with the values made freed, when it was
  // refused.
  bool Done(bool visited) {
    if (!visited)
      f_DropMade(_into, _stride, _made);
    return visited;
  }

 private:
  Tcl_Obj** _into;
  size_t _stride;
  bool _strings;
  int _made;
};

// Reads count values of prop from row first on with one column scan, when
// view offers one for it; false, with nothing made, when it does not.
bool f_ScanColumn(const c7_View& view, const c7_Property& prop, int first, int count,
                  Tcl_Obj** into, size_t stride) {
  if (count == 0)
    return true;
  switch (prop.Type()) {
    case 'I':
      return f_ScanNumbers<int32_t>(view, c7_IntProp(prop.Name()), first, count, into, stride,
                                    &c7_View::ReadInts,
                                    [](int32_t v) { return Tcl_NewLongObj((long)v); });
    case 'L':
      return f_ScanNumbers<int64_t>(view, c7_LongProp(prop.Name()), first, count, into, stride,
                                    &c7_View::ReadLongs,
                                    [](int64_t v) { return Tcl_NewWideIntObj((Tcl_WideInt)v); });
    case 'F':
      return f_ScanNumbers<float>(view, c7_FloatProp(prop.Name()), first, count, into, stride,
                                  &c7_View::ReadFloats,
                                  [](float v) { return Tcl_NewDoubleObj((double)v); });
    case 'D':
      return f_ScanNumbers<double>(view, c7_DoubleProp(prop.Name()), first, count, into, stride,
                                   &c7_View::ReadDoubles,
                                   [](double v) { return Tcl_NewDoubleObj(v); });
    case 'S': {
      f_ValueMaker maker(into, stride, true);
      return maker.Done(view.VisitStrings(c7_StringProp(prop.Name()), first, count, maker));
    }
    case 'B': {
      f_ValueMaker maker(into, stride, false);
      return maker.Done(view.VisitBytes(c7_BytesProp(prop.Name()), first, count, maker));
    }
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
      if (f_ScanColumn(view, props[c], (int)first, (int)count, into, width))
        continue;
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
