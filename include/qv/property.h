// c7_Property: the identity of a column, a name plus a one-letter type. Names
// live in one process-wide, case-insensitive registry that hands out 16-bit ids
// and counts the live property values per id; the engine's mutex guards it.
#ifndef QV_PROPERTY_H
#define QV_PROPERTY_H

#include <cstdint>

#include "qv/reference.h"
#include "qv/view.h"

class c7_StringArray;
class c7_DWordArray;
class c7_ThreadLock;

class c7_Property {
 public:
  // Ids run from 0 to kMaxIds - 1.
  static const int kMaxIds = 32768;

  // Finds name in the registry ignoring letter case, or registers it under the
  // lowest id no live property holds; a null name counts as "". Throws std::length_error, leaving the
  // registry as it was, when all kMaxIds ids are held by live properties.
  c7_Property(char type, const char* name);
  c7_Property(const c7_Property& other);
  ~c7_Property();

  // Safe for self-assignment.
  c7_Property& operator=(const c7_Property& other);

  int GetId() const { return _id; }
  char Type() const { return _type; }

  // The name in the letter case of its first registration; the pointer stays
  // valid while this property exists.
  const char* Name() const;

  // Adds n to the count of this id and returns the new count. The caller holds
  // the lock (c7_ThreadLock::Hold).
  int Refs(int n) const;

  // This property's cell in row.
  c7_Reference operator()(const c7_RowRef& row) const { return c7_Reference(row, *this); }

  // Frees the registry and the lock object. Only for when no property values
  // exist and no other thread uses the engine; the next construction starts a
  // fresh registry with ids from 0.
  static void CleanupInternalData();

 private:
  short _id;
  char _type;

  static c7_StringArray* sPropNames;
  static c7_DWordArray* sPropCounts;
  static c7_ThreadLock* sThreadLock;

  static void _CreateLock();
  static int _FindName(const char* name);
  static int _TakeFreeId(const char* name);
};

class c7_IntProp : public c7_Property {
 public:
  explicit c7_IntProp(const char* name) : c7_Property('I', name) {}

  c7_IntRef operator()(const c7_RowRef& row) const { return c7_Reference(row, *this); }
  // A new row holding only this property, with value.
  c7_Row AsRow(int32_t value) const {
    c7_Row row;
    (*this)(row) = value;
    return row;
  }
  c7_Row operator[](int32_t value) const { return AsRow(value); }
};

class c7_LongProp : public c7_Property {
 public:
  explicit c7_LongProp(const char* name) : c7_Property('L', name) {}

  c7_LongRef operator()(const c7_RowRef& row) const { return c7_Reference(row, *this); }
};

class c7_FloatProp : public c7_Property {
 public:
  explicit c7_FloatProp(const char* name) : c7_Property('F', name) {}

  c7_FloatRef operator()(const c7_RowRef& row) const { return c7_Reference(row, *this); }
};

class c7_DoubleProp : public c7_Property {
 public:
  explicit c7_DoubleProp(const char* name) : c7_Property('D', name) {}

  c7_DoubleRef operator()(const c7_RowRef& row) const { return c7_Reference(row, *this); }
};

class c7_StringProp : public c7_Property {
 public:
  explicit c7_StringProp(const char* name) : c7_Property('S', name) {}

  c7_StringRef operator()(const c7_RowRef& row) const { return c7_Reference(row, *this); }
  // A new row holding only this property, with value.
  c7_Row AsRow(const char* value) const {
    c7_Row row;
    (*this)(row) = value;
    return row;
  }
  c7_Row operator[](const char* value) const { return AsRow(value); }
};

class c7_BytesProp : public c7_Property {
 public:
  explicit c7_BytesProp(const char* name) : c7_Property('B', name) {}

  c7_BytesRef operator()(const c7_RowRef& row) const { return c7_Reference(row, *this); }
};

class c7_ViewProp : public c7_Property {
 public:
  explicit c7_ViewProp(const char* name) : c7_Property('V', name) {}

  c7_ViewRef operator()(const c7_RowRef& row) const { return c7_Reference(row, *this); }
};

#endif
