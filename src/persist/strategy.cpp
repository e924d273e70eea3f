// The base strategy (no data, every access fails) and the search for a
// datafile's marks that all strategies share.
#include "qv/strategy.h"

#include "persist/filemark.h"

namespace {

const int kMarkSize = c7_FileMark::kSize;
// The old layout keeps its header at one of the positions 0, 8, ..., 4088.
const long kOldHeaderLimit = 4096;
const long kOldHeaderStride = 16;

enum SearchState { kAtEnd, kCommit, kHead, kOld, kDone };

}  // namespace

c7_Strategy::c7_Strategy()
    : _bytesFlipped(false),
      _failure(0),
      _mapStart(nullptr),
      _dataSize(0),
      _baseOffset(0),
      _rootPos(-1),
      _rootLen(-1) {}

c7_Strategy::~c7_Strategy() {}

bool c7_Strategy::IsValid() const { return false; }

int c7_Strategy::DataRead(long, void*, int) {
  ++_failure;
  return -1;
}

void c7_Strategy::DataWrite(long, const void*, int) { ++_failure; }

void c7_Strategy::DataCommit(long) {}

void c7_Strategy::ResetFileMapping() {}

long c7_Strategy::FileSize() { return _dataSize; }

bool c7_Strategy::FreshGeneration() { return true; }

void c7_Strategy::SetBase(long base) {
  long delta = base - _baseOffset;
  _baseOffset = (int)base;
  _dataSize -= (int)delta;
  if (_mapStart != nullptr)
    _mapStart += delta;
}

long c7_Strategy::EndOfData(long end) {
  // 1. Start at the end, relative to the current base.
  long pos = (end >= 0 ? end : FileSize()) - _baseOffset;
  long last = pos;
  long rootPos = 0;
  long rootLen = -1;
  SearchState state = kAtEnd;
  c7_FileMark mark, commit;

  // 2. Read marks backwards until the header is found.
  while (state != kDone) {
    pos -= kMarkSize;
    if (_baseOffset + pos < 0 && state != kOld) {
      pos = -_baseOffset;
      state = kOld;
    }
    if (DataRead(pos, mark.Bytes(), kMarkSize) < kMarkSize)
      return -1;

    switch (state) {
      case kAtEnd:
        // A skip tail that leads before the start of the file is garbage.
        if (mark.IsSkipTail() && _baseOffset + pos - mark.Offset() >= 0) {
          pos -= mark.Offset();
          last = pos;
        } else if (mark.IsCommitTail()) {
          commit = mark;
          rootPos = mark.Offset();
          rootLen = mark.Count();
          state = kCommit;
        } else {
          pos = kMarkSize;
          state = kOld;
        }
        break;
      case kCommit:
        // The skip tail's offset is its own place after the header; the root
        // walk must lie between the header and it.
        if (!mark.IsSkipTail() || !commit.WalkFitsBefore(mark))
          return -1;
        pos -= mark.Offset() - kMarkSize;
        state = kHead;
        break;
      case kHead:
        if (mark.IsHeader()) {
          state = kDone;
        } else {
          pos = kMarkSize;
          state = kOld;
        }
        break;
      case kOld:
        if (mark.IsOldHeader()) {
          // An old-layout header must lie before the end of the data.
          if (pos + kMarkSize > last)
            return -1;
          rootPos = mark.OldOffset();
          rootLen = -1;
          state = kDone;
        } else {
          pos += kOldHeaderStride;
          if (pos > kOldHeaderLimit)
            return -1;
        }
        break;
      case kDone:
        break;
    }
  }

  // 3. The result is a file position.
  last += _baseOffset;

  // 4. Move to the datafile found, unless only asked to report.
  if (end >= 0) {
    SetBase(_baseOffset + pos);
    _rootPos = (int)rootPos;
    _rootLen = (int)rootLen;
  }

  // 5. The header tells the byte order.
  _bytesFlipped = mark.IsFlipped();

  return last;
}
