// qv::view: the structure of views (reading and defining layouts, deleting
// top-level views) and questions about one view: its row count, which may be
// changed, its properties, keyed lookup with optional insertion, a search
// through a hash map, and object view commands on views.
#include <cstring>

#include "convert.h"
#include "objtypes.h"
#include "objview.h"
#include "path.h"
#include "qvtcl.h"
#include "workspace.h"

namespace {

const char* const kViewOptions[] = {"layout", "delete", "size", "properties", "locate",
                                    "restrict", "open", "new", "info", nullptr};
enum {
  kViewLayout,
  kViewDelete,
  kViewSize,
  kViewProperties,
  kViewLocate,
  kViewRestrict,
  kViewOpen,
  kViewNew,
  kViewInfo
};

}  // namespace

int QvTcl::ViewCmd() {
  int option = Subcommand(kViewOptions, 3, kViewNew);
  if (option < 0)
    return errorCode;
  switch (option) {
    case kViewLayout:
      return objc == 3 ? ViewLayout() : ViewDefine();
    case kViewDelete:
      return ViewDelete();
    case kViewSize:
      return ViewSize();
    case kViewLocate:
      return ViewLocate();
    case kViewRestrict:
      return ViewRestrict();
    case kViewOpen:
      return ViewOpen();
    case kViewNew:
      return ViewNew();
    default:
      return ViewProperties();
  }
}

QvWorkspace::Item* QvTcl::ViewItem(c7_String& name, bool whole) {
  const char* text = nullptr;
  QvWorkspace::Item* item = TagItem(text);
  if (item == nullptr)
    return nullptr;
  name = f7_GetToken(text);
  // With whole, exactly one name must follow the tag, so a path that goes on into a row is
  // refused. Without it the name may be empty and further text is ignored.
  if (whole && (name.IsEmpty() || *text != 0)) {
    Fail("unrecognized view name");
    return nullptr;
  }
  return item;
}

int QvTcl::ViewLayout() {
  c7_String name;
  QvWorkspace::Item* item = ViewItem(name, false);
  if (item == nullptr)
    return errorCode;
  // Asking for a view that is not there must not add it to the storage.
  if (!name.IsEmpty() && item->storage.FindPropIndexByName(name) < 0)
    return Fail("no view with this name");
  const char* description = item->storage.Description(name);
  if (description == nullptr)
    return Fail("no view with this name");
  c7_String layout = TabrelToTclDesc(description);
  return tcl_SetObjResult(tcl_NewStringObj(layout, layout.GetLength()));
}

int QvTcl::ViewDefine() {
  c7_String name;
  QvWorkspace::Item* item = ViewItem(name, true);
  if (item == nullptr)
    return errorCode;
  int length = 0;
  // This check must come before list2desc, which appends nothing for a malformed list. The
  // description would then be the bare name, and passing that to GetAs is how ViewDelete removes a
  // view.
  if (Tcl_ListObjLength(interp, objv[3], &length) != TCL_OK)
    return Fail();
  KeepRef description(Tcl_NewStringObj(name, name.GetLength()));
  // For the view people, the list {name age:I} makes the description people[name,age:I].
  list2desc(objv[3], description);
  if (errorCode != TCL_OK)
    return errorCode;
  item->storage.GetAs(Tcl_GetString(description));
  // Paths still hold views obtained under the old layout; this empties them and starts a new
  // generation, so it has to follow the change.
  item->ForceRefresh();
  return tcl_SetObjResult(objv[2]);
}

int QvTcl::ViewDelete() {
  c7_String name;
  QvWorkspace::Item* item = ViewItem(name, true);
  if (item == nullptr)
    return errorCode;
  if (item->storage.FindPropIndexByName(name) < 0)
    return Fail("no view with this name");
  // A name without a bracketed property list tells the storage to drop that view.
  item->storage.GetAs(name);
  item->ForceRefresh();
  return tcl_SetObjResult(objv[2]);
}

int QvTcl::ViewSize() {
  c7_View view = asView(objv[2]);
  if (objc > 3) {
    int size = tcl_GetIntFromObj(objv[3]);
    // errorCode has to be tested before size is used: a failed conversion gives 0, which would
    // otherwise empty the view.
    if (errorCode != TCL_OK || CheckChangeable(objv[2]) != TCL_OK ||
        CheckResolved(objv[2]) != TCL_OK)
      return errorCode;
    if (size < 0)
      return Fail("view size is negative");
    if (size > c7_View::kMaxRows)
      return Fail("view size is too large");
    // Setting the present size changes nothing, so deeper paths stay current.
    if (size != view.GetSize()) {
      if (!view.SetSize(size))
        return Fail("view size is too large");
      // Deeper paths may name rows that went, or rows made anew.
      workspace->Invalidate(*AsPath(objv[2]));
    }
  }
  Tcl_SetObjResult(interp, Tcl_NewIntObj(view.GetSize()));
  return errorCode;
}

int QvTcl::ViewProperties() {
  c7_View view = asView(objv[2]);
  Tcl_Obj* result = Tcl_NewObj();
  // Once set as the result, the list has the interpreter as its single holder, so it is freed with
  // the result and is still unshared, as Tcl requires for appending. Setting another result inside
  // the loop would release it.
  tcl_SetObjResult(result);
  for (int i = 0; i < view.NumProperties(); ++i) {
    const c7_Property& prop = view.NthProperty(i);
    c7_String name = prop.Name();
    if (prop.Type() != 'S')
      name += c7_String(":") + c7_String(prop.Type(), 1);
    tcl_ListObjAppendElement(result, tcl_NewStringObj(name, name.GetLength()));
  }
  return errorCode;
}

int QvTcl::ViewLocate() {
  c7_View view = asView(objv[2]);
  bool force = objc > 3 && strcmp(Tcl_GetString(objv[3]), "-force") == 0;
  int first = force ? 4 : 3;
  if (first >= objc)
    return Fail("no key specified");
  if (force && CheckResolved(objv[2]) != TCL_OK)
    return errorCode;
  // Keys are matched to properties by position, so this keeps NthProperty in range. Fewer keys are
  // fine: the key row then holds just the leading properties.
  if (objc - first > view.NumProperties())
    return Fail("more keys than properties");
  c7_Row key;
  for (int i = first; i < objc && errorCode == TCL_OK; ++i)
    errorCode = SetAsObj(interp, key, view.NthProperty(i - first), objv[i]);
  if (errorCode != TCL_OK)
    return errorCode;
  int position = 0;
  // When nothing matches, position is where the new row goes. The change and growth checks wait
  // until here, so -force on a key that exists needs neither.
  if (view.Locate(key, &position) == 0) {
    if (!force)
      return Fail("key not found");
    if (CheckChangeable(objv[2]) != TCL_OK || CheckGrowth(view, 1) != TCL_OK)
      return errorCode;
    if (!view.InsertAt(position, key, 1))
      return Fail("view size is too large");
    // Rows from position on have moved up by one: after an insertion at 2, the old row 2 is row 3,
    // and a path through row 2 would reach the wrong row unless resolved again.
    workspace->Invalidate(*AsPath(objv[2]));
  }
  Tcl_SetObjResult(interp, Tcl_NewIntObj(position));
  return errorCode;
}

// The hashed view of the first view through the map view; the keys fill the
// hashed view's properties in order.
int QvTcl::ViewRestrict() {
  if (objc <= 5)
    return Fail("too few args");
  c7_View view = asView(objv[2]);
  c7_View map = asView(objv[3]);
  int keyCount = tcl_GetIntFromObj(objv[4]);
  if (errorCode != TCL_OK)
    return errorCode;
  c7_View hashed = view.Hash(map, keyCount);
  if (objc - 5 > hashed.NumProperties())
    return Fail("more keys than properties");
  c7_Row key;
  for (int i = 5; i < objc && errorCode == TCL_OK; ++i)
    errorCode = SetAsObj(interp, key, hashed.NthProperty(i - 5), objv[i]);
  if (errorCode != TCL_OK)
    return errorCode;
  int position = 0;
  int count = hashed.GetSize();
  int found = hashed.RestrictSearch(key, position, count);
  Tcl_Obj* result = Tcl_NewObj();
  tcl_SetObjResult(result);
  tcl_ListObjAppendElement(result, Tcl_NewIntObj(found));
  tcl_ListObjAppendElement(result, Tcl_NewIntObj(position));
  tcl_ListObjAppendElement(result, Tcl_NewIntObj(count));
  return errorCode;
}

// An object on the storage's root view could remove or overwrite the row
// that holds the storage's views, and one on a path that names no view would
// keep its rows nowhere: both are refused, as is a tag of no storage.
int QvTcl::ViewOpen() {
  if (objc > 4)
    return Fail("wrong number of args");
  const char* text = nullptr;
  if (TagItem(text) == nullptr)
    return errorCode;
  c7_View view = asView(objv[2]);
  if (CheckChangeable(objv[2]) != TCL_OK || CheckResolved(objv[2]) != TCL_OK)
    return errorCode;
  QvView* object = new QvView(interp, view, objc > 3 ? Tcl_GetString(objv[3]) : "");
  c7_String name = object->CmdName();
  return tcl_SetObjResult(tcl_NewStringObj(name, name.GetLength()));
}

int QvTcl::ViewNew() {
  if (objc > 3)
    return Fail("wrong number of args");
  QvView* object = new QvView(interp, objc > 2 ? Tcl_GetString(objv[2]) : "");
  c7_String name = object->CmdName();
  return tcl_SetObjResult(tcl_NewStringObj(name, name.GetLength()));
}
