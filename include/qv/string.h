// c7_String: a reference-counted, copy-shared string.
// The text lives in one block: byte 0 is the share count (8 bits), byte 1 the
// length (8 bits, 255 meaning "255 or more": the rest runs to the first NUL at
// or after position 255), then the characters and a terminating NUL.
#ifndef QV_STRING_H
#define QV_STRING_H

class c7_String {
 public:
  c7_String();
  c7_String(const char* s);
  c7_String(const void* p, int n);
  c7_String(char ch, int n);
  c7_String(const c7_String& other);
  ~c7_String();

  c7_String& operator=(const c7_String& other);

  int GetLength() const;
  bool IsEmpty() const { return GetLength() == 0; }
  // Always a NUL-terminated character array, also for empty strings.
  const char* Data() const { return (const char*)(_value + 2); }
  operator const char*() const { return Data(); }
  char operator[](int i) const { return Data()[i]; }

  // 0 when s is this string's own text, else strcmp / strcasecmp.
  int Compare(const char* s) const;
  int CompareNoCase(const char* s) const;

  // Indices into the text seen as a C string, or -1.
  int Find(char c) const;
  int ReverseFind(char c) const;
  int FindOneOf(const char* set) const;
  int Find(const char* sub) const;

  c7_String Mid(int first, int count = 0x7FFFFFFF) const;
  c7_String Left(int n) const;
  c7_String Right(int n) const;
  c7_String SpanIncluding(const char* set) const;
  c7_String SpanExcluding(const char* set) const;

  c7_String& operator+=(const c7_String& other);
  c7_String& operator+=(const char* s);
  void Empty();

  // True when both strings share one block (used by tests and callers that
  // want to know whether a copy was made).
  bool SharesBlockWith(const c7_String& other) const { return _value == other._value; }

  friend bool operator==(const c7_String& a, const c7_String& b);
  friend c7_String operator+(const c7_String& a, const c7_String& b);

 private:
  unsigned char* _value;

  void Init(const void* p, int n);
  static unsigned char* NullVec();
  // Adds one share to a block; false when the count is already full.
  static bool fInc(unsigned char* block);
  static void fDec(unsigned char* block);
};

bool operator==(const c7_String& a, const char* s);
bool operator!=(const c7_String& a, const c7_String& b);
bool operator!=(const c7_String& a, const char* s);
c7_String operator+(const c7_String& a, const char* b);
c7_String operator+(const char* a, const c7_String& b);

#endif
