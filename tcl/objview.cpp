// Object view commands: registration and naming, the dispatcher with its
// subcommand table, and the subcommands on rows.
#include "objview.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "convert.h"
#include "objtypes.h"
#include "select.h"
#include "workspace.h"

namespace {

// One row per subcommand: the argument counts include the object's name and
// the subcommand word; a maximum of 0 means no maximum.
struct SubcommandDef {
  const char* name;
  int (QvView::*member)();
  int minArgs;
  int maxArgs;
  const char* usage;
};

// Numbers the automatically named commands of the whole process.
std::atomic<unsigned> sUid(0);

}  // namespace

// The table is filled in below, where the private members are in reach.
struct QvViewTable {
  static const SubcommandDef kDefs[];
  static const char* const kNames[];
};

const SubcommandDef QvViewTable::kDefs[] = {
    {"close", &QvView::CloseCmd, 2, 2, "close"},
    {"delete", &QvView::DeleteCmd, 3, 4, "delete cursor ?cursor2?"},
    {"exists", &QvView::ExistsCmd, 3, 0, "exists cursor ?prop ...?"},
    {"find", &QvView::FindCmd, 2, 0, "find ?prop value ...?"},
    {"get", &QvView::GetCmd, 3, 0, "get cursor ?prop ...?"},
    {"properties", &QvView::InfoCmd, 2, 2, "properties"},
    {"insert", &QvView::InsertCmd, 3, 0, "insert cursor ?prop ...?"},
    {"open", &QvView::OpenCmd, 4, 4, "open cursor prop"},
    {"search", &QvView::SearchCmd, 4, 4, "search prop value"},
    {"select", &QvView::SelectCmd, 2, 0, "select ?..?"},
    {"set", &QvView::SetCmd, 3, 0, "set cursor prop ?value prop value ...?"},
    {"size", &QvView::SizeCmd, 2, 3, "size ?newsize?"},
    // The body is the last word: a variable name alone is no loop, and words
    // beyond the step would be ignored.
    {"loop", &QvView::LoopCmd, 4, 7, "loop cursor ?first? ?limit? ?step? body"},
    {"view", &QvView::ViewCmd, 3, 0, "view option ?args?"},
    {"info", &QvView::InfoCmd, 2, 2, "info"},
};

const char* const QvViewTable::kNames[] = {
    "close", "delete", "exists", "find", "get", "properties", "insert", "open",
    "search", "select", "set", "size", "loop", "view", "info", nullptr};

QvView::QvView(Tcl_Interp* interp_, const char* name) : QvView(interp_, c7_View(), name) {}

QvView::QvView(Tcl_Interp* interp_, const c7_View& view_, const char* name)
    : QvView(interp_, view_, view_) {
  Register(name);
}

QvView::QvView(Tcl_Interp* interp_, const c7_View& view_, const c7_View& anchor_)
    : Tcl(interp_),
      objc(0),
      objv(nullptr),
      cmdToken(nullptr),
      workspace(QvWorkspace::Of(interp_)),
      view(view_),
      anchor(anchor_) {}

QvView::~QvView() {}

// An automatic name skips the names of existing commands: an object never
// takes the place of another command it did not ask for.
QvView* QvView::Register(const char* name) {
  if (name != nullptr && *name != 0) {
    cmdName = name;
  } else {
    Tcl_CmdInfo info;
    do {
      char text[32];
      snprintf(text, sizeof text, "view%u", sUid++);
      cmdName = text;
    } while (Tcl_GetCommandInfo(interp, cmdName, &info) != 0);
  }
  cmdToken = Tcl_CreateObjCommand(interp, cmdName, Dispatcher, this, DeleteProc);
  return this;
}

c7_View QvView::View(Tcl_Interp* interp, Tcl_Obj* name) {
  Tcl_CmdInfo info;
  if (Tcl_GetCommandInfo(interp, Tcl_GetString(name), &info) == 0 ||
      info.objProc != Dispatcher || info.objClientData == nullptr)
    return c7_View();
  return ((QvView*)info.objClientData)->view;
}

int QvView::Dispatcher(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  QvView* object = (QvView*)data;
  if (object == nullptr || object->interp != interp) {
    Tcl_SetResult(interp, (char*)"Initialization error in dispatcher", TCL_STATIC);
    return TCL_ERROR;
  }
  // The object outlives a call that deletes its command (a loop body that
  // closes it): it is freed once the outermost call returns.
  Tcl_Preserve(object);
  int code;
  try {
    code = object->Execute(objc, objv);
  } catch (...) {
    code = QvExceptionResult(interp);
  }
  Tcl_Release(object);
  return code;
}

void QvView::DeleteProc(ClientData data) {
  Tcl_EventuallyFree(data, FreeProc);
}

// Releasing the view is engine work (the last handle of a storage's view may
// commit), so it runs under the binding's lock.
void QvView::FreeProc(char* data) {
  QvView* object = (QvView*)data;
  try {
    QvLock lock(object->interp);
    delete object;
  } catch (...) {
  }
}

// Object views take the binding's lock like every qv:: command: their views
// may be those of a storage that other threads share.
int QvView::Execute(int objc_, Tcl_Obj* const objv_[]) {
  QvLock lock(interp);
  if (objc_ < 2) {
    Tcl_WrongNumArgs(interp, 1, objv_, "option ?arg ...?");
    return TCL_ERROR;
  }
  int index = 0;
  if (Tcl_GetIndexFromObj(interp, objv_[1], QvViewTable::kNames, "option", 0, &index) != TCL_OK)
    return TCL_ERROR;
  // A nested call (from a loop body) gets the arguments of the outer one
  // back when it returns.
  int outerObjc = objc;
  Tcl_Obj* const* outerObjv = objv;
  int outerCode = errorCode;
  objc = objc_;
  objv = objv_;
  errorCode = TCL_OK;
  int code = RunSubcommand(index);
  objc = outerObjc;
  objv = outerObjv;
  errorCode = outerCode;
  return code;
}

int QvView::RunSubcommand(int index) {
  const SubcommandDef& def = QvViewTable::kDefs[index];
  if (objc < def.minArgs || (def.maxArgs > 0 && objc > def.maxArgs))
    return Usage("", def.usage);
  if (def.member != &QvView::CloseCmd && (view.IsDetached() || anchor.IsDetached()))
    return Fail("view is detached from its storage");
  return (this->*def.member)();
}

int QvView::Usage(const char* prefix, const char* usage) {
  msg = c7_String("wrong # args: should be \"") + Tcl_GetString(objv[0]) + " " + prefix + usage +
        "\"";
  return Fail(msg);
}

int QvView::NewObject(const c7_View& derived, bool ownAnchor) {
  QvView* object = new QvView(interp, derived, ownAnchor ? derived : anchor);
  object->Register(nullptr);
  c7_String name = object->CmdName();
  return tcl_SetObjResult(tcl_NewStringObj(name, name.GetLength()));
}

int QvView::asIndex(const c7_View& in, Tcl_Obj* obj, bool mayExceed) {
  int n = in.GetSize();
  int index = 0;
  if (Tcl_GetIntFromObj(interp, obj, &index) != TCL_OK) {
    if (strcmp(Tcl_GetString(obj), "end") == 0) {
      index = mayExceed ? n : n - 1;
      Tcl_ResetResult(interp);
    } else {
      index = -1;
    }
  }
  if (mayExceed) {
    if (index > n)
      Fail("view index is too large");
    else if (index < 0)
      Fail("view index is negative");
  } else if (index < 0 || index >= n) {
    Fail("view index is out of range");
  }
  return errorCode == TCL_OK ? index : -1;
}

int QvView::SetValues(const c7_RowRef& row, int count, Tcl_Obj* const* pairs, const c7_View& in) {
  if (count % 2 != 0)
    return Fail("bad args: must be prop value pairs");
  for (; count > 0 && errorCode == TCL_OK; count -= 2, pairs += 2)
    errorCode = SetAsObj(interp, row, AsProperty(pairs[0], in), pairs[1]);
  return errorCode;
}

int QvView::FillKey(c7_Row& key, int first) {
  for (int i = first; i + 1 < objc && errorCode == TCL_OK; i += 2)
    errorCode = SetAsObj(interp, key, AsProperty(objv[i], view), objv[i + 1]);
  return errorCode;
}

// Deleting the command runs DeleteProc; the object itself goes when this
// call has returned.
int QvView::CloseCmd() {
  Tcl_DeleteCommandFromToken(interp, cmdToken);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int QvView::DeleteCmd() {
  int row = asIndex(view, objv[2], true);
  int last = objc > 3 ? asIndex(view, objv[3], true) : row;
  if (errorCode != TCL_OK)
    return errorCode;
  long count = (long)last - row + 1;
  if (count > view.GetSize() - row)
    count = view.GetSize() - row;
  if (count > 0)
    view.RemoveAt(row, (int)count);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

// Never an error: a bad row number is an answer.
int QvView::ExistsCmd() {
  asIndex(view, objv[2], false);
  bool exists = errorCode == TCL_OK;
  errorCode = TCL_OK;
  Tcl_SetObjResult(interp, Tcl_NewBooleanObj(exists));
  return TCL_OK;
}

int QvView::FindCmd() {
  c7_Row key;
  if (FillKey(key, 2) != TCL_OK)
    return errorCode;
  int found = view.Find(key, 0);
  if (found < 0)
    return Fail("not found");
  Tcl_SetObjResult(interp, Tcl_NewIntObj(found));
  return TCL_OK;
}

int QvView::GetCmd() {
  int index = asIndex(view, objv[2], false);
  if (errorCode != TCL_OK)
    return errorCode;
  c7_RowRef row = view[index];
  Tcl_ResetResult(interp);
  if (objc == 4) {
    Tcl_Obj* value = GetValue(row, AsProperty(objv[3], view));
    return value != nullptr ? tcl_SetObjResult(value) : errorCode;
  }
  KeepRef result(Tcl_NewObj());
  if (objc == 3) {
    for (int i = 0; i < view.NumProperties() && errorCode == TCL_OK; ++i) {
      const c7_Property& prop = view.NthProperty(i);
      if (prop.Type() == 'V')
        continue;
      tcl_ListObjAppendElement(result, tcl_NewStringObj(prop.Name()));
      tcl_ListObjAppendElement(result, GetValue(row, prop));
    }
  } else {
    for (int i = 3; i < objc && errorCode == TCL_OK; ++i)
      tcl_ListObjAppendElement(result, GetValue(row, AsProperty(objv[i], view)));
  }
  if (errorCode != TCL_OK)
    return errorCode;
  return tcl_SetObjResult(result);
}

int QvView::InfoCmd() {
  KeepRef result(Tcl_NewObj());
  for (int i = 0; i < view.NumProperties() && errorCode == TCL_OK; ++i) {
    const c7_Property& prop = view.NthProperty(i);
    c7_String name = prop.Name();
    if (prop.Type() != 'S')
      name += c7_String(":") + c7_String(prop.Type(), 1);
    tcl_ListObjAppendElement(result, tcl_NewStringObj(name, name.GetLength()));
  }
  return tcl_SetObjResult(result);
}

// The values are converted before the row goes in: a value that does not
// convert leaves the view as it was.
int QvView::InsertCmd() {
  int index = asIndex(view, objv[2], true);
  if (errorCode != TCL_OK)
    return errorCode;
  if (view.GetSize() >= c7_View::kMaxRows)
    return Fail("view size is too large");
  c7_Row row;
  if (SetValues(row, objc - 3, objv + 3, view) != TCL_OK)
    return errorCode;
  if (!view.InsertAt(index, row, 1))
    return Fail("view size is too large");
  Tcl_SetObjResult(interp, Tcl_NewIntObj(index));
  return TCL_OK;
}

int QvView::OpenCmd() {
  int index = asIndex(view, objv[2], false);
  if (errorCode != TCL_OK)
    return errorCode;
  const c7_Property& prop = AsProperty(objv[3], view);
  if (prop.Type() != 'V')
    return Fail("bad property: must be a view");
  c7_View sub = c7_ViewProp(prop.Name())(view[index]);
  return NewObject(sub, true);
}

namespace {

int f_Sign(double difference) {
  return difference < 0 ? -1 : difference > 0 ? 1 : 0;
}

}  // namespace

// A binary search on a view sorted ascending by prop: numbers compare by
// value, strings ignoring case. -1 when no row holds the value.
int QvView::SearchCmd() {
  const c7_Property& prop = AsProperty(objv[2], view);
  char type = prop.Type();
  double number = 0;
  Tcl_WideInt wide = 0;
  long integer = 0;
  int code = TCL_OK;
  if (type == 'D' || type == 'F')
    code = Tcl_GetDoubleFromObj(interp, objv[3], &number);
  else if (type == 'I')
    code = Tcl_GetLongFromObj(interp, objv[3], &integer);
  else if (type == 'L')
    code = Tcl_GetWideIntFromObj(interp, objv[3], &wide);
  else if (type != 'S')
    return Fail("unsupported property type");
  if (code != TCL_OK)
    return Fail();
  const char* text = Tcl_GetString(objv[3]);
  c7_DoubleProp asDouble(prop.Name());
  c7_FloatProp asFloat(prop.Name());
  c7_IntProp asInt(prop.Name());
  c7_LongProp asLong(prop.Name());
  c7_StringProp asString(prop.Name());
  int n = view.GetSize();
  int lo = 0;
  int hi = n;
  int found = -1;
  while (hi >= lo) {
    int mid = lo + (hi - lo) / 2;
    if (mid >= n)
      break;
    c7_RowRef row = view[mid];
    int order = 0;
    if (type == 'D') {
      order = f_Sign(number - (double)asDouble(row));
    } else if (type == 'F') {
      order = f_Sign(number - (double)(float)asFloat(row));
    } else if (type == 'I') {
      long value = (int)asInt(row);
      order = integer < value ? -1 : integer > value ? 1 : 0;
    } else if (type == 'L') {
      int64_t value = asLong(row);
      order = wide < value ? -1 : wide > value ? 1 : 0;
    } else {
      order = strcasecmp(text, (const char*)asString(row));
    }
    if (order == 0) {
      found = mid;
      break;
    }
    if (order < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  Tcl_SetObjResult(interp, Tcl_NewIntObj(found));
  return TCL_OK;
}

// Without sort keys the new object's view holds the matching row numbers in
// one int property "index"; with them it is the matching rows, sorted.
int QvView::SelectCmd() {
  TclSelector selector(interp, view);
  if (selector.ParseArgs(objc - 2, objv + 2) != TCL_OK)
    return Fail();
  c7_View result;
  if (selector.DoSelect(nullptr, &result) != TCL_OK)
    return Fail();
  return NewObject(result);
}

int QvView::SetCmd() {
  if (objc == 3)
    return GetCmd();
  int index = asIndex(view, objv[2], false);
  if (errorCode != TCL_OK)
    return errorCode;
  if (SetValues(view[index], objc - 3, objv + 3, view) != TCL_OK)
    return errorCode;
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int QvView::SizeCmd() {
  if (objc > 2) {
    int size = tcl_GetIntFromObj(objv[2]);
    if (errorCode != TCL_OK)
      return errorCode;
    if (size < 0)
      return Fail("view size is negative");
    if (size > c7_View::kMaxRows || (size != view.GetSize() && !view.SetSize(size)))
      return Fail("view size is too large");
  }
  Tcl_SetObjResult(interp, Tcl_NewIntObj(view.GetSize()));
  return TCL_OK;
}

int QvView::LoopCmd() {
  Tcl_Obj* variable = objv[2];
  Tcl_Obj* body = objv[objc - 1];
  long first = objc >= 5 ? tcl_ExprLongObj(objv[3]) : 0;
  long limit = objc >= 6 ? tcl_ExprLongObj(objv[4]) : view.GetSize();
  long step = objc >= 7 ? tcl_ExprLongObj(objv[5]) : 1;
  if (errorCode != TCL_OK)
    return errorCode;
  if (step == 0)
    return Fail("increment has to be nonzero");
  for (long i = first; (i < limit && step > 0) || (i > limit && step < 0);) {
    if (Tcl_ObjSetVar2(interp, variable, nullptr, Tcl_NewWideIntObj(i), TCL_LEAVE_ERR_MSG) ==
        nullptr)
      return Fail();
    if (!LoopBodyDone(Qv_EvalObj(interp, body)) || __builtin_add_overflow(i, step, &i))
      break;
  }
  if (errorCode == TCL_OK)
    Tcl_ResetResult(interp);
  return errorCode;
}

bool QvView::LoopBodyDone(int code) {
  if (code == TCL_OK || code == TCL_CONTINUE)
    return true;
  if (code == TCL_ERROR) {
    char info[64];
    snprintf(info, sizeof info, "\n  (\"qv::loop\" body line %d)", Tcl_GetErrorLine(interp));
    Tcl_AddObjErrorInfo(interp, info, -1);
  }
  if (code != TCL_BREAK)
    Fail(nullptr, code);
  return false;
}
