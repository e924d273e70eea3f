// Adaptive-width integer columns: accessors per width and byte order, widening
// on store, item insertion and removal at sub-byte widths, and the deduction
// of the width from a row count and byte size.
#include "columns/colofints.h"

#include <algorithm>
#include <cstring>

#include "columns/column_file.h"
#include "qv/view.h"

namespace {

const int kSmallBits[16] = {0, 1, 2, 2, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};

// Byte sizes written by FixSize(true) for 1 to 4 rows at 4, 2 and 1 bits;
// they differ from (rows * width + 7) / 8 so that loading recognises the width.
const int kSavingRows = 4;
const long kSavingSize[3][kSavingRows] = {
    {6, 1, 2, 2},  // 4 bits
    {5, 5, 1, 1},  // 2 bits
    {3, 3, 4, 5},  // 1 bit
};

// The width of a column of 1 to 7 rows and 1 to 6 bytes, which plain division
// cannot tell apart; it inverts the saving table above.
const int kTableRows = 7;
const int kTableSizes = 6;
const int kWidthTable[kTableRows][kTableSizes] = {
    {8, 16, 1, 32, 2, 4}, {4, 8, 1, 16, 2, 0}, {2, 4, 8, 1, 0, 16}, {2, 4, 0, 8, 1, 0},
    {1, 2, 4, 0, 8, 0},   {1, 2, 4, 0, 0, 8},  {1, 2, 0, 4, 0, 0},
};

bool IsWidth(int64_t w) {
  return w == 0 || w == 1 || w == 2 || w == 4 || w == 8 || w == 16 || w == 32 || w == 64;
}

// 0 for 0 bits, 1 for 1, 2 for 2, 3 for 4, ... 7 for 64.
int WidthIndex(int bits) {
  int index = 0;
  while (index < 8 && (1 << index) <= bits)
    ++index;
  return index;
}

int SavingRow(int bits) { return bits == 4 ? 0 : bits == 2 ? 1 : 2; }

// The first 4 bytes of an item widened to 64 bits, as the item buffer holds
// it for a column of 8-byte (wide) or 4-byte values.
inline int32_t f_FirstWord(int64_t v, bool wide) {
  int32_t w = (int32_t)v;
  if (wide)
    std::memcpy(&w, &v, sizeof w);
  return w;
}

// An item widened to 64 bits as a bulk read hands it out: as GetInt reads it
// (the first 4 bytes) for int32_t, as GetValue reads it for int64_t.
template <typename Out>
Out f_ItemAs(int64_t v, bool wide);

template <>
inline int32_t f_ItemAs<int32_t>(int64_t v, bool wide) {
  return f_FirstWord(v, wide);
}

template <>
inline int64_t f_ItemAs<int64_t>(int64_t v, bool wide) {
  return wide ? v : (int64_t)(int32_t)v;
}

// n items of type T back to back at p, optionally byte-reversed. The plain
// cases are loops of their own, simple enough for the compiler to vectorise.
template <typename T, typename Out>
void f_DecodeRun(const unsigned char* p, int n, bool reversed, bool wide, Out* out) {
  if (!reversed && !wide) {
    for (int k = 0; k < n; ++k) {
      T v;
      std::memcpy(&v, p + (size_t)k * sizeof(T), sizeof(T));
      out[k] = f_ItemAs<Out>(v, false);
    }
    return;
  }
  if (!reversed && sizeof(Out) == 8) {
    for (int k = 0; k < n; ++k) {
      T v;
      std::memcpy(&v, p + (size_t)k * sizeof(T), sizeof(T));
      out[k] = (Out)v;
    }
    return;
  }
  for (int k = 0; k < n; ++k) {
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, p + (size_t)k * sizeof(T), sizeof(T));
    if (reversed)
      std::reverse(raw, raw + sizeof(T));
    T v;
    std::memcpy(&v, raw, sizeof(T));
    out[k] = f_ItemAs<Out>(v, wide);
  }
}

}  // namespace

int fBitsNeeded(long v) {
  int32_t value = (int32_t)v;
  if (value >= 0 && value < 16)
    return kSmallBits[value];
  if (value < 0)
    value = ~value;
  if (value < 128)
    return 8;
  return value <= 0x7FFF ? 16 : 32;
}

const c7_ColOfInts::tGetter c7_ColOfInts::kGetters[] = {
    &c7_ColOfInts::Get_0b,  &c7_ColOfInts::Get_1b,  &c7_ColOfInts::Get_2b,
    &c7_ColOfInts::Get_4b,  &c7_ColOfInts::Get_8i,  &c7_ColOfInts::Get_16i,
    &c7_ColOfInts::Get_32i, &c7_ColOfInts::Get_64i, &c7_ColOfInts::Get_16r,
    &c7_ColOfInts::Get_32r, &c7_ColOfInts::Get_64r,
};

const c7_ColOfInts::tSetter c7_ColOfInts::kSetters[] = {
    &c7_ColOfInts::Set_0b,  &c7_ColOfInts::Set_1b,  &c7_ColOfInts::Set_2b,
    &c7_ColOfInts::Set_4b,  &c7_ColOfInts::Set_8i,  &c7_ColOfInts::Set_16i,
    &c7_ColOfInts::Set_32i, &c7_ColOfInts::Set_64i, &c7_ColOfInts::Set_16r,
    &c7_ColOfInts::Set_32r, &c7_ColOfInts::Set_64r,
};

c7_ColOfInts::c7_ColOfInts(c7_ColumnFile* persist, int dataWidth)
    : c7_Column(persist),
      _getter(&c7_ColOfInts::Get_0b),
      _setter(&c7_ColOfInts::Set_0b),
      _item(),
      _currWidth(0),
      _dataWidth(dataWidth > 4 ? 8 : 4),
      _numRows(0),
      _mustFlip(false),
      _reversed(false),
      _readKind(0) {}

int c7_ColOfInts::GetInt(int index) {
  int len;
  int32_t v;
  std::memcpy(&v, Get(index, len), sizeof v);
  return v;
}

int64_t c7_ColOfInts::GetReversed(int index) {
  (this->*_getter)(index);
  return ValueOf(_item);
}

void c7_ColOfInts::GetInts(int index, int count, int32_t* out) {
  GetItems(index, count, out);
}

void c7_ColOfInts::GetLongs(int index, int count, int64_t* out) {
  GetItems(index, count, out);
}

template <typename Out>
void c7_ColOfInts::GetItems(int index, int count, Out* out) {
  if (count <= 0)
    return;
  int done = 0;
  if (_currWidth == 0)
    std::memset(out, 0, (size_t)count * sizeof *out);
  else
    done = _currWidth < 8 ? GetSmallItems(index, count, out) : GetWholeItems(index, count, out);
  // Items that no run reached (a column shorter than its rows) read as Get
  // reads them.
  for (; done < count; ++done)
    out[done] = sizeof(Out) == 8 ? (Out)GetValue(index + done) : (Out)GetInt(index + done);
}

bool c7_ColOfInts::SumInts(int index, int count, int64_t& sum) {
  if (_currWidth == 8 && _dataWidth == 4 && (long)(index + count) <= ColSize())
    return SumBytes(index, count, sum);
  const int kChunk = 1024;
  int32_t items[kChunk];
  for (int done = 0; done < count; done += kChunk) {
    int n = std::min(kChunk, count - done);
    GetInts(index + done, n, items);
    int32_t lowest = 0;
    int64_t part = 0;
    for (int k = 0; k < n; ++k) {
      lowest = std::min(lowest, items[k]);
      part += items[k];
    }
    if (lowest < 0)
      return false;
    sum += part;
  }
  return true;
}

// One signed byte per item: a byte with its top bit set is negative. The runs
// are added in slices short enough for a 32-bit partial sum.
bool c7_ColOfInts::SumBytes(int index, int count, int64_t& sum) {
  const int kSlice = 1 << 20;
  c7_ColIter iter(*this, index, (long)index + count);
  while (iter.Next()) {
    const unsigned char* run = iter.BufLoad();
    for (int from = 0; from < iter.BufLen(); from += kSlice) {
      int n = std::min(kSlice, iter.BufLen() - from);
      unsigned char high = 0;
      uint32_t part = 0;
      for (int k = 0; k < n; ++k) {
        high |= run[from + k];
        part += run[from + k];
      }
      if (high & 0x80)
        return false;
      sum += part;
    }
  }
  return true;
}

// Sub-byte items never straddle a byte, so every run holds whole items.
template <typename Out>
int c7_ColOfInts::GetSmallItems(int index, int count, Out* out) {
  const int bits = _currWidth;
  const int perByte = 8 / bits;
  const unsigned mask = (1u << bits) - 1;
  long from = index / perByte;
  long to = std::min((long)(index + count - 1) / perByte + 1, ColSize());
  c7_ColIter iter(*this, from, to);
  int done = 0;
  while (done < count && iter.Next()) {
    const unsigned char* run = iter.BufLoad();
    for (int b = 0; b < iter.BufLen() && done < count; ++b) {
      long first = (iter.Position() + b) * perByte;
      for (int slot = 0; slot < perByte && done < count; ++slot)
        if (first + slot >= index + done)
          out[done++] = f_ItemAs<Out>((run[b] >> (slot * bits)) & mask, _dataWidth > 4);
    }
  }
  return done;
}

// An item cut by the end of a run (which a valid column never has) is fetched
// as a copy, so that no read goes past a segment.
template <typename Out>
int c7_ColOfInts::GetWholeItems(int index, int count, Out* out) {
  const int step = _currWidth / 8;
  long from = (long)index * step;
  long to = std::min(from + (long)count * step, ColSize());
  c7_ColIter iter(*this, from, to);
  int done = 0;
  while (done < count && iter.Next()) {
    long skip = from + (long)done * step - iter.Position();
    long avail = iter.BufLen() - skip;
    if (skip < 0)
      break;
    if (avail <= 0)
      continue;
    int whole = (int)std::min(avail / step, (long)(count - done));
    DecodeItems(iter.BufLoad() + skip, whole, out + done);
    done += whole;
    long at = from + (long)done * step;
    if (done < count && avail % step != 0 && at + step <= to) {
      c7_Bytes copy;
      DecodeItems(FetchBytes(at, step, copy, true), 1, out + done);
      ++done;
    }
  }
  return done;
}

// n whole-byte items at p, each as the bulk read of Out hands it out.
template <typename Out>
void c7_ColOfInts::DecodeItems(const unsigned char* p, int n, Out* out) const {
  bool wide = _dataWidth > 4;
  switch (_currWidth) {
    case 8: f_DecodeRun<int8_t>(p, n, false, wide, out); break;
    case 16: f_DecodeRun<int16_t>(p, n, _reversed, wide, out); break;
    case 32: f_DecodeRun<int32_t>(p, n, _reversed, wide, out); break;
    default: f_DecodeRun<int64_t>(p, n, _reversed, wide, out); break;
  }
}

void c7_ColOfInts::Set(int index, const c7_Bytes& value) {
  unsigned char bytes[8] = {0};
  int n = std::min(value.Size(), _dataWidth);
  if (n > 0)
    std::memcpy(bytes, value.Contents(), n);
  StoreItem(index, bytes);
}

void c7_ColOfInts::StoreItem(int index, const unsigned char* bytes) {
  if ((this->*_setter)(index, bytes))
    return;
  // An 8-byte value that does not fit goes straight to 64 bits: its low 32
  // bits alone say nothing about the width it needs.
  int bits = _dataWidth > 4 ? 64 : fBitsNeeded((int32_t)ValueOf(bytes));
  if (_currWidth >= bits)
    return;
  WidenFor(bits);
  (this->*_setter)(index, bytes);
}

void c7_ColOfInts::SetInt(int index, long value) {
  if (_dataWidth > 4) {
    int64_t v = (int32_t)value;
    Set(index, c7_Bytes(&v, sizeof v));
  } else {
    int32_t v = (int32_t)value;
    Set(index, c7_Bytes(&v, sizeof v));
  }
}

// The width the widest value needs is reached first, so that the items are
// stored at their final width.
void c7_ColOfInts::SetInts(int index, int count, const int32_t* values) {
  if (_dataWidth != 4) {
    for (int k = 0; k < count; ++k)
      SetInt(index + k, values[k]);
    return;
  }
  int bits = 0;
  for (int k = 0; k < count; ++k) {
    int need = fBitsNeeded(values[k]);
    if (need > bits)
      bits = need;
  }
  if (count > 0 && _currWidth < bits)
    WidenFor(bits);
  if (!_reversed && _currWidth == 8)
    StoreRun<int8_t>(index, count, values);
  else if (!_reversed && _currWidth == 16)
    StoreRun<int16_t>(index, count, values);
  else if (!_reversed && _currWidth == 32)
    StoreRun<int32_t>(index, count, values);
  else
    StoreEach(index, count, values);
}

// Every value fits: the column has the width the widest needs.
template <typename T>
void c7_ColOfInts::StoreRun(int index, int count, const int32_t* values) {
  long pos = (long)index * (long)sizeof(T);
  int k = 0;
  while (k < count) {
    unsigned char* at = CopyNow(pos);
    int fit = AvailAt(pos) / (int)sizeof(T);
    if (at == nullptr || fit <= 0)
      break;
    int n = std::min(fit, count - k);
    for (int j = 0; j < n; ++j) {
      T v = (T)values[k + j];
      std::memcpy(at + (long)j * (long)sizeof(T), &v, sizeof v);
    }
    k += n;
    pos += (long)n * (long)sizeof(T);
  }
  StoreEach(index + k, count - k, values + k);
}

void c7_ColOfInts::StoreEach(int index, int count, const int32_t* values) {
  for (int k = 0; k < count; ++k) {
    unsigned char bytes[8] = {0};
    std::memcpy(bytes, &values[k], sizeof values[k]);
    StoreItem(index + k, bytes);
  }
}

// Brings the column to the given width, keeping every item. From width 0 the
// bytes simply become zeros; otherwise the items are rewritten from the last
// row down, which keeps each one readable until it is rewritten, since items
// only move towards higher positions. Whole-byte items fill the column
// exactly, and above 8 bits the gap is closed: such items must never straddle
// a segment boundary.
void c7_ColOfInts::WidenFor(int bits) {
  long needed = ((long)_numRows * bits + 7) / 8;
  if (_currWidth == 0 && ColSize() > 0)
    RemoveData(0, ColSize());
  long have = ColSize();
  if (have < needed)
    InsertData(have, needed - have, true);
  else if (bits >= 8 && have > needed)
    RemoveData(needed, have - needed);
  if (bits > 8)
    RemoveGap();
  tGetter oldGetter = _getter;
  bool rewrite = _currWidth != 0;
  SetAccessWidth(bits);
  if (!rewrite)
    return;
  for (int row = _numRows - 1; row >= 0; --row) {
    (this->*oldGetter)(row);
    (this->*_setter)(row, _item);
  }
}

// The value is copied first: it may be the item buffer of an earlier Get,
// which moving items overwrites. The limit is tested before anything grows;
// an exception while the items are stored takes the new slots out again.
bool c7_ColOfInts::Insert(int index, const c7_Bytes& value, int count) {
  if (count == 0)
    return true;
  if (count < 0 || count > c7_View::kMaxRows - _numRows)
    return false;
  unsigned char bytes[8] = {0};
  int n = std::min(value.Size(), _dataWidth);
  if (n > 0)
    std::memcpy(bytes, value.Contents(), n);
  bool zero = ValueOf(bytes) == 0;
  ResizeData(index, count, zero);
  if (zero)
    return true;
  try {
    for (int k = 0; k < count; ++k)
      StoreItem(index + k, bytes);
  } catch (...) {
    ResizeData(index, -count, false);
    throw;
  }
  return true;
}

void c7_ColOfInts::Remove(int index, int count) {
  if (count > 0)
    ResizeData(index, -count, false);
}

bool c7_ColOfInts::SetRowCount(int rows) {
  _numRows = rows < 0 ? 0 : rows;
  if (rows <= 0)
    return rows == 0;
  long size = ColSize();
  int bits = CalcAccessWidth(rows, size);
  // Whole-byte items must fill the column exactly: an odd byte count would
  // let later edits leave items straddling segments. A damaged column keeps
  // its location but reads as zeros; widening from width 0 drops its bytes.
  if (bits < 0 || (bits >= 8 && size != (long)rows * (bits / 8))) {
    SetAccessWidth(0);
    return false;
  }
  SetAccessWidth(bits);
  return true;
}

int c7_ColOfInts::ItemSize(int) const { return _currWidth < 8 ? -_currWidth : _currWidth / 8; }

void c7_ColOfInts::FixSize(bool fudge) {
  long needed = ((long)_numRows * _currWidth + 7) / 8;
  bool small = _currWidth == 1 || _currWidth == 2 || _currWidth == 4;
  if (fudge && small && _numRows >= 1 && _numRows <= kSavingRows)
    needed = kSavingSize[SavingRow(_currWidth)][_numRows - 1];
  long have = ColSize();
  if (needed < have)
    RemoveData(needed, have - needed);
  else if (needed > have)
    InsertData(have, needed - have, true);
}

// The row count is put back when opening the slots fails for lack of memory.
void c7_ColOfInts::ResizeData(int index, int count, bool clear) {
  int oldRows = _numRows;
  _numRows += count;
  try {
    if (_currWidth > 0 && _currWidth < 8) {
      ResizeSubByte(index, count);
      return;
    }
    long bytes = _currWidth / 8;
    if (count > 0)
      InsertData(index * bytes, count * bytes, clear);
    else
      RemoveData(index * bytes, -count * bytes);
  } catch (...) {
    _numRows = oldRows;
    throw;
  }
}

// Sub-byte items: 2^shift of them share a byte. Insertion opens whole bytes
// at the byte of index, always cleared, so that the unused bits of the last
// byte stay zero; removal (and the surplus slots of an insertion) moves the
// items above down one by one. _numRows already holds the new count.
void c7_ColOfInts::ResizeSubByte(int index, int count) {
  int shift = _currWidth == 1 ? 3 : _currWidth == 2 ? 2 : 1;
  int mask = (1 << shift) - 1;
  if (count > 0) {
    int bytes = (count + mask) >> shift;
    long at = index >> shift;
    InsertData(at, bytes, true);
    // The items before index in the old byte (now bytes further up) move
    // into the first new byte.
    int keepBits = _currWidth * (index & mask);
    if (keepBits > 0) {
      unsigned char low = (unsigned char)((1 << keepBits) - 1);
      unsigned char* old = CopyNow(at + bytes);
      unsigned char kept = *old & low;
      *old &= (unsigned char)~low;
      *CopyNow(at) = kept;
    }
    index += count;
    count -= bytes << shift;
  }
  for (int row = index; count < 0 && row < _numRows; ++row) {
    (this->*_getter)(row - count);
    (this->*_setter)(row, _item);
  }
  FixSize(false);
}

bool c7_ColOfInts::SetAccessWidth(int bits) {
  if (!IsWidth(bits))
    return false;
  int index = WidthIndex(bits);
  bool flipped = _mustFlip || (Persist() != nullptr && Persist()->BytesFlipped());
  _reversed = index > 4 && flipped;
  _readKind = _reversed ? kReadReversed : (unsigned char)index;
  if (_reversed)
    index += 3;
  _getter = kGetters[index];
  _setter = kSetters[index];
  _currWidth = bits;
  return true;
}

int c7_ColOfInts::CalcAccessWidth(int rows, long size) {
  if (rows <= 0 || size < 0)
    return rows == 0 && size == 0 ? 0 : -1;
  int64_t bits = (int64_t)size * 8 / rows;
  if (rows <= kTableRows && size >= 1 && size <= kTableSizes)
    bits = kWidthTable[rows - 1][size - 1];
  return IsWidth(bits) ? (int)bits : -1;
}

void c7_ColOfInts::FlipBytes() {
  if (_currWidth < 16)
    return;
  int step = _currWidth / 8;
  c7_ColIter iter(*this, 0, std::min((long)_numRows * step, ColSize()));
  while (iter.Next(kSegmentSize)) {
    unsigned char* run = iter.BufSave();
    for (int k = 0; k + step <= iter.BufLen(); k += step)
      std::reverse(run + k, run + k + step);
  }
}

int c7_ColOfInts::DoCompare(const c7_Bytes& a, const c7_Bytes& b) {
  int32_t x = 0;
  int32_t y = 0;
  if (a.Size() > 0)
    std::memcpy(&x, a.Contents(), std::min(a.Size(), 4));
  if (b.Size() > 0)
    std::memcpy(&y, b.Contents(), std::min(b.Size(), 4));
  return x == y ? 0 : x < y ? -1 : 1;
}

void c7_ColOfInts::PutItem(int64_t v) {
  if (_dataWidth > 4) {
    std::memcpy(_item, &v, sizeof v);
  } else {
    int32_t w = (int32_t)v;
    std::memcpy(_item, &w, sizeof w);
  }
}

// Layout of item i at width w, in the column's logical bytes:
//   w = 0          no bytes, every item is 0
//   w = 1, 2, 4    byte i * w / 8, bits w * (i mod (8 / w)) and up (bit 0 is
//                  the lowest), unsigned
//   w = 8, 16      bytes i * w / 8 and up, signed
//   w = 32, 64     bytes i * w / 8 and up, any bit pattern
// Items of 16 bits and more are in this machine's byte order, or reversed
// (the 'r' accessors) when flipping is forced or the data file has the other
// byte order. The byte size is (rows * w + 7) / 8, except as saved by
// FixSize(true) for 1 to 4 rows of 1, 2 or 4 bits (kSavingSize).

void c7_ColOfInts::Get_0b(int) { std::memset(_item, 0, sizeof _item); }

void c7_ColOfInts::Get_1b(int index) { PutItem((*LoadNow(index >> 3) >> (index & 7)) & 1); }

void c7_ColOfInts::Get_2b(int index) {
  PutItem((*LoadNow(index >> 2) >> ((index & 3) << 1)) & 3);
}

void c7_ColOfInts::Get_4b(int index) {
  PutItem((*LoadNow(index >> 1) >> ((index & 1) << 2)) & 15);
}

void c7_ColOfInts::Get_8i(int index) { PutItem((int8_t)*LoadNow(index)); }

void c7_ColOfInts::Get_16i(int index) { GetMulti<int16_t, false>(index); }
void c7_ColOfInts::Get_32i(int index) { GetMulti<int32_t, false>(index); }
void c7_ColOfInts::Get_64i(int index) { GetMulti<int64_t, false>(index); }
void c7_ColOfInts::Get_16r(int index) { GetMulti<int16_t, true>(index); }
void c7_ColOfInts::Get_32r(int index) { GetMulti<int32_t, true>(index); }
void c7_ColOfInts::Get_64r(int index) { GetMulti<int64_t, true>(index); }

// The item's size is a constant here, so that the copies compile to plain
// loads rather than calls.
template <typename T, bool reversed>
void c7_ColOfInts::GetMulti(int index) {
  const unsigned char* at = LoadNow((long)index * (long)sizeof(T));
  unsigned char raw[sizeof(T)];
  std::memcpy(raw, at, sizeof(T));
  if (reversed)
    std::reverse(raw, raw + sizeof(T));
  T v;
  std::memcpy(&v, raw, sizeof v);
  PutItem(v);
}

bool c7_ColOfInts::Set_0b(int, const unsigned char* value) { return ValueOf(value) == 0; }
bool c7_ColOfInts::Set_1b(int index, const unsigned char* value) {
  return SetBits(index, ValueOf(value), 1);
}
bool c7_ColOfInts::Set_2b(int index, const unsigned char* value) {
  return SetBits(index, ValueOf(value), 2);
}
bool c7_ColOfInts::Set_4b(int index, const unsigned char* value) {
  return SetBits(index, ValueOf(value), 4);
}

// Changes only the bits of item index; values are compared as unsigned, so
// negative ones never fit.
bool c7_ColOfInts::SetBits(int index, int64_t v, int bits) {
  uint64_t limit = ((uint64_t)1 << bits) - 1;
  if ((uint64_t)v > limit)
    return false;
  int perByte = 8 / bits;
  int shift = (index % perByte) * bits;
  unsigned char* at = CopyNow(index / perByte);
  *at = (unsigned char)((*at & ~(limit << shift)) | ((uint64_t)v << shift));
  return true;
}

bool c7_ColOfInts::Set_8i(int index, const unsigned char* value) {
  int64_t v = ValueOf(value);
  if (v != (int8_t)v)
    return false;
  *CopyNow(index) = (unsigned char)v;
  return true;
}

bool c7_ColOfInts::Set_16i(int index, const unsigned char* value) {
  return SetMulti<int16_t, false>(index, ValueOf(value));
}
bool c7_ColOfInts::Set_32i(int index, const unsigned char* value) {
  return SetMulti<int32_t, false>(index, ValueOf(value));
}
bool c7_ColOfInts::Set_64i(int index, const unsigned char* value) {
  return SetMulti<int64_t, false>(index, ValueOf(value));
}
bool c7_ColOfInts::Set_16r(int index, const unsigned char* value) {
  return SetMulti<int16_t, true>(index, ValueOf(value));
}
bool c7_ColOfInts::Set_32r(int index, const unsigned char* value) {
  return SetMulti<int32_t, true>(index, ValueOf(value));
}
bool c7_ColOfInts::Set_64r(int index, const unsigned char* value) {
  return SetMulti<int64_t, true>(index, ValueOf(value));
}

// 16-bit items hold values that equal their sign-extended low 16 bits, 32-bit
// items those of their low 32 bits (every value of a 4-byte column). The
// item's size is a constant, so that the stores compile to plain moves.
template <typename T, bool reversed>
bool c7_ColOfInts::SetMulti(int index, int64_t v) {
  T w = (T)v;
  if ((int64_t)w != v)
    return false;
  unsigned char raw[sizeof(T)];
  std::memcpy(raw, &w, sizeof w);
  if (reversed)
    std::reverse(raw, raw + sizeof(T));
  std::memcpy(CopyNow((long)index * (long)sizeof(T)), raw, sizeof(T));
  return true;
}
