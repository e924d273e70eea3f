// Byte arrays with 64-byte capacity steps and the typed arrays built on them.
#include "qv/array.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The 64-byte block index of the last byte; a length of 0 counts as -1.
inline int LastBlock(int length) { return (length - 1) >> c7_BaseArray::kBlockBits; }

const char kEmpty[1] = {0};

}  // namespace

void c7_BaseArray::SetLength(int n) {
  if (LastBlock(_size) != LastBlock(n)) {
    int capacity = (LastBlock(n) + 1) << kBlockBits;
    if (_data == nullptr) {
      if (capacity > 0) {
        _data = (char*)malloc(capacity);
        if (_data == nullptr)
          throw std::bad_alloc();
      }
    } else if (capacity == 0) {
      free(_data);
      _data = nullptr;
    } else {
      char* grown = (char*)realloc(_data, capacity);
      if (grown == nullptr)
        throw std::bad_alloc();
      _data = grown;
    }
  }
  int old = _size;
  _size = n;
  if (n > old)
    memset(_data + old, 0, n - old);
}

void c7_BaseArray::InsertAt(int off, int n) {
  int old = _size;
  SetLength(_size + n);
  if (old > off)
    memmove(_data + off + n, _data + off, old - off);
}

void c7_BaseArray::RemoveAt(int off, int n) {
  int tail = _size - off - n;
  if (tail > 0)
    memmove(_data + off, _data + off + n, tail);
  SetLength(_size - n);
}

int c7_DWordArray::Add(int32_t v) {
  int i = GetSize();
  SetSize(i + 1);
  SetAt(i, v);
  return i;
}

void c7_DWordArray::InsertAt(int i, int32_t v, int count) {
  _base.InsertAt(Off(i), count * (int)sizeof(int32_t));
  for (int j = 0; j < count; ++j)
    SetAt(i + j, v);
}

int c7_PtrArray::Add(void* v) {
  int i = GetSize();
  SetSize(i + 1);
  SetAt(i, v);
  return i;
}

void c7_PtrArray::InsertAt(int i, void* v, int count) {
  _base.InsertAt(Off(i), count * (int)sizeof(void*));
  for (int j = 0; j < count; ++j)
    SetAt(i + j, v);
}

const char* c7_StringArray::SharedEmpty() { return kEmpty; }

void c7_StringArray::SetAt(int i, const char* s) {
  // Copy before releasing: a failed copy leaves the old entry in place.
  const char* entry = kEmpty;
  if (s != nullptr && *s != 0) {
    entry = strdup(s);
    if (entry == nullptr)
      throw std::bad_alloc();
  }
  char* old = (char*)_ptrs.GetAt(i);
  if (old != nullptr && old != kEmpty)
    free(old);
  _ptrs.SetAt(i, (void*)entry);
}

void c7_StringArray::SetSize(int n, int) {
  for (int i = n; i < GetSize(); ++i)
    SetAt(i, nullptr);
  int old = GetSize();
  _ptrs.SetSize(n);
  for (int i = old; i < n; ++i)
    _ptrs.SetAt(i, (void*)kEmpty);
}

int c7_StringArray::Add(const char* s) {
  int i = _ptrs.Add((void*)kEmpty);
  SetAt(i, s);
  return i;
}

void c7_StringArray::InsertAt(int i, const char* s, int count) {
  _ptrs.InsertAt(i, (void*)kEmpty, count);
  for (int j = 0; j < count; ++j)
    SetAt(i + j, s);
}

void c7_StringArray::RemoveAt(int i, int count) {
  for (int j = 0; j < count; ++j)
    SetAt(i + j, nullptr);
  _ptrs.RemoveAt(i, count);
}
