// c7_ColOfInts: one fixed-size value per row, packed in a column at the
// smallest width that holds every value stored so far (0, 1, 2, 4, 8, 16, 32
// or 64 bits). The width is not stored: it follows from rows and byte size.
#ifndef QV_COLUMNS_COLOFINTS_H
#define QV_COLUMNS_COLOFINTS_H

#include <cstdint>
#include <cstring>

#include "columns/column.h"

// The smallest width that holds the signed 32-bit value v: 0 for 0, 1 for 1,
// 2 up to 3, 4 up to 15, else 8, 16 or 32; negative values need 8 or more.
int fBitsNeeded(long v);

// Items are unsigned below 8 bits and signed from 8 bits on; the item layout
// is described beside the accessors in colofints.cpp.
class c7_ColOfInts : public c7_Column {
 public:
  // An empty column at width 0; dataWidth is the size of one value as its
  // users see it: 4 (32-bit integers and floats) or 8 (longs and doubles).
  c7_ColOfInts(c7_ColumnFile* file, int dataWidth = 4);

  // Item index as DataWidth() bytes in native order, held in a buffer of the
  // column that the next call on it may overwrite; len receives the width.
  const void* Get(int index, int& len) {
    (this->*_getter)(index);
    len = _dataWidth;
    return _item;
  }
  int GetInt(int index);
  // Item index as the DataWidth() bytes that Get hands out say: a signed
  // 32-bit value in a column of 4-byte values, else a signed 64-bit one.
  // The usual widths are read in place, without the item buffer.
  int64_t GetValue(int index) {
    switch (_readKind) {
      case 0: return 0;
      case 1: return (*LoadNow(index >> 3) >> (index & 7)) & 1;
      case 2: return (*LoadNow(index >> 2) >> ((index & 3) << 1)) & 3;
      case 3: return (*LoadNow(index >> 1) >> ((index & 1) << 2)) & 15;
      case 4: return (int8_t)*LoadNow(index);
      case 5: return LoadItem<int16_t>(index);
      case 6: return LoadItem<int32_t>(index);
      case 7:
        return _dataWidth > 4 ? LoadItem<int64_t>(index) : (int32_t)LoadItem<int64_t>(index);
    }
    return GetReversed(index);
  }
  // Items [index, index + count) as GetInt reads them, into out; decoded a
  // run of contiguous bytes at a time rather than item by item.
  void GetInts(int index, int count, int32_t* out);
  // The same for items as GetValue reads them.
  void GetLongs(int index, int count, int64_t* out);
  // Adds items [index, index + count), as GetInt reads them, to sum; false
  // (with sum unspecified) when any of them is negative.
  bool SumInts(int index, int count, int64_t& sum);
  // Stores the value of DataWidth() bytes that value holds (shorter values are
  // padded with zero bytes), widening the column when it does not fit. A
  // column of 8-byte values widens straight to 64 bits.
  void Set(int index, const c7_Bytes& value);
  void SetInt(int index, long value);
  // Stores count 32-bit values from index on, as SetInt would one by one,
  // widening a column of 4-byte values at most once per call.
  void SetInts(int index, int count, const int32_t* values);
  // Inserts count items of the given value at index. False, with nothing
  // changed, for a negative count or one that would pass c7_View::kMaxRows
  // items (at 64 bits those still fit the 32-bit column sizes of the file).
  bool Insert(int index, const c7_Bytes& value, int count);
  void Remove(int index, int count);

  int RowCount() const { return _numRows; }
  // Sets the row count and, for rows above 0, deduces the width from the byte
  // size. A size that fits no width (or whole-byte items that do not fill it
  // exactly) marks a damaged column: the answer is false and the column runs
  // at width 0, so every item reads 0; its location is kept.
  bool SetRowCount(int rows);

  int AccessWidth() const { return _currWidth; }
  int DataWidth() const { return _dataWidth; }
  // The negated bit width below 8 bits, else the width in bytes.
  int ItemSize(int) const;
  // Makes the byte size exact for the row count and width; with fudge set the
  // saving table applies, so that the width can be recognised on loading.
  void FixSize(bool fudge);
  // Opens (count > 0) or closes (count < 0) item slots at index; opened slots
  // are zero when clear is set (at widths below 8 bits they always are).
  void ResizeData(int index, int count, bool clear);
  // Selects the width and its accessors; false (and no change) for anything
  // but 0, 1, 2, 4, 8, 16, 32 and 64.
  bool SetAccessWidth(int bits);
  // The width implied by a row count and byte size, or -1 when none is.
  static int CalcAccessWidth(int rows, long size);
  // Forces byte-reversed items from the next SetAccessWidth on.
  void ForceFlip() { _mustFlip = true; }
  // Reverses the bytes of every item in place at widths of 16 bits and more.
  void FlipBytes();
  // The first 4 bytes of each as signed 32-bit values: -1, 0 or 1.
  static int DoCompare(const c7_Bytes& a, const c7_Bytes& b);

 private:
  // Set's store of an item of DataWidth() bytes.
  void StoreItem(int index, const unsigned char* bytes);
  // SetInts' store of values that fit items of type T, a run of contiguous
  // bytes at a time.
  template <typename T>
  void StoreRun(int index, int count, const int32_t* values);
  // The same item by item, at any width.
  void StoreEach(int index, int count, const int32_t* values);
  typedef void (c7_ColOfInts::*tGetter)(int);
  typedef bool (c7_ColOfInts::*tSetter)(int, const unsigned char*);

  static const tGetter kGetters[];
  static const tSetter kSetters[];

  // A value's DataWidth() bytes, sign-extended to 64 bits.
  int64_t ValueOf(const unsigned char* value) const {
    if (_dataWidth > 4) {
      int64_t v;
      std::memcpy(&v, value, sizeof v);
      return v;
    }
    int32_t v;
    std::memcpy(&v, value, sizeof v);
    return v;
  }
  void PutItem(int64_t v);
  // Item index of type T read from its place in the column.
  template <typename T>
  T LoadItem(int index) {
    T v;
    std::memcpy(&v, LoadNow((long)index * (long)sizeof(T)), sizeof v);
    return v;
  }
  // GetValue through the accessor of the width, for byte-reversed items.
  int64_t GetReversed(int index);
  // The bulk reads into int32_t (as GetInt) or int64_t (as GetValue) items.
  template <typename Out>
  void GetItems(int index, int count, Out* out);
  template <typename Out>
  int GetSmallItems(int index, int count, Out* out);
  template <typename Out>
  int GetWholeItems(int index, int count, Out* out);
  bool SumBytes(int index, int count, int64_t& sum);
  template <typename Out>
  void DecodeItems(const unsigned char* p, int n, Out* out) const;
  void WidenFor(int bits);
  void ResizeSubByte(int index, int count);

  void Get_0b(int index);
  void Get_1b(int index);
  void Get_2b(int index);
  void Get_4b(int index);
  void Get_8i(int index);
  void Get_16i(int index);
  void Get_32i(int index);
  void Get_64i(int index);
  void Get_16r(int index);
  void Get_32r(int index);
  void Get_64r(int index);

  bool Set_0b(int index, const unsigned char* value);
  bool Set_1b(int index, const unsigned char* value);
  bool Set_2b(int index, const unsigned char* value);
  bool Set_4b(int index, const unsigned char* value);
  bool Set_8i(int index, const unsigned char* value);
  bool Set_16i(int index, const unsigned char* value);
  bool Set_32i(int index, const unsigned char* value);
  bool Set_64i(int index, const unsigned char* value);
  bool Set_16r(int index, const unsigned char* value);
  bool Set_32r(int index, const unsigned char* value);
  bool Set_64r(int index, const unsigned char* value);

  bool SetBits(int index, int64_t v, int bits);
  template <typename T, bool reversed>
  void GetMulti(int index);
  template <typename T, bool reversed>
  bool SetMulti(int index, int64_t v);

  tGetter _getter;
  tSetter _setter;
  unsigned char _item[8];
  int _currWidth;
  int _dataWidth;
  int _numRows;
  bool _mustFlip;
  // Items of 16 bits and more are stored byte-reversed.
  bool _reversed;
  // How GetValue reads an item: the index of the width in the table of
  // accessors (0 for 0 bits ... 7 for 64 bits) when items are read in place,
  // kReadReversed when they are reversed.
  static constexpr unsigned char kReadReversed = 8;
  unsigned char _readKind;
};

#endif
