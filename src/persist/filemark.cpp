// The 8-byte marks of a datafile.
#include "persist/filemark.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

// Header (8 bytes):
//   0-1  the 16-bit value 0x4C4A in the writer's byte order ("J" "L" from a
//        little-endian writer, "L" "J" from a big-endian one)
//   2    0x1A, or 0x0A in an extend head
//   3    0x00 (0x80 in an old-layout header; 0x40 makes the mark no header)
//   4-7  the datafile's length, big-endian (an extend head: the length of the
//        appended part)
c7_FileMark::c7_FileMark(long pos, bool flipped, bool extend) {
  uint16_t magic = kHeaderMagic;
  if (flipped)
    magic = (uint16_t)(magic >> 8 | magic << 8);
  std::memcpy(_data, &magic, sizeof magic);
  _data[2] = extend ? kExtendByte : kHeaderByte;
  _data[3] = 0;
  PutBigEndian(pos);
}

c7_FileMark c7_FileMark::Pending(long pos, bool flipped) {
  c7_FileMark mark(pos, flipped, false);
  mark._data[3] = kNoHeaderFlag;
  return mark;
}

// Tail (8 bytes):
//   0    0x80
//   1-3  count, big-endian 24 bits: 0 for a skip tail, the root walk's length
//        for a commit tail
//   4-7  offset, big-endian: a skip tail's own position (the header lies that
//        many bytes before it), or the root walk's position
c7_FileMark::c7_FileMark(long pos, int len) {
  _data[0] = kTailByte;
  _data[1] = (unsigned char)(len >> 16);
  _data[2] = (unsigned char)(len >> 8);
  _data[3] = (unsigned char)len;
  PutBigEndian(pos);
}

void c7_FileMark::PutBigEndian(long value) {
  uint32_t v = (uint32_t)value;
  _data[4] = (unsigned char)(v >> 24);
  _data[5] = (unsigned char)(v >> 16);
  _data[6] = (unsigned char)(v >> 8);
  _data[7] = (unsigned char)v;
}

long c7_FileMark::Offset() const {
  uint32_t v = (uint32_t)_data[4] << 24 | (uint32_t)_data[5] << 16 | (uint32_t)_data[6] << 8 |
               _data[7];
  return (int32_t)v;
}

long c7_FileMark::OldOffset() const {
  uint32_t v = (uint32_t)_data[7] << 24 | (uint32_t)_data[6] << 16 | (uint32_t)_data[5] << 8 |
               _data[4];
  return (int32_t)v;
}

long c7_FileMark::Count() const { return (long)_data[1] << 16 | (long)_data[2] << 8 | _data[3]; }

bool c7_FileMark::IsHeader() const {
  return (_data[0] == 'J' || _data[0] == 'L') && (_data[0] ^ _data[1]) == ('J' ^ 'L') &&
         _data[2] == kHeaderByte && (_data[3] & kNoHeaderFlag) == 0;
}

bool c7_FileMark::IsOldHeader() const { return IsHeader() && _data[3] == kOldFlag; }

namespace {

// The bytes of a pending header that do not depend on its length.
const int kPendingPrefix = 4;

bool HasMagic(const unsigned char* data) {
  return (data[0] == 'J' || data[0] == 'L') && (data[0] ^ data[1]) == ('J' ^ 'L');
}

}  // namespace

bool c7_FileMark::HoldsTogether() const {
  return IsHeader() && (_data[3] == 0 || _data[3] == kOldFlag);
}

bool c7_FileMark::IsNewHeader() const { return IsHeader() && _data[3] == 0; }

bool c7_FileMark::IsPendingHeader() const {
  return HasMagic(_data) && _data[2] == kHeaderByte && _data[3] == kNoHeaderFlag;
}

bool c7_FileMark::IsExtendHead() const {
  return HasMagic(_data) && _data[2] == kExtendByte && _data[3] == 0 && Offset() > 0;
}

bool c7_FileMark::IsFlipped() const {
  uint16_t v;
  std::memcpy(&v, _data, sizeof v);
  return v == 0x4A4C;
}

bool c7_FileMark::IsSkipTail() const {
  bool shape = (_data[0] & 0xF0) == 0x90 || (_data[0] == kTailByte && Count() == 0);
  return shape && Offset() > 0;
}

bool c7_FileMark::IsCommitTail() const {
  return _data[0] == kTailByte && Count() > 0 && Offset() > 0;
}

bool c7_FileMark::WalkFitsBefore(const c7_FileMark& skip) const {
  return Offset() >= kSize && Offset() + Count() <= skip.Offset();
}

bool c7_FileMark::StartsPendingHeader(const unsigned char* bytes, int count) {
  if (count < 0)
    return false;
  int compared = count < kPendingPrefix ? count : kPendingPrefix;
  for (bool flipped : {false, true}) {
    if (std::memcmp(bytes, Pending(0, flipped).Bytes(), compared) == 0)
      return true;
  }
  return false;
}
