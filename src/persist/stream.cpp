// c7_FileStream: a stream on a C library file.
#include "qv/stream.h"

// Passes reads and writes to a C FILE, which the destructor closes only when it is owned; a null
// file reads as 0 bytes and refuses a write of positive length.
c7_FileStream::c7_FileStream(FILE* stream, bool owned) : _stream(stream), _owned(owned) {}

c7_FileStream::~c7_FileStream() {
  if (_owned && _stream != nullptr)
    std::fclose(_stream);
}

int c7_FileStream::Read(void* buffer, int length) {
  if (_stream == nullptr || length <= 0)
    return 0;
  return (int)std::fread(buffer, 1, length, _stream);
}

bool c7_FileStream::Write(const void* buffer, int length) {
  if (length <= 0)
    return true;
  if (_stream == nullptr)
    return false;
  return std::fwrite(buffer, 1, length, _stream) == (size_t)length;
}
