// Growable arrays: c7_BaseArray keeps raw bytes with a capacity that is always
// the length rounded up to 64 bytes (no memory at length 0); the typed arrays
// keep 32-bit integers, pointers and owned C strings on top of it.
#ifndef QV_ARRAY_H
#define QV_ARRAY_H

#include <cstdint>

class c7_BaseArray {
 public:
  static const int kBlockBits = 6;  // capacity grows in 64-byte steps

  c7_BaseArray() : _data(nullptr), _size(0) {}
  ~c7_BaseArray() { SetLength(0); }
  c7_BaseArray(const c7_BaseArray&) = delete;
  c7_BaseArray& operator=(const c7_BaseArray&) = delete;

  int GetLength() const { return _size; }
  // Bytes beyond the old length read as zero.
  void SetLength(int n);
  void Grow(int n) {
    if (n > _size)
      SetLength(n);
  }
  const void* GetData(int off) const { return _data + off; }
  void* GetData(int off) { return _data + off; }
  // The n bytes opened at off keep unspecified contents unless at the end.
  void InsertAt(int off, int n);
  void RemoveAt(int off, int n);

 private:
  char* _data;
  int _size;
};

class c7_DWordArray {
 public:
  int GetSize() const { return _base.GetLength() / (int)sizeof(int32_t); }
  void SetSize(int n, int = -1) { _base.SetLength(n * (int)sizeof(int32_t)); }
  int32_t GetAt(int i) const { return *(const int32_t*)_base.GetData(Off(i)); }
  void SetAt(int i, int32_t v) { *(int32_t*)_base.GetData(Off(i)) = v; }
  int32_t& ElementAt(int i) { return *(int32_t*)_base.GetData(Off(i)); }
  int Add(int32_t v);
  void InsertAt(int i, int32_t v, int count = 1);
  void RemoveAt(int i, int count = 1) { _base.RemoveAt(Off(i), count * (int)sizeof(int32_t)); }
  static int Off(int i) { return i * (int)sizeof(int32_t); }

 private:
  c7_BaseArray _base;
};

class c7_PtrArray {
 public:
  int GetSize() const { return _base.GetLength() / (int)sizeof(void*); }
  void SetSize(int n, int = -1) { _base.SetLength(n * (int)sizeof(void*)); }
  void* GetAt(int i) const { return *(void* const*)_base.GetData(Off(i)); }
  void SetAt(int i, void* v) { *(void**)_base.GetData(Off(i)) = v; }
  void*& ElementAt(int i) { return *(void**)_base.GetData(Off(i)); }
  int Add(void* v);
  void InsertAt(int i, void* v, int count = 1);
  void RemoveAt(int i, int count = 1) { _base.RemoveAt(Off(i), count * (int)sizeof(void*)); }
  static int Off(int i) { return i * (int)sizeof(void*); }

 private:
  c7_BaseArray _base;
};

// Entries are never null after SetAt: empty and null strings are stored as one
// shared static empty string, which is never freed.
class c7_StringArray {
 public:
  c7_StringArray() = default;
  ~c7_StringArray() { SetSize(0); }
  c7_StringArray(const c7_StringArray&) = delete;
  c7_StringArray& operator=(const c7_StringArray&) = delete;

  int GetSize() const { return _ptrs.GetSize(); }
  const char* GetAt(int i) const { return (const char*)_ptrs.GetAt(i); }
  void SetAt(int i, const char* s);
  void SetSize(int n, int = -1);
  int Add(const char* s);
  void InsertAt(int i, const char* s, int count = 1);
  void RemoveAt(int i, int count = 1);

  static const char* SharedEmpty();

 private:
  c7_PtrArray _ptrs;
};

#endif
