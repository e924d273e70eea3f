// Property values to and from Tcl objects. Integers travel as Tcl integers
// (32-bit through long, 64-bit as wide integers), floats widened to doubles,
// strings as text up to their terminating NUL, blobs as byte arrays; a
// subview reads as its row count.
#include "convert.h"

#include <cfloat>
#include <cmath>

#include "tclhelper.h"

Tcl_Obj* GetAsObj(const c7_RowRef& row, const c7_Property& prop, Tcl_Obj* into) {
  if (into == nullptr)
    into = Tcl_NewObj();
  switch (prop.Type()) {
    case 'I':
      Tcl_SetLongObj(into, (long)(int32_t)c7_IntRef(prop(row)));
      return into;
    case 'L':
      Tcl_SetWideIntObj(into, (Tcl_WideInt)(int64_t)c7_LongRef(prop(row)));
      return into;
    case 'F':
      Tcl_SetDoubleObj(into, (double)c7_FloatRef(prop(row)));
      return into;
    case 'D':
      Tcl_SetDoubleObj(into, (double)c7_DoubleRef(prop(row)));
      return into;
    case 'S':
      Tcl_SetStringObj(into, (const char*)c7_StringRef(prop(row)), -1);
      return into;
    case 'B': {
      c7_Bytes value = c7_BytesRef(prop(row));
      Tcl_SetByteArrayObj(into, value.Contents(), value.Size());
      return into;
    }
    case 'V':
      Tcl_SetIntObj(into, ((c7_View)c7_ViewRef(prop(row))).GetSize());
      return into;
    default: {
      KeepRef drop(into);
      return nullptr;
    }
  }
}

namespace {

// Narrowing a double beyond the float range is undefined; such values become
// infinities of their sign, as the hardware conversion would give.
double f_FloatRange(double value) {
  if (std::isfinite(value) && std::fabs(value) > FLT_MAX)
    return value > 0 ? HUGE_VAL : -HUGE_VAL;
  return value;
}

int f_SetString(const c7_RowRef& row, const c7_Property& prop, Tcl_Obj* obj) {
  int length = 0;
  const char* text = Tcl_GetStringFromObj(obj, &length);
  prop(row).SetData(c7_Bytes(text, length + 1));
  return TCL_OK;
}

int f_SetBytes(const c7_RowRef& row, const c7_Property& prop, Tcl_Obj* obj) {
  int length = 0;
  const unsigned char* bytes = Tcl_GetByteArrayFromObj(obj, &length);
  prop(row).SetData(c7_Bytes(bytes, length));
  return TCL_OK;
}

}  // namespace

int SetAsObj(Tcl_Interp* interp, const c7_RowRef& row, const c7_Property& prop, Tcl_Obj* obj) {
  switch (prop.Type()) {
    case 'I': {
      long value = 0;
      if (Tcl_GetLongFromObj(interp, obj, &value) != TCL_OK)
        return TCL_ERROR;
      c7_IntRef(prop(row)) = (int32_t)value;
      return TCL_OK;
    }
    case 'L': {
      Tcl_WideInt value = 0;
      if (Tcl_GetWideIntFromObj(interp, obj, &value) != TCL_OK)
        return TCL_ERROR;
      c7_LongRef(prop(row)) = (int64_t)value;
      return TCL_OK;
    }
    case 'F':
    case 'D': {
      double value = 0;
      if (Tcl_GetDoubleFromObj(interp, obj, &value) != TCL_OK)
        return TCL_ERROR;
      if (prop.Type() == 'F')
        c7_FloatRef(prop(row)) = f_FloatRange(value);
      else
        c7_DoubleRef(prop(row)) = value;
      return TCL_OK;
    }
    case 'S':
      return f_SetString(row, prop, obj);
    case 'B':
      return f_SetBytes(row, prop, obj);
    default:
      Tcl_SetResult(interp, (char*)"unsupported property type", TCL_STATIC);
      return TCL_ERROR;
  }
}
