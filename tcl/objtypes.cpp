// The "qvCursor" and "qvProperty" Tcl object types.
//
// A cursor's internal representation: ptr1 holds the row number (-1 when the
// text names no row), ptr2 the QvPath, on which the object holds one
// reference. A property's: ptr1 is the sequence of the view it was resolved
// against, ptr2 a heap c7_Property owned by the object.
#include "objtypes.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "path.h"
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

// Drops one reference of path, under the lock of its workspace while it has
// one: a detached path no longer knows an interpreter.
void f_ReleasePath(QvPath* path) {
  if (path->workspace == nullptr) {
    path->Refs(-1);
    return;
  }
  QvLock lock(path->workspace->Interp());
  path->Refs(-1);
}

void FreeCursorInternalRep(Tcl_Obj* obj) {
  f_ReleasePath(AsPath(obj));
  obj->typePtr = nullptr;
}

void f_DupCursor(Tcl_Obj* src, Tcl_Obj* dup) {
  QvPath* path = AsPath(src);
  path->Refs(1);
  f_SetCursor(dup, AsIndex(src), path);
}

void DupCursorInternalRep(Tcl_Obj* src, Tcl_Obj* dup) {
  QvPath* path = AsPath(src);
  if (path->workspace == nullptr) {
    f_DupCursor(src, dup);
    return;
  }
  QvLock lock(path->workspace->Interp());
  f_DupCursor(src, dup);
}

// The path's text, then "!" and the row number when there is one ("!" is
// left out after an empty text).
void f_CursorString(Tcl_Obj* obj) {
  QvPath* path = AsPath(obj);
  int index = AsIndex(obj);
  const char* text = path->text;
  size_t length = strlen(text);
  char number[16] = "";
  if (index >= 0)
    snprintf(number, sizeof number, "%s%d", length > 0 ? "!" : "", index);
  size_t total = length + strlen(number);
  char* bytes = Tcl_Alloc((unsigned)total + 1);
  memcpy(bytes, text, length);
  memcpy(bytes + length, number, strlen(number) + 1);
  obj->bytes = bytes;
  obj->length = (int)total;
}

void UpdateStringOfCursor(Tcl_Obj* obj) {
  QvPath* path = AsPath(obj);
  if (path->workspace == nullptr) {
    f_CursorString(obj);
    return;
  }
  QvLock lock(path->workspace->Interp());
  f_CursorString(obj);
}

void FreePropertyInternalRep(Tcl_Obj* obj) {
  delete (c7_Property*)obj->internalRep.twoPtrValue.ptr2;
  obj->typePtr = nullptr;
}

void DupPropertyInternalRep(Tcl_Obj*, Tcl_Obj*) {}

void UpdateStringOfProperty(Tcl_Obj*) {}

int SetPropertyFromAny(Tcl_Interp*, Tcl_Obj*) { return TCL_OK; }

}  // namespace

int SetCursorFromAny(Tcl_Interp* interp, Tcl_Obj* obj) {
  QvLock lock(interp);
  // A stale path is released only after the new one exists, so that a
  // temporary row survives being parsed again.
  QvPath* stale = nullptr;
  if (obj->typePtr == &qvCursorType) {
    if (AsPath(obj)->IsCurrent())
      return TCL_OK;
    Tcl_GetString(obj);
    stale = AsPath(obj);
    obj->typePtr = nullptr;
  }
  const char* text = Tcl_GetString(obj);
  QvWorkspace* workspace = QvWorkspace::Of(interp);
  QvPath* path = workspace != nullptr ? workspace->AddPath(text, interp)
                                      : QvPath::NewDetached(text);
  int index = isdigit((unsigned char)*text) ? f7_RowNumber(text) : -1;
  f_FreeOldRep(obj);
  f_SetCursor(obj, index, path);
  if (stale != nullptr)
    f_ReleasePath(stale);
  return TCL_OK;
}

c7_Property& AsProperty(Tcl_Obj* obj, const c7_View& view) {
  void* key = view._seq;
  if (obj->typePtr == &qvPropertyType && obj->internalRep.twoPtrValue.ptr1 == key)
    return *(c7_Property*)obj->internalRep.twoPtrValue.ptr2;

  int length = 0;
  const char* text = Tcl_GetStringFromObj(obj, &length);
  char type = 'S';
  c7_String name(text, length);
  if (length > 2 && text[length - 2] == ':') {
    type = text[length - 1];
    name = c7_String(text, length - 2);
  } else {
    int column = view.FindPropIndexByName(name);
    if (column >= 0)
      type = view.NthProperty(column).Type();
  }
  c7_Property* prop = new c7_Property(type, name);
  f_FreeOldRep(obj);
  obj->internalRep.twoPtrValue.ptr1 = key;
  obj->internalRep.twoPtrValue.ptr2 = prop;
  obj->typePtr = &qvPropertyType;
  return *prop;
}

Tcl_Obj* AllocateNewTempRow(QvWorkspace& workspace) {
  QvLock lock(workspace.Interp());
  Tcl_Obj* obj = Tcl_NewObj();
  const char* empty = "";
  QvPath* path = workspace.AddPath(empty, nullptr);
  f_SetCursor(obj, 0, path);
  Tcl_InvalidateStringRep(obj);
  return obj;
}
