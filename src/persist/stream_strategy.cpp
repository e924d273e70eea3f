// c7_StreamStrategy: a sequential writer to a stream, or a datafile image in
// memory that is its own map.
#include <cstring>

#include "qv/strategy.h"

// Serves reads and writes either from a zero-filled memory block, where positions are shifted by
// _baseOffset and clipped to the block, or from a stream, where the position argument is ignored
// and bytes pass in call order. A non-null _buffer selects the memory mode. Both modes advance
// _position, and FileSize returns that position.
c7_StreamStrategy::c7_StreamStrategy(long size)
    : _stream(nullptr), _buffer(nullptr), _bufferLength(0), _position(0) {
  if (size < 0)
    size = 0;
  _buffer = new unsigned char[size > 0 ? size : 1]();
  _bufferLength = (int)size;
  _mapStart = _buffer;
  _dataSize = _bufferLength;
}

c7_StreamStrategy::c7_StreamStrategy(c7_Stream* stream)
    : _stream(stream), _buffer(nullptr), _bufferLength(0), _position(0) {}

c7_StreamStrategy::~c7_StreamStrategy() {
  // The map is the buffer itself, so it is cleared before the buffer is freed and the base
  // destructor sees no stale pointer.
  _mapStart = nullptr;
  _dataSize = 0;
  delete[] _buffer;
}

bool c7_StreamStrategy::IsValid() const { return true; }

int c7_StreamStrategy::DataRead(long pos, void* buffer, int length) {
  int count = 0;
  if (_buffer != nullptr) {
    long at = _baseOffset + pos;
    if (at < 0)
      return -1;
    _position = at > _bufferLength ? _bufferLength : (int)at;
    // With 100 bytes in the image, a read of 20 at 90 copies 10; a read at 120 is clipped to 100
    // and returns 0.
    count = length < _bufferLength - _position ? length : _bufferLength - _position;
    if (count > 0)
      std::memcpy(buffer, _buffer + _position, count);
    else
      count = 0;
  } else if (_stream != nullptr && length > 0) {
    count = _stream->Read(buffer, length);
    if (count < 0)
      count = 0;
  }
  _position += count;
  return count;
}

void c7_StreamStrategy::DataWrite(long pos, const void* buffer, int length) {
  if (length <= 0)
    return;
  if (_buffer == nullptr) {
    if (_stream == nullptr || !_stream->Write(buffer, length))
      ++_failure;
    _position += length;
    return;
  }
  long at = _baseOffset + pos;
  if (at < 0) {
    ++_failure;
    return;
  }
  // Bytes beyond the image are dropped; the position stays within it.
  _position = at > _bufferLength ? _bufferLength : (int)at;
  int count = length < _bufferLength - _position ? length : _bufferLength - _position;
  std::memcpy(_buffer + _position, buffer, count);
  _position += count;
}

long c7_StreamStrategy::FileSize() { return _position; }
