// The commands on single rows: qv::get and qv::set read and write values,
// qv::row creates, appends, deletes, inserts and replaces rows, qv::cursor
// keeps a cursor in a variable and qv::loop runs a script over rows.
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "convert.h"
#include "objtypes.h"
#include "path.h"
#include "qvtcl.h"
#include "workspace.h"

namespace {

const char* const kGetOptions[] = {"-size", nullptr};
const char* const kRowOptions[] = {"create", "append", "delete", "insert", "replace", nullptr};
const char* const kCursorOptions[] = {"create", "position", "incr", nullptr};

// Values of up to this many properties are gathered without allocating.
const int kInlineValues = 16;

enum { kRowCreate, kRowAppend, kRowDelete, kRowInsert, kRowReplace };
enum { kCursorCreate, kCursorPosition, kCursorIncr };

// Sets a view back to the row count it had when this was made, unless Keep
// is called first: a command that grew a view to reach a row undoes that when
// it fails, whether by an error or by an exception on its way to the
// dispatcher.
class SizeUndo {
 public:
  explicit SizeUndo(const c7_View& view) : _view(view), _rowCount(view.GetSize()), _keep(false) {}
  ~SizeUndo() {
    if (_keep)
      return;
    try {
      if (_view.GetSize() > _rowCount)
        _view.SetSize(_rowCount);
    } catch (...) {
    }
  }
  SizeUndo(const SizeUndo&) = delete;
  SizeUndo& operator=(const SizeUndo&) = delete;

  void Keep() { _keep = true; }
  int RowCount() const { return _rowCount; }

 private:
  c7_View _view;
  int _rowCount;
  bool _keep;
};

// Holds one reference on a path, so that the path of a cursor argument
// survives the argument taking another type meanwhile.
class PathHold {
 public:
  explicit PathHold(QvPath* path) : _path(path) { _path->Refs(1); }
  ~PathHold() { _path->Refs(-1); }
  PathHold(const PathHold&) = delete;
  PathHold& operator=(const PathHold&) = delete;

  const QvPath& Path() const { return *_path; }

 private:
  QvPath* _path;
};

// Holds one reference on a Tcl object, which may be replaced by another.
class ObjHold {
 public:
  explicit ObjHold(Tcl_Obj* obj) : _obj(obj) { Tcl_IncrRefCount(_obj); }
  ~ObjHold() { Tcl_DecrRefCount(_obj); }
  ObjHold(const ObjHold&) = delete;
  ObjHold& operator=(const ObjHold&) = delete;

  void Reset(Tcl_Obj* obj) {
    Tcl_IncrRefCount(obj);
    Tcl_DecrRefCount(_obj);
    _obj = obj;
  }
  Tcl_Obj* Get() const { return _obj; }
  operator Tcl_Obj*() const { return _obj; }
  void Swap(ObjHold& other) { std::swap(_obj, other._obj); }

 private:
  Tcl_Obj* _obj;
};

// The stored size of prop's value in row, as a new Tcl object.
Tcl_Obj* f_SizeObj(const c7_RowRef& row, const c7_Property& prop) {
  return Tcl_NewIntObj(prop(row).GetSize());
}

}  // namespace

// The view is held here, not in held: the cursor argument may lose its
// cursor representation to a property name, and the row must stay.
int QvTcl::GetCmd() {
  makeCursor(objv[1]);
  c7_View view = AsPath(objv[1])->view;
  int index = AsIndex(objv[1]);
  if (index < 0 || index >= view.GetSize())
    return Fail("view index is out of range");
  c7_RowRef row = view[index];
  bool sizeMode = objc >= 3 && MatchSizeOption(objv[2]);
  if (sizeMode) {
    --objc;
    ++objv;
  }
  Tcl_ResetResult(interp);
  if (objc == 2)
    return GetWholeRow(row, view, sizeMode);
  if (objc > 3)
    return GetValues(row, view, sizeMode);
  const c7_Property& prop = properties.Lookup(objv[2], view);
  if (sizeMode)
    return tcl_SetObjResult(Tcl_NewIntObj(prop(row).GetSize()));
  Tcl_Obj* value = GetValue(row, prop);
  if (value == nullptr)
    return errorCode;
  return tcl_SetObjResult(value);
}

// Only a word that starts with '-' can be the option or an abbreviation of
// it; other words skip the match, which on failure builds a whole message.
bool QvTcl::MatchSizeOption(Tcl_Obj* word) {
  if (Tcl_GetString(word)[0] != '-')
    return false;
  if (tcl_GetIndexFromObj(word, kGetOptions) == 0)
    return true;
  errorCode = TCL_OK;
  return false;
}

// Names and values, as one list made in one piece.
int QvTcl::GetWholeRow(const c7_RowRef& row, const c7_View& view, bool sizeMode) {
  int columns = view.NumProperties();
  Tcl_Obj* fixed[2 * kInlineValues];
  std::vector<Tcl_Obj*> more;
  Tcl_Obj** items = fixed;
  if (columns > kInlineValues) {
    more.resize(2 * (size_t)columns);
    items = more.data();
  }
  int made = 0;
  try {
    for (int i = 0; i < columns; ++i) {
      const c7_Property& prop = view.NthProperty(i);
      if (prop.Type() == 'V')
        continue;
      Tcl_Obj* value = sizeMode ? f_SizeObj(row, prop) : GetValue(row, prop);
      if (value == nullptr)
        break;
      items[made++] = tcl_NewStringObj(prop.Name());
      items[made++] = value;
    }
  } catch (...) {
    for (int i = 0; i < made; ++i)
      KeepRef drop(items[i]);
    throw;
  }
  Tcl_Obj* result = Tcl_NewListObj(made, items);
  if (errorCode != TCL_OK) {
    KeepRef drop(result);
    return errorCode;
  }
  return tcl_SetObjResult(result);
}

// The values of objv[2] on, as one list made in one piece.
int QvTcl::GetValues(const c7_RowRef& row, const c7_View& view, bool sizeMode) {
  int count = objc - 2;
  Tcl_Obj* fixed[kInlineValues];
  std::vector<Tcl_Obj*> more;
  Tcl_Obj** values = fixed;
  if (count > kInlineValues) {
    more.resize(count);
    values = more.data();
  }
  int made = 0;
  try {
    for (; made < count; ++made) {
      const c7_Property& prop = properties.Lookup(objv[2 + made], view);
      values[made] = sizeMode ? f_SizeObj(row, prop) : GetValue(row, prop);
      if (values[made] == nullptr)
        break;
    }
  } catch (...) {
    for (int i = 0; i < made; ++i)
      KeepRef drop(values[i]);
    throw;
  }
  Tcl_Obj* result = Tcl_NewListObj(made, values);
  if (errorCode != TCL_OK) {
    KeepRef drop(result);
    return errorCode;
  }
  return tcl_SetObjResult(result);
}

int QvTcl::SetCmd() {
  if (objc <= 3)
    return GetCmd();
  if (CheckChangeable(objv[1]) != TCL_OK)
    return errorCode;
  SizeUndo undo(asView(objv[1]));
  c7_RowRef row = asRowRef(objv[1], 3);
  if (errorCode == TCL_OK)
    SetValues(row, objc - 2, objv + 2);
  if (errorCode != TCL_OK)
    return errorCode;
  undo.Keep();
  return tcl_SetObjResult(objv[1]);
}

int QvTcl::RowCmd() {
  int option = Subcommand(kRowOptions, 3, kRowCreate);
  if (option < 0)
    return errorCode;
  switch (option) {
    case kRowCreate:
      return RowCreate();
    case kRowAppend:
      return RowAppend();
    case kRowDelete:
      return RowDelete();
    case kRowInsert:
      return RowInsert();
    default:
      return RowReplace();
  }
}

int QvTcl::RowCreate() {
  KeepRef cursor(AllocateNewTempRow(*workspace));
  c7_RowRef row = asRowRef(cursor, 3);
  SetValues(row, objc - 2, objv + 2);
  if (errorCode == TCL_OK)
    tcl_SetObjResult(cursor);
  return errorCode;
}

// The row goes in with its values at once, from the scratch row. Pairs that
// the scratch row does not take (see FillScratch) are stored one by one into
// a new empty row, which a value that does not convert takes away again.
int QvTcl::RowAppend() {
  if (CheckChangeable(objv[2]) != TCL_OK || CheckResolved(objv[2]) != TCL_OK)
    return errorCode;
  c7_View view = asView(objv[2]);
  int rowCount = view.GetSize();
  if (CheckGrowth(view, 1) != TCL_OK)
    return errorCode;
  // The new row's cursor shares the argument's path, before a pair may take
  // the argument's cursor representation away; the argument stays as it is.
  KeepRef cursor(NewCursorObj(AsPath(objv[2]), rowCount));
  int count = objc - 3;
  Tcl_Obj* const* pairs = objv + 3;
  if (count == 1) {
    Tcl_Obj** elements = nullptr;
    if (Tcl_ListObjGetElements(interp, objv[3], &count, &elements) != TCL_OK)
      return Fail();
    pairs = elements;
  }
  QvRowRelease release(scratch);
  if (!FillScratch(view, count, pairs)) {
    SizeUndo undo(view);
    if (!view.SetSize(rowCount + 1))
      return Fail("view size is too large");
    if (SetValues(view[rowCount], count, pairs) != TCL_OK)
      return errorCode;
    undo.Keep();
  } else if (!view.InsertAt(rowCount, scratch.Row())) {
    return Fail("view size is too large");
  }
  return tcl_SetObjResult(cursor);
}

int QvTcl::RowDelete() {
  if (CheckChangeableRow(objv[2], 1) != TCL_OK)
    return errorCode;
  c7_View view = asView(objv[2]);
  int index = AsIndex(objv[2]);
  PathHold hold(AsPath(objv[2]));
  int count = objc > 3 ? tcl_GetIntFromObj(objv[3]) : 1;
  if (errorCode != TCL_OK)
    return errorCode;
  if (count > view.GetSize() - index)
    count = view.GetSize() - index;
  if (count > 0) {
    view.RemoveAt(index, count);
    workspace->Invalidate(hold.Path());
  }
  return tcl_SetObjResult(objv[2]);
}

int QvTcl::RowInsert() {
  if (CheckChangeableRow(objv[2], 2) != TCL_OK)
    return errorCode;
  c7_View view = asView(objv[2]);
  int index = AsIndex(objv[2]);
  PathHold hold(AsPath(objv[2]));
  int count = objc > 3 ? tcl_GetIntFromObj(objv[3]) : 1;
  if (errorCode != TCL_OK)
    return errorCode;
  if (count < 1)
    return tcl_SetObjResult(objv[2]);
  if (CheckGrowth(view, count) != TCL_OK)
    return errorCode;
  // The source is copied before the insertion, which may shift it.
  c7_Row source;
  bool sourceValid = true;
  if (objc > 4) {
    Tcl_Obj* src = objv[4];
    c7_View sourceView = asView(src);
    int sourceIndex = AsIndex(src);
    sourceValid = sourceIndex >= 0 && sourceIndex < sourceView.GetSize();
    if (sourceValid)
      source = sourceView[sourceIndex];
  }
  if (!view.InsertAt(index, c7_Row(), count))
    return Fail("view size is too large");
  workspace->Invalidate(hold.Path());
  // The empty rows stay when the source names no row.
  if (!sourceValid)
    return Fail("view index is out of range");
  if (objc > 4)
    for (int i = 0; i < count; ++i)
      view[index + i] = source;
  return tcl_SetObjResult(objv[2]);
}

int QvTcl::RowReplace() {
  if (CheckChangeableRow(objv[2], 1) != TCL_OK)
    return errorCode;
  c7_View view = asView(objv[2]);
  c7_RowRef row = view[AsIndex(objv[2])];
  if (objc > 3) {
    c7_RowRef source = asRowRef(objv[3], 1);
    if (errorCode != TCL_OK)
      return errorCode;
    row = source;
  } else {
    row = c7_Row();
  }
  return tcl_SetObjResult(objv[2]);
}

int QvTcl::CursorCmd() {
  int option = Subcommand(kCursorOptions);
  if (option < 0)
    return errorCode;
  Tcl_Obj* variable = objv[2];
  Tcl_Obj* value = nullptr;
  Tcl_Obj* number = nullptr;
  if (option == kCursorCreate) {
    value = objc > 3 ? objv[3] : AllocateNewTempRow(*workspace);
    number = objc > 4 ? objv[4] : nullptr;
  } else {
    value = Tcl_ObjGetVar2(interp, variable, nullptr, TCL_LEAVE_ERR_MSG);
    if (value == nullptr)
      return Fail();
    number = objc > 3 ? objv[3] : nullptr;
  }
  if (Tcl_IsShared(value))
    value = Tcl_DuplicateObj(value);
  KeepRef cursor(value);
  c7_View view = asView(cursor);

  long step = option == kCursorIncr ? 1 : 0;
  if (number != nullptr) {
    int given = 0;
    if (Tcl_GetIntFromObj(interp, number, &given) == TCL_OK)
      step = given;
    else if (strcmp(Tcl_GetString(number), "end") == 0)
      step = view.GetSize() - 1;
    else
      return Fail();
  } else if (option == kCursorPosition) {
    Tcl_SetObjResult(interp, Tcl_NewIntObj(AsIndex(cursor)));
    return TCL_OK;
  }

  long position = option == kCursorIncr ? AsIndex(cursor) + step : step;
  if (position < INT_MIN || position > INT_MAX)
    return Fail("view index is out of range");
  changeIndex(cursor, (int)position);
  Tcl_Obj* stored = Tcl_ObjSetVar2(interp, variable, nullptr, cursor, TCL_LEAVE_ERR_MSG);
  if (stored == nullptr)
    return Fail();
  return tcl_SetObjResult(stored);
}

int QvTcl::LoopCmd() {
  Tcl_Obj* variable = objv[1];
  Tcl_Obj* body = objv[objc - 1];
  Tcl_Obj* start = objc < 4
                       ? Tcl_ObjGetVar2(interp, variable, nullptr, TCL_LEAVE_ERR_MSG)
                       : Tcl_ObjSetVar2(interp, variable, nullptr, objv[2], TCL_LEAVE_ERR_MSG);
  if (start == nullptr)
    return Fail();
  ObjHold value(start);
  // The cursor stored before value: once the variable holds value instead
  // and nothing else holds it, it serves again for a later row, so that the
  // loop makes no new cursor per row.
  ObjHold spare(start);
  long first = objc >= 5 ? tcl_ExprLongObj(objv[3]) : 0;
  long limit = objc >= 6 ? tcl_ExprLongObj(objv[4]) : 0;
  if (objc < 6 && errorCode == TCL_OK) {
    // Not kept in held: no view is held while the body runs unlocked.
    MakeCursor(interp, value);
    limit = AsPath(value)->view.GetSize();
  }
  long step = objc == 7 ? tcl_ExprLongObj(objv[5]) : 1;
  if (step == 0)
    Fail("increment must be nonzero");

  for (long i = first; errorCode == TCL_OK;) {
    bool more = (i < limit && step > 0) || (i > limit && step < 0);
    if (i < INT_MIN || i > INT_MAX) {
      if (more)
        Fail("view index is out of range");
      break;
    }
    if (Tcl_IsShared(value.Get())) {
      if (!Tcl_IsShared(spare.Get())) {
        value.Swap(spare);
      } else {
        spare.Reset(value);
        value.Reset(Tcl_DuplicateObj(value));
      }
    }
    changeIndex(value, (int)i);
    if (Tcl_ObjSetVar2(interp, variable, nullptr, value, TCL_LEAVE_ERR_MSG) == nullptr) {
      Fail();
      break;
    }
    if (!more)
      break;
    int code = Qv_EvalObj(interp, body, workspace->HeldLevels());
    if (code == TCL_BREAK)
      break;
    if (code == TCL_ERROR) {
      char info[64];
      snprintf(info, sizeof info, "\n  (\"qv::loop\" body line %d)", Tcl_GetErrorLine(interp));
      Tcl_AddObjErrorInfo(interp, info, -1);
      Fail(nullptr, code);
    } else if (code != TCL_OK && code != TCL_CONTINUE) {
      Fail(nullptr, code);
    } else if (__builtin_add_overflow(i, step, &i)) {
      break;
    }
  }
  if (errorCode == TCL_OK)
    Tcl_ResetResult(interp);
  return errorCode;
}
