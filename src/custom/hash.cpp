// The hash viewer: the table in the map view, the hash of key values, the
// probe sequence, and how inserts, removals and key changes keep the table in
// step with the data.
#include "custom/hash.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "model/handler.h"
#include "model/sequence.h"

namespace {

// The probe polynomial of each table size 4, 8, 16, ..., 2^30; 0 ends it.
const long kPolys[] = {0x7,       0xb,       0x13,      0x25,       0x43,       0x83,
                       0x11d,     0x211,     0x409,     0x805,      0x1053,     0x201b,
                       0x402b,    0x8003,    0x1002d,   0x20009,    0x40027,    0x80027,
                       0x100009,  0x200005,  0x400003,  0x800021,   0x100001b,  0x2000009,
                       0x4000047, 0x8000027, 0x10000009, 0x20000005, 0x40000053, 0};
const int kFirstSize = 4;

bool f_BigEndian() {
  const uint16_t one = 1;
  unsigned char first;
  memcpy(&first, &one, 1);
  return first == 0;
}

bool f_IsNumber(char type) {
  return type == 'I' || type == 'L' || type == 'F' || type == 'D';
}

// One value: its first byte shifted, then the bytes (of a long value its
// first and last 100) folded in, then its length.
uint32_t f_HashBytes(const unsigned char* bytes, int n) {
  uint32_t x = (uint32_t)bytes[0] << 7;
  int head = n > 200 ? 100 : n;
  for (int k = 0; k < head; ++k)
    x = (x * 1000003u) ^ bytes[k];
  if (n > 200)
    for (int k = n - 100; k < n; ++k)
      x = (x * 1000003u) ^ bytes[k];
  return x ^ (uint32_t)n;
}

}  // namespace

c7_CustomViewer* f7_CreateHash(c7_Sequence& data, int keyCount, c7_Sequence* map) {
  return new c7_HashViewer(data, keyCount, map);
}

c7_HashViewer::c7_HashViewer(c7_Sequence& data, int keyCount, c7_Sequence* map)
    : _data(&data), _map(map), _keyCount(keyCount), _pHash("_H"), _pRow("_R") {
  if (_keyCount < 0)
    _keyCount = 0;
  if (_keyCount > _data.NumProperties())
    _keyCount = _data.NumProperties();
  if (_map.GetSize() == 0)
    _map.SetSize(1);
  if (GetPoly() == 0 || _data.GetSize() >= _map.GetSize())
    DictResize(_data.GetSize());
}

c7_View c7_HashViewer::GetTemplate() {
  return _data.Clone();
}

int c7_HashViewer::GetSize() {
  return _data.GetSize();
}

bool c7_HashViewer::GetItem(int row, int col, c7_Bytes& buf) {
  return col < _data.NumProperties() && _data.GetItem(row, col, buf);
}

int c7_HashViewer::Row(int slot) const {
  return (int)_pRow(_map[slot]);
}

long c7_HashViewer::Hash(int slot) const {
  return (int)_pHash(_map[slot]);
}

void c7_HashViewer::SetRow(int slot, int value) {
  _pRow(_map[slot]) = value;
}

void c7_HashViewer::SetHash(int slot, long value) {
  _pHash(_map[slot]) = (int)value;
}

bool c7_HashViewer::IsUnused(int slot) const {
  return Row(slot) < 0 && Hash(slot) == 0;
}

bool c7_HashViewer::IsDummy(int slot) const {
  return Row(slot) < 0 && Hash(slot) < 0;
}

long c7_HashViewer::GetPoly() const {
  return _map.GetSize() > 0 ? Hash(TableSize()) : 0;
}

void c7_HashViewer::SetPoly(long value) {
  SetHash(TableSize(), value);
}

int c7_HashViewer::GetSpare() const {
  return Row(TableSize());
}

void c7_HashViewer::SetSpare(int value) {
  SetRow(TableSize(), value);
}

// Numbers hash as their least-significant-byte-first form on every machine.
long c7_HashViewer::CalcHash(c7_Cursor key) const {
  static const bool kBigEndian = f_BigEndian();
  uint32_t h = 0;
  c7_Bytes value;
  for (int i = 0; i < _keyCount; ++i) {
    const c7_Property& prop = _data.NthProperty(i);
    if (!key._seq->Get(key._index, prop.GetId(), value) || value.Size() == 0)
      continue;
    int n = value.Size();
    unsigned char small[8] = {0};
    const unsigned char* bytes = value.Contents();
    if (kBigEndian && f_IsNumber(prop.Type()) && n <= 8) {
      for (int k = 0; k < n; ++k)
        small[k] = bytes[n - 1 - k];
      bytes = small;
    }
    h ^= f_HashBytes(bytes, n) ^ (uint32_t)i;
  }
  int32_t hash = (int32_t)h;
  return hash == 0 ? -1 : hash;
}

// Each value of the data row is copied before the key's handler reads its
// own value: both may be fetched through one handler.
bool c7_HashViewer::KeySame(int row, c7_Cursor key) const {
  c7_Sequence& seq = *key._seq;
  c7_Bytes value;
  for (int i = 0; i < _keyCount; ++i) {
    int column = seq.PropIndex(_data.NthProperty(i).GetId());
    if (column < 0 || !_data.GetItem(row, i, value))
      return false;
    c7_Bytes copy(value.Contents(), value.Size(), true);
    if (f7_CompareCell(seq, key._index, column, copy) != 0)
      return false;
  }
  return true;
}

// The probe sequence repeats after at most 2 S steps without having visited
// every slot; a search that has met no unused slot by then answers the
// first dummy it met, or -1.
int c7_HashViewer::LookDict(long hash, c7_Cursor key) const {
  uint32_t mask = (uint32_t)TableSize() - 1;
  uint32_t i = ~(uint32_t)hash & mask;
  if (IsUnused(i) || (Row(i) >= 0 && Hash(i) == hash && KeySame(Row(i), key)))
    return (int)i;
  long free = IsDummy(i) ? (long)i : -1;
  uint32_t step = ((uint32_t)hash ^ ((uint32_t)hash >> 3)) & mask;
  if (step == 0)
    step = mask;
  uint32_t poly = (uint32_t)GetPoly();
  for (uint32_t probes = 0; probes <= 2 * (mask + 1); ++probes) {
    i = (i + step) & mask;
    if (IsUnused(i))
      return free >= 0 ? (int)free : (int)i;
    if (Row(i) >= 0 && Hash(i) == hash && KeySame(Row(i), key))
      return (int)i;
    if (free < 0 && IsDummy(i))
      free = i;
    step <<= 1;
    if (step > mask)
      step ^= poly;
  }
  return (int)free;
}

bool c7_HashViewer::InsertDict(int row) {
  c7_Cursor key = &_data[row];
  long hash = CalcHash(key);
  int slot = LookDict(hash, key);
  if (slot < 0)
    return DictResize(2 * _data.GetSize());
  if (IsDummy(slot))
    SetSpare(GetSpare() - 1);
  SetHash(slot, hash);
  SetRow(slot, row);
  return true;
}

void c7_HashViewer::RemoveDict(int row) {
  c7_Cursor key = &_data[row];
  int slot = LookDict(CalcHash(key), key);
  if (slot < 0 || Row(slot) != row)
    return;
  SetHash(slot, -1);
  SetRow(slot, -1);
  SetSpare(GetSpare() + 1);
}

bool c7_HashViewer::DictResize(int minUsed) {
  int index = 0;
  long size = kFirstSize;
  while (kPolys[index] != 0 && size <= minUsed) {
    ++index;
    size <<= 1;
  }
  if (kPolys[index] == 0)
    return false;
  _map.SetSize(0);
  _map.SetSize((int)size + 1);
  for (int slot = 0; slot < size; ++slot) {
    SetRow(slot, -1);
    SetHash(slot, 0);
  }
  SetPoly(kPolys[index]);
  SetSpare(0);
  for (int row = 0; row < _data.GetSize(); ++row)
    InsertDict(row);
  return true;
}

void c7_HashViewer::ShiftRows(int from, int delta) {
  for (int slot = 0; slot < TableSize(); ++slot) {
    int row = Row(slot);
    if (row >= from)
      SetRow(slot, row + delta);
  }
}

bool c7_HashViewer::KeepRoom() {
  int used = _data.GetSize();
  if (3 * ((long)used + GetSpare()) >= 2L * TableSize())
    return DictResize(2 * used);
  return true;
}

int c7_HashViewer::Lookup(c7_Cursor key, int& count) {
  for (int i = 0; i < _keyCount; ++i)
    if (key._seq->PropIndex(_data.NthProperty(i).GetId()) < 0)
      return -1;
  int slot = LookDict(CalcHash(key), key);
  int row = slot >= 0 ? Row(slot) : -1;
  if (row >= 0 && KeySame(row, key)) {
    count = 1;
    return row;
  }
  count = 0;
  return 0;
}

bool c7_HashViewer::InsertRows(int pos, c7_Cursor value, int) {
  int count = 0;
  int existing = Lookup(value, count);
  if (existing >= 0 && count > 0) {
    _data.SetAt(existing, *value);
    Changed(existing);
    return true;
  }
  if (pos < _data.GetSize())
    ShiftRows(pos, 1);
  _data.InsertAt(pos, *value);
  Inserted(pos, 1);
  return InsertDict(pos) && KeepRoom();
}

bool c7_HashViewer::RemoveRows(int pos, int count) {
  for (int k = 0; k < count; ++k) {
    int used = _data.GetSize();
    if (3L * used < TableSize() && !DictResize(used))
      return false;
    RemoveDict(pos);
    ShiftRows(pos + 1, -1);
    _data.RemoveAt(pos);
    Removed(pos, 1);
  }
  return true;
}

// A key change takes the row out of the table, writes it, removes a row that
// held the new key already, and enters the row again, growing the table
// when rows and dummies come near two-thirds of it (a series of key changes
// alone would use up the unused slots that end every search).
bool c7_HashViewer::SetItem(int row, int col, const c7_Bytes& buf) {
  if (col >= _data.NumProperties())
    return false;
  if (!IsKeyColumn(col)) {
    _data.SetItem(row, col, buf);
    Changed(row);
    return true;
  }
  c7_Bytes current;
  if (_data.GetItem(row, col, current) && current.Size() == buf.Size() &&
      (buf.Size() == 0 || memcmp(current.Contents(), buf.Contents(), buf.Size()) == 0))
    return true;
  RemoveDict(row);
  _data.SetItem(row, col, buf);
  int count = 0;
  int other = Lookup(&_data[row], count);
  if (other >= 0 && count > 0 && other != row) {
    RemoveRows(other, 1);
    if (other < row)
      --row;
  }
  bool ok = InsertDict(row) && KeepRoom();
  Changed(row);
  return ok;
}
