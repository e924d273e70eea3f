// The base strategy (no data, every access fails) and the search for a
// datafile's marks that all strategies share.
#include "qv/strategy.h"

#include <cstdint>
#include <cstring>

namespace {

const int kMarkSize = 8;
// The old layout keeps its header at one of the positions 0, 8, ..., 4088.
const long kOldHeaderLimit = 4096;
const long kOldHeaderStride = 16;

// One 8-byte mark as read from the file.
//   tail:   byte 0 = 0x80 (or 0x90..0x9F for a skip tail), bytes 1-3 count
//           (big-endian), bytes 4-7 offset (big-endian, signed)
//   header: "J" "L" (little-endian writer) or "L" "J", 0x1A, flags, then the
//           datafile length big-endian; the old layout has flags 0x80 and the
//           root position little-endian in bytes 4-7; flag 0x40 makes the
//           mark no header.
struct Mark {
  unsigned char b[kMarkSize];

  long Count() const { return (long)b[1] << 16 | (long)b[2] << 8 | b[3]; }
  long Offset() const {
    uint32_t v = (uint32_t)b[4] << 24 | (uint32_t)b[5] << 16 | (uint32_t)b[6] << 8 | b[7];
    return (int32_t)v;
  }
  long OldOffset() const {
    uint32_t v = (uint32_t)b[7] << 24 | (uint32_t)b[6] << 16 | (uint32_t)b[5] << 8 | b[4];
    return (int32_t)v;
  }
  bool IsSkipTail() const {
    return ((b[0] & 0xF0) == 0x90 || (b[0] == 0x80 && Count() == 0)) && Offset() > 0;
  }
  bool IsCommitTail() const { return b[0] == 0x80 && Count() > 0 && Offset() > 0; }
  bool IsHeader() const {
    return (b[0] == 'J' || b[0] == 'L') && (b[0] ^ b[1]) == ('J' ^ 'L') && b[2] == 0x1A &&
           (b[3] & 0x40) == 0;
  }
  bool IsOldHeader() const { return IsHeader() && b[3] == 0x80; }
  // The low-order byte of the first two bytes as a native 16-bit number is
  // "J" exactly when the file has this machine's byte order.
  bool IsFlipped() const {
    uint16_t v;
    std::memcpy(&v, b, sizeof v);
    return (v & 0xFF) != 'J';
  }
};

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
  Mark mark;

  // 2. Read marks backwards until the header is found.
  while (state != kDone) {
    pos -= kMarkSize;
    if (_baseOffset + pos < 0 && state != kOld) {
      pos = -_baseOffset;
      state = kOld;
    }
    if (DataRead(pos, mark.b, kMarkSize) < kMarkSize)
      return -1;

    switch (state) {
      case kAtEnd:
        // A skip tail that leads before the start of the file is garbage.
        if (mark.IsSkipTail() && _baseOffset + pos - mark.Offset() >= 0) {
          pos -= mark.Offset();
          last = pos;
        } else if (mark.IsCommitTail()) {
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
        if (!mark.IsSkipTail() || rootPos < kMarkSize || rootPos + rootLen > mark.Offset())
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
