// The formats are the handlers that keep property values in columns. This file
// holds their common base, the four numeric formats, and the function that
// maps a type letter to a format.
#ifndef QV_FORMATS_FORMAT_H
#define QV_FORMATS_FORMAT_H

#include "columns/colofints.h"
#include "formats/handler_seq.h"

// A new handler for prop in owner, owned by the caller: 'I' integers, 'L'
// longs, 'F' floats, 'D' doubles, 'B' bytes, 'S' strings, 'V' subviews. Any
// other letter gives an integer column for an integer property of that name.
// (f7_ClearFormat and f7_CompareFormat, what a type letter means for values,
// come with the handler base.)
c7_Handler* f7_CreateFormat(const c7_Property& prop, c7_HandlerSeq& owner);

// Makes target hold the bytes of source unless it holds exactly those bytes
// already, so that an unchanged target stays clean; true when it changed.
bool f7_CopyIfDifferent(c7_Column& source, c7_Column& target);

// The base of every format: a handler that knows the sequence holding it.
class c7_FormatHandler : public c7_Handler {
 public:
  c7_FormatHandler(const c7_Property& prop, c7_HandlerSeq& owner);

  c7_HandlerSeq& Owner() const { return _owner; }
  // True when the owner belongs to a storage.
  bool IsPersistent() const override;

 protected:
  // Reads a column reference from [p, end) and points column at it. A
  // reference that is cut short, negative or outside the datafile leaves the
  // column empty, moves p to end and marks the load damaged (false).
  bool PullLocation(const unsigned char*& p, const unsigned char* end, c7_Column& column);
  // The same for the walk being prepared by the owner.
  bool PullWalkLocation(const unsigned char** walk, c7_Column& column);
  // Marks the owner's load damaged; always false.
  bool Damaged();
  // Stops column from using the storage's map: a clean column forgets its
  // segments, which are read again when next used; a changed one keeps its
  // bytes and takes private copies of the segments still in the map.
  static void ReleaseSegments(c7_Column& column);

 private:
  c7_HandlerSeq& _owner;
};

// Values of a fixed data width (4 or 8 bytes) in one adaptive-width integer
// column. As such it is the format of 'I' properties: 32-bit values stored at
// the smallest width that holds them all, so that all zeros cost no bytes.
// Values shorter than the data width are read as if padded with zero bytes.
class c7_FormatX : public c7_FormatHandler {
 public:
  c7_FormatX(const c7_Property& prop, c7_HandlerSeq& owner, int width = 4);

  // Reads the column's reference from the walk, when there is one, and gives
  // it rows items; a size that fits no item width marks the load damaged.
  void Define(int rows, const unsigned char** walk) override;
  void FlipBytes() override;
  void Commit(c7_WalkWriter& ctx) override;
  void OldDefine(char type, c7_WalkReader& persist) override;
  int ItemSize(int index) override;
  const void* Get(int index, int& length) override;
  void Set(int index, const c7_Bytes& value) override;
  bool Insert(int index, const c7_Bytes& value, int count) override;
  void Remove(int index, int count) override;
  void Unmapped() override;
  // The column of the values itself.
  c7_ColOfInts* ValueColumn() override;

  // The signed order of two 32-bit values: -1, 0 or 1.
  static int DoCompare(const c7_Bytes& a, const c7_Bytes& b);

 protected:
  c7_ColOfInts _column;
};

// Values of 8 bytes, always stored at 64 bits: the base of longs and doubles.
class c7_FormatWide : public c7_FormatX {
 public:
  c7_FormatWide(const c7_Property& prop, c7_HandlerSeq& owner);

  // A column created for existing rows holds one zero item per row.
  void Define(int rows, const unsigned char** walk) override;
};

// Signed 64-bit integers ('L').
class c7_FormatL : public c7_FormatWide {
 public:
  c7_FormatL(const c7_Property& prop, c7_HandlerSeq& owner);

  // The signed order of two 64-bit values: -1, 0 or 1.
  static int DoCompare(const c7_Bytes& a, const c7_Bytes& b);
};

// 32-bit floats ('F'), kept as their raw bit patterns at adaptive width.
class c7_FormatF : public c7_FormatX {
 public:
  c7_FormatF(const c7_Property& prop, c7_HandlerSeq& owner);

  // 0 when a == b, -1 when a < b, else +1: a NaN on either side sorts after
  // the other value, and two NaNs compare as +1.
  static int DoCompare(const c7_Bytes& a, const c7_Bytes& b);
};

// 64-bit doubles ('D').
class c7_FormatD : public c7_FormatWide {
 public:
  c7_FormatD(const c7_Property& prop, c7_HandlerSeq& owner);

  // As c7_FormatF::DoCompare, for doubles.
  static int DoCompare(const c7_Bytes& a, const c7_Bytes& b);
};

#endif
