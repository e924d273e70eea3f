// c7_Handler keeps the values of one property for every row of one sequence:
// one column of a table. The sequences' row operations work through it; the
// formats that store values and the handlers of custom views derive from it.
// Also what a type letter means for values: the size they need, their
// default and their order.
#ifndef QV_MODEL_HANDLER_H
#define QV_MODEL_HANDLER_H

#include "qv/bytes.h"
#include "qv/property.h"

class c7_ColOfInts;
class c7_Column;
class c7_ValueVisitor;
class c7_WalkReader;
class c7_WalkWriter;

class c7_Handler {
 public:
  explicit c7_Handler(const c7_Property& prop);
  virtual ~c7_Handler();
  c7_Handler(const c7_Handler&) = delete;
  c7_Handler& operator=(const c7_Handler&) = delete;

  // Prepares the handler for rows rows; with a walk, reads this handler's
  // column references at *walk and advances *walk past them.
  virtual void Define(int rows, const unsigned char** walk);
  // Reverses the byte order of every stored item of 16 bits or more.
  virtual void FlipBytes();
  // Writes the column references into the save walk and hands the columns to
  // it.
  virtual void Commit(c7_WalkWriter& ctx);
  // Prepares the handler from a file in the old layout, reading its column
  // references from walk; type is the letter as written in the old structure
  // text.
  virtual void OldDefine(char type, c7_WalkReader& walk);
  // Byte count for byte strings (strings without their terminator), row
  // count for subviews, and for numbers the width in bytes or the negated bit
  // width below 8 bits.
  virtual int ItemSize(int index) = 0;
  // The item's bytes and their number; valid until the next Get on any
  // handler of the same sequence or any change of that sequence.
  virtual const void* Get(int index, int& length) = 0;
  virtual void Set(int index, const c7_Bytes& value) = 0;
  // Inserts count copies of value in front of index. True when they were
  // inserted (nothing to do for a count of 0); false, with the column
  // unchanged, when it cannot take them: a negative count, more than
  // c7_View::kMaxRows items, or bytes beyond what the column can address.
  // An exception (memory exhaustion) leaves the column unchanged as well.
  virtual bool Insert(int index, const c7_Bytes& value, int count) = 0;
  virtual void Remove(int index, int count) = 0;
  // The separate column holding the item at index, created when alloc is set;
  // null for handlers without such columns.
  virtual c7_Column* GetNthMemoCol(int index, bool alloc);
  // Whether the data belongs to a storage.
  virtual bool IsPersistent() const;
  // Stops using the storage's memory mapping.
  virtual void Unmapped();
  // Whether the item at index is an existing subview sequence.
  virtual bool HasSubview(int index);
  // The column that holds this handler's items, one fixed-size value per
  // row exactly as Get hands it out, for typed reads and column scans that
  // skip Get; null (the base behaviour) for handlers that keep their items
  // otherwise. The column lives as long as the handler.
  virtual c7_ColOfInts* ValueColumn();
  // Hands items [first, first + count) to visitor in order, as Get reads
  // them; false when the visitor stopped. Formats of variable-length items
  // hand out those that lie in one piece without copying them; the base
  // behaviour reads each with Get.
  virtual bool VisitItems(int first, int count, c7_ValueVisitor& visitor);

  int PropId() const { return _property.GetId(); }
  const c7_Property& Property() const { return _property; }

  // The default value of the property's type: zero bytes that refer to one
  // static area, never copied. A subview's default is a null pointer of
  // pointer size.
  void ClearBytes(c7_Bytes& out) const;
  // out refers to the item's bytes; with copySmall it holds its own copy when
  // the item is 8 bytes or less.
  void GetBytes(int index, c7_Bytes& out, bool copySmall = false);
  // Negative when the item at index sorts before value, 0 when equal.
  int Compare(int index, const c7_Bytes& value);
  // Moves the item at from in front of the item that is at to before the move.
  // Subview items move as they are, without copies. The copy is inserted
  // before the item goes, so that running out of memory loses nothing.
  void Move(int from, int to);

 private:
  void _RotateSubviews(int from, int to);

  c7_Property _property;
};

// Whether value has enough bytes to be a value of the type: 4 for 'I' and 'F',
// 8 for 'L' and 'D', a pointer for 'V'; any size for the other letters.
bool f7_ValueFits(char type, const c7_Bytes& value);
// The byte size of the all-zero default value of a type: 8 for 'D' and 'L',
// 4 for 'F' and 'I', the size of a pointer for 'V' (a null subview), 1 for 'S'
// (the empty string's terminator), 0 for 'B' and every other letter.
int f7_ClearFormat(char type);
// The order of two values of a type: negative when a sorts before b, 0 when
// they are equal, positive otherwise; 0 for letters without a format.
int f7_CompareFormat(char type, const c7_Bytes& a, const c7_Bytes& b);

#endif
