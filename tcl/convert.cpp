// Property values to and from Tcl objects. Integers travel as Tcl integers
// (32-bit as int, 64-bit as wide integers), floats widened to doubles,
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

// Tcl's wording for a floating-point overflow.
const char kFloatTooLarge[] = "floating-point value too large to represent";

// The smallest magnitude that rounds to infinity as a float: halfway between
// the largest float, 0x1.fffffep127, and 2^128 (ties go to the even
// neighbour, which is infinity). Everything below rounds to a finite float.
const double kFloatOverflow = 0x1.ffffffp127;

// The float nearest to value, rounding to nearest with ties to even as the
// hardware does. A finite value whose rounding overflows has no float: false.
// Infinities and NaN stay what they are.
bool f_NarrowToFloat(double value, float* narrowed) {
  double magnitude = std::fabs(value);
  if (std::isfinite(value) && magnitude >= kFloatOverflow)
    return false;
  if (std::isfinite(value) && magnitude > FLT_MAX)
    *narrowed = value > 0 ? FLT_MAX : -FLT_MAX;
  else
    *narrowed = (float)value;
  return true;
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
      // Tcl's own int conversion: what does not fit 32 bits (as a signed or
      // an unsigned number) is refused with Tcl's message, never cut.
      int value = 0;
      if (Tcl_GetIntFromObj(interp, obj, &value) != TCL_OK)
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
      if (prop.Type() == 'D') {
        c7_DoubleRef(prop(row)) = value;
        return TCL_OK;
      }
      float narrowed = 0;
      if (!f_NarrowToFloat(value, &narrowed)) {
        Tcl_SetResult(interp, (char*)kFloatTooLarge, TCL_STATIC);
        Tcl_SetErrorCode(interp, "ARITH", "OVERFLOW", kFloatTooLarge, nullptr);
        return TCL_ERROR;
      }
      c7_FloatRef(prop(row)) = narrowed;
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
