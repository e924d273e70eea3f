// Conversion of property values between the engine and Tcl objects, by type
// letter: integers, wide integers, doubles, strings and byte arrays; a
// subview reads as its row count and cannot be written.
#ifndef QVTCL_CONVERT_H
#define QVTCL_CONVERT_H

#include <tcl.h>

#include "qv.h"

// The value of prop in row, set into into (a new object when null; into must
// not be shared); null for a type without a conversion, after freeing into
// when nobody else holds it.
Tcl_Obj* GetAsObj(const c7_RowRef& row, const c7_Property& prop, Tcl_Obj* into = nullptr);

// Stores the value of obj as prop in row. TCL_ERROR with Tcl's message when
// obj does not convert (nothing is stored), or with "unsupported property
// type" for subviews and unknown types.
int SetAsObj(Tcl_Interp* interp, const c7_RowRef& row, const c7_Property& prop, Tcl_Obj* obj);

#endif
