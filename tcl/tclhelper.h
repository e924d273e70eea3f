// The helper base of the objects behind Tcl commands: it keeps the interpreter
// and a sticky error code, so a command body may run several steps and test
// once. Also the conversions between structure descriptions and Tcl lists.
#ifndef QVTCL_TCLHELPER_H
#define QVTCL_TCLHELPER_H

#include <tcl.h>

#include "qv.h"

// Holds one reference on a Tcl object for its lifetime; the object is freed
// when that was the last reference.
class KeepRef {
 public:
  explicit KeepRef(Tcl_Obj* obj);
  ~KeepRef();
  KeepRef(const KeepRef&) = delete;
  KeepRef& operator=(const KeepRef&) = delete;

  operator Tcl_Obj*() const { return _obj; }

 private:
  Tcl_Obj* _obj;
};

class Tcl {
 public:
  explicit Tcl(Tcl_Interp* interp);

  // Records the first failure only: once errorCode is set this returns it and
  // changes nothing. Otherwise msg (when not null) becomes the result.
  int Fail(const char* msg = nullptr, int code = TCL_ERROR);
  // The value of prop in row as a Tcl object (into, or a new one); null, with
  // "unsupported property type" recorded, for a type without a conversion.
  Tcl_Obj* GetValue(const c7_RowRef& row, const c7_Property& prop, Tcl_Obj* into = nullptr);

  // The wrappers below do nothing once errorCode is set, unless noted; they
  // keep the Tcl call's return code in errorCode.
  // Always calls.
  Tcl_Obj* tcl_GetObjResult();
  // Always calls, even after an error; returns errorCode.
  int tcl_SetObjResult(Tcl_Obj* obj);
  // A null obj counts as a failure; returns errorCode.
  int tcl_ListObjAppendElement(Tcl_Obj* list, Tcl_Obj* obj);
  // 0 when skipped or failed.
  int tcl_GetIntFromObj(Tcl_Obj* obj);
  // The index of obj in table, -1 when skipped or failed.
  int tcl_GetIndexFromObj(Tcl_Obj* obj, const char* const* table, const char* what = "option");
  // 0 when skipped or failed.
  long tcl_ExprLongObj(Tcl_Obj* obj);
  // Always calls.
  Tcl_Obj* tcl_NewStringObj(const char* text, int length = -1);

  // Appends to the string object out the description form of the Tcl list in:
  // {name {age score}} gives [name,age,score]. Appends nothing for an empty
  // or malformed list. Returns errorCode.
  int list2desc(Tcl_Obj* in, Tcl_Obj* out);

  Tcl_Interp* interp;
  int errorCode;
};

// To be called inside a catch block only: turns the exception being handled
// into a Tcl error ("out of memory" for a failed allocation) in interp, which
// may be null, and returns TCL_ERROR. No C++ exception may reach Tcl.
int QvExceptionResult(Tcl_Interp* interp);

// A structure description as Tcl list text: people[name:S,age:I] gives
// {people {name age:I}}; string properties lose their ":S".
c7_String TabrelToTclDesc(const char* desc);

#endif
