// c7_Bytes: a byte buffer that either refers to memory owned elsewhere or owns
// a copy. Copies of 16 bytes or fewer live in the inline buffer; larger ones in
// an owned heap block of exactly the size.
#ifndef QV_BYTES_H
#define QV_BYTES_H

class c7_Bytes {
 public:
  static const int kInlineSize = 16;

  c7_Bytes() : _contents(nullptr), _size(0), _copy(false) {}
  // Refers to n bytes at p; with makeCopy set it then takes its own copy.
  c7_Bytes(const void* p, int n) : _contents((unsigned char*)p), _size(n), _copy(false) {}
  c7_Bytes(const void* p, int n, bool makeCopy);
  c7_Bytes(const c7_Bytes& other)
      : _contents(other._contents), _size(other._size), _copy(other._copy) {
    if (other._copy || other._contents == other._inline)
      _MakeCopy();
  }
  ~c7_Bytes() {
    if (_copy)
      _LoseCopy();
  }

  // A reference is taken over as it is; a copy is copied.
  c7_Bytes& operator=(const c7_Bytes& other) {
    if (_copy || other._copy || other._contents == other._inline)
      return _Assign(other);
    _contents = other._contents;
    _size = other._size;
    return *this;
  }

  const unsigned char* Contents() const { return _contents; }
  int Size() const { return _size; }

  // Discards the contents and provides n unspecified (or zeroed) bytes.
  unsigned char* SetBuffer(int n);
  unsigned char* SetBufferClear(int n);

  void Swap(c7_Bytes& other);

  // True when the contents are an owned heap block.
  bool OwnsHeapCopy() const { return _copy; }
  bool IsInline() const { return _contents == _inline; }

  bool operator==(const c7_Bytes& other) const;
  bool operator!=(const c7_Bytes& other) const { return !(*this == other); }

 private:
  unsigned char _inline[kInlineSize];
  unsigned char* _contents;
  int _size;
  bool _copy;

  c7_Bytes& _Assign(const c7_Bytes& other);
  void _MakeCopy();
  void _LoseCopy();
};

#endif
