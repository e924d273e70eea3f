// Segmented byte columns with a movable gap, lazy set-up from the data file,
// copy on write per segment, and the variable-length number encoding.
#include "columns/column.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "columns/column_file.h"
#include "qv/strategy.h"

namespace {

// The gap gives up a trailing partial segment once it has room for its bytes
// with this many to spare.
const long kFinishMargin = 500;

const long kMaxValue = 0x7FFFFFFF;

long Min(long a, long b) { return a < b ? a : b; }

unsigned char* NewBlock(long length) { return new unsigned char[length]; }

void FreeBlocks(const std::vector<unsigned char*>& blocks) {
  for (unsigned char* block : blocks)
    delete[] block;
}

// count whole segment blocks, all or none: running out of memory frees those
// already taken and throws.
std::vector<unsigned char*> NewBlocks(int count) {
  std::vector<unsigned char*> blocks;
  try {
    blocks.reserve(count);
    for (int k = 0; k < count; ++k)
      blocks.push_back(NewBlock(kSegmentSize));
  } catch (...) {
    FreeBlocks(blocks);
    throw;
  }
  return blocks;
}

}  // namespace

c7_Column::c7_Column(c7_ColumnFile* file)
    : _mapRun(nullptr),
      _mapEnd(nullptr),
      _position(0),
      _size(0),
      _persist(file),
      _gap(0),
      _slack(0),
      _dirty(false) {}

c7_Column::~c7_Column() { ReleaseAllSegments(); }

void c7_Column::SetLocation(long pos, long size) {
  ReleaseAllSegments();
  _position = pos;
  _size = size;
  _dirty = pos == 0;
}

void c7_Column::SetBuffer(long size) {
  SetLocation(0, size);
  _dirty = true;
}

bool c7_Column::PullLocation(const unsigned char*& p, const unsigned char* end) {
  bool damaged = false;
  long size = PullValue(p, end, damaged);
  long pos = 0;
  if (size > 0)
    pos = PullValue(p, end, damaged);
  if (size < 0 || (pos > 0 && pos + size > kMaxValue))
    damaged = true;
  if (damaged) {
    SetLocation(0, 0);
    _dirty = false;
    return false;
  }
  SetLocation(pos, size);
  _dirty = false;
  if (pos > 0 && _persist != nullptr)
    _persist->OccupySpace(pos, size);
  return true;
}

bool c7_Column::IsMapped() const {
  return _position > 1 && _persist != nullptr && _persist->MappedBytes() != nullptr;
}

bool c7_Column::UsesMap(const unsigned char* p) const {
  if (_persist == nullptr || p == nullptr)
    return false;
  const unsigned char* map = _persist->MappedBytes();
  long mapped = _persist->MappedSize();
  if (mapped == 0 || map == nullptr)
    return false;
  uintptr_t at = (uintptr_t)p;
  uintptr_t start = (uintptr_t)map;
  return at >= start && at - start < (uintptr_t)mapped;
}

void c7_Column::Unmap() {
  if (_mapRun != nullptr)
    BuildMappedSegments();
  for (int i = 0; i < SegmentCount(); ++i)
    if (SegMapped(i))
      CopyData(fSegOffset(i), fSegOffset(i), 0);
}

bool c7_Column::RequiresMap() const {
  for (int i = 0; i < SegmentCount(); ++i)
    if (IsMappedSegment(i))
      return true;
  return false;
}

int c7_Column::AvailAt(long off) const {
  long phys = off;
  long limit = _gap;
  if (off >= _gap) {
    phys = off + _slack;
    limit = _size;
  }
  long n = Min(kSegmentSize - fSegRest(phys), limit - off);
  return n > 0 ? (int)n : 0;
}

unsigned char* c7_Column::CopyNow(long off) {
  EnsureSegments();
  _dirty = true;
  long phys = Phys(off);
  if (SegMapped(fSegIndex(phys)))
    return CopyData(phys, phys, 0);
  unsigned char* seg = Seg(fSegIndex(phys));
  return seg != nullptr ? seg + fSegRest(phys) : nullptr;
}

// Bytes within one segment (the usual case) are handed out without setting
// up an iterator.
const unsigned char* c7_Column::FetchBytes(long off, int len, c7_Bytes& buf, bool force) {
  if (!force && len > 0) {
    const unsigned char* at = LoadNow(off);
    if (at != nullptr && RunAt(off) >= len)
      return at;
  }
  c7_ColIter iter(*this, off, off + len);
  iter.Next();
  if (!force && iter.BufLen() == len)
    return iter.BufLoad();
  unsigned char* out = buf.SetBuffer(len);
  long done = 0;
  while (iter.BufLen() > 0) {
    std::memcpy(out + done, iter.BufLoad(), iter.BufLen());
    done += iter.BufLen();
    if (!iter.Next())
      break;
  }
  return buf.Contents();
}

// Bytes that fit within one segment and one side of the gap (the usual
// case) are stored without setting up an iterator.
void c7_Column::StoreBytes(long off, const c7_Bytes& data) {
  int n = data.Size();
  if (n <= 0)
    return;
  const unsigned char* from = data.Contents();
  if (AvailAt(off) >= n) {
    unsigned char* to = CopyNow(off);
    if (to != nullptr && AvailAt(off) >= n) {
      std::memmove(to, from, n);
      return;
    }
  }
  c7_ColIter iter(*this, off, off + n);
  while (iter.Next(n)) {
    std::memmove(iter.BufSave(), from, iter.BufLen());
    from += iter.BufLen();
  }
}

bool c7_Column::InsertData(long off, long len, bool clear) {
  if (len <= 0)
    return true;
  if (!Grow(off, len))
    return false;
  if (!clear)
    return true;
  c7_ColIter iter(*this, off, off + len);
  while (iter.Next(kSegmentSize))
    std::memset(iter.BufSave(), 0, iter.BufLen());
  return true;
}

void c7_Column::RemoveData(long off, long len) {
  if (len > 0)
    Shrink(off, len);
}

// The column's bytes are the size bytes at position in the file: pointed at in
// place when the whole range lies in the map, else read into heap blocks of
// 4096 bytes (the last partial one exactly as long as needed).
//
// A column that holds a difference kept aside (a position below 0) reads the
// difference's base bytes the same way and then has the difference applied.
// It goes on naming the difference, and it is as clean as it was: its bytes
// are what its reference names. A difference the file does not know leaves
// the column zeros.
void c7_Column::SetupSegments() {
  int fill = fSegIndex(_size) + (fSegRest(_size) != 0 ? 1 : 0);
  _gap = 0;
  _slack = 0;
  long named = _position;
  int aside = -1;
  if (named < 0 && _persist != nullptr) {
    long base = _persist->LookupAside((int)~named, _size);
    if (base >= 0) {
      aside = (int)~named;
      _position = base;
    }
  }
  if (IsMapped() && _size > 0 && _position + _size <= _persist->MappedSize()) {
    const unsigned char* map = _persist->MappedBytes();
    _mapEnd = map + _persist->MappedSize();
    _mapRun = map + _position;
  } else {
    _segments.assign(fSegIndex(_size) + 1, Segment{nullptr, false});
    SetupOwned(fill);
  }
  if (aside < 0)
    return;
  bool dirty = _dirty;
  try {
    _persist->ApplyAside(aside, *this);
  } catch (...) {
    _position = named;
    throw;
  }
  _position = named;
  _dirty = dirty;
}

// A column in the map is set up as one run, in constant time whatever its
// size; its first change gives it the segment array, whose first segments
// point into the run.
void c7_Column::BuildMappedSegments() {
  int fill = fSegIndex(_size + kSegmentMask);
  _segments.assign(fSegIndex(_size) + 1, Segment{nullptr, false});
  SetupMapped(fill, _mapRun);
  _mapRun = nullptr;
}

void c7_Column::SetupMapped(int fill, const unsigned char* run) {
  for (int i = 0; i < fill; ++i)
    _segments[i] = {(unsigned char*)(run + fSegOffset(i)), true};
}

long c7_Column::RunAt(long off) const {
  if (_mapRun != nullptr)
    return off < _size ? _size - off : 0;
  return AvailAt(off);
}

void c7_Column::SetupOwned(int fill) {
  bool fromFile = _position > 0 && _persist != nullptr;
  for (int i = 0; i < fill; ++i) {
    long length = i < fill - 1 || fSegRest(_size) == 0 ? kSegmentSize : fSegRest(_size);
    unsigned char* block = NewBlock(length);
    SetOwned(i, block);
    if (fromFile)
      ReadBlock(_position + fSegOffset(i), block, (int)length);
    else
      std::memset(block, 0, length);
  }
}

// A short read leaves zeros in the rest of the block; the file records the
// failure.
void c7_Column::ReadBlock(long pos, unsigned char* block, int length) {
  int got = _persist->ReadAt(pos, block, length);
  if (got >= length)
    return;
  if (got < 0)
    got = 0;
  std::memset(block + got, 0, length - got);
}

// A mapped segment is only let go of; the map is not the column's to free.
void c7_Column::ReleaseSegment(int i) {
  if (!SegMapped(i))
    delete[] Seg(i);
  SetOwned(i, nullptr);
}

void c7_Column::ReleaseAllSegments() {
  for (int i = 0; i < (int)_segments.size(); ++i)
    ReleaseSegment(i);
  // Swapped with an empty array, which gives back the array's memory.
  std::vector<Segment>().swap(_segments);
  _mapRun = nullptr;
  _mapEnd = nullptr;
  _gap = 0;
  _slack = 0;
  if (_size == 0)
    _position = 0;
  _dirty = false;
}

// Moves count bytes from physical position from to physical position to; each
// range lies within one segment. A mapped or null destination segment first
// becomes a heap block of the column's own.
unsigned char* c7_Column::CopyData(long to, long from, long count) {
  int i = fSegIndex(to);
  if (Seg(i) == nullptr || SegMapped(i))
    OwnSegment(i);
  unsigned char* dest = Seg(i) + fSegRest(to);
  if (count > 0)
    std::memmove(dest, Seg(fSegIndex(from)) + fSegRest(from), count);
  return dest;
}

// The new block is a copy of a mapped segment's bytes, unspecified for a null
// entry; the segment holding the physical end gets only the bytes up to it.
void c7_Column::OwnSegment(int i) {
  long end = _size + _slack;
  long length = i == fSegIndex(end) && fSegRest(end) != 0 ? fSegRest(end) : kSegmentSize;
  unsigned char* block = NewBlock(length);
  if (SegMapped(i)) {
    // A mapped segment at the end of the file may reach past the map; the
    // bytes there belong to no column.
    long copied = Min(MappedBytesFrom(Seg(i)), length);
    std::memcpy(block, Seg(i), copied);
    std::memset(block + copied, 0, length - copied);
  }
  SetOwned(i, block);
}

void c7_Column::MoveGapTo(long to) {
  if (_slack == 0) {
    _gap = to;
  } else if (to > _gap) {
    MoveGapUp(to);
  } else if (to < _gap) {
    // Closing the gap at the end is cheaper when less lies above it than
    // would have to move down.
    if ((_size - _gap) + fSegRest(to) < _gap - to) {
      RemoveGap();
      _gap = to;
    } else {
      MoveGapDown(to);
    }
  }
}

// Bytes after the gap move down to its start, in pieces that stay within one
// segment on both sides.
void c7_Column::MoveGapUp(long to) {
  while (_gap < to) {
    long from = _gap + _slack;
    long n = Min(to - _gap, kSegmentSize - fSegRest(from));
    n = Min(n, kSegmentSize - fSegRest(_gap));
    CopyData(_gap, from, n);
    _gap += n;
  }
}

// Bytes before the gap move up to its top end, in pieces that stay within one
// segment on both sides.
void c7_Column::MoveGapDown(long to) {
  while (_gap > to) {
    long below = fSegRest(_gap) != 0 ? fSegRest(_gap) : kSegmentSize;
    long top = fSegRest(_gap + _slack) != 0 ? fSegRest(_gap + _slack) : kSegmentSize;
    long n = Min(Min(_gap - to, below), top);
    _gap -= n;
    CopyData(_gap + _slack, _gap, n);
  }
}

void c7_Column::RemoveGap() {
  if (_slack == 0)
    return;
  MoveGapUp(_size);
  int i = fSegIndex(_gap);
  int rest = fSegRest(_gap);
  // Everything after segment i holds only gap.
  for (int k = i + 1; k < SegmentCount(); ++k)
    ReleaseSegment(k);
  _segments.resize(i + 1);
  if (rest == 0) {
    ReleaseSegment(i);
  } else {
    unsigned char* block = NewBlock(rest);
    std::memcpy(block, Seg(i), rest);
    ReleaseSegment(i);
    SetOwned(i, block);
  }
  _slack = 0;
}

// When the array cannot grow, the blocks are freed and the exception passes
// on, with the column unchanged.
void c7_Column::InsertOwned(int at, const std::vector<unsigned char*>& blocks) {
  try {
    _segments.insert(_segments.begin() + at, blocks.size(), Segment{nullptr, false});
  } catch (...) {
    FreeBlocks(blocks);
    throw;
  }
  for (size_t k = 0; k < blocks.size(); ++k)
    SetOwned(at + (int)k, blocks[k]);
}

bool c7_Column::Grow(long off, long len) {
  if (len <= 0)
    return true;
  if (len > kMaxValue - _size)
    return false;
  EnsureSegments();
  MoveGapTo(off);
  if (_slack < len) {
    // 1. Whole fresh segments make room; they are all allocated before the
    //    column changes, so that running out of memory leaves it as it was.
    int fresh = fSegIndex(len - _slack + kSegmentSize - 1);
    std::vector<unsigned char*> blocks = NewBlocks(fresh);
    // 2. They go after the gap's segment when the gap reaches past it; else in
    //    front of it, and the bytes before the gap move into the first one.
    int i = fSegIndex(_gap);
    bool extendsPast = i < fSegIndex(_gap + _slack);
    int at = extendsPast ? i + 1 : i;
    // 3. Insert them; the gap grows by their size.
    InsertOwned(at, blocks);
    _slack += (long)fresh * kSegmentSize;
    // 4. The old segment, now at i + fresh, gives up its front bytes.
    if (!extendsPast && fSegRest(_gap) != 0)
      std::memcpy(Seg(i), Seg(i + fresh), fSegRest(_gap));
  }
  _dirty = true;
  _gap += len;
  _slack -= len;
  _size += len;
  FinishSlack();
  return true;
}

void c7_Column::Shrink(long off, long len) {
  if (len <= 0)
    return;
  EnsureSegments();
  _dirty = true;
  // 1. Bring the gap to the range unless it already lies within it.
  if (_slack > 0) {
    if (_gap < off)
      MoveGapTo(off);
    else if (off + len < _gap)
      MoveGapTo(off + len);
  }
  // 2. The removed bytes join the gap.
  _gap = off;
  int last = fSegIndex(_gap + _slack + len);
  int first = fSegIndex(_gap) + (fSegRest(_gap) != 0 ? 1 : 0);
  _slack += len;
  _size -= len;
  // 3. Segments wholly inside the gap go.
  if (last > first) {
    for (int k = first; k < last; ++k)
      ReleaseSegment(k);
    _segments.erase(_segments.begin() + first, _segments.begin() + last);
    _slack -= (long)(last - first) * kSegmentSize;
  }
  // 4. A gap at the end lets go of the segment holding the physical end.
  long end = _size + _slack;
  if (_gap == _size && fSegIndex(end) > fSegIndex(_gap)) {
    ReleaseSegment(fSegIndex(end));
    _slack -= fSegRest(end);
  }
  // 5. A gap that still reaches into the next segment takes that segment's
  //    data bytes down to its start and lets the segment go.
  if (_slack >= kSegmentSize) {
    long rest = fSegRest(_gap + _slack);
    long moved = Min(kSegmentSize - rest, _size - _gap);
    CopyData(_gap, _gap + _slack, moved);
    int index = fSegIndex(_gap + kSegmentSize - 1);
    ReleaseSegment(index);
    if (rest + moved >= kSegmentSize)
      _segments.erase(_segments.begin() + index);
    _slack -= rest + moved;
    _gap += moved;
  }
  // 6. An empty column keeps no hold on the map.
  if (_size == 0 && _slack > 0)
    CopyNow(0);
  FinishSlack();
}

// When the gap ends at a segment boundary with room to spare, the partial last
// segment after it moves into the gap's top end and is let go.
void c7_Column::FinishSlack() {
  long end = _gap + _slack;
  if (_slack == 0 || fSegRest(end) != 0 || end < _size + kFinishMargin)
    return;
  long n = _size - _gap;
  // With nothing after the gap the entry past it holds no segment (the usual
  // case while rows are appended): there is nothing to let go.
  if (n == 0 && Seg(fSegIndex(end)) == nullptr)
    return;
  if (n > 0)
    CopyData(end - n, end, n);
  ReleaseSegment(fSegIndex(end));
  _slack -= n;
}

// A column that is one run in memory is written straight from there;
// otherwise its runs are copied into blocks, each written in one piece.
void c7_Column::SaveNow(c7_Strategy& s, long pos) {
  EnsureSetup();
  c7_ColIter iter(*this, 0, _size);
  if (!iter.Next())
    return;
  if (iter.BufLen() == _size) {
    s.DataWrite(pos, iter.BufLoad(), iter.BufLen());
    return;
  }
  long capacity = Min(_size, kSaveBlockSize);
  std::unique_ptr<unsigned char[]> block(NewBlock(capacity));
  long filled = 0;
  long copied = 0;
  do {
    const unsigned char* run = iter.BufLoad();
    long left = iter.BufLen();
    while (left > 0) {
      long n = Min(left, capacity - filled);
      std::memcpy(block.get() + filled, run, n);
      filled += n;
      copied += n;
      run += n;
      left -= n;
      if (filled < capacity && copied < _size)
        continue;
      s.DataWrite(pos, block.get(), (int)filled);
      pos += filled;
      filled = 0;
      if (s.Failure() != 0)
        return;
    }
  } while (iter.Next());
}

// A signed 32-bit value v is written as:
//   v < 0:  one byte 0x00, then the encoding of ~v (which is >= 0);
//   v >= 0: the fewest 7-bit groups (1 to 5) that hold v, most significant
//           first, one per byte in the low 7 bits; bit 7 is set on the last
//           byte only.
// So 0 is 80, 300 is 02 AC, 16384 is 01 00 80, -1 is 00 80. A reader that is
// given the end of its buffer never runs past it: a number cut short or
// larger than 32 bits is damaged input.
void c7_Column::PushValue(unsigned char*& p, long v) {
  int32_t value = (int32_t)v;
  if (value < 0) {
    *p++ = 0;
    value = ~value;
  }
  uint32_t u = (uint32_t)value;
  int groups = 1;
  while (groups < 5 && u >= (uint32_t)1 << (7 * groups))
    ++groups;
  for (int k = groups - 1; k > 0; --k)
    *p++ = (unsigned char)((u >> (7 * k)) & 0x7F);
  *p++ = (unsigned char)((u & 0x7F) | 0x80);
}

long c7_Column::PullValue(const unsigned char*& p, const unsigned char* end, bool& damaged) {
  if (p >= end) {
    damaged = true;
    p = end;
    return 0;
  }
  bool negative = *p == 0;
  uint64_t value = 0;
  for (;;) {
    if (p >= end || value > (uint64_t)kMaxValue) {
      damaged = true;
      p = end;
      return 0;
    }
    unsigned char byte = *p++;
    value = value * 128 + byte;
    if (byte & 0x80)
      break;
  }
  value -= 0x80;
  if (value > (uint64_t)kMaxValue) {
    damaged = true;
    p = end;
    return 0;
  }
  return negative ? ~(long)value : (long)value;
}

c7_ColIter::c7_ColIter(c7_Column& col, long from, long to)
    : _column(col), _limit(to), _position(from), _length(0), _ptr(nullptr) {}

void c7_ColIter::Start() {
  _position += _length;
  _length = _column.AvailAt(_position);
  _ptr = _column.LoadNow(_position);
}

void c7_ColIter::CutAt(long max) {
  if (_length > max)
    _length = max > 0 ? (int)max : 0;
}

bool c7_ColIter::Next() {
  Start();
  // A run in the map is handed out whole.
  if (_length > 0 && _limit > _position)
    _length = (int)std::min(_column.RunAt(_position), _limit - _position);
  while (_length > 0 && _position + _length < _limit) {
    long next = _position + _length;
    int more = _column.AvailAt(next);
    if (more <= 0 || (uintptr_t)_column.LoadNow(next) != (uintptr_t)_ptr + _length)
      break;
    _length += more;
  }
  CutAt(_limit - _position);
  return _length > 0;
}

bool c7_ColIter::Next(int max) {
  Start();
  CutAt(_limit - _position);
  CutAt(max);
  return _length > 0;
}
