// Value references: one cell (a row and a property), read and written through
// the row's sequence as c7_Bytes, and typed references that convert between
// those bytes and native values. Typed reads of fixed-size values go straight
// to the column that holds them when the row's view keeps its rows itself.
//
// Value bytes per type letter, in machine byte order: 'I' and 'F' 4 bytes, 'L'
// and 'D' 8 bytes, 'S' the characters plus one NUL, 'B' the raw bytes, 'V' one
// pointer to the subview's sequence.
#ifndef QV_REFERENCE_H
#define QV_REFERENCE_H

#include <cstdint>

#include "qv/bytes.h"
#include "qv/view.h"

class c7_Property;

// Holds the property by reference: it must outlive this reference, as it does
// within the expression prop(row) that usually makes one.
class c7_Reference {
 public:
  c7_Reference(const c7_RowRef& row, const c7_Property& prop) : _cursor(&row), _property(prop) {}
  c7_Reference(const c7_Reference&) = default;

  // The byte size of the value, -1 when the row's view lacks the property.
  int GetSize() const;
  // False when the row's view lacks the property. The bytes stay valid until
  // the view is next changed or read.
  bool GetData(c7_Bytes& buf) const;
  // The row's view gains the property when it lacks it.
  void SetData(const c7_Bytes& buf) const;
  // Stores the value of other in this cell.
  c7_Reference& operator=(const c7_Reference& other);

 protected:
  c7_Cursor _cursor;
  const c7_Property& _property;
};

// Byte equality; a missing value counts as zero bytes of the other's size.
bool operator==(const c7_Reference& a, const c7_Reference& b);
bool operator!=(const c7_Reference& a, const c7_Reference& b);

// Reads give 0 when the row's view lacks the property.
class c7_IntRef : public c7_Reference {
 public:
  c7_IntRef(const c7_Reference& ref) : c7_Reference(ref) {}
  operator int32_t() const;
  c7_IntRef& operator=(int32_t value);
};

class c7_LongRef : public c7_Reference {
 public:
  c7_LongRef(const c7_Reference& ref) : c7_Reference(ref) {}
  operator int64_t() const;
  c7_LongRef& operator=(int64_t value);
};

// Stored as a 32-bit float, read back widened.
class c7_FloatRef : public c7_Reference {
 public:
  c7_FloatRef(const c7_Reference& ref) : c7_Reference(ref) {}
  operator double() const;
  c7_FloatRef& operator=(double value);
};

class c7_DoubleRef : public c7_Reference {
 public:
  c7_DoubleRef(const c7_Reference& ref) : c7_Reference(ref) {}
  operator double() const;
  c7_DoubleRef& operator=(double value);
};

// The text read points into column memory or the sequence's temp buffer and
// stays valid until the view is next changed; "" when there is no value.
class c7_StringRef : public c7_Reference {
 public:
  c7_StringRef(const c7_Reference& ref) : c7_Reference(ref) {}
  operator const char*() const;
  c7_StringRef& operator=(const char* value);
};

class c7_BytesRef : public c7_Reference {
 public:
  c7_BytesRef(const c7_Reference& ref) : c7_Reference(ref) {}
  operator c7_Bytes() const;
  c7_BytesRef& operator=(const c7_Bytes& value);

  // Bytes off to off + len of the blob (to its end when len is 0 or reaches
  // past it); empty when there are none. With noCopy set the result may be
  // shorter than asked and refer to column memory: read on from off plus the
  // length obtained.
  c7_Bytes Access(long off, int len = 0, bool noCopy = false) const;
  // Writes data at off and changes the blob's size by diff (at least enough to
  // hold data): diff 0 overwrites, diff equal to data's size inserts, a
  // negative diff also removes the -diff bytes after the written range. False,
  // with nothing changed, when the row's view lacks the property or it is a
  // subview, or when the value would pass 2 GB (INT32_MAX bytes).
  bool Modify(const c7_Bytes& data, long off, int diff = 0) const;

 private:
  c7_Bytes _AccessWhole(long off, int len) const;
  void _ModifyWhole(const c7_Bytes& data, long off, int diff, const c7_Bytes& value) const;
};

class c7_ViewRef : public c7_Reference {
 public:
  c7_ViewRef(const c7_Reference& ref) : c7_Reference(ref) {}
  // The subview, or a new empty view when the row's view lacks the property.
  operator c7_View() const;
  // Copies the rows and values of view into the row's own subview.
  c7_ViewRef& operator=(const c7_View& view);
};

#endif
