// The Tcl helper base: sticky error code, guarded wrappers of Tcl calls, and
// the two directions between structure descriptions and Tcl lists.
#include "tclhelper.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "convert.h"
#include "path.h"

// A new Tcl object starts with no references, so wrapping one here makes the holder its owner, and
// each way out of the enclosing scope lets go of it.
KeepRef::KeepRef(Tcl_Obj* obj) : _obj(obj) { Tcl_IncrRefCount(_obj); }

KeepRef::~KeepRef() { Tcl_DecrRefCount(_obj); }

Tcl::Tcl(Tcl_Interp* interp_) : interp(interp_), errorCode(TCL_OK) {}

int Tcl::Fail(const char* msg, int code) {
  if (errorCode == TCL_OK) {
    // Without msg the interpreter's result stays as it is, so a message left by a failed Tcl call
    // survives. TCL_VOLATILE makes Tcl copy msg, which may therefore be a short-lived buffer.
    if (msg != nullptr)
      Tcl_SetResult(interp, (char*)msg, TCL_VOLATILE);
    errorCode = code;
  }
  return errorCode;
}

Tcl_Obj* Tcl::GetValue(const c7_RowRef& row, const c7_Property& prop, Tcl_Obj* into) {
  Tcl_Obj* obj = GetAsObj(row, prop, into);
  if (obj == nullptr)
    Fail("unsupported property type");
  return obj;
}

Tcl_Obj* Tcl::tcl_GetObjResult() { return Tcl_GetObjResult(interp); }

int Tcl::tcl_SetObjResult(Tcl_Obj* obj) {
  Tcl_SetObjResult(interp, obj);
  return errorCode;
}

int Tcl::tcl_ListObjAppendElement(Tcl_Obj* list, Tcl_Obj* obj) {
  if (errorCode == TCL_OK) {
    if (obj == nullptr)
      Fail();
    else
      errorCode = Tcl_ListObjAppendElement(interp, list, obj);
  }
  return errorCode;
}

int Tcl::tcl_GetIntFromObj(Tcl_Obj* obj) {
  int value = 0;
  if (errorCode == TCL_OK)
    errorCode = Tcl_GetIntFromObj(interp, obj, &value);
  return errorCode == TCL_OK ? value : 0;
}

int Tcl::tcl_GetIndexFromObj(Tcl_Obj* obj, const char* const* table, const char* what) {
  int index = -1;
  if (errorCode == TCL_OK)
    errorCode = Tcl_GetIndexFromObj(interp, obj, table, what, 0, &index);
  return errorCode == TCL_OK ? index : -1;
}

long Tcl::tcl_ExprLongObj(Tcl_Obj* obj) {
  long value = 0;
  if (errorCode == TCL_OK)
    errorCode = Tcl_ExprLongObj(interp, obj, &value);
  return errorCode == TCL_OK ? value : 0;
}

Tcl_Obj* Tcl::tcl_NewStringObj(const char* text, int length) {
  return Tcl_NewStringObj(text, length);
}

// Each element is a list of a name and, for a subview, a second list that the recursion puts in
// its own brackets: {name {kids {age:I}}} gives [name,kids[age:I]].
int Tcl::list2desc(Tcl_Obj* in, Tcl_Obj* out) {
  int count = 0;
  Tcl_Obj** elements = nullptr;
  // The null interpreter keeps a parse failure silent: no message and no change to errorCode. A
  // caller that must tell a malformed list from an empty one has to check it beforehand.
  if (Tcl_ListObjGetElements(nullptr, in, &count, &elements) != TCL_OK || count == 0)
    return 0;
  for (int i = 0; i < count; ++i) {
    Tcl_AppendToObj(out, i == 0 ? "[" : ",", 1);
    Tcl_Obj* part = nullptr;
    if (Tcl_ListObjIndex(nullptr, elements[i], 0, &part) == TCL_OK && part != nullptr)
      Tcl_AppendObjToObj(out, part);
    part = nullptr;
    if (Tcl_ListObjIndex(nullptr, elements[i], 1, &part) == TCL_OK && part != nullptr)
      list2desc(part, out);
  }
  Tcl_AppendToObj(out, "]", 1);
  return errorCode;
}

int QvExceptionResult(Tcl_Interp* interp) {
  const char* message = "internal error";
  try {
    // Rethrowing lets the clauses below sort the exception by type; with none being handled, this
    // would end the process.
    throw;
  } catch (const std::bad_alloc&) {
    message = "out of memory";
  } catch (const std::length_error&) {
    // The engine's only length error: the property name registry is full.
    message = "too many property names";
  } catch (...) {
  }
  if (interp != nullptr)
    Tcl_SetResult(interp, (char*)message, TCL_STATIC);
  return TCL_ERROR;
}

namespace {

bool f_EndsInStringType(const std::vector<char>& out) {
  size_t n = out.size();
  return n >= 2 && out[n - 2] == ':' && out[n - 1] == 'S';
}

}  // namespace

c7_String TabrelToTclDesc(const char* desc) {
  std::vector<char> out;
  // One input byte yields at most three ('[' becomes "{", " " and "{"), so the buffer need not
  // grow.
  out.reserve(3 * strlen(desc) + 100);
  const unsigned char* p = (const unsigned char*)desc;
  for (;;) {
    // Only a '[' after the name shows that it is a subview, so its start is kept for putting the
    // brace in front: people[ becomes {people {.
    size_t tokenStart = out.size();
    while (f7_IsTokenChar(*p))
      out.push_back((char)*p++);
    // Done before the end test, so a string property that ends the text loses its ":S" too.
    if (f_EndsInStringType(out))
      out.resize(out.size() - 2);
    unsigned char c = *p;
    if (c == 0)
      break;
    ++p;
    if (c == '[') {
      out.insert(out.begin() + tokenStart, '{');
      out.push_back(' ');
      out.push_back('{');
    } else if (c == ']') {
      // The first brace closes the property list, the second the pair opened before the subview's
      // name.
      out.push_back('}');
      out.push_back('}');
    } else if (c == ',') {
      out.push_back(' ');
    }
  }
  return c7_String(out.data(), (int)out.size());
}
