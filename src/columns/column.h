// c7_Column: the byte store behind every stored property. Its bytes live in
// 4096-byte segments that either point into the mapped data file or are heap
// copies, made per segment before the first change; a movable gap makes runs
// of edits at one place cheap. Also the variable-length numbers of the file.
#ifndef QV_COLUMNS_COLUMN_H
#define QV_COLUMNS_COLUMN_H

#include <vector>

#include "qv/array.h"
#include "qv/bytes.h"

class c7_ColumnFile;
class c7_Strategy;

const int kSegmentBits = 12;
const int kSegmentSize = 1 << kSegmentBits;
const int kSegmentMask = kSegmentSize - 1;
// SaveNow gathers runs that lie apart in memory into writes of at most this
// many bytes.
const long kSaveBlockSize = 64L * kSegmentSize;

// The segment holding byte position p, the offset of p within it, and the
// position at which segment i starts.
inline int fSegIndex(long p) { return (int)(p >> kSegmentBits); }
inline int fSegRest(long p) { return (int)(p & kSegmentMask); }
inline long fSegOffset(int i) { return (long)i << kSegmentBits; }

// Logical byte x lies at physical position x before the gap and at x + slack
// from the gap on; the physical layout is size + slack bytes long. Offsets and
// lengths passed in must lie within the column. Pointers handed out stay valid
// until the column is next changed or its segments are released.
class c7_Column {
 public:
  // An empty column that belongs to file (null: to no file).
  explicit c7_Column(c7_ColumnFile* file);
  ~c7_Column();
  c7_Column(const c7_Column&) = delete;
  c7_Column& operator=(const c7_Column&) = delete;

  // The datafile the column belongs to, null for none.
  c7_ColumnFile* Persist() const { return _persist; }

  // 0 for no file data, above 0 a file offset, below 0 the complement of a
  // commit-aside difference: the column then reads the difference's base
  // bytes and applies the difference (see c7_ColumnFile::ApplyAside).
  long Position() const { return _position; }
  long ColSize() const { return _size; }
  // True when the contents differ from what is at Position() in the file.
  bool IsDirty() const { return _dirty; }

  // Drops the segments and points the column at size bytes at pos; it is
  // dirty exactly when pos is 0.
  void SetLocation(long pos, long size);
  // A dirty in-memory column of size bytes, allocated on first access; their
  // values are unspecified until written.
  void SetBuffer(long size);
  // Reads a column reference (the size, then the position when the size is
  // above 0) from the walk bytes [p, end), advances p and marks the file range
  // as used. False for a damaged reference: the column is then left empty.
  bool PullLocation(const unsigned char*& p, const unsigned char* end);

  // Whether set-up may point segments into the strategy's map.
  bool IsMapped() const;
  // Whether p lies in the strategy's current mapped region. Only an
  // inspection aid: which segments are mapped is kept per segment.
  bool UsesMap(const unsigned char* p) const;
  // Whether any segment still points into the map it was set up from.
  bool RequiresMap() const;
  // Replaces every mapped segment, wherever it lies (also inside the gap), by
  // a private copy: the column then no longer depends on the map, which may
  // be replaced.
  void Unmap();

  // The number of contiguous bytes at off: up to the end of its segment and
  // not past the gap or the end of the column.
  int AvailAt(long off) const;
  // Read pointer to byte off; AvailAt(off) bytes can be read from it.
  const unsigned char* LoadNow(long off) {
    EnsureSetup();
    if (_mapRun != nullptr)
      return off < FilledEnd() ? _mapRun + off : nullptr;
    long phys = Phys(off);
    unsigned char* seg = Seg(fSegIndex(phys));
    return seg != nullptr ? seg + fSegRest(phys) : nullptr;
  }
  // The number of contiguous bytes at off up to the end of the column when
  // they lie in one run of memory, as a column pointing into the map does;
  // else AvailAt(off).
  long RunAt(long off) const;
  // Write pointer to byte off: marks the column dirty and first turns a
  // mapped segment into a private copy.
  unsigned char* CopyNow(long off);

  // len bytes at off: a pointer into the column when they are contiguous and
  // force is false, else a copy held in buf.
  const unsigned char* FetchBytes(long off, int len, c7_Bytes& buf, bool force);
  // Overwrites data.Size() bytes at off.
  void StoreBytes(long off, const c7_Bytes& data);
  // Opens len bytes at off, zeroed when clear is set, else unspecified.
  // False (the column unchanged) when the column would pass 2^31 - 1 bytes.
  bool InsertData(long off, long len, bool clear);
  void RemoveData(long off, long len);
  // The raw insertion and removal behind InsertData and RemoveData. Grow
  // refuses (false, the column unchanged) to pass 2^31 - 1 bytes; out of
  // memory it throws and leaves the column as it was.
  bool Grow(long off, long len);
  void Shrink(long off, long len);
  // Closes the gap, so that the physical layout equals the logical one.
  void RemoveGap();

  // Writes all bytes to s at file offset pos: in one write when they are
  // contiguous in memory, else gathered into writes of kSaveBlockSize bytes
  // (the last one shorter). Stops at the first write that leaves s's failure
  // field non-zero.
  void SaveNow(c7_Strategy& s, long pos);
  // Frees the heap segments (the column is set up again on next access),
  // forgets a position of an empty column and clears dirty.
  void ReleaseAllSegments();

  // Inspection of the physical layout.
  int SegmentCount() const {
    return _mapRun != nullptr ? fSegIndex(_size) + 1 : (int)_segments.size();
  }
  const unsigned char* SegmentAt(int i) const {
    if (_mapRun != nullptr)
      return fSegOffset(i) < FilledEnd() ? _mapRun + fSegOffset(i) : nullptr;
    return Seg(i);
  }
  // Whether segment i points into the map the column was set up from (else
  // it is null or a heap block of the column's own).
  bool IsMappedSegment(int i) const {
    return _mapRun != nullptr ? fSegOffset(i) < FilledEnd() : _segments[i].mapped;
  }
  long Gap() const { return _gap; }
  long Slack() const { return _slack; }

  // Variable-length numbers of 1 to 6 bytes (encoding beside PushValue in
  // column.cpp). Writes v, taken as a signed 32-bit value, at p and advances p.
  static void PushValue(unsigned char*& p, long v);
  // Reads one number from [p, end) and advances p past it. A number that runs
  // into end or does not fit in 32 bits is damaged input: damaged is set, p
  // moves to end and the result is 0. damaged is never cleared, so a caller
  // may read several numbers and test once.
  static long PullValue(const unsigned char*& p, const unsigned char* end, bool& damaged);

 private:
  // One entry of the segment array. A mapped segment points into the map
  // the column was set up from and is never freed; any other non-null one is
  // a heap block the column owns. The flag, never the address, tells them
  // apart: the map may be replaced, and a later map may cover a heap block.
  // Only SetupSegments makes mapped entries.
  struct Segment {
    unsigned char* bytes;
    bool mapped;
  };

  unsigned char* Seg(int i) const { return _segments[i].bytes; }
  bool SegMapped(int i) const { return _segments[i].mapped; }
  void SetOwned(int i, unsigned char* block) { _segments[i] = {block, false}; }
  long Phys(long off) const { return off < _gap ? off : off + _slack; }
  // The number of bytes from p, which lies in a mapped segment, to the end of
  // the map the segments were set up from.
  long MappedBytesFrom(const unsigned char* p) const { return (long)(_mapEnd - p); }
  // The end of the last segment that holds bytes.
  long FilledEnd() const { return fSegOffset(fSegIndex(_size + kSegmentMask)); }
  void EnsureSetup() {
    if (_segments.empty() && _mapRun == nullptr)
      SetupSegments();
  }
  // As EnsureSetup, and a column that points into the map as one run gets
  // its segment array, which every change works on.
  void EnsureSegments() {
    if (!_segments.empty())
      return;
    if (_mapRun == nullptr)
      SetupSegments();
    if (_mapRun != nullptr)
      BuildMappedSegments();
  }
  void SetupSegments();
  void BuildMappedSegments();
  void SetupMapped(int fill, const unsigned char* run);
  void SetupOwned(int fill);
  void ReadBlock(long pos, unsigned char* block, int length);
  void InsertOwned(int at, const std::vector<unsigned char*>& blocks);
  void ReleaseSegment(int i);
  unsigned char* CopyData(long to, long from, long count);
  void OwnSegment(int i);
  void MoveGapTo(long to);
  void MoveGapUp(long to);
  void MoveGapDown(long to);
  void FinishSlack();

  std::vector<Segment> _segments;
  // A column set up from the map that has not changed since needs no segment
  // array: byte x lies at _mapRun + x, and the segment array stays empty
  // until the first change. Null otherwise.
  const unsigned char* _mapRun;
  // The end of the map the mapped segments were set up from; it bounds their
  // copies, whatever map the file has by then.
  const unsigned char* _mapEnd;
  long _position;
  long _size;
  c7_ColumnFile* _persist;
  long _gap;
  long _slack;
  bool _dirty;
};

// Walks [from, to) of a column in runs of contiguous bytes.
class c7_ColIter {
 public:
  c7_ColIter(c7_Column& col, long from, long to);

  // Advances to the next run: the longest stretch that is contiguous in
  // memory (adjacent segments merge when their memory is adjacent, as in a
  // mapped file), cut at the end of the range. True when it is not empty.
  bool Next();
  // As Next(), but the run stays within one segment and one side of the gap
  // and is cut at max bytes.
  bool Next(int max);

  const unsigned char* BufLoad() const { return _ptr; }
  // Write pointer to the current run, which must lie within one segment.
  unsigned char* BufSave() { return _column.CopyNow(_position); }
  int BufLen() const { return _length; }
  long Position() const { return _position; }

 private:
  void Start();
  void CutAt(long max);

  c7_Column& _column;
  long _limit;
  long _position;
  int _length;
  const unsigned char* _ptr;
};

#endif
