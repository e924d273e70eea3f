// Byte arrays with 64-byte capacity steps and the typed arrays built on them.
#include "qv/array.h"

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The 64-byte block index of the last byte; a length of 0 counts as -1.
inline int LastBlock(int length) { return (length - 1) >> c7_BaseArray::kBlockBits; }

// The low bits of a length within a block, 63 for 64 bytes: adding them and then clearing them
// rounds up to whole blocks.
const size_t kBlockMask = ((size_t)1 << c7_BaseArray::kBlockBits) - 1;

// Empty entries of a c7_StringArray point here; the address, not the content, tells that an entry
// must not be freed.
const char kEmpty[1] = {0};

}  // namespace

bool c7_BaseArray::SetLength(int n) {
  if (n < 0)
    return false;
  // The block is reallocated only when the last byte changes blocks: growing from 10 to 64 bytes
  // stays in block 0, while 65 reaches block 1 and asks for 128 bytes. As length 0 counts as block
  // -1, the first byte allocates and shrinking to 0 frees.
  if (LastBlock(_size) != LastBlock(n)) {
    // Counted in size_t: rounding INT_MAX up to 64 bytes passes INT_MAX.
    size_t capacity = ((size_t)n + kBlockMask) & ~(size_t)kBlockMask;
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
      // Neither _data nor _size has changed yet, so after the throw the array still has its old
      // block and length.
      if (grown == nullptr)
        throw std::bad_alloc();
      _data = grown;
    }
  }
  int old = _size;
  _size = n;
  // Fresh memory and bytes left by an earlier shrink hold old data, so the grown range is zeroed.
  if (n > old)
    memset(_data + old, 0, (size_t)(n - old));
  return true;
}

bool c7_BaseArray::InsertAt(int off, int n) {
  if (n < 0 || n > INT_MAX - _size)
    return false;
  int old = _size;
  SetLength(_size + n);
  // With 12 bytes, off 4 and n 4, bytes 4..11 move to 8..15; the gap 4..7 keeps its old content
  // until the caller fills it.
  if (old > off)
    memmove(_data + off + n, _data + off, (size_t)(old - off));
  return true;
}

void c7_BaseArray::RemoveAt(int off, int n) {
  if (n < 0)
    return;
  int tail = _size - off - n;
  // The tail must move down first, since SetLength may give up the memory it lies in.
  if (tail > 0)
    memmove(_data + off, _data + off + n, (size_t)tail);
  SetLength(_size - n);
}

bool c7_DWordArray::SetSize(int n, int) {
  return n >= 0 && n <= kMaxSize && _base.SetLength(n * (int)sizeof(int32_t));
}

int c7_DWordArray::Add(int32_t v) {
  int i = GetSize();
  if (!SetSize(i + 1))
    return -1;
  SetAt(i, v);
  return i;
}

bool c7_DWordArray::InsertAt(int i, int32_t v, int count) {
  if (count < 0 || count > kMaxSize - GetSize())
    return false;
  _base.InsertAt(Off(i), count * (int)sizeof(int32_t));
  for (int j = 0; j < count; ++j)
    SetAt(i + j, v);
  return true;
}

void c7_DWordArray::RemoveAt(int i, int count) {
  if (count >= 0 && count <= kMaxSize)
    _base.RemoveAt(Off(i), count * (int)sizeof(int32_t));
}

bool c7_PtrArray::SetSize(int n, int) {
  return n >= 0 && n <= kMaxSize && _base.SetLength(n * (int)sizeof(void*));
}

int c7_PtrArray::Add(void* v) {
  int i = GetSize();
  if (!SetSize(i + 1))
    return -1;
  SetAt(i, v);
  return i;
}

// The slots all get the same pointer, which is why c7_StringArray inserts kEmpty here and then
// gives each slot its own copy.
bool c7_PtrArray::InsertAt(int i, void* v, int count) {
  if (count < 0 || count > kMaxSize - GetSize())
    return false;
  _base.InsertAt(Off(i), count * (int)sizeof(void*));
  for (int j = 0; j < count; ++j)
    SetAt(i + j, v);
  return true;
}

void c7_PtrArray::RemoveAt(int i, int count) {
  if (count >= 0 && count <= kMaxSize)
    _base.RemoveAt(Off(i), count * (int)sizeof(void*));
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

bool c7_StringArray::SetSize(int n, int) {
  if (n < 0 || n > c7_PtrArray::kMaxSize)
    return false;
  // Storing null frees an entry's text; this must come before the pointer array shrinks and
  // forgets the pointers.
  for (int i = n; i < GetSize(); ++i)
    SetAt(i, nullptr);
  int old = GetSize();
  _ptrs.SetSize(n);
  for (int i = old; i < n; ++i)
    _ptrs.SetAt(i, (void*)kEmpty);
  return true;
}

int c7_StringArray::Add(const char* s) {
  // The slot starts as kEmpty, so it is valid even if the copy in SetAt throws.
  int i = _ptrs.Add((void*)kEmpty);
  if (i >= 0)
    SetAt(i, s);
  return i;
}

bool c7_StringArray::InsertAt(int i, const char* s, int count) {
  if (!_ptrs.InsertAt(i, (void*)kEmpty, count))
    return false;
  for (int j = 0; j < count; ++j)
    SetAt(i + j, s);
  return true;
}

void c7_StringArray::RemoveAt(int i, int count) {
  if (count < 0)
    return;
  for (int j = 0; j < count; ++j)
    SetAt(i + j, nullptr);
  _ptrs.RemoveAt(i, count);
}
