// Byte buffers with a 16-byte inline copy and owned heap copies.
#include "qv/bytes.h"

#include <cstdlib>
#include <cstring>
#include <new>

// Without makeCopy the object only borrows p, which must then outlive it; _copy marks heap memory
// that this object has to free.
c7_Bytes::c7_Bytes(const void* p, int n, bool makeCopy)
    : _contents((unsigned char*)p), _size(n), _copy(false) {
  if (makeCopy)
    _MakeCopy();
}

c7_Bytes& c7_Bytes::_Assign(const c7_Bytes& other) {
  if (this == &other)
    return *this;
  _LoseCopy();
  _contents = other._contents;
  _size = other._size;
  _copy = other._copy;
  // Borrowed bytes stay shared by pointer. Heap or inline bytes are duplicated, since sharing them
  // would free one block twice or point into other's own storage.
  if (other._copy || other._contents == other._inline)
    _MakeCopy();
  return *this;
}

void c7_Bytes::_MakeCopy() {
  _copy = _size > kInlineSize;
  if (_size <= 0)
    return;
  unsigned char* target = _inline;
  if (_copy) {
    target = (unsigned char*)malloc(_size);
    if (target == nullptr)
      throw std::bad_alloc();
  }
  memmove(target, _contents, _size);
  _contents = target;
}

// After a free, _contents dangles until the caller sets it again, as _Assign and SetBuffer do.
void c7_Bytes::_LoseCopy() {
  if (_copy)
    free(_contents);
  _copy = false;
}

// Drops the old value; the returned bytes are uninitialised.
unsigned char* c7_Bytes::SetBuffer(int n) {
  _LoseCopy();
  _size = n;
  if (n <= kInlineSize) {
    _contents = _inline;
  } else {
    _contents = (unsigned char*)malloc(n);
    if (_contents == nullptr)
      throw std::bad_alloc();
    _copy = true;
  }
  return _contents;
}

unsigned char* c7_Bytes::SetBufferClear(int n) {
  unsigned char* p = SetBuffer(n);
  if (n > 0)
    memset(p, 0, n);
  return p;
}

void c7_Bytes::Swap(c7_Bytes& other) {
  bool mineInline = _contents == _inline;
  bool theirsInline = other._contents == other._inline;

  unsigned char temp[kInlineSize];
  memcpy(temp, _inline, kInlineSize);
  memcpy(_inline, other._inline, kInlineSize);
  memcpy(other._inline, temp, kInlineSize);

  unsigned char* contents = _contents;
  // Inline pointers cannot simply trade places. Swapping 5 inline bytes with 40 heap bytes, this
  // takes the heap pointer while other points at its own _inline, already filled above.
  _contents = theirsInline ? _inline : other._contents;
  other._contents = mineInline ? other._inline : contents;

  int size = _size;
  _size = other._size;
  other._size = size;

  bool copy = _copy;
  _copy = other._copy;
  other._copy = copy;
}

bool c7_Bytes::operator==(const c7_Bytes& other) const {
  if (_size != other._size)
    return false;
  if (_contents == other._contents || _size == 0)
    return true;
  return memcmp(_contents, other._contents, _size) == 0;
}
