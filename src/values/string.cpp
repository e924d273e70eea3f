// Reference-counted strings with an 8-bit share count and an 8-bit length.
#include "qv/string.h"

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Keeps a string as a pointer to one block: a share count byte, a length byte, the text and a
// closing NUL. Copying a string shares its block and raises the count, or makes a new block once
// the count is full. Concatenation and assignment put another block in place rather than change
// the text, so other sharers are unaffected. The counts are plain bytes, so threads that share
// blocks need a lock around them.
const int kCountByte = 0;
const int kLengthByte = 1;
const int kHeader = 2;
const unsigned char kFullCount = 255;
const unsigned char kLongLength = 255;

// Counted in size_t, so that a length near INT_MAX cannot wrap the size.
unsigned char* AllocBlock(int n) {
  unsigned char* block = (unsigned char*)malloc((size_t)n + kHeader + 1);
  if (block == nullptr)
    throw std::bad_alloc();
  block[kCountByte] = 1;
  block[kLengthByte] = (unsigned char)(n < kLongLength ? n : kLongLength);
  block[kHeader + n] = 0;
  return block;
}

}  // namespace

unsigned char* c7_String::NullVec() {
  // Count 0, length 0, NUL; shared by every empty string and never freed.
  static unsigned char nullVec[3] = {0, 0, 0};
  return nullVec;
}

// False means that 255 strings already share the block; the copy constructor then duplicates the
// text instead of letting the count wrap to 0.
bool c7_String::fInc(unsigned char* block) {
  if (block[kCountByte] == kFullCount)
    return false;
  ++block[kCountByte];
  return true;
}

void c7_String::fDec(unsigned char* block) {
  if (block == NullVec())
    return;
  if (--block[kCountByte] == 0)
    free(block);
}

void c7_String::Init(const void* p, int n) {
  if (p == nullptr || n <= 0) {
    _value = NullVec();
    return;
  }
  _value = AllocBlock(n);
  memcpy(_value + kHeader, p, n);
}

c7_String::c7_String() : _value(NullVec()) {}

c7_String::c7_String(const char* s) { Init(s, s ? (int)strlen(s) : 0); }

c7_String::c7_String(const void* p, int n) { Init(p, n); }

c7_String::c7_String(char ch, int n) {
  if (n < 0)
    n = 0;
  // Even n = 0 gets a counted block of its own here, so an empty string need not point to
  // NullVec().
  _value = AllocBlock(n);
  memset(_value + kHeader, ch, n);
}

c7_String::c7_String(const c7_String& other) : _value(other._value) {
  if (_value != NullVec() && !fInc(_value))
    Init(other._value + kHeader, other.GetLength());
}

c7_String::~c7_String() { fDec(_value); }

c7_String& c7_String::operator=(const c7_String& other) {
  unsigned char* old = _value;
  c7_String copy(other);  // takes the new block first: self-assignment is safe
  _value = copy._value;
  // The old block goes to copy, whose destructor gives up this string's share of it on return.
  copy._value = old;
  return *this;
}

int c7_String::GetLength() const {
  int n = _value[kLengthByte];
  if (n < kLongLength)
    return n;
  // A stored 255 means 255 or more. For 300 characters the scan starts at index 255, counts 45 and
  // gives 300.
  return kLongLength + (int)strlen((const char*)_value + kHeader + kLongLength);
}

int c7_String::Compare(const char* s) const {
  return s == Data() ? 0 : strcmp(Data(), s);
}

int c7_String::CompareNoCase(const char* s) const {
  return s == Data() ? 0 : strcasecmp(Data(), s);
}

int c7_String::Find(char c) const {
  const char* p = strchr(Data(), c);
  return p ? (int)(p - Data()) : -1;
}

int c7_String::ReverseFind(char c) const {
  const char* p = strrchr(Data(), c);
  return p ? (int)(p - Data()) : -1;
}

int c7_String::FindOneOf(const char* set) const {
  const char* p = strpbrk(Data(), set);
  return p ? (int)(p - Data()) : -1;
}

int c7_String::Find(const char* sub) const {
  const char* p = strstr(Data(), sub);
  return p ? (int)(p - Data()) : -1;
}

c7_String c7_String::Mid(int first, int count) const {
  int length = GetLength();
  if (first >= length)
    return c7_String();
  // For "hello" with first 3 and count 10, count becomes 2 and the result is "lo".
  if (count > length - first)
    count = length - first;
  if (first == 0 && count == length)
    return *this;
  return c7_String(Data() + first, count);
}

c7_String c7_String::Left(int n) const {
  if (n >= GetLength())
    return *this;
  return c7_String(Data(), n);
}

c7_String c7_String::Right(int n) const {
  int length = GetLength();
  if (n >= length)
    return *this;
  return c7_String(Data() + length - n, n);
}

c7_String c7_String::SpanIncluding(const char* set) const {
  return Left((int)strspn(Data(), set));
}

c7_String c7_String::SpanExcluding(const char* set) const {
  return Left((int)strcspn(Data(), set));
}

// A length beyond INT_MAX cannot be held, like memory that cannot be had.
c7_String operator+(const c7_String& a, const c7_String& b) {
  int na = a.GetLength(), nb = b.GetLength();
  if (nb > INT_MAX - na)
    throw std::bad_alloc();
  c7_String result;
  // The null block that result held is not counted, so it can be overwritten without fDec.
  result._value = AllocBlock(na + nb);
  memcpy(result._value + kHeader, a.Data(), na);
  memcpy(result._value + kHeader + na, b.Data(), nb);
  return result;
}

c7_String operator+(const c7_String& a, const char* b) { return a + c7_String(b); }

c7_String operator+(const char* a, const c7_String& b) { return c7_String(a) + b; }

c7_String& c7_String::operator+=(const c7_String& other) { return *this = *this + other; }

c7_String& c7_String::operator+=(const char* s) { return *this = *this + c7_String(s); }

void c7_String::Empty() { *this = c7_String(); }

// Compares lengths and then bytes, so text after an inner NUL counts; the overload for const char*
// stops at the first NUL.
bool operator==(const c7_String& a, const c7_String& b) {
  if (a._value == b._value)
    return true;
  int n = a.GetLength();
  if (n != b.GetLength())
    return false;
  return memcmp(a.Data(), b.Data(), n) == 0;
}

bool operator==(const c7_String& a, const char* s) { return a.Compare(s) == 0; }

bool operator!=(const c7_String& a, const c7_String& b) { return !(a == b); }

bool operator!=(const c7_String& a, const char* s) { return !(a == s); }
