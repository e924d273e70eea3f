// Free-space bookkeeping of a datafile: first-fit allocation, occupation and
// release of byte ranges over one sorted array of free (start, end) pairs.
#include "persist/allocator.h"

// The pair array, 32-bit entries read two at a time:
//   [0, 0]            sentinel, keeps every lookup off the front
//   [start, end] ...  free ranges [start, end), ascending, never empty and
//                     never touching (touching ranges are merged)
//   [limit, kEnd]     the open end: everything from limit on is free
// The end is "closed" when limit is kEnd: nothing is free beyond the ranges.
// All sums are formed only after comparing against kEnd, so no position can
// wrap past 0x7FFFFFFF.

namespace {

const int kGrowthHint = 1000;

// value >> shift for values below 2^31, with out-of-range shifts clamped.
long ShiftDown(long value, int shift) {
  if (shift <= 0)
    return value;
  if (shift >= 31)
    return 0;
  return value >> shift;
}

}  // namespace

void c7_Allocator::Initialize(long first) {
  _pairs.SetSize(0, kGrowthHint);
  _overflowed = false;
  long start = first <= 0 || first > kEnd ? kEnd : first;
  _pairs.Add(0);
  _pairs.Add(0);
  _pairs.Add((int32_t)start);
  _pairs.Add((int32_t)kEnd);
}

long c7_Allocator::Allocate(long length) {
  if (length < 0)
    return 0;
  for (int i = 2; i <= LastPair(); i += 2) {
    long start = Entry(i);
    long room = Entry(i + 1) - start;
    if (length > room)
      continue;
    if (length < room)
      _pairs.SetAt(i, (int32_t)(start + length));
    else if (i == LastPair())
      CloseEnd(start);
    else
      RemovePair(i);
    return start;
  }
  // Only the open end can still be too short: the bytes would pass kEnd.
  long start = Entry(LastPair());
  MarkOverflow();
  return start;
}

void c7_Allocator::Occupy(long pos, long length) {
  if (length <= 0 || pos <= 0)
    return;
  if (pos >= kEnd || length > kEnd - pos) {
    MarkOverflow();
    return;
  }
  long end = pos + length;
  int i = Locate(pos);
  if (i & 1) {
    // pos lies inside the free range that ends at entry i
    if (end == kEnd && i == LastPair() + 1)
      CloseEnd(pos);
    else if (Entry(i) == end)
      _pairs.SetAt(i, (int32_t)pos);
    else
      InsertPair(i, pos, end);
  } else if (Entry(i) == pos) {
    // a free range starts at pos
    if (end < Entry(i + 1))
      _pairs.SetAt(i, (int32_t)end);
    else if (i == LastPair())
      CloseEnd(pos);
    else
      RemovePair(i);
  }
}

void c7_Allocator::OccupyAll(long pos, long length) {
  if (length <= 0 || pos <= 0)
    return;
  if (pos >= kEnd || length > kEnd - pos) {
    MarkOverflow();
    return;
  }
  long end = pos + length;
  while (pos < end) {
    // The free range that holds pos, or the next one after it.
    int i = Locate(pos);
    if ((i & 1) && Entry(i) <= pos)
      ++i;
    if (i >= NumEntries())
      break;
    long from = (i & 1) ? pos : Entry(i);
    long to = (i & 1) ? Entry(i) : Entry(i + 1);
    if (from >= end)
      break;
    long stop = to < end ? to : end;
    Occupy(from, stop - from);
    pos = stop;
  }
}

void c7_Allocator::Release(long pos, long length) {
  if (length <= 0 || pos <= 0 || pos >= kEnd || length > kEnd - pos)
    return;
  long end = pos + length;
  int i = Locate(end);
  // The range is wholly in use only when end is not inside a free range and
  // the free range before it ends at or before pos.
  if ((i & 1) || Entry(i - 1) > pos)
    return;
  if (Entry(i) == end) {
    // a free range starts right after: it grows down to pos
    _pairs.SetAt(i, (int32_t)pos);
  } else if (Entry(i - 1) == pos) {
    // a free range ends right before: it grows up to end
    _pairs.SetAt(i - 1, (int32_t)end);
  } else {
    InsertPair(i, pos, end);
    return;
  }
  if (Entry(i - 1) == Entry(i))
    _pairs.RemoveAt(i - 1, 2);
}

int c7_Allocator::Locate(long pos) const {
  int lo = 0;
  int hi = NumEntries();
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (Entry(mid) < pos)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

long c7_Allocator::AllocationLimit() const {
  return _overflowed ? -1 : Entry(LastPair());
}

void c7_Allocator::InsertPair(int index, long from, long to) {
  if (to >= Entry(index))
    return;
  InsertEntries(index, from, to);
  if (NumEntries() > kMaxEntries)
    ReduceFrags(kGoalEntries, kShiftHigh, kShiftLow);
}

long c7_Allocator::ReduceFrags(int goal, int sHi, int sLo) {
  int last = LastPair();
  int32_t limit = _pairs.GetAt(last);
  int32_t lastEnd = _pairs.GetAt(last + 1);
  int next = last;
  long loss = 0;
  for (int shift = sHi; shift >= sLo; --shift) {
    long threshold = ShiftDown(limit, shift);
    if (threshold == 0)
      continue;
    int kept = 2;
    for (int i = 2; i < next; i += 2) {
      long size = Entry(i + 1) - Entry(i);
      if (size <= threshold) {
        loss += size;
        continue;
      }
      _pairs.SetAt(kept, _pairs.GetAt(i));
      _pairs.SetAt(kept + 1, _pairs.GetAt(i + 1));
      kept += 2;
    }
    next = kept;
    if (next < goal)
      break;
  }
  _pairs.SetAt(next, limit);
  _pairs.SetAt(next + 1, lastEnd);
  _pairs.SetSize(next + 2);
  return loss;
}

int c7_Allocator::FreeCounts(long* bytes) const {
  if (bytes != nullptr) {
    long total = 0;
    for (int i = 2; i < LastPair(); i += 2)
      total += Entry(i + 1) - Entry(i);
    *bytes = total;
  }
  return NumEntries() / 2 - 2;
}

void c7_Allocator::Dump(const char*) const {}

void c7_Allocator::InsertEntries(int index, long from, long to) {
  _pairs.InsertAt(index, 0, 2);
  _pairs.SetAt(index, (int32_t)from);
  _pairs.SetAt(index + 1, (int32_t)to);
}

// Nothing from `from` on is free any more: the open end keeps only the part
// before from, as an ordinary range, and a closed end (kEnd, kEnd) follows.
void c7_Allocator::CloseEnd(long from) {
  int last = LastPair();
  if (from <= Entry(last)) {
    _pairs.SetAt(last, (int32_t)kEnd);
    return;
  }
  _pairs.SetAt(last + 1, (int32_t)from);
  InsertEntries(last + 2, kEnd, kEnd);
}

void c7_Allocator::MarkOverflow() {
  _overflowed = true;
  CloseEnd(Entry(LastPair()));
}
