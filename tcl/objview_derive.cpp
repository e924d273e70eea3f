// "$obj view option ?args?": views derived from an object view's view, each
// wrapped in a new object view command, so that scripts build pipelines of
// views without copying rows; and "restrict", a search range of the view.
#include <tcl.h>

#include "objtypes.h"
#include "objview.h"

namespace {

// One row per option: the argument counts include the word "view" and the
// option; a maximum of 0 means no maximum.
struct DeriveDef {
  const char* name;
  int (QvView::*member)();
  int minArgs;
  int maxArgs;
  const char* usage;
};

}  // namespace

struct QvDeriveTable {
  static const DeriveDef kDefs[];
  static const char* const kNames[];
};

const DeriveDef QvDeriveTable::kDefs[] = {
    {"blocked", &QvView::DeriveBlocked, 2, 2, "blocked"},
    {"clone", &QvView::DeriveClone, 2, 2, "clone"},
    {"concat", &QvView::DeriveConcat, 3, 3, "concat view"},
    {"copy", &QvView::DeriveCopy, 2, 3, "copy"},
    {"different", &QvView::DeriveDifferent, 3, 3, "different view"},
    {"dup", &QvView::DeriveDup, 2, 2, "dup"},
    {"flatten", &QvView::DeriveFlatten, 3, 3, "flatten prop"},
    {"groupby", &QvView::DeriveGroupBy, 4, 0, "groupby subview prop ?prop ...?"},
    {"hash", &QvView::DeriveHash, 3, 4, "hash map ?numkeys?"},
    {"indexed", &QvView::DeriveIndexed, 5, 0, "indexed map unique prop ?prop ...?"},
    {"intersect", &QvView::DeriveIntersect, 3, 3, "intersect view"},
    {"join", &QvView::DeriveJoin, 4, 0, "join view prop ?prop ...?"},
    {"map", &QvView::DeriveMap, 3, 3, "map view"},
    {"minus", &QvView::DeriveMinus, 3, 3, "minus view"},
    {"ordered", &QvView::DeriveOrdered, 2, 3, "ordered ?numkeys?"},
    {"pair", &QvView::DerivePair, 3, 3, "pair view"},
    {"product", &QvView::DeriveProduct, 3, 3, "product view"},
    {"project", &QvView::DeriveProject, 3, 0, "project prop ?prop ...?"},
    {"range", &QvView::DeriveRange, 4, 5, "range start finish ?step?"},
    {"readonly", &QvView::DeriveReadOnly, 2, 2, "readonly"},
    {"rename", &QvView::DeriveRename, 4, 4, "rename oprop nprop"},
    // The three arguments are all needed: fewer give this usage text.
    {"restrict", &QvView::DeriveRestrict, 5, 5, "restrict...."},
    {"union", &QvView::DeriveUnion, 3, 3, "union view"},
    {"unique", &QvView::DeriveUnique, 2, 2, "unique"},
};

const char* const QvDeriveTable::kNames[] = {
    "blocked", "clone",   "concat",  "copy",    "different", "dup",      "flatten", "groupby",
    "hash",    "indexed", "intersect", "join",  "map",       "minus",    "ordered", "pair",
    "product", "project", "range",   "readonly", "rename",   "restrict", "union",   "unique",
    nullptr};

int QvView::ViewCmd() {
  --objc;
  ++objv;
  int index = 0;
  if (Tcl_GetIndexFromObj(interp, objv[1], QvDeriveTable::kNames, "option", 0, &index) != TCL_OK)
    return Fail();
  const DeriveDef& def = QvDeriveTable::kDefs[index];
  if (objc < def.minArgs || (def.maxArgs > 0 && objc > def.maxArgs)) {
    // The usage text names the object, which the shift dropped.
    --objv;
    return Usage("view ", def.usage);
  }
  return (this->*def.member)();
}

// A name that is no object view would stand for an empty view and give a
// plausible but wrong result (a typing error, a view closed meanwhile), so
// it is refused.
c7_View QvView::OtherView(int pos) {
  Tcl_CmdInfo info;
  if (Tcl_GetCommandInfo(interp, Tcl_GetString(objv[pos]), &info) == 0 ||
      info.objProc != Dispatcher) {
    msg = c7_String("bad view \"") + Tcl_GetString(objv[pos]) + "\": must be an object view";
    Fail(msg);
    return c7_View();
  }
  return View(interp, objv[pos]);
}

const c7_Property* QvView::ViewProperty(int pos, bool needView) {
  const c7_Property& prop = AsProperty(objv[pos], view);
  if (needView && prop.Type() != 'V') {
    Fail("bad property: must be a view");
    return nullptr;
  }
  int column = view.FindPropIndexByName(prop.Name());
  if (column < 0 || view.NthProperty(column).Type() != prop.Type()) {
    msg = c7_String("bad property \"") + Tcl_GetString(objv[pos]) + "\": not in the view";
    Fail(msg);
    return nullptr;
  }
  return &prop;
}

c7_View QvView::PropertyList(int first) {
  c7_View props;
  for (int i = first; i < objc && errorCode == TCL_OK; ++i)
    if (const c7_Property* prop = ViewProperty(i))
      props.AddProperty(*prop);
  return props;
}

int QvView::Derived(const c7_View& derived) {
  if (errorCode != TCL_OK)
    return errorCode;
  return NewObject(derived);
}

int QvView::DeriveBlocked() { return Derived(view.Blocked()); }

int QvView::DeriveClone() { return Derived(view.Clone()); }

int QvView::DeriveConcat() {
  c7_View other = OtherView(2);
  return errorCode != TCL_OK ? errorCode : Derived(view.Concat(other));
}

int QvView::DeriveCopy() { return Derived(view.Duplicate()); }

int QvView::DeriveDifferent() {
  c7_View other = OtherView(2);
  return errorCode != TCL_OK ? errorCode : Derived(view.Different(other));
}

int QvView::DeriveDup() { return Derived(view); }

int QvView::DeriveFlatten() {
  const c7_Property* prop = ViewProperty(2, true);
  return prop == nullptr ? errorCode : Derived(view.JoinProp(c7_ViewProp(prop->Name()), false));
}

// The subview that will hold each group is new to the view: it needs only
// the subview type (a name the view lacks written as "items:V").
int QvView::DeriveGroupBy() {
  const c7_Property& sub = AsProperty(objv[2], view);
  if (sub.Type() != 'V')
    return Fail("bad property: must be a view");
  c7_ViewProp groups(sub.Name());
  c7_View keys = PropertyList(3);
  return errorCode != TCL_OK ? errorCode : Derived(view.GroupBy(keys, groups));
}

int QvView::DeriveHash() {
  c7_View map = OtherView(2);
  int keyCount = objc > 3 ? tcl_GetIntFromObj(objv[3]) : 1;
  return errorCode != TCL_OK ? errorCode : Derived(view.Hash(map, keyCount));
}

int QvView::DeriveIndexed() {
  c7_View map = OtherView(2);
  int unique = tcl_GetIntFromObj(objv[3]);
  c7_View keys = PropertyList(4);
  return errorCode != TCL_OK ? errorCode : Derived(view.Indexed(map, keys, unique != 0));
}

int QvView::DeriveIntersect() {
  c7_View other = OtherView(2);
  return errorCode != TCL_OK ? errorCode : Derived(view.Intersect(other));
}

int QvView::DeriveJoin() {
  c7_View other = OtherView(2);
  c7_View keys = PropertyList(3);
  return errorCode != TCL_OK ? errorCode : Derived(view.Join(keys, other, false));
}

int QvView::DeriveMap() {
  c7_View map = OtherView(2);
  return errorCode != TCL_OK ? errorCode : Derived(view.RemapWith(map));
}

int QvView::DeriveMinus() {
  c7_View other = OtherView(2);
  return errorCode != TCL_OK ? errorCode : Derived(view.Minus(other));
}

int QvView::DeriveOrdered() {
  int keyCount = objc > 2 ? tcl_GetIntFromObj(objv[2]) : 1;
  return errorCode != TCL_OK ? errorCode : Derived(view.Ordered(keyCount));
}

int QvView::DerivePair() {
  c7_View other = OtherView(2);
  return errorCode != TCL_OK ? errorCode : Derived(view.Pair(other));
}

int QvView::DeriveProduct() {
  c7_View other = OtherView(2);
  return errorCode != TCL_OK ? errorCode : Derived(view.Product(other));
}

int QvView::DeriveProject() {
  c7_View props = PropertyList(2);
  return errorCode != TCL_OK ? errorCode : Derived(view.Project(props));
}

// From start up to and including finish, both existing rows; a step of 0 is
// taken as 1, as slices do.
int QvView::DeriveRange() {
  int start = asIndex(view, objv[2], false);
  int finish = errorCode == TCL_OK ? asIndex(view, objv[3], false) : 0;
  int step = objc > 4 ? tcl_GetIntFromObj(objv[4]) : 1;
  return errorCode != TCL_OK ? errorCode : Derived(view.Slice(start, finish + 1, step));
}

int QvView::DeriveReadOnly() { return Derived(view.ReadOnly()); }

// The old name must be one of the view's properties; the new one is a name
// of the caller's choice. A new name without a type that the view lacks
// keeps the old property's type: as a string property it would show every
// value of another type as empty.
int QvView::DeriveRename() {
  const c7_Property* old = ViewProperty(2);
  if (old == nullptr)
    return errorCode;
  c7_Property oldProp = *old;
  int length = 0;
  const char* name = Tcl_GetStringFromObj(objv[3], &length);
  bool typed = length > 2 && name[length - 2] == ':';
  if (!typed && view.FindPropIndexByName(name) < 0)
    return Derived(view.Rename(oldProp, c7_Property(oldProp.Type(), name)));
  const c7_Property& now = AsProperty(objv[3], view);
  return Derived(view.Rename(oldProp, now));
}

// The range handed to the view is cut to its rows first: a search narrows
// what it is given and must never start outside the view.
int QvView::DeriveRestrict() {
  int row = asIndex(view, objv[2], false);
  int pos = errorCode == TCL_OK ? tcl_GetIntFromObj(objv[3]) : 0;
  int count = tcl_GetIntFromObj(objv[4]);
  if (errorCode != TCL_OK)
    return errorCode;
  int n = view.GetSize();
  if (pos < 0 || pos > n)
    return Fail("view index is out of range");
  if (count < 0)
    count = 0;
  if (count > n - pos)
    count = n - pos;
  int found = view.RestrictSearch(view[row], pos, count);
  KeepRef result(Tcl_NewObj());
  tcl_ListObjAppendElement(result, Tcl_NewIntObj(found));
  tcl_ListObjAppendElement(result, Tcl_NewIntObj(pos));
  tcl_ListObjAppendElement(result, Tcl_NewIntObj(count));
  return tcl_SetObjResult(result);
}

int QvView::DeriveUnion() {
  c7_View other = OtherView(2);
  return errorCode != TCL_OK ? errorCode : Derived(view.Union(other));
}

int QvView::DeriveUnique() { return Derived(view.Unique()); }
