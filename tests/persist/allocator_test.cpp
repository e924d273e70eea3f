// Tests of the free-space allocator: pair-array edge cases, arithmetic near
// the end of the addressable range, fragment reduction, and randomized runs
// against a plain model that keeps one used/free flag per position.
#include "persist/allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace {

// Checks which byte ranges a c7_Allocator regards as free, by reading its pair array after
// scripted and random calls. Each pair is a free range from its first entry up to, but not
// including, its second; the array opens with (0, 0) and closes with the open end that starts at
// the allocation limit. Scripted tests list calls and the exact array they must leave, run by
// RunCases and Apply. Random tests go through ModelRun, which repeats each call on a CellModel and
// has to be checked after every step, because it follows the number of ranges from one check to
// the next.
constexpr long kEnd = c7_Allocator::kEnd;

std::vector<long> Entries(const c7_Allocator& a) {
  std::vector<long> out;
  for (int i = 0; i < a.NumEntries(); ++i)
    out.push_back(a.Entry(i));
  return out;
}

// The invariants of the pair array: sentinel, ascending non-empty ranges
// that do not touch, and a last pair that ends at kEnd.
::testing::AssertionResult WellFormed(const c7_Allocator& a) {
  int n = a.NumEntries();
  // Sentinel and open end are always present, so four entries are the minimum.
  if (n < 4 || n % 2 != 0)
    return ::testing::AssertionFailure() << "bad entry count " << n;
  if (a.Entry(0) != 0 || a.Entry(1) != 0)
    return ::testing::AssertionFailure() << "sentinel is not (0, 0)";
  if (a.Entry(n - 1) != kEnd)
    return ::testing::AssertionFailure() << "last pair does not end at kEnd";
  long previousEnd = 0;
  // Walks the ranges between the sentinel and the open end.
  for (int i = 2; i < n - 2; i += 2) {
    long start = a.Entry(i);
    long end = a.Entry(i + 1);
    // Equality is rejected too: (10, 20) followed by (20, 30) should have been one range. As
    // previousEnd starts at 0, this also rules out position 0 as free.
    if (start <= previousEnd || end <= start)
      return ::testing::AssertionFailure() << "range at " << i << " is (" << start << ", " << end
                                           << ") after end " << previousEnd;
    previousEnd = end;
  }
  long limit = a.Entry(n - 2);
  // A range that touches the limit should have been merged into the open end. A limit of kEnd is
  // allowed and means that the open end is empty.
  if (limit <= previousEnd || limit > kEnd)
    return ::testing::AssertionFailure() << "limit " << limit << " after end " << previousEnd;
  return ::testing::AssertionSuccess();
}

enum OpKind { kAllocate, kOccupy, kOccupyAll, kRelease };

// One call; result is the expected answer of Allocate and unused otherwise.
struct Op {
  OpKind kind;
  long pos;
  long length;
  long result;
};

Op Alloc(long length, long result) { return {kAllocate, 0, length, result}; }
Op Occ(long pos, long length) { return {kOccupy, pos, length, 0}; }
Op Rel(long pos, long length) { return {kRelease, pos, length, 0}; }
Op All(long pos, long length) { return {kOccupyAll, pos, length, 0}; }

void Apply(c7_Allocator& a, const Op& op, const char* name) {
  switch (op.kind) {
    case kAllocate: {
      long got = a.Allocate(op.length);
      EXPECT_EQ(got, op.result) << name << ": Allocate(" << op.length << ")";
      // Checked apart from the expected value, so a wrapped position is reported as such.
      EXPECT_GE(got, 0) << name;
      break;
    }
    case kOccupy:
      a.Occupy(op.pos, op.length);
      break;
    case kOccupyAll:
      a.OccupyAll(op.pos, op.length);
      break;
    case kRelease:
      a.Release(op.pos, op.length);
      break;
  }
  // Checked after every call, so a broken array is reported by the case that caused it even if
  // later calls would repair it.
  EXPECT_TRUE(WellFormed(a)) << name;
}

struct SequenceCase {
  const char* name;
  // Passed to Initialize: the position where the open end begins.
  long first;
  std::vector<Op> ops;
  std::vector<long> pairs;
  // Kept apart from pairs because an overflow makes AllocationLimit answer -1 while the array
  // merely shows a closed end.
  long limit;
};

void RunCases(const std::vector<SequenceCase>& cases) {
  for (const SequenceCase& c : cases) {
    // Each case gets a new allocator, so cases cannot influence one another.
    c7_Allocator a;
    a.Initialize(c.first);
    for (const Op& op : c.ops)
      Apply(a, op, c.name);
    EXPECT_EQ(Entries(a), c.pairs) << c.name;
    EXPECT_EQ(a.AllocationLimit(), c.limit) << c.name;
  }
}

TEST(AllocatorTest, NewAllocator) {
  c7_Allocator a;
  EXPECT_EQ(Entries(a), (std::vector<long>{0, 0, 1, kEnd}));
  EXPECT_EQ(a.AllocationLimit(), 1);
  // Starts at -1 to show that FreeCounts writes the 0. The open end counts neither as a range nor
  // in the bytes.
  long bytes = -1;
  EXPECT_EQ(a.FreeCounts(&bytes), 0);
  EXPECT_EQ(bytes, 0);
  // The byte count is optional.
  EXPECT_EQ(a.FreeCounts(nullptr), 0);
  EXPECT_EQ(a.Allocate(4), 1);
  EXPECT_EQ(a.AllocationLimit(), 5);
}

TEST(AllocatorTest, Initialize) {
  // A first position below 1 or beyond kEnd leaves no free space: the last pair becomes (kEnd,
  // kEnd).
  RunCases({
      {"first 1", 1, {}, {0, 0, 1, kEnd}, 1},
      {"first 500", 500, {}, {0, 0, 500, kEnd}, 500},
      {"first 0 has no free space", 0, {}, {0, 0, kEnd, kEnd}, kEnd},
      {"negative first has no free space", -7, {}, {0, 0, kEnd, kEnd}, kEnd},
      {"first beyond the end", kEnd + 5L, {}, {0, 0, kEnd, kEnd}, kEnd},
  });

  c7_Allocator a;
  a.Allocate(100);
  // Leaves a gap and a raised limit behind, both of which Initialize has to discard.
  a.Release(10, 10);
  a.Initialize(1);
  EXPECT_EQ(Entries(a), (std::vector<long>{0, 0, 1, kEnd}));
}

TEST(AllocatorTest, AllocateFirstFit) {
  // In the first-fit case the gaps are [10, 15), [30, 50) and [60, 68). Eight bytes do not fit the
  // first, so they go to 30 and leave [38, 50), although the third gap would fit exactly. Only
  // when no gap is large enough does the request go to the limit.
  RunCases({
      {"first allocation at 1", 1, {Alloc(5, 1)}, {0, 0, 6, kEnd}, 6},
      {"header, then 10 bytes at 8", 1, {Occ(1, 7), Alloc(10, 8)}, {0, 0, 18, kEnd}, 18},
      {"first range that fits, not the best",
       1,
       {Alloc(100, 1), Rel(10, 5), Rel(30, 20), Rel(60, 8), Alloc(8, 30)},
       {0, 0, 10, 15, 38, 50, 60, 68, 101, kEnd},
       101},
      {"exact fits remove their ranges",
       1,
       {Alloc(100, 1), Rel(10, 5), Rel(30, 20), Rel(60, 8), Alloc(8, 30), Alloc(5, 10),
        Alloc(12, 38)},
       {0, 0, 60, 68, 101, kEnd},
       101},
      {"too large for every gap goes to the limit",
       1,
       {Alloc(100, 1), Rel(10, 5), Rel(60, 8), Alloc(9, 101)},
       {0, 0, 10, 15, 60, 68, 110, kEnd},
       110},
      {"released space is found again",
       1,
       {Alloc(10, 1), Alloc(10, 11), Alloc(10, 21), Rel(11, 10), Alloc(10, 11)},
       {0, 0, 31, kEnd},
       31},
      {"zero length takes nothing", 1, {Alloc(100, 1), Rel(10, 5), Alloc(0, 10)},
       {0, 0, 10, 15, 101, kEnd}, 101},
      {"negative length answers 0", 1, {Alloc(-4, 0)}, {0, 0, 1, kEnd}, 1},
  });
}

TEST(AllocatorTest, Occupy) {
  const std::vector<Op> gap = {Alloc(100, 1), Rel(10, 20)};  // free [10, 30)
  // Puts the calls that create the gap in front of a case's own calls.
  auto with = [&gap](std::vector<Op> more) {
    std::vector<Op> ops = gap;
    ops.insert(ops.end(), more.begin(), more.end());
    return ops;
  };
  // What counts is where the call starts in a free range. From the head, (10, 40) takes [10, 30)
  // and stops at its end. From inside, (20, 20) would end at 40, past the range, and takes
  // nothing. On a new allocator (50, 10) lies in the open end, so [1, 50) stays behind as a gap
  // and the limit becomes 60.
  RunCases({
      {"inside a range splits it", 1, with({Occ(15, 5)}), {0, 0, 10, 15, 20, 30, 101, kEnd}, 101},
      {"exact tail shortens it", 1, with({Occ(25, 5)}), {0, 0, 10, 25, 101, kEnd}, 101},
      {"exact head moves its start", 1, with({Occ(10, 5)}), {0, 0, 15, 30, 101, kEnd}, 101},
      {"the whole range removes it", 1, with({Occ(10, 20)}), {0, 0, 101, kEnd}, 101},
      {"from the head past the end removes it", 1, with({Occ(10, 40)}), {0, 0, 101, kEnd}, 101},
      {"from inside past the end is ignored", 1, with({Occ(20, 20)}),
       {0, 0, 10, 30, 101, kEnd}, 101},
      {"used space is ignored", 1, with({Occ(40, 5), Occ(30, 5), Occ(1, 9)}),
       {0, 0, 10, 30, 101, kEnd}, 101},
      {"used start spanning a range is ignored", 1, with({Occ(5, 30)}),
       {0, 0, 10, 30, 101, kEnd}, 101},
      {"position 0, negative or empty is ignored", 1, with({Occ(0, 20), Occ(-3, 20), Occ(12, 0)}),
       {0, 0, 10, 30, 101, kEnd}, 101},
      {"at the limit moves it", 1, with({Occ(101, 9)}), {0, 0, 10, 30, 110, kEnd}, 110},
      {"beyond the limit splits the open end", 1, {Occ(50, 10)}, {0, 0, 1, 50, 60, kEnd}, 60},
      {"twice is the same as once", 1, with({Occ(15, 5), Occ(15, 5)}),
       {0, 0, 10, 15, 20, 30, 101, kEnd}, 101},
  });
}

// OccupyAll takes every free byte of its range, across used space and
// several free ranges, where Occupy ignores what does not start or end in
// one free range.
TEST(AllocatorTest, OccupyAll) {
  // free [10, 30), [40, 60) and [101, kEnd)
  const std::vector<Op> gaps = {Alloc(100, 1), Rel(10, 20), Rel(40, 20)};
  auto with = [&gaps](std::vector<Op> more) {
    std::vector<Op> ops = gaps;
    ops.insert(ops.end(), more.begin(), more.end());
    return ops;
  };
  // Each range loses just the part that is covered. (20, 30) covers [20, 50), which cuts [10, 30)
  // to [10, 20) and [40, 60) to [50, 60). A range that is merely touched at its start or end stays
  // as it is.
  RunCases({
      {"inside one range splits it", 1, with({All(15, 5)}),
       {0, 0, 10, 15, 20, 30, 40, 60, 101, kEnd}, 101},
      {"from used space into a range", 1, with({All(5, 10)}),
       {0, 0, 15, 30, 40, 60, 101, kEnd}, 101},
      {"from inside a range past its end", 1, with({All(20, 15)}),
       {0, 0, 10, 20, 40, 60, 101, kEnd}, 101},
      {"across two ranges and the used space between", 1, with({All(20, 30)}),
       {0, 0, 10, 20, 50, 60, 101, kEnd}, 101},
      {"over everything up to the open end", 1, with({All(1, 120)}), {0, 0, 121, kEnd}, 121},
      {"wholly in used space", 1, with({All(31, 9), All(60, 41)}),
       {0, 0, 10, 30, 40, 60, 101, kEnd}, 101},
      {"ending where a range starts", 1, with({All(31, 9)}),
       {0, 0, 10, 30, 40, 60, 101, kEnd}, 101},
      {"starting where a range ends", 1, with({All(30, 15)}),
       {0, 0, 10, 30, 45, 60, 101, kEnd}, 101},
      {"position 0, negative or empty is ignored", 1, with({All(0, 20), All(-3, 20), All(12, 0)}),
       {0, 0, 10, 30, 40, 60, 101, kEnd}, 101},
  });
  c7_Allocator a;
  // Ends 5 past kEnd, which must be recorded as an overflow, here as in Occupy.
  a.OccupyAll(kEnd - 5, 10);
  EXPECT_LT(a.AllocationLimit(), 0);
}

TEST(AllocatorTest, Release) {
  // Releasing [20, 30) between [10, 20) and [30, 40) leaves the single range [10, 40). With the
  // limit at 101, releasing [60, 101) lowers it to 60, or to 10 if [10, 60) was free already. A
  // call that covers even one free byte, such as (5, 10) with [10, 20) free, is ignored as a
  // whole.
  RunCases({
      {"between two ranges merges all three",
       1,
       {Alloc(100, 1), Rel(10, 10), Rel(30, 10), Rel(20, 10)},
       {0, 0, 10, 40, 101, kEnd},
       101},
      {"touching the range after", 1, {Alloc(100, 1), Rel(30, 10), Rel(25, 5)},
       {0, 0, 25, 40, 101, kEnd}, 101},
      {"touching the range before", 1, {Alloc(100, 1), Rel(10, 10), Rel(20, 5)},
       {0, 0, 10, 25, 101, kEnd}, 101},
      {"isolated inserts a range", 1, {Alloc(100, 1), Rel(10, 10), Rel(50, 5)},
       {0, 0, 10, 20, 50, 55, 101, kEnd}, 101},
      {"ending at the limit moves it down", 1, {Alloc(100, 1), Rel(60, 41)}, {0, 0, 60, kEnd}, 60},
      {"ending at the limit merges with the range before", 1,
       {Alloc(100, 1), Rel(10, 50), Rel(60, 41)}, {0, 0, 10, kEnd}, 10},
      {"everything", 1, {Alloc(100, 1), Rel(1, 100)}, {0, 0, 1, kEnd}, 1},
      {"free or partly free space is ignored",
       1,
       {Alloc(100, 1), Rel(10, 10), Rel(12, 3), Rel(5, 10), Rel(15, 10), Rel(5, 20), Rel(90, 20),
        Rel(101, 5), Rel(10, 10)},
       {0, 0, 10, 20, 101, kEnd},
       101},
      {"position 0, negative or empty is ignored", 1,
       {Alloc(100, 1), Rel(0, 5), Rel(-5, 8), Rel(20, 0), Rel(20, -3)}, {0, 0, 101, kEnd}, 101},
  });
}

TEST(AllocatorTest, LocateIsFirstEntryNotLess) {
  c7_Allocator a;
  a.Allocate(100);
  a.Release(10, 10);
  a.Release(30, 5);
  // A range of one byte puts the neighbouring values 60 and 61 into the array, so the probes
  // around them fall close together.
  a.Release(60, 1);
  c7_Allocator closed;
  // This array is 0, 0, kEnd, kEnd; with equal entries the first of them must be answered.
  closed.Initialize(0);
  for (const c7_Allocator* alloc : {&a, &closed}) {
    std::vector<long> entries = Entries(*alloc);
    std::vector<long> probes = {0, 1, kEnd - 1, kEnd, kEnd + 1L};
    // Probes each entry and both its neighbours, where an off-by-one in the search would show.
    for (long e : entries)
      for (long d = -1; d <= 1; ++d)
        probes.push_back(e + d);
    for (long pos : probes) {
      // For an ascending array the standard lower bound gives the same answer, so it serves as the
      // reference.
      int expected = (int)(std::lower_bound(entries.begin(), entries.end(), pos) - entries.begin());
      EXPECT_EQ(alloc->Locate(pos), expected) << "pos " << pos;
    }
  }
  // Entries 2 to 5 are 10, 20, 30 and 35. Starts have even indexes and ends odd ones, so the
  // parity tells whether a position lies behind the start of a range.
  EXPECT_EQ(a.Locate(15), 3);  // inside [10, 20): odd
  EXPECT_EQ(a.Locate(20), 3);  // at its end: odd
  EXPECT_EQ(a.Locate(25), 4);  // used space: even
  EXPECT_EQ(a.Locate(30), 4);  // start of [30, 35): even
}

TEST(AllocatorTest, InsertPair) {
  c7_Allocator a;
  // The two values go in front of entry 3 and split [1, kEnd) into [1, 10) and [20, kEnd): the
  // pair describes the used space between two ranges.
  a.InsertPair(3, 10, 20);
  EXPECT_EQ(Entries(a), (std::vector<long>{0, 0, 1, 10, 20, kEnd}));
  // A pair whose second value reaches the entry it would precede is dropped, since it would leave
  // an empty range behind it.
  a.InsertPair(3, 5, 10);     // 10 reaches entry 3
  a.InsertPair(5, 30, kEnd);  // kEnd reaches entry 5
  EXPECT_EQ(Entries(a), (std::vector<long>{0, 0, 1, 10, 20, kEnd}));
}

TEST(AllocatorTest, FreeCounts) {
  c7_Allocator a;
  a.Allocate(100);
  a.Release(10, 10);
  a.Release(30, 25);
  long bytes = 0;
  EXPECT_EQ(a.FreeCounts(&bytes), 2);
  EXPECT_EQ(bytes, 35);
  // Fills the used space between [10, 20) and [30, 55), so two ranges of 35 bytes become one of
  // 45.
  a.Release(20, 10);
  EXPECT_EQ(a.FreeCounts(&bytes), 1);
  EXPECT_EQ(bytes, 45);
  a.Dump("after merge");
  // Comes after Dump to show that printing leaves the array untouched.
  EXPECT_EQ(Entries(a), (std::vector<long>{0, 0, 10, 55, 101, kEnd}));
}

// Near 0x7FFFFFFF: no position or entry ever wraps or turns negative; a
// request that cannot end by kEnd gives up the end of space and makes the
// allocation limit negative.
TEST(AllocatorTest, NearTheEnd) {
  // With 10 bytes left, a request for 10 fills the space and the limit becomes kEnd. A request for
  // 11 still answers the start, kEnd - 10, but closes the end and turns the limit to -1. Callers
  // therefore learn of an overflow from AllocationLimit, not from the returned position. Lengths
  // of LONG_MAX show that position plus length must not be computed unguarded.
  RunCases({
      {"exact fill closes the end", kEnd - 10, {Alloc(10, kEnd - 10)}, {0, 0, kEnd, kEnd}, kEnd},
      {"zero length at a closed end", 0, {Alloc(0, kEnd)}, {0, 0, kEnd, kEnd}, kEnd},
      {"one byte too many overflows", kEnd - 10, {Alloc(11, kEnd - 10)}, {0, 0, kEnd, kEnd}, -1},
      {"a closed end answers kEnd", kEnd - 10, {Alloc(10, kEnd - 10), Alloc(1, kEnd)},
       {0, 0, kEnd, kEnd}, -1},
      {"no free space at all", 0, {Alloc(5, kEnd), Alloc(5, kEnd)}, {0, 0, kEnd, kEnd}, -1},
      {"huge length", 1, {Alloc(LONG_MAX, 1)}, {0, 0, kEnd, kEnd}, -1},
      {"gaps are still served after an overflow",
       1,
       {Alloc(100, 1), Rel(10, 10), Alloc(LONG_MAX, 101), Alloc(10, 10)},
       {0, 0, kEnd, kEnd},
       -1},
      {"occupy up to the end from inside", 1, {Occ(kEnd - 5, 5)},
       {0, 0, 1, kEnd - 5, kEnd, kEnd}, kEnd},
      {"occupy up to the end from the limit", kEnd - 5, {Occ(kEnd - 5, 5)}, {0, 0, kEnd, kEnd},
       kEnd},
      {"occupy past the end", 1, {Occ(kEnd - 5, 6)}, {0, 0, kEnd, kEnd}, -1},
      {"occupy at the end", 1, {Occ(kEnd, 1)}, {0, 0, kEnd, kEnd}, -1},
      {"occupy far beyond the end", 1, {Occ(LONG_MAX, 1)}, {0, 0, kEnd, kEnd}, -1},
      {"occupy a huge length", 1, {Occ(1, LONG_MAX)}, {0, 0, kEnd, kEnd}, -1},
      {"release past the end is ignored", 1,
       {Alloc(100, 1), Rel(50, LONG_MAX), Rel(LONG_MAX, 1), Rel(kEnd, 1)}, {0, 0, 101, kEnd},
       101},
      {"release reopens a closed end", 1, {Alloc(kEnd - 1, 1), Rel(1, kEnd - 1)},
       {0, 0, 1, kEnd}, 1},
      {"release up to a closed end merges", 1,
       {Alloc(100, 1), Rel(10, 40), Occ(101, kEnd - 101), Rel(50, kEnd - 50)}, {0, 0, 10, kEnd},
       10},
      {"release below a closed end inserts", kEnd - 10, {Alloc(10, kEnd - 10), Rel(kEnd - 10, 5)},
       {0, 0, kEnd - 10, kEnd - 5, kEnd, kEnd}, kEnd},
  });
}

TEST(AllocatorTest, InitializeClearsOverflow) {
  c7_Allocator a;
  // An overflow persists until Initialize, after which the allocator works from 1 again.
  a.Allocate(LONG_MAX);
  ASSERT_EQ(a.AllocationLimit(), -1);
  a.Initialize(1);
  EXPECT_EQ(a.AllocationLimit(), 1);
  EXPECT_EQ(a.Allocate(3), 1);
}

// A commit allocates in one allocator and occupies the result in a second one;
// both must report the overflow.
TEST(AllocatorTest, OverflowReachesTheSecondAllocator) {
  c7_Allocator space;
  c7_Allocator next;
  // Leaves the last 99 positions free in both: the limit is kEnd - 99.
  space.Occupy(1, kEnd - 100);
  next.Occupy(1, kEnd - 100);

  long pos = space.Allocate(99);  // fills the end exactly
  EXPECT_EQ(pos, kEnd - 99);
  next.Occupy(pos, 99);
  // A full space is not an overflow yet: the limit equals kEnd and is still positive.
  EXPECT_EQ(space.AllocationLimit(), kEnd);
  EXPECT_EQ(next.AllocationLimit(), kEnd);

  pos = space.Allocate(1);
  EXPECT_EQ(pos, kEnd);
  // The position kEnd given out by the failed request is itself enough to make the second
  // allocator overflow.
  next.Occupy(pos, 1);
  EXPECT_EQ(space.AllocationLimit(), -1);
  EXPECT_EQ(next.AllocationLimit(), -1);

  c7_Allocator other;
  c7_Allocator otherNext;
  other.Occupy(1, kEnd - 100);
  // Asks for 200 bytes where 99 remain. The answer is an ordinary position, and only the length
  // carries the overflow on to the second allocator.
  pos = other.Allocate(200);
  EXPECT_EQ(pos, kEnd - 99);
  otherNext.Occupy(pos, 200);
  EXPECT_EQ(other.AllocationLimit(), -1);
  EXPECT_EQ(otherNext.AllocationLimit(), -1);
  // Even after an overflow the pair array has to keep its invariants.
  EXPECT_TRUE(WellFormed(other));
  EXPECT_TRUE(WellFormed(otherNext));
}

// Direct calls over free ranges of sizes 1, 3, 5, 8, 15, 16 and 40 below a
// limit of 1000: the shifts 12 to 10 give a threshold of 0 and are skipped,
// then the thresholds are 1, 3, 7 and 15.
TEST(AllocatorTest, ReduceFragsDirect) {
  struct Case {
    const char* name;
    // Passes run from shift sHi down to sLo; each drops the ranges no larger than the limit
    // shifted right by that amount. They stop once 2 plus twice the number of remaining ranges is
    // below goal.
    int goal, sHi, sLo;
    // The bytes given up in total, which ReduceFrags returns.
    long loss;
    std::vector<long> keptSizes;
  };
  // With goal 11, thresholds 1, 3 and 7 drop the sizes 1, 3 and 5, a loss of 9. Four ranges
  // remain, and 2 + 8 = 10 is below 11. With goal 10 that is not enough, so threshold 15 also
  // drops 8 and 15, for a loss of 32.
  const std::vector<Case> cases = {
      {"stops after the first real pass", 100, 12, 6, 1, {3, 5, 8, 15, 16, 40}},
      {"goal never reached runs every pass", 0, 12, 6, 32, {16, 40}},
      {"stops below the goal, not at it", 10, 12, 6, 32, {16, 40}},
      {"stops once below the goal", 11, 12, 6, 9, {8, 15, 16, 40}},
      {"only thresholds of 0", 0, 12, 10, 0, {1, 3, 5, 8, 15, 16, 40}},
      {"no shifts at all", 0, 6, 12, 0, {1, 3, 5, 8, 15, 16, 40}},
      {"out-of-range shifts", 0, 40, 35, 0, {1, 3, 5, 8, 15, 16, 40}},
      {"a negative shift keeps nothing", 0, -1, -2, 88, {}},
  };
  const std::vector<long> sizes = {1, 3, 5, 8, 15, 16, 40};
  for (const Case& c : cases) {
    c7_Allocator a;
    // Positions 1 to 999 become used, which puts the limit at 1000.
    ASSERT_EQ(a.Allocate(999), 1);
    long pos = 10;
    for (long size : sizes) {
      a.Release(pos, size);
      // Ten used bytes stay between neighbours; without them the released ranges would merge.
      pos += size + 10;
    }
    EXPECT_EQ(a.ReduceFrags(c.goal, c.sHi, c.sLo), c.loss) << c.name;
    EXPECT_TRUE(WellFormed(a)) << c.name;
    std::vector<long> kept;
    for (int i = 2; i < a.NumEntries() - 2; i += 2)
      kept.push_back(a.Entry(i + 1) - a.Entry(i));
    EXPECT_EQ(kept, c.keptSizes) << c.name;
    // Dropped ranges lie below the limit and count as used, so the limit must not move.
    EXPECT_EQ(a.AllocationLimit(), 1000) << c.name;
  }
}

// Free ranges are built by releasing parts of one large allocation, 3748 of
// them (7500 entries), then one split of a 1000-byte range into 400 + 400
// brings the array to 7502 entries and triggers the reduction.
TEST(AllocatorTest, SplitPast7500EntriesReduces) {
  struct Group {
    int count;
    long size;
  };
  struct Case {
    const char* name;
    long limit;
    std::vector<Group> groups;
    // Bytes of free space given up by the reduction, without the 200 that are really occupied.
    long loss;
    int rangesLeft;
    long bytesLeft;
    long firstFit100;  // where 100 bytes go afterwards
  };
  // In the first case the threshold is 2^20 / 4096 = 256: the 2000 ranges of 100 go, and 1747 of
  // 300 plus the two halves of 400 stay, 524900 bytes in all. In the second, 1024 removes the 500s
  // and the halves but leaves 2747 ranges, still too many, so 2048 removes the 1100s too.
  const std::vector<Case> cases = {
      {"one pass at limit / 4096", 1L << 20, {{2000, 100}, {1747, 300}}, 200000, 1749, 524900,
       2 + 2000 * 101},
      {"two passes", 1L << 22, {{1000, 500}, {2700, 1100}, {47, 3000}}, 3470800, 47, 141000,
       2 + 1000 * 501 + 2700 * 1101},
      {"everything small", 1L << 20, {{3747, 10}}, 37470, 2, 800, 2 + 3747 * 11},
  };
  for (const Case& c : cases) {
    c7_Allocator a;
    ASSERT_EQ(a.Allocate(c.limit - 1), 1);
    // Position 1 stays used, so the first range does not begin right at the start.
    long pos = 2;
    for (const Group& g : c.groups) {
      for (int k = 0; k < g.count; ++k) {
        a.Release(pos, g.size);
        // One used byte between ranges is enough to keep them apart.
        pos += g.size + 1;
      }
    }
    a.Release(pos, 1000);
    // 3748 ranges make 7496 entries, plus two for the sentinel and two for the open end.
    ASSERT_EQ(a.NumEntries(), 7500) << c.name;
    long before = 0;
    a.FreeCounts(&before);

    // Takes the middle of the last range, which adds one range and so two entries.
    a.Occupy(pos + 400, 200);

    EXPECT_TRUE(WellFormed(a)) << c.name;
    EXPECT_LT(a.NumEntries(), c7_Allocator::kGoalEntries) << c.name;
    long after = 0;
    EXPECT_EQ(a.FreeCounts(&after), c.rangesLeft) << c.name;
    EXPECT_EQ(after, c.bytesLeft) << c.name;
    EXPECT_EQ(before - 200 - after, c.loss) << c.name;
    EXPECT_EQ(a.AllocationLimit(), c.limit) << c.name;
    // Dropped ranges must not be handed out again: in the first case the 100-byte ranges are gone,
    // and the request lands in the first range of 300.
    EXPECT_EQ(a.Allocate(100), c.firstFit100) << c.name;
  }
}

// The plain model: one flag per position below a bound, everything from the
// bound on free. Position 0 is always used.
class CellModel {
 public:
  using Run = std::pair<long, long>;  // a free range [first, second)

  // Position 0 is marked used for good, so the backward scans in Mark and Occupied stop there at
  // the latest. The span is fixed, and callers have to stay within it.
  explicit CellModel(long span) : _used(span, 0) { _used[0] = 1; }

  long Span() const { return (long)_used.size(); }
  bool Used(long pos) const { return _used[pos] != 0; }
  long Limit() const { return _limit; }

  void Mark(long pos, long length, bool used) {
    for (long p = pos; p < pos + length; ++p)
      _used[p] = used ? 1 : 0;
    // The limit is one past the last used position, so used space beyond it raises the limit.
    if (used && pos + length > _limit)
      _limit = pos + length;
    // Releasing the topmost space lowers the limit past all free cells below it. With [1, 10)
    // used, freeing [6, 10) brings it from 10 to 6.
    while (!Used(_limit - 1))
      --_limit;
  }

  bool AllUsed(long pos, long length) const {
    for (long p = pos; p < pos + length; ++p)
      if (!Used(p))
        return false;
    return true;
  }

  // Free ranges below the limit (the cell at limit - 1 is used).
  std::vector<Run> Runs() const {
    std::vector<Run> runs;
    const unsigned char* cells = _used.data();
    long p = 1;
    while (p < _limit) {
      // Searches for a free cell and then for the next used one. memchr can find both because Mark
      // stores exactly 0 or 1.
      const void* freeCell = memchr(cells + p, 0, _limit - p);
      if (freeCell == nullptr)
        break;
      long start = (const unsigned char*)freeCell - cells;
      // Cannot fail: the cell just below the limit is used, so a free run ends before it.
      long end = (const unsigned char*)memchr(cells + start, 1, _limit - start) - cells;
      runs.push_back({start, end});
      p = end;
    }
    return runs;
  }

  // Whether a's pair array is exactly the sentinel, runs and open end.
  bool Matches(const c7_Allocator& a, const std::vector<Run>& runs) const {
    int n = a.NumEntries();
    // Two entries per run plus four for the sentinel and the open end.
    if (n != 2 * (int)runs.size() + 4 || a.Entry(n - 2) != _limit || a.Entry(n - 1) != kEnd)
      return false;
    // Run k sits at entries 2k + 2 and 2k + 3, right behind the sentinel.
    for (size_t k = 0; k < runs.size(); ++k)
      if (a.Entry(2 * (int)k + 2) != runs[k].first || a.Entry(2 * (int)k + 3) != runs[k].second)
        return false;
    return true;
  }

  long FirstFit(const std::vector<Run>& runs, long length) const {
    // Runs ascend, so the first one large enough is the lowest; a length of 0 is satisfied by any
    // run.
    for (const Run& run : runs)
      if (run.second - run.first >= length)
        return run.first;
    return _limit;
  }

  // What Occupy takes: a range's head (up to its end) when pos starts it, a
  // part inside it only when the part ends within it, else nothing.
  Run Occupied(long pos, long length) const {
    // An empty run stands for taking nothing.
    if (pos <= 0 || length <= 0 || Used(pos))
      return {pos, pos};
    long start = pos;
    // Finds the start of the free range around pos; above the limit this leads back to the limit
    // itself.
    while (!Used(start - 1))
      --start;
    long end = pos;
    // No cell above the limit is used, so the scan for a used cell would run off the array; the
    // span serves as the end.
    if (pos >= _limit)
      end = Span();
    else
      while (!Used(end))
        ++end;
    // In a free range [10, 30), position 10 with length 40 is cut to [10, 30), while position 20
    // with length 20 would end at 40 and yields nothing.
    if (start == pos)
      return {pos, std::min(pos + length, end)};
    return {pos, pos + length <= end ? pos + length : pos};
  }

 private:
  std::vector<unsigned char> _used;
  long _limit = 1;
};

// A stretch of used space that the random run may release later. Blocks do not overlap, and space
// lost to a reduction belongs to none.
struct Block {
  long pos;
  long length;
};

// Drives one allocator and the model through the same calls and compares the
// whole pair array after every step. When a step inserts a range past
// kMaxEntries, the model gives up small ranges the same way and the test
// checks that only whole, small free ranges were lost.
class ModelRun {
 public:
  // The seed is given by the test, so a failing step can be repeated.
  ModelRun(long span, unsigned seed) : _model(span), _rng(seed) {}

  long Limit() const { return _model.Limit(); }
  size_t NumBlocks() const { return _blocks.size(); }
  int Reductions() const { return _reductions; }
  long Lost() const { return _lost; }
  // Both bounds are included.
  long Random(long lo, long hi) { return std::uniform_int_distribution<long>(lo, hi)(_rng); }

  void Allocate(long length) {
    // The answer is worked out before the call, from the model alone.
    long expected = _model.FirstFit(_model.Runs(), length);
    // Take writes to the model's cells without a bounds check, so the end is checked here.
    ASSERT_LE(expected + length, _model.Span()) << "model span too small";
    long pos = _alloc.Allocate(length);
    ASSERT_EQ(pos, expected) << "first fit of " << length;
    // Redundant while the model is right; it tests directly that used space is never given out
    // twice.
    for (long p = pos; p < pos + length; ++p)
      ASSERT_FALSE(_model.Used(p)) << "handed out used space at " << p;
    Take(pos, length);
  }

  void Occupy(long pos, long length) {
    ASSERT_LE(pos + length, _model.Span());
    // Has to be computed before the model is marked, since it depends on what was free.
    CellModel::Run taken = _model.Occupied(pos, length);
    _alloc.Occupy(pos, length);
    // Records what Occupy really takes, which can be less than was asked for or nothing.
    Take(taken.first, taken.second - taken.first);
  }

  void ReleaseBlock(size_t index, bool whole) {
    // A copy, because the block is erased below while its bounds are still needed.
    Block b = _blocks[index];
    // A partial release frees any stretch within the block. From [20, 30), offset 3 and length 4
    // free [23, 27) and leave [20, 23) and [27, 30) as two blocks.
    long offset = whole ? 0 : Random(0, b.length - 1);
    long length = whole ? b.length : Random(1, b.length - offset);
    _alloc.Release(b.pos + offset, length);
    _model.Mark(b.pos + offset, length, false);
    // The rest goes to the back of the list, so after a partial release the blocks are no longer
    // in allocation order.
    _blocks.erase(_blocks.begin() + index);
    if (offset > 0)
      _blocks.push_back({b.pos, offset});
    if (offset + length < b.length)
      _blocks.push_back({b.pos + offset + length, b.length - offset - length});
  }

  void ReleaseRandomBlock() {
    if (!_blocks.empty())
      ReleaseBlock((size_t)Random(0, (long)_blocks.size() - 1), Random(0, 1) == 0);
  }

  // A range with at least one free position: must change nothing.
  void ReleaseFreeSpace(long pos, long length) {
    // A range that is used throughout would be a valid release and would change the allocator, so
    // it is left out.
    if (_model.AllUsed(pos, length))
      return;
    _alloc.Release(pos, length);
  }

  ::testing::AssertionResult Check() {
    std::vector<CellModel::Run> runs = _model.Runs();
    // A reduction is expected only if the number of runs has grown since the last check and the
    // entries, two per run plus four, exceed kMaxEntries. Without the first condition, an array
    // that stays large after a reduction would be reduced again in the model alone.
    if (runs.size() > _runs && 2 * ((long)runs.size() + 2) > c7_Allocator::kMaxEntries) {
      ReduceModel(runs);
      runs = _model.Runs();
    }
    // Kept for the next call, which detects growth by it.
    _runs = runs.size();
    ::testing::AssertionResult formed = WellFormed(_alloc);
    // Comes before the comparison with the model, which does not look at the sentinel.
    if (!formed)
      return formed;
    if (!_model.Matches(_alloc, runs))
      return ::testing::AssertionFailure() << "pair array differs from the model";
    long bytes = 0;
    long expectedBytes = 0;
    for (const CellModel::Run& run : runs)
      expectedBytes += run.second - run.first;
    if (_alloc.FreeCounts(&bytes) != (int)_runs || bytes != expectedBytes)
      return ::testing::AssertionFailure() << "free counts differ";
    if (_alloc.AllocationLimit() != _model.Limit())
      return ::testing::AssertionFailure() << "limit differs";
    return ::testing::AssertionSuccess();
  }

 private:
  void Take(long pos, long length) {
    // Without this, requests of length 0 would leave empty blocks, from which ReleaseBlock could
    // not draw a length.
    if (length <= 0)
      return;
    _model.Mark(pos, length, true);
    _blocks.push_back({pos, length});
  }

  // Thresholds from limit >> 12 up to limit >> 6; runs at or below the
  // threshold become used (lost: they belong to no block).
  void ReduceModel(std::vector<CellModel::Run> runs) {
    ++_reductions;
    // Read once: the runs marked below lie under the limit, so marking them does not move it.
    long limit = _model.Limit();
    for (int shift = c7_Allocator::kShiftHigh; shift >= c7_Allocator::kShiftLow; --shift) {
      long threshold = limit >> shift;
      // Each run has at least one cell, so a threshold of 0 could not remove one.
      if (threshold == 0)
        continue;
      std::vector<CellModel::Run> kept;
      for (const CellModel::Run& run : runs) {
        long size = run.second - run.first;
        if (size > threshold) {
          kept.push_back(run);
          continue;
        }
        // No run above a 64th of the limit, the largest threshold, may ever be given up.
        EXPECT_LE(size, limit >> c7_Allocator::kShiftLow);
        _model.Mark(run.first, size, true);
        _lost += size;
      }
      runs = kept;
      // Counts the sentinel but not the open end, and stops as soon as the count is below the
      // goal, as ReduceFrags does.
      if (2 + 2 * (long)runs.size() < c7_Allocator::kGoalEntries)
        break;
    }
  }

  c7_Allocator _alloc;
  CellModel _model;
  std::vector<Block> _blocks;
  std::mt19937 _rng;
  size_t _runs = 0;
  int _reductions = 0;
  long _lost = 0;
};

TEST(AllocatorTest, RandomAgainstModel) {
  const long kSpan = 6000;
  ModelRun run(kSpan, 20240607u);
  for (int step = 0; step < 4000; ++step) {
    long limit = run.Limit();
    // Within 200 positions of the span's end only releases are made, because 60 selects
    // ReleaseRandomBlock. The other calls reach at most 54 past the limit, so they stay inside the
    // model.
    long choice = limit > kSpan - 200 ? 60 : run.Random(0, 99);
    if (choice < 35)
      run.Allocate(run.Random(0, 32));
    else if (choice < 55)
      run.Occupy(run.Random(0, limit + 30), run.Random(1, 24));
    else if (choice < 90)
      run.ReleaseRandomBlock();
    else
      run.ReleaseFreeSpace(run.Random(1, limit + 20), run.Random(1, 20));
    // An ASSERT inside a ModelRun method leaves just that method, so the test has to look for it
    // here.
    if (HasFatalFailure())
      return;
    ASSERT_TRUE(run.Check()) << "step " << step;
  }
  // 6000 positions hold fewer than 3000 separate runs, about 6000 entries at most, so the array
  // never gets large enough to be reduced.
  EXPECT_EQ(run.Reductions(), 0);
}

// Many small blocks, every other one released, push the array past 7500
// entries; the random phase afterwards must never hand out the lost space.
TEST(AllocatorTest, RandomPastReduction) {
  const long kSpan = 40000;
  ModelRun run(kSpan, 777u);
  int step = 0;
  for (int k = 0; k < 7600; ++k, ++step) {
    // About one block in twenty is 30 to 60 long and the others 1 to 3, roughly 31500 positions
    // altogether. The long ones become gaps that survive a reduction, the short ones do not.
    run.Allocate(run.Random(0, 19) == 0 ? run.Random(30, 60) : run.Random(1, 3));
    if (HasFatalFailure())
      return;
    ASSERT_TRUE(run.Check()) << "step " << step;
  }
  // Blocks are kept in allocation order until the first release; releasing
  // index k removes it, so the next block to keep is now at k.
  for (size_t k = 0; k < run.NumBlocks(); ++k, ++step) {
    run.ReleaseBlock(k, true);
    ASSERT_TRUE(run.Check()) << "step " << step;
  }
  // Makes sure that the phase below really starts from an array that was reduced and has lost
  // space.
  ASSERT_GE(run.Reductions(), 1);
  ASSERT_GT(run.Lost(), 0);
  for (int k = 0; k < 3000; ++k, ++step) {
    long limit = run.Limit();
    // As in the run above, 60 means a release and keeps the calls within the span.
    long choice = limit > kSpan - 200 ? 60 : run.Random(0, 99);
    if (choice < 40)
      run.Allocate(run.Random(0, 12));
    else if (choice < 55)
      run.Occupy(run.Random(0, limit + 30), run.Random(1, 12));
    else if (choice < 95)
      run.ReleaseRandomBlock();
    else
      run.ReleaseFreeSpace(run.Random(1, limit + 20), run.Random(1, 20));
    if (HasFatalFailure())
      return;
    // The model holds lost space as used, so an allocator that gave it out again would fail here
    // or already in Allocate.
    ASSERT_TRUE(run.Check()) << "step " << step;
  }
}

}  // namespace
