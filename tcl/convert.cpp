// Property values to and from Tcl objects. Integers travel as Tcl integers
// (32-bit as int, 64-bit as wide integers), floats widened to doubles,
// strings as text up to their terminating NUL, blobs as byte arrays; a
// subview reads as its row count.
#include "convert.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "qv/custom.h"
#include "tclhelper.h"

namespace {

// The value of prop in row as a new object, or null for a type without a
// conversion.
Tcl_Obj* f_NewValueObj(const c7_RowRef& row, const c7_Property& prop) {
  switch (prop.Type()) {
    case 'I':
      return Tcl_NewLongObj((long)(int32_t)c7_IntRef(prop(row)));
    case 'L':
      return Tcl_NewWideIntObj((Tcl_WideInt)(int64_t)c7_LongRef(prop(row)));
    case 'F':
      return Tcl_NewDoubleObj((double)c7_FloatRef(prop(row)));
    case 'D':
      return Tcl_NewDoubleObj((double)c7_DoubleRef(prop(row)));
    case 'S':
      return Tcl_NewStringObj((const char*)c7_StringRef(prop(row)), -1);
    case 'B': {
      c7_Bytes value = c7_BytesRef(prop(row));
      return Tcl_NewByteArrayObj(value.Contents(), value.Size());
    }
    case 'V':
      return Tcl_NewIntObj(((c7_View)c7_ViewRef(prop(row))).GetSize());
    default:
      return nullptr;
  }
}

}  // namespace

// A new object is made holding its value at once, without first being made
// empty and then changed.
Tcl_Obj* GetAsObj(const c7_RowRef& row, const c7_Property& prop, Tcl_Obj* into) {
  if (into == nullptr)
    return f_NewValueObj(row, prop);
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

namespace {

// The value of a fixed-size type converted from a Tcl object.
union Number {
  int32_t i;
  int64_t l;
  float f;
  double d;
};

// Converts obj for a property of type as SetAsObj stores it: the fixed-size
// types into number, strings and byte arrays without a conversion that can
// fail. TCL_ERROR with the message for a value that does not convert and
// for a type without a conversion.
int f_Convert(Tcl_Interp* interp, char type, Tcl_Obj* obj, Number& number) {
  switch (type) {
    case 'I': {
      // Tcl's own int conversion: what does not fit 32 bits (as a signed or
      // an unsigned number) is refused with Tcl's message, never cut.
      int value = 0;
      if (Tcl_GetIntFromObj(interp, obj, &value) != TCL_OK)
        return TCL_ERROR;
      number.i = (int32_t)value;
      return TCL_OK;
    }
    case 'L': {
      Tcl_WideInt value = 0;
      if (Tcl_GetWideIntFromObj(interp, obj, &value) != TCL_OK)
        return TCL_ERROR;
      number.l = (int64_t)value;
      return TCL_OK;
    }
    case 'F':
    case 'D': {
      double value = 0;
      if (Tcl_GetDoubleFromObj(interp, obj, &value) != TCL_OK)
        return TCL_ERROR;
      if (type == 'D') {
        number.d = value;
        return TCL_OK;
      }
      if (!f_NarrowToFloat(value, &number.f)) {
        Tcl_SetResult(interp, (char*)kFloatTooLarge, TCL_STATIC);
        Tcl_SetErrorCode(interp, "ARITH", "OVERFLOW", kFloatTooLarge, nullptr);
        return TCL_ERROR;
      }
      return TCL_OK;
    }
    case 'S':
    case 'B':
      return TCL_OK;
    default:
      Tcl_SetResult(interp, (char*)"unsupported property type", TCL_STATIC);
      return TCL_ERROR;
  }
}

}  // namespace

int SetAsObj(Tcl_Interp* interp, const c7_RowRef& row, const c7_Property& prop, Tcl_Obj* obj) {
  Number number;
  if (f_Convert(interp, prop.Type(), obj, number) != TCL_OK)
    return TCL_ERROR;
  switch (prop.Type()) {
    case 'I':
      c7_IntRef(prop(row)) = number.i;
      return TCL_OK;
    case 'L':
      c7_LongRef(prop(row)) = number.l;
      return TCL_OK;
    case 'F':
      c7_FloatRef(prop(row)) = number.f;
      return TCL_OK;
    case 'D':
      c7_DoubleRef(prop(row)) = number.d;
      return TCL_OK;
    case 'S':
      return f_SetString(row, prop, obj);
    default:
      return f_SetBytes(row, prop, obj);
  }
}

int CheckAsObj(Tcl_Interp* interp, const c7_Property& prop, Tcl_Obj* obj) {
  Number number;
  return f_Convert(interp, prop.Type(), obj, number);
}

// A cell holds a number, a reference to the string of an object, a copy of
// bytes, or nothing.
struct QvRowValues::Cell {
  enum Kind { kNone, kNumber, kText, kCopy };
  Kind kind = kNone;
  Number number;
  int size = 0;
  const void* text = nullptr;
  c7_Bytes copy;
};

// The viewer of the one row: it reads the cells of its owner. A column
// whose type the engine cannot hold is left out of the template, so the
// template's columns are matched to the cells by property.
class QvRowValues::Viewer : public c7_CustomViewer {
 public:
  explicit Viewer(const QvRowValues& owner) : _owner(owner) {
    for (const c7_Property& prop : owner._columns)
      _template.AddProperty(prop);
    for (int col = 0; col < _template.NumProperties(); ++col) {
      int id = _template.NthProperty(col).GetId();
      int cell = 0;
      while (cell + 1 < (int)owner._columns.size() && owner._columns[cell].GetId() != id)
        ++cell;
      _cellOf.push_back(cell);
    }
  }

  c7_View GetTemplate() override { return _template; }
  int GetSize() override { return 1; }
  bool GetItem(int, int col, c7_Bytes& buf) override {
    const Cell& cell = _owner._cells[_cellOf[col]];
    switch (cell.kind) {
      case Cell::kNumber:
        buf = c7_Bytes(&cell.number, cell.size);
        return true;
      case Cell::kText:
        buf = c7_Bytes(cell.text, cell.size);
        return true;
      case Cell::kCopy:
        buf = c7_Bytes(cell.copy.Contents(), cell.copy.Size());
        return true;
      default:
        return false;
    }
  }

 private:
  const QvRowValues& _owner;
  c7_View _template;
  std::vector<int> _cellOf;
};

QvRowValues::QvRowValues() : _stale(true) {}

QvRowValues::~QvRowValues() {}

void QvRowValues::Clear() {
  _columns.clear();
  _cells.clear();
  _stale = true;
}

void QvRowValues::AddColumn(const c7_Property& prop) {
  _columns.push_back(prop);
  _cells.emplace_back();
  _stale = true;
}

int QvRowValues::Set(Tcl_Interp* interp, int column, const c7_Property& prop, Tcl_Obj* obj) {
  Number number;
  if (f_Convert(interp, prop.Type(), obj, number) != TCL_OK)
    return TCL_ERROR;
  Cell& cell = _cells[column];
  if (cell.kind == Cell::kCopy)
    cell.copy = c7_Bytes();
  cell.kind = Cell::kNumber;
  cell.number = number;
  switch (prop.Type()) {
    case 'I':
    case 'F':
      cell.size = 4;
      break;
    case 'L':
    case 'D':
      cell.size = 8;
      break;
    case 'S': {
      int length = 0;
      cell.text = Tcl_GetStringFromObj(obj, &length);
      cell.size = length + 1;
      cell.kind = Cell::kText;
      break;
    }
    default: {
      int length = 0;
      const unsigned char* bytes = Tcl_GetByteArrayFromObj(obj, &length);
      c7_Bytes copy(bytes, length, true);
      cell.copy.Swap(copy);
      cell.kind = Cell::kCopy;
      break;
    }
  }
  return TCL_OK;
}

c7_RowRef QvRowValues::Row() {
  if (_stale) {
    _view = c7_View(new Viewer(*this));
    _stale = false;
  }
  return _view[0];
}

void QvRowValues::Release() {
  for (Cell& cell : _cells) {
    if (cell.kind == Cell::kCopy)
      cell.copy = c7_Bytes();
    cell.kind = Cell::kNone;
    cell.text = nullptr;
  }
}
