// The command table, the dispatcher that checks argument counts and takes the
// lock, the argument helpers shared by the command bodies, and the creation
// of the qv:: commands for one interpreter.
#include "qvtcl.h"

#include "convert.h"
#include "objtypes.h"
#include "path.h"
#include "workspace.h"

namespace {

// One row per command: the argument counts include the command word; a
// maximum of 0 means no maximum.
struct CommandDef {
  const char* name;
  int minArgs;
  int maxArgs;
  const char* usage;
  bool hasBody;
};

const CommandDef kCommands[] = {
    {"get", 2, 0, "get cursor ?prop ...?", true},
    {"set", 3, 0, "set cursor prop ?value prop value ...?", true},
    {"cursor", 3, 5, "cursor option cursorname ?...?", true},
    {"row", 2, 0, "row option ?cursor ...?", true},
    {"view", 2, 0, "view option view ?arg?", true},
    {"file", 2, 6, "file option ?tag ...?", true},
    {"loop", 3, 7, "loop cursor ?path first limit incr? {cmds}", true},
    {"select", 2, 0, "select path ?...?", true},
    {"channel", 3, 4, "channel path prop ?mode?", true},
    {"bulk", 2, 0, "bulk option path ?arg ...?", true},
};

const int kNumCommands = (int)(sizeof kCommands / sizeof kCommands[0]);

}  // namespace

QvTcl::QvTcl(QvWorkspace* workspace_, Tcl_Interp* interp_, int id_, const char* name)
    : Tcl(interp_), id(id_), objc(0), objv(nullptr), workspace(workspace_) {
  Tcl_CreateObjCommand(interp, name, Dispatcher, this, nullptr);
}

QvTcl::~QvTcl() {}

bool QvTcl::HasBody(int id) { return id >= 0 && id < kNumCommands && kCommands[id].hasBody; }

// Every qv:: command enters here, so this is where no C++ exception may pass
// into Tcl: whatever a body throws becomes a Tcl error.
int QvTcl::Dispatcher(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  QvTcl* cmd = (QvTcl*)data;
  if (cmd == nullptr || cmd->interp != interp) {
    Tcl_SetResult(interp, (char*)"Initialization error in dispatcher", TCL_STATIC);
    return TCL_ERROR;
  }
  try {
    return cmd->Execute(objc, objv);
  } catch (...) {
    return QvExceptionResult(interp);
  }
}

// The state of one call. A loop body, a variable trace or a channel handler
// may call the same command again; the outer call gets its state back.
class QvTcl::CallState {
 public:
  explicit CallState(QvTcl& cmd)
      : _cmd(cmd),
        _objc(cmd.objc),
        _objv(cmd.objv),
        _errorCode(cmd.errorCode),
        _heldCount(cmd.held.size()) {}
  ~CallState() {
    _cmd.held.resize(_heldCount);
    _cmd.objc = _objc;
    _cmd.objv = _objv;
    _cmd.errorCode = _errorCode;
  }
  CallState(const CallState&) = delete;
  CallState& operator=(const CallState&) = delete;

 private:
  QvTcl& _cmd;
  int _objc;
  Tcl_Obj* const* _objv;
  int _errorCode;
  size_t _heldCount;
};

int QvTcl::Execute(int objc_, Tcl_Obj* const objv_[]) {
  QvLock lock(*workspace);
  CallState outer(*this);
  errorCode = TCL_OK;
  objc = objc_;
  objv = objv_;
  const CommandDef& def = kCommands[id];
  if (objc < def.minArgs || (def.maxArgs > 0 && objc > def.maxArgs))
    return Usage();
  return RunBody();
}

int QvTcl::RunBody() {
  switch (id) {
    case kGet:
      return GetCmd();
    case kSet:
      return SetCmd();
    case kCursor:
      return CursorCmd();
    case kRow:
      return RowCmd();
    case kView:
      return ViewCmd();
    case kFile:
      return FileCmd();
    case kLoop:
      return LoopCmd();
    case kSelect:
      return SelectCmd();
    case kChannel:
      return ChannelCmd();
    case kBulk:
      return BulkCmd();
  }
  return Fail("Initialization error in dispatcher");
}

int QvTcl::Usage() {
  msg = c7_String("wrong # args: should be \"qv::") + kCommands[id].usage + "\"";
  return Fail(msg);
}

int QvTcl::Subcommand(const char* const* table, int minArgs, int exempt) {
  int option = tcl_GetIndexFromObj(objv[1], table);
  if (errorCode != TCL_OK)
    return -1;
  if (option != exempt && objc < minArgs) {
    Usage();
    return -1;
  }
  return option;
}

QvWorkspace::Item* QvTcl::TagItem(const char*& text, bool ownRefused) {
  text = Tcl_GetString(objv[2]);
  QvWorkspace::Item* item = workspace->Find(f7_GetToken(text));
  if (item == nullptr || (ownRefused && item == workspace->Nth(0))) {
    Fail("no storage with this name");
    return nullptr;
  }
  return item;
}

// Command bodies hold the lock, so a cursor whose path is current needs no
// call that takes it again.
void QvTcl::makeCursor(Tcl_Obj* obj) {
  if (obj->typePtr != &qvCursorType || !AsPath(obj)->IsCurrent())
    MakeCursor(workspace, interp, obj);
}

c7_View QvTcl::asView(Tcl_Obj* obj) {
  makeCursor(obj);
  held.push_back(AsPath(obj)->view);
  return held.back();
}

Tcl_Obj* QvTcl::changeIndex(Tcl_Obj* obj, int index) {
  makeCursor(obj);
  Tcl_InvalidateStringRep(obj);
  return AsIndexSet(obj, index);
}

c7_RowRef QvTcl::asRowRef(Tcl_Obj* obj, int mode) {
  c7_View view = asView(obj);
  int index = AsIndex(obj);
  int rowCount = view.GetSize();
  if (mode == 1) {
    if (index < 0 || index >= rowCount)
      Fail("view index is out of range");
  } else if (mode == 2 || mode == 3) {
    int largest = mode == 3 ? c7_View::kMaxRows - 1 : rowCount;
    if (index < 0)
      Fail("view index is negative");
    else if (!AsPath(obj)->IsResolved())
      // A path that names no view has no rows to write to: a row added to
      // its empty view would be stored nowhere.
      Fail("view index is out of range");
    else if (index > largest)
      Fail("view index is too large");
    else if (mode == 3 && index >= rowCount && !view.SetSize(index + 1))
      Fail("view size is too large");
  }
  return view[index];
}

int QvTcl::SetValues(const c7_RowRef& row, int count, Tcl_Obj* const* pairs) {
  c7_View container = row.Container();
  for (; count > 1 && errorCode == TCL_OK; count -= 2, pairs += 2) {
    const c7_Property& prop = properties.Lookup(pairs[0], container);
    errorCode = SetAsObj(interp, row, prop, pairs[1]);
  }
  return errorCode;
}

// Each scratch column has the type of the first name of its property, as
// the view would add it when it lacks the property; the view converts each
// value to its own column's type as the row goes in (a subview column never
// takes another type's bytes: the new row's subview starts empty).
const c7_Property* QvTcl::ScratchProperty(const c7_View& view, Tcl_Obj* name, int& columns,
                                          bool building, int& column, bool* repeated) {
  int found = 0;
  const c7_Property& named = properties.Lookup(name, view, &found);
  int id = named.GetId();
  for (column = 0; column < columns; ++column) {
    const c7_Property& taken = scratch.Column(column);
    if (taken.GetId() != id)
      continue;
    if (repeated != nullptr)
      *repeated = true;
    // A plain name that the view lacks finds the column that an earlier name
    // of the row has added, as it would once that value was stored.
    return found == QvPropertyCache::kAbsent ? &taken : &named;
  }
  if (building) {
    scratch.AddColumn(named);
  } else {
    if (columns >= scratch.NumColumns())
      return nullptr;
    const c7_Property& next = scratch.Column(columns);
    if (next.GetId() != id || next.Type() != named.Type())
      return nullptr;
  }
  column = columns++;
  return &named;
}

// The columns of the last row serve again when the pairs name the same
// properties; otherwise the scratch row is made anew with theirs.
bool QvTcl::FillScratch(const c7_View& view, int count, Tcl_Obj* const* pairs) {
  for (int building = 0; building < 2; ++building) {
    if (building)
      scratch.Clear();
    int columns = 0;
    bool matches = true;
    for (int k = 0; k + 1 < count && matches; k += 2) {
      int column = 0;
      bool repeated = false;
      const c7_Property* prop =
          ScratchProperty(view, pairs[k], columns, building != 0, column, &repeated);
      if (repeated)
        return false;
      if (prop == nullptr)
        matches = false;
      else if (scratch.Set(interp, column, *prop, pairs[k + 1]) != TCL_OK)
        return false;
    }
    if (matches && columns == scratch.NumColumns())
      return true;
  }
  return false;
}

// A root's path is its tag alone, perhaps with one separator after it.
int QvTcl::CheckChangeable(Tcl_Obj* obj) {
  makeCursor(obj);
  const char* text = AsPath(obj)->text;
  while (f7_IsTokenChar((unsigned char)*text))
    ++text;
  if (*text == 0 || text[1] == 0)
    return Fail("storage root cannot be changed");
  return errorCode;
}

int QvTcl::CheckResolved(Tcl_Obj* obj) {
  makeCursor(obj);
  if (!AsPath(obj)->IsResolved())
    return Fail("view index is out of range");
  return errorCode;
}

int QvTcl::CheckChangeableRow(Tcl_Obj* obj, int mode) {
  if (CheckChangeable(obj) == TCL_OK)
    asRowRef(obj, mode);
  return errorCode;
}

int QvTcl::CheckGrowth(const c7_View& view, int count) {
  if (count > c7_View::kMaxRows - view.GetSize())
    return Fail("view size is too large");
  return errorCode;
}

void QvCreateCommands(QvWorkspace* workspace, Tcl_Interp* interp) {
  for (int id = 0; id < kNumCommands; ++id) {
    if (!QvTcl::HasBody(id))
      continue;
    c7_String name = c7_String("qv::") + kCommands[id].name;
    workspace->DefCmd(new QvTcl(workspace, interp, id, name));
  }
}
