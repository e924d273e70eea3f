// Growable arrays: c7_BaseArray keeps raw bytes with a capacity that is always
// the length rounded up to 64 bytes (no memory at length 0); the typed arrays
// keep 32-bit integers, pointers and owned C strings on top of it.
//
// Lengths are ints. An operation whose new length would be negative or pass
// INT_MAX bytes is refused before anything changes: it answers false (or -1
// for Add) and the array stays as it was. Index arguments are not checked.
#ifndef QV_ARRAY_H
#define QV_ARRAY_H

#include <climits>
#include <cstdint>

class c7_BaseArray {
 public:
  static const int kBlockBits = 6;  // capacity grows in 64-byte steps

  c7_BaseArray() : _data(nullptr), _size(0) {}
  ~c7_BaseArray() { SetLength(0); }
  c7_BaseArray(const c7_BaseArray&) = delete;
  c7_BaseArray& operator=(const c7_BaseArray&) = delete;

  int GetLength() const { return _size; }
  // Bytes beyond the old length read as zero. False for a negative n.
  bool SetLength(int n);
  bool Grow(int n) { return n <= _size || SetLength(n); }
  const void* GetData(int off) const { return _data + off; }
  void* GetData(int off) { return _data + off; }
  // The n bytes opened at off keep unspecified contents unless at the end.
  // False for a negative n or a length that would pass INT_MAX.
  bool InsertAt(int off, int n);
  // Nothing for a negative n.
  void RemoveAt(int off, int n);

 private:
  char* _data;
  int _size;
};

class c7_DWordArray {
 public:
  // The most entries the array can hold.
  static constexpr int kMaxSize = INT_MAX / (int)sizeof(int32_t);

  int GetSize() const { return _base.GetLength() / (int)sizeof(int32_t); }
  // New entries are 0. False for a negative n or one above kMaxSize.
  bool SetSize(int n, int = -1);
  int32_t GetAt(int i) const { return *(const int32_t*)_base.GetData(Off(i)); }
  void SetAt(int i, int32_t v) { *(int32_t*)_base.GetData(Off(i)) = v; }
  int32_t& ElementAt(int i) { return *(int32_t*)_base.GetData(Off(i)); }
  // The index of the new entry, or -1 when the array is full.
  int Add(int32_t v);
  // False for a negative count or one that would pass kMaxSize entries.
  bool InsertAt(int i, int32_t v, int count = 1);
  // Nothing for a negative count.
  void RemoveAt(int i, int count = 1);
  static int Off(int i) { return i * (int)sizeof(int32_t); }

 private:
  c7_BaseArray _base;
};

class c7_PtrArray {
 public:
  // The most entries the array can hold.
  static constexpr int kMaxSize = INT_MAX / (int)sizeof(void*);

  int GetSize() const { return _base.GetLength() / (int)sizeof(void*); }
  // New entries are null. False for a negative n or one above kMaxSize.
  bool SetSize(int n, int = -1);
  void* GetAt(int i) const { return *(void* const*)_base.GetData(Off(i)); }
  void SetAt(int i, void* v) { *(void**)_base.GetData(Off(i)) = v; }
  void*& ElementAt(int i) { return *(void**)_base.GetData(Off(i)); }
  // The index of the new entry, or -1 when the array is full.
  int Add(void* v);
  // False for a negative count or one that would pass kMaxSize entries.
  bool InsertAt(int i, void* v, int count = 1);
  // Nothing for a negative count.
  void RemoveAt(int i, int count = 1);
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
  // New entries are empty strings. False, with no entry released, for a
  // negative n or one above c7_PtrArray::kMaxSize.
  bool SetSize(int n, int = -1);
  // The index of the new entry, or -1 when the array is full.
  int Add(const char* s);
  // False for a negative count or one that would pass c7_PtrArray::kMaxSize.
  bool InsertAt(int i, const char* s, int count = 1);
  // Nothing for a negative count.
  void RemoveAt(int i, int count = 1);

  static const char* SharedEmpty();

 private:
  c7_PtrArray _ptrs;
};

#endif
