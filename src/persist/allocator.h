// Free space of a datafile: a sorted array of (start, end) pairs of free,
// half-open byte ranges, with a (0, 0) sentinel in front and an open-ended
// last pair that runs to 0x7FFFFFFF. Commits place changed columns with it.
#ifndef QV_PERSIST_ALLOCATOR_H
#define QV_PERSIST_ALLOCATOR_H

#include <qv/array.h>

// Positions are 32-bit signed file positions; kEnd is the end of the
// addressable range. Ranges that would pass kEnd never wrap: an allocator that
// meets one is marked overflowed and reports a negative allocation limit until
// it is initialized again.
class c7_Allocator {
 public:
  static constexpr long kEnd = 0x7FFFFFFF;
  static constexpr int kMaxEntries = 7500;   // more entries trigger ReduceFrags
  static constexpr int kGoalEntries = 5000;  // ... which drops ranges down to this
  static constexpr int kShiftHigh = 12;      // smallest threshold: limit / 4096
  static constexpr int kShiftLow = 6;        // largest threshold: limit / 64

  // Everything but position 0 is free.
  c7_Allocator() { Initialize(1); }
  c7_Allocator(const c7_Allocator&) = delete;
  c7_Allocator& operator=(const c7_Allocator&) = delete;

  // Everything from first on is free; a first of 0 (or less) leaves no free
  // space at all. Clears the overflow mark.
  void Initialize(long first);

  // First fit: the lowest position with length free bytes, now taken. When
  // nothing below kEnd can hold them, the end of space is given up, the
  // allocator becomes overflowed and the answer is the old allocation limit
  // (kEnd once the end is used up): never negative. A negative length gives 0.
  long Allocate(long length);
  // Marks [pos, pos + length) as used. When pos starts a free range, that
  // range loses its head (all of it when the occupied part covers it); when pos
  // lies inside one, the part is cut out only if it ends within the range.
  // Otherwise (pos in used space, pos <= 0 or length <= 0) nothing changes. A
  // range passing kEnd marks the allocator overflowed and gives up the end.
  void Occupy(long pos, long length);
  // Marks every free byte of [pos, pos + length) as used, whatever parts of
  // it are in use already; a range passing kEnd marks the allocator
  // overflowed. Loading uses it, so that columns that overlap in a damaged
  // file keep all their bytes from being reused.
  void OccupyAll(long pos, long length);
  // Marks [pos, pos + length) as free, merging with touching free ranges.
  // Ignored unless the whole range is in use and lies below kEnd.
  void Release(long pos, long length);

  // The index of the first entry not less than pos (binary search). An odd
  // result means pos lies inside the free range ending there, or at its end;
  // an even one that pos lies in used space or at the start of a free range.
  int Locate(long pos) const;
  // The start of the last pair: the size the datafile needs. Negative once an
  // allocation or occupation has passed kEnd.
  long AllocationLimit() const;

  // Inserts the pair (from, to) at index, unless to reaches entry index; runs
  // ReduceFrags when the array then holds more than kMaxEntries entries.
  void InsertPair(int index, long from, long to);
  // Gives up small free ranges (treated as used from then on), raising the
  // size threshold from limit >> sHi to limit >> sLo until fewer than goal
  // entries remain. Returns the number of bytes given up.
  long ReduceFrags(int goal, int sHi, int sLo);

  // The number of free ranges besides the sentinel and the last pair; when
  // bytes is not null it receives their total size.
  int FreeCounts(long* bytes) const;
  // Debugging hook; does nothing.
  void Dump(const char* tag) const;

  // Read access to the pair array, for checks.
  int NumEntries() const { return _pairs.GetSize(); }
  long Entry(int index) const { return _pairs.GetAt(index); }

 private:
  int LastPair() const { return _pairs.GetSize() - 2; }
  void InsertEntries(int index, long from, long to);
  void RemovePair(int index) { _pairs.RemoveAt(index, 2); }
  void CloseEnd(long from);
  void MarkOverflow();

  c7_DWordArray _pairs;
  bool _overflowed;
};

#endif
