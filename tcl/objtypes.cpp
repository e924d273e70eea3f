// The "qvCursor" and "qvProperty" Tcl object types.
//
// A cursor's internal representation: ptr1 holds the row number (-1 when the
// text names no row), ptr2 the QvPath, on which the object holds one
// reference. A property's: ptr1 is the sequence of the view it was resolved
// against (null for none), ptr2 a heap c7_Property owned by the object.
#include "objtypes.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "path.h"
#include "tclhelper.h"
#include "workspace.h"

namespace {

void FreeCursorInternalRep(Tcl_Obj* obj);
void DupCursorInternalRep(Tcl_Obj* src, Tcl_Obj* dup);
void UpdateStringOfCursor(Tcl_Obj* obj);

void FreePropertyInternalRep(Tcl_Obj* obj);
void DupPropertyInternalRep(Tcl_Obj* src, Tcl_Obj* dup);
void UpdateStringOfProperty(Tcl_Obj* obj);
int SetPropertyFromAny(Tcl_Interp* interp, Tcl_Obj* obj);

}  // namespace

const Tcl_ObjType qvCursorType = {"qvCursor", FreeCursorInternalRep, DupCursorInternalRep,
                                  UpdateStringOfCursor, SetCursorFromAny};

const Tcl_ObjType qvPropertyType = {"qvProperty", FreePropertyInternalRep,
                                    DupPropertyInternalRep, UpdateStringOfProperty,
                                    SetPropertyFromAny};

void QvRegisterObjTypes() {
  Tcl_RegisterObjType(&qvPropertyType);
  Tcl_RegisterObjType(&qvCursorType);
}

QvPath* AsPath(Tcl_Obj* obj) { return (QvPath*)obj->internalRep.twoPtrValue.ptr2; }

int AsIndex(Tcl_Obj* obj) { return (int)(intptr_t)obj->internalRep.twoPtrValue.ptr1; }

Tcl_Obj* AsIndexSet(Tcl_Obj* obj, int index) {
  obj->internalRep.twoPtrValue.ptr1 = (void*)(intptr_t)index;
  return obj;
}

namespace {

void f_SetCursor(Tcl_Obj* obj, int index, QvPath* path) {
  obj->internalRep.twoPtrValue.ptr1 = (void*)(intptr_t)index;
  obj->internalRep.twoPtrValue.ptr2 = path;
  obj->typePtr = &qvCursorType;
}

void f_FreeOldRep(Tcl_Obj* obj) {
  if (obj->typePtr != nullptr && obj->typePtr->freeIntRepProc != nullptr)
    obj->typePtr->freeIntRepProc(obj);
  obj->typePtr = nullptr;
}

// A path's count, text and workspace may be changed by any interpreter that
// uses the storage (a shared one is closed from another thread, say), so a
// path is only touched under the lock, detached or not.
void f_ReleasePath(QvPath* path) {
  QvLock lock(nullptr);
  path->Refs(-1);
}

// The object type procedures are called by Tcl: none lets an exception pass.
void FreeCursorInternalRep(Tcl_Obj* obj) {
  try {
    f_ReleasePath(AsPath(obj));
  } catch (...) {
  }
  obj->typePtr = nullptr;
}

void DupCursorInternalRep(Tcl_Obj* src, Tcl_Obj* dup) {
  try {
    QvLock lock(nullptr);
    QvPath* path = AsPath(src);
    path->Refs(1);
    f_SetCursor(dup, AsIndex(src), path);
  } catch (...) {
  }
}

// A string procedure must leave a string: the empty one when nothing else
// can be made.
void f_SetString(Tcl_Obj* obj, const char* first, size_t firstLength, const char* second) {
  size_t secondLength = strlen(second);
  size_t total = firstLength + secondLength;
  char* bytes = Tcl_Alloc((unsigned)total + 1);
  memcpy(bytes, first, firstLength);
  memcpy(bytes + firstLength, second, secondLength + 1);
  obj->bytes = bytes;
  obj->length = (int)total;
}

// The path's text, then "!" and the row number when there is one ("!" is
// left out after an empty text).
void UpdateStringOfCursor(Tcl_Obj* obj) {
  try {
    QvLock lock(nullptr);
    const char* text = AsPath(obj)->text;
    size_t length = strlen(text);
    char number[16] = "";
    int index = AsIndex(obj);
    if (index >= 0)
      snprintf(number, sizeof number, "%s%d", length > 0 ? "!" : "", index);
    f_SetString(obj, text, length, number);
  } catch (...) {
    f_SetString(obj, "", 0, "");
  }
}

c7_Property* f_Property(Tcl_Obj* obj) { return (c7_Property*)obj->internalRep.twoPtrValue.ptr2; }

void f_SetProperty(Tcl_Obj* obj, const void* key, c7_Property* prop) {
  f_FreeOldRep(obj);
  obj->internalRep.twoPtrValue.ptr1 = (void*)key;
  obj->internalRep.twoPtrValue.ptr2 = prop;
  obj->typePtr = &qvPropertyType;
}

// The property the text of obj names, resolved against view when there is
// one: "age:I" is an integer property age; a plain name takes its type from
// view, and is a string property when view lacks it or there is no view.
c7_Property* f_NewProperty(Tcl_Obj* obj, const c7_View* view) {
  int length = 0;
  const char* text = Tcl_GetStringFromObj(obj, &length);
  if (length > 2 && text[length - 2] == ':')
    return new c7_Property(text[length - 1], c7_String(text, length - 2));
  c7_String name(text, length);
  char type = 'S';
  if (view != nullptr) {
    int column = view->FindPropIndexByName(name);
    if (column >= 0)
      type = view->NthProperty(column).Type();
  }
  return new c7_Property(type, name);
}

// Whether the property kept by obj is still the one its text names in view.
// A sequence may be made anew at the address of one that went, and a view's
// layout may change, so the view's identity alone does not tell: a typed name
// always names the same property, a plain one must still find that type.
bool f_StillNames(Tcl_Obj* obj, const c7_View& view) {
  const c7_Property& prop = *f_Property(obj);
  int length = 0;
  const char* text = Tcl_GetStringFromObj(obj, &length);
  if (length > 2 && text[length - 2] == ':')
    return true;
  int column = view.FindPropIndexByName(prop.Name());
  char type = column >= 0 ? view.NthProperty(column).Type() : 'S';
  return type == prop.Type();
}

void FreePropertyInternalRep(Tcl_Obj* obj) {
  try {
    delete f_Property(obj);
  } catch (...) {
  }
  obj->typePtr = nullptr;
}

// The copy resolves as the original did; when it cannot be made, the
// duplicate keeps only its string and is resolved again on use.
void DupPropertyInternalRep(Tcl_Obj* src, Tcl_Obj* dup) {
  try {
    c7_Property* prop = new c7_Property(*f_Property(src));
    dup->internalRep.twoPtrValue.ptr1 = src->internalRep.twoPtrValue.ptr1;
    dup->internalRep.twoPtrValue.ptr2 = prop;
    dup->typePtr = &qvPropertyType;
  } catch (...) {
  }
}

// Always with the type letter, so that the text names the same property
// against any view: "age:I".
void UpdateStringOfProperty(Tcl_Obj* obj) {
  try {
    const c7_Property& prop = *f_Property(obj);
    const char* name = prop.Name();
    char type[3] = {':', prop.Type(), 0};
    f_SetString(obj, name, strlen(name), type);
  } catch (...) {
    f_SetString(obj, "", 0, "");
  }
}

// Against no view: the property is resolved again when used with one.
int SetPropertyFromAny(Tcl_Interp* interp, Tcl_Obj* obj) {
  try {
    f_SetProperty(obj, nullptr, f_NewProperty(obj, nullptr));
    return TCL_OK;
  } catch (...) {
    return QvExceptionResult(interp);
  }
}

// Gives obj the cursor type, with the paths of workspace (which may be null);
// throws when memory runs out, leaving obj as it was. The caller holds the
// lock.
void f_MakeCursorIn(QvWorkspace* workspace, Tcl_Interp* interp, Tcl_Obj* obj) {
  if (obj->typePtr == &qvCursorType && AsPath(obj)->IsCurrent())
    return;
  // A stale cursor's string comes from its old path, which is released only
  // after the new one exists, so that a temporary row survives being parsed
  // again.
  const char* text = Tcl_GetString(obj);
  QvPath* path = workspace != nullptr ? workspace->AddPath(text, interp)
                                      : QvPath::NewDetached(text);
  int index = isdigit((unsigned char)*text) ? f7_RowNumber(text) : -1;
  f_FreeOldRep(obj);
  f_SetCursor(obj, index, path);
}

void f_MakeCursor(Tcl_Interp* interp, Tcl_Obj* obj) {
  QvLock lock(interp);
  if (obj->typePtr == &qvCursorType && AsPath(obj)->IsCurrent())
    return;
  f_MakeCursorIn(QvWorkspace::Of(interp), interp, obj);
}

}  // namespace

int SetCursorFromAny(Tcl_Interp* interp, Tcl_Obj* obj) {
  try {
    f_MakeCursor(interp, obj);
    return TCL_OK;
  } catch (...) {
    return QvExceptionResult(interp);
  }
}

void MakeCursor(Tcl_Interp* interp, Tcl_Obj* obj) { f_MakeCursor(interp, obj); }

void MakeCursor(QvWorkspace* workspace, Tcl_Interp* interp, Tcl_Obj* obj) {
  f_MakeCursorIn(workspace, interp, obj);
}

Tcl_Obj* NewCursorObj(QvPath* path, int index) {
  Tcl_Obj* obj = Tcl_NewObj();
  path->Refs(1);
  f_SetCursor(obj, index, path);
  Tcl_InvalidateStringRep(obj);
  return obj;
}

c7_Property& AsProperty(Tcl_Obj* obj, const c7_View& view) {
  const void* key = view.Seq();
  if (obj->typePtr == &qvPropertyType && obj->internalRep.twoPtrValue.ptr1 == key &&
      f_StillNames(obj, view))
    return *f_Property(obj);
  c7_Property* prop = f_NewProperty(obj, &view);
  f_SetProperty(obj, key, prop);
  return *prop;
}

Tcl_Obj* AllocateNewTempRow(QvWorkspace& workspace) {
  QvLock lock(workspace.Interp());
  const char* empty = "";
  QvPath* path = workspace.AddPath(empty, nullptr);
  Tcl_Obj* obj = Tcl_NewObj();
  f_SetCursor(obj, 0, path);
  Tcl_InvalidateStringRep(obj);
  return obj;
}
