// The Tcl object types of the binding: "qvCursor" caches a parsed path and a
// row number inside a Tcl value, "qvProperty" a typed property resolved
// against one view.
#ifndef QVTCL_OBJTYPES_H
#define QVTCL_OBJTYPES_H

#include <tcl.h>

#include "qv.h"

class QvPath;
class QvWorkspace;

extern const Tcl_ObjType qvCursorType;
extern const Tcl_ObjType qvPropertyType;

// Registers both object types with Tcl.
void QvRegisterObjTypes();

// The path and row number of an object that already has the cursor type.
QvPath* AsPath(Tcl_Obj* obj);
int AsIndex(Tcl_Obj* obj);
// Sets the row number of a cursor object (its string is not touched); obj.
Tcl_Obj* AsIndexSet(Tcl_Obj* obj, int index);

// Gives obj the cursor type, parsing its text again when its path went stale.
// Text that names nothing gives a path with an empty view; the row number is
// -1 when the text ends without one. TCL_OK, or TCL_ERROR with "out of
// memory" when the path cannot be made.
int SetCursorFromAny(Tcl_Interp* interp, Tcl_Obj* obj);
// The same for the command bodies: a failure (memory ran out) is thrown, to
// the dispatcher, and leaves obj as it was.
void MakeCursor(Tcl_Interp* interp, Tcl_Obj* obj);
// The same for a body that knows the workspace of interp and holds the lock.
void MakeCursor(QvWorkspace* workspace, Tcl_Interp* interp, Tcl_Obj* obj);

// A new cursor object (reference count 0, no string yet) on row index of
// path, on which it takes a reference of its own. The caller holds the lock.
Tcl_Obj* NewCursorObj(QvPath* path, int index);

// The property obj names, resolved against view: "age:I" is an integer
// property age; a plain name takes its type from view, 'S' when view lacks it.
// obj keeps it as its "qvProperty" representation (the type's own conversion
// resolves against no view, so plain names are strings until used with one).
// The reference stays valid while obj keeps its property type.
c7_Property& AsProperty(Tcl_Obj* obj, const c7_View& view);

// A new cursor object (reference count 0) on row 0 of a new temporary row's
// view; the row is freed when the last object holding its path goes.
Tcl_Obj* AllocateNewTempRow(QvWorkspace& workspace);

#endif
