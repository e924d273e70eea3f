// The save walk: two passes over the tree of handler sequences that place and
// then write every changed column, followed by the trailer that switches the
// datafile to the new state.
#include "persist/savecontext.h"

#include <cstring>

#include "columns/column.h"
#include "formats/handler_seq.h"
#include "persist/allocator.h"
#include "persist/differ.h"
#include "persist/filemark.h"
#include "qv/strategy.h"

namespace {

// Room kept free in the walk buffer for one number.
const int kMaxNumberBytes = 10;
const long kHeaderEnd = c7_FileMark::kSize;
const long kTrailerSize = 2 * c7_FileMark::kSize;
// An empty structure's root walk (3 bytes) placed at 8 in an empty file.
const long kEmptyLimit = kHeaderEnd + 3;
// Marks that are written over bytes of the file (the commit tail and the
// header) lie at file positions that are a multiple of 8, so that no such
// write crosses a sector boundary: a disk writes a sector whole or not at all.
const long kMarkAlign = c7_FileMark::kSize;

}  // namespace

c7_SaveContext::c7_SaveContext(c7_Strategy& strategy, bool fullScan, int mode,
                               c7_Differ* differ, c7_Allocator* space)
    : _strategy(strategy),
      _walkBuf(nullptr),
      _differ(differ),
      _newDiffs(0),
      _space(space),
      _cleanup(nullptr),
      _nextSpace(nullptr),
      _preflight(true),
      _fullScan(fullScan),
      _mode(mode),
      _nextPosIndex(0),
      _committed(false),
      _switchAttempted(false),
      _knownEnd(-1),
      _trailerAtEnd(false),
      _appendAll(false),
      _newEnd(0),
      _bufStart(_buffer),
      _bufCurr(_buffer),
      _bufLimit(_buffer) {
  if (_space == nullptr)
    _space = _cleanup = new c7_Allocator;
  _nextSpace = mode == 1 ? new c7_Allocator : _space;
}

c7_SaveContext::~c7_SaveContext() {
  if (_nextSpace != _space)
    delete _nextSpace;
  delete _cleanup;
}

bool c7_SaveContext::IsFlipped() const { return _strategy.BytesFlipped(); }

c7_Column* c7_SaveContext::SetWalkBuffer(c7_Column* column) {
  FlushBuffer();
  c7_Column* previous = _walkBuf;
  _walkBuf = column;
  return previous;
}

void c7_SaveContext::AppendToWalk(const unsigned char* bytes, int length) {
  if (_walkBuf == nullptr || length <= 0)
    return;
  long at = _walkBuf->ColSize();
  _walkBuf->Grow(at, length);
  _walkBuf->StoreBytes(at, c7_Bytes(bytes, length));
}

void c7_SaveContext::FlushBuffer() {
  AppendToWalk(_bufStart, (int)(_bufCurr - _bufStart));
  _bufStart = _bufCurr = _buffer;
  _bufLimit = _buffer + kBufferSize;
}

void c7_SaveContext::Write(const void* bytes, int length) {
  if (length <= 0)
    return;
  if (_bufCurr + length <= _bufLimit) {
    std::memcpy(_bufCurr, bytes, length);
    _bufCurr += length;
    return;
  }
  // Long runs bypass the buffer.
  FlushBuffer();
  AppendToWalk((const unsigned char*)bytes, length);
}

void c7_SaveContext::StoreValue(long value) {
  if (_walkBuf == nullptr)
    return;
  if (_bufCurr + kMaxNumberBytes >= _bufLimit)
    FlushBuffer();
  c7_Column::PushValue(_bufCurr, value);
}

// A column reference in a walk: the column's size, then its position when the
// size is above 0 (a column of size 0 has no bytes in the file). A position
// below 0 names a difference kept aside: such a column is written in full by
// a commit that does not go aside, since the datafile knows no differences.
// A changed column that already holds a difference has it replaced, any
// other one gets a new difference; the walk names it by the complement of
// its id.
bool c7_SaveContext::CommitColumn(c7_Column& column) {
  long pos = column.Position();
  bool changed = column.IsDirty() || _fullScan || (pos < 0 && _differ == nullptr);
  long size = column.ColSize();
  StoreValue(size);
  if (size == 0)
    return changed;

  if (_differ != nullptr) {
    if (changed) {
      int id = pos < 0 ? (int)~pos : _differ->NumDiffs() + _newDiffs++;
      _asideColumns.Add(&column);
      _asideIds.Add(id);
      pos = ~(long)id;
    }
  } else if (_preflight) {
    if (changed)
      pos = _space->Allocate(size);
    // Columns of a damaged file may overlap: every byte stays taken.
    _nextSpace->OccupyAll(pos, size);
    _newPositions.Add((int32_t)pos);
  } else if (_nextPosIndex >= _newPositions.GetSize()) {
    // The passes disagree on the columns: nothing may be written.
    _strategy.SetFailure(kPassMismatch);
  } else {
    pos = _newPositions.GetAt(_nextPosIndex++);
    if (changed && _strategy.Failure() == 0) {
      column.SaveNow(_strategy, pos);
      // The column moves to its new place only once the commit has become
      // durable, so that a failed commit leaves it as it was.
      if (!_fullScan) {
        _moved.Add(&column);
        _movedPos.Add((int32_t)pos);
      }
    }
  }
  StoreValue(pos);
  return changed;
}

c7_Allocator* c7_SaveContext::AllocDump(const char* tag, bool next) {
  c7_Allocator* chosen = next ? _nextSpace : _space;
  chosen->Dump(tag);
  return chosen;
}

void c7_SaveContext::WriteMark(long pos, const c7_FileMark& mark) {
  _strategy.DataWrite(pos, mark.Bytes(), c7_FileMark::kSize);
}

void c7_SaveContext::OccupyBoth(long pos, long length) {
  _space->Occupy(pos, length);
  if (_nextSpace != _space)
    _nextSpace->Occupy(pos, length);
}

void c7_SaveContext::ReleaseBoth(long pos, long length) {
  _space->Release(pos, length);
  if (_nextSpace != _space)
    _nextSpace->Release(pos, length);
}

void c7_SaveContext::SetCurrentState(long end, bool trailerAtEnd, bool appendAll) {
  _knownEnd = end;
  _trailerAtEnd = trailerAtEnd;
  _appendAll = appendAll;
}

// end is where the current datafile's data ends and fileEnd where the file
// ends, both relative to the base; bytes between them are the remains of an
// interrupted commit and stay untouched, so that the new trailer lies at the
// end of the file. When the state is unknown, nothing before fileEnd is
// reused for this commit.
void c7_SaveContext::PrepareAllocators(long end, long fileEnd) {
  if (_mode != 1)
    _space->Initialize(1);
  if (_mode == 2 && end > 0)
    OccupyBoth(1, end - 1);
  if (_appendAll && fileEnd > 1)
    _space->Initialize(fileEnd);
  OccupyBoth(1, kHeaderEnd - 1);
  if (end > 0) {
    OccupyBoth(end - kTrailerSize, kTrailerSize);
    long dead = fileEnd - end;
    OccupyBoth(end, dead > c7_FileMark::kSize ? dead : c7_FileMark::kSize);
  }
}

long c7_SaveContext::CurrentEnd(long fileEnd) {
  if (_fullScan)
    return 0;
  if (_appendAll)
    return fileEnd;
  if (_knownEnd >= 0 && _knownEnd <= fileEnd)
    return _knownEnd;
  _trailerAtEnd = false;
  return DataEnd(fileEnd);
}

// The end of the current datafile's data relative to the base: the end-of-data
// search from the end of the file finds the last completed commit even when an
// interrupted one left bytes behind it.
long c7_SaveContext::DataEnd(long fileEnd) {
  if (fileEnd <= 0)
    return 0;
  bool flipped = _strategy.BytesFlipped();
  long found = _strategy.EndOfData(-1);
  _strategy.SetBytesFlipped(flipped);
  if (found < 0)
    return fileEnd;
  found -= _strategy.BaseOffset();
  return found > 0 && found <= fileEnd ? found : fileEnd;
}

// The smallest position from pos on whose file position is a multiple of 8.
long c7_SaveContext::AlignMark(long pos) const {
  long filePos = _strategy.BaseOffset() + pos;
  long rest = filePos % kMarkAlign;
  return rest == 0 ? pos : pos + kMarkAlign - rest;
}

// The datafile around the walks: an 8-byte header at 0, the columns and
// walks anywhere after it, and a trailer at the end, a skip tail (leading
// back to the header) and a commit tail naming the root walk (marks in
// filemark.cpp).
//
// The order of writes is what keeps the previous state readable until the
// switch, whatever write is cut short or lost:
//   1. a growing commit first writes an early mark where its commit tail
//      will go (a skip tail leading back to the current data end), and a
//      first commit a pending header; either is made durable first;
//   2. the extend head at the current data end, the skip tail of the new
//      trailer, the changed columns and the root walk, all in space that the
//      current state does not use;
//   3. after a flush, the commit tail (the switch), over the early mark or
//      over the previous commit tail, and another flush;
//   4. the header: a first commit's pending header becomes the header (a
//      change of one byte); in read-write mode the header's length follows
//      the file.
// A failure before step 3 leaves the previous state; from step 3 on the
// file may hold either (SwitchAttempted).
void c7_SaveContext::SaveIt(c7_HandlerSeq& root, c7_Allocator** spacePtr, c7_Bytes& rootWalk) {
  if (_differ != nullptr) {
    SaveAside(root, rootWalk);
    return;
  }
  // 1. Where the current data ends; nothing the current state uses is reused.
  long size = _strategy.FileSize();
  if (_strategy.Failure() != 0)
    return;
  long fileEnd = _fullScan ? 0 : size - _strategy.BaseOffset();
  if (fileEnd < 0)
    fileEnd = 0;
  if (fileEnd > c7_Allocator::kEnd - kTrailerSize - kMarkAlign) {
    _strategy.SetFailure(kTooLarge);
    return;
  }
  long end = CurrentEnd(fileEnd);
  PrepareAllocators(end, fileEnd);

  // 2. First pass: place every changed column and build the root walk.
  c7_Column walk(root.File());
  c7_Bytes newWalk;
  long limit = FirstPass(root, walk, newWalk);
  if (limit < 0)
    return;

  // 3. Nothing is written when the walk is the current one, or when an empty
  // storage would go into an empty file.
  bool changed = _fullScan || newWalk != rootWalk || _appendAll;
  if (!_fullScan && end == 0 && limit <= kEmptyLimit) {
    _space->Initialize(1);
    _nextSpace->Initialize(1);
    changed = false;
  }
  if (!changed) {
    rootWalk = newWalk;
    _committed = true;
    return;
  }

  // 4. The trailer's place; until the new state is complete, the file still
  // leads to the current one.
  long end1 = PlaceTrailer(end, fileEnd, limit);
  if (end1 < 0 || _strategy.Failure() != 0)
    return;

  // 5. Second pass: write the changed columns and then the root walk.
  root.Commit(*this, true);
  CommitColumn(walk);
  long walkPos = _newPositions.GetAt(_newPositions.GetSize() - 1);
  if (_fullScan) {
    AppendStreamTrailer(limit, walk.ColSize());
    if (_committed)
      rootWalk = newWalk;
    return;
  }
  if (walkPos <= 0 || _strategy.Failure() != 0)
    return;

  // 6. The switch: one 8-byte write of the commit tail, made durable.
  _strategy.DataCommit(0);
  if (_strategy.Failure() != 0)
    return;
  _switchAttempted = true;
  WriteMark(end1, c7_FileMark(walkPos, (int)walk.ColSize()));
  _strategy.DataCommit(0);
  if (_strategy.Failure() != 0)
    return;

  // 7. The header, a flush with a new map; only then do the columns move.
  long end2 = end1 + c7_FileMark::kSize;
  if (!FinishCommit(root, end, end2))
    return;
  _committed = true;
  _newEnd = end2;
  rootWalk = newWalk;
  MoveColumns();
  AdoptAllocator(spacePtr);
}

// A commit that goes aside writes nothing to the datafile: one pass over the
// tree chooses the difference of every changed column (CommitColumn) and
// builds the new root walk. Only when that pass met no failure are the
// differences recorded, in walk order, and the new root walk last when it
// changed, so that the aside storage never holds half a commit and its last
// difference is always a root walk. The columns stay as they are, changed;
// the allocators are not used.
void c7_SaveContext::SaveAside(c7_HandlerSeq& root, c7_Bytes& rootWalk) {
  if (_strategy.Failure() != 0)
    return;
  c7_Column walk(root.File());
  SetWalkBuffer(&walk);
  root.Commit(*this, true);
  SetWalkBuffer(nullptr);
  _preflight = false;
  if (_strategy.Failure() != 0)
    return;
  c7_Bytes scratch;
  const unsigned char* bytes = walk.FetchBytes(0, (int)walk.ColSize(), scratch, true);
  c7_Bytes newWalk(bytes, (int)walk.ColSize(), true);
  for (int i = 0; i < _asideColumns.GetSize(); ++i) {
    int id = _asideIds.GetAt(i);
    while (_differ->NumDiffs() <= id)
      _differ->NewDiffID();
    _differ->CreateDiff(id, *(c7_Column*)_asideColumns.GetAt(i));
  }
  // A new difference always changes the walk that names it.
  if (newWalk != rootWalk || _newDiffs > 0)
    _differ->CreateDiff(_differ->NewDiffID(), walk);
  rootWalk = newWalk;
  _committed = true;
}

// Returns the allocation limit of the new layout, or -1 when the commit must
// stop: damage found while subviews were decoded, or a datafile that would
// pass 2 GB or a root walk that a commit tail cannot count (24 bits).
long c7_SaveContext::FirstPass(c7_HandlerSeq& root, c7_Column& walk, c7_Bytes& newWalk) {
  SetWalkBuffer(&walk);
  root.Commit(*this, true);
  SetWalkBuffer(nullptr);
  CommitColumn(walk);
  _preflight = false;
  if (_strategy.Failure() != 0)
    return -1;
  long limit = _nextSpace->AllocationLimit();
  if (walk.ColSize() > c7_FileMark::kMaxTailCount || limit < 0 ||
      limit > c7_Allocator::kEnd - kTrailerSize - kMarkAlign) {
    _strategy.SetFailure(kTooLarge);
    return -1;
  }
  c7_Bytes scratch;
  const unsigned char* bytes = walk.FetchBytes(0, (int)walk.ColSize(), scratch, true);
  newWalk = c7_Bytes(bytes, (int)walk.ColSize(), true);
  return limit;
}

// The new trailer may replace the current one only when nothing was placed
// beyond the current end, the current state really ends in a trailer, and
// that trailer is aligned.
bool c7_SaveContext::FitsInPlace(long end, long limit) const {
  return !_fullScan && !_appendAll && _trailerAtEnd && end > 0 &&
         end == limit - c7_FileMark::kSize && AlignMark(end) == end;
}

// Places the new trailer and writes what must precede the columns (step 1
// and the marks of step 2 above). Returns the commit tail's place, or -1
// when a write failed.
long c7_SaveContext::PlaceTrailer(long end, long fileEnd, long limit) {
  if (FitsInPlace(end, limit)) {
    ReleaseBoth(end, c7_FileMark::kSize);
    OccupyBoth(end - kTrailerSize, kTrailerSize);
    return end - c7_FileMark::kSize;
  }
  if (_fullScan) {
    WriteMark(0, c7_FileMark(limit + kTrailerSize, IsFlipped(), false));
    return limit + c7_FileMark::kSize;
  }
  long end0 = AlignMark(limit > fileEnd ? limit : fileEnd);
  long end1 = end0 + c7_FileMark::kSize;
  long end2 = end1 + c7_FileMark::kSize;
  if (end == 0) {
    WriteMark(0, c7_FileMark::Pending(end2, IsFlipped()));
  } else {
    // The early mark leads back to the current data end.
    WriteMark(end1, c7_FileMark(end1 - end, 0));
  }
  _strategy.DataCommit(0);
  if (_strategy.Failure() != 0)
    return -1;
  if (end > 0)
    WriteMark(end, c7_FileMark(end2 - end, IsFlipped(), true));
  WriteMark(end0, c7_FileMark(end0, 0));
  // The few bytes that align the trailer count as part of it.
  OccupyBoth(limit, end2 - limit);
  return end1;
}

// A stream ends with the trailer right after the root walk, which was placed
// last and so ends at limit.
void c7_SaveContext::AppendStreamTrailer(long limit, long walkSize) {
  long at = _strategy.FileSize() - _strategy.BaseOffset();
  WriteMark(at, c7_FileMark(limit, 0));
  WriteMark(at + c7_FileMark::kSize, c7_FileMark(limit - walkSize, (int)walkSize));
  _committed = _strategy.Failure() == 0;
}

// After the switch: the header (a first commit's becomes real; in read-write
// mode its length follows the file), then a flush with a new map. Nothing
// may point into the map that the flush replaces.
bool c7_SaveContext::FinishCommit(c7_HandlerSeq& root, long end, long end2) {
  if (_mode == 1 || end == 0)
    WriteMark(0, c7_FileMark(end2, IsFlipped(), false));
  if (_strategy.MapStart() != nullptr)
    root.UnmappedAll();
  _strategy.DataCommit(end2);
  return _strategy.Failure() == 0;
}

// The engine takes the allocator of the new layout.
void c7_SaveContext::AdoptAllocator(c7_Allocator** spacePtr) {
  if (spacePtr == nullptr || _space == _nextSpace)
    return;
  c7_Allocator* old = *spacePtr;
  *spacePtr = _nextSpace;
  _nextSpace = nullptr;
  if (old == _space)
    _space = nullptr;
  if (old == _cleanup)
    _cleanup = nullptr;
  delete old;
}

void c7_SaveContext::MoveColumns() {
  for (int i = 0; i < _moved.GetSize(); ++i) {
    c7_Column* column = (c7_Column*)_moved.GetAt(i);
    column->SetLocation(_movedPos.GetAt(i), column->ColSize());
  }
  _moved.SetSize(0);
  _movedPos.SetSize(0);
}
