// What a type letter means for values: how many bytes a value needs, the
// size of its default, and the order of two values.
#include <cctype>
#include <cstdint>
#include <cstring>

#include "columns/colofints.h"
#include "model/handler.h"
#include "model/sequence.h"
#include "qv/view.h"

namespace {

// The first sizeof(T) bytes of value; missing bytes read as zero.
template <typename T>
T f_ValueOf(const c7_Bytes& value) {
  unsigned char bytes[sizeof(T)] = {};
  int n = value.Size() < (int)sizeof(T) ? value.Size() : (int)sizeof(T);
  if (n > 0)
    memcpy(bytes, value.Contents(), n);
  T result;
  memcpy(&result, bytes, sizeof(T));
  return result;
}

// -1, 0 or +1; unordered pairs (a NaN on either side) give +1.
template <typename T>
int f_Order(T a, T b) {
  if (a == b)
    return 0;
  return a < b ? -1 : 1;
}

// Byte strings: bytewise, a prefix before the longer string.
int f_CompareBytes(const c7_Bytes& a, const c7_Bytes& b) {
  int common = a.Size() < b.Size() ? a.Size() : b.Size();
  if (common > 0) {
    int result = memcmp(a.Contents(), b.Contents(), common);
    if (result != 0)
      return result;
  }
  return a.Size() - b.Size();
}

// Strings: ignoring letter case, up to the first terminator; missing bytes
// count as the terminator.
int f_CompareStrings(const c7_Bytes& a, const c7_Bytes& b) {
  const unsigned char* p = a.Contents();
  const unsigned char* q = b.Contents();
  for (int i = 0;; ++i) {
    int x = i < a.Size() ? tolower(p[i]) : 0;
    int y = i < b.Size() ? tolower(q[i]) : 0;
    if (x != y)
      return x - y;
    if (x == 0)
      return 0;
  }
}

// The sequence pointer a value holds; a value too short to hold one is null.
c7_Sequence* f_SequenceOf(const c7_Bytes& value) {
  c7_Sequence* seq = nullptr;
  if (value.Size() >= (int)sizeof seq)
    memcpy(&seq, value.Contents(), sizeof seq);
  return seq;
}

// Subviews: row by row as views compare.
int f_CompareSubviews(const c7_Bytes& a, const c7_Bytes& b) {
  c7_View left(f_SequenceOf(a));
  c7_View right(f_SequenceOf(b));
  return left.Compare(right);
}

}  // namespace

bool f7_ValueFits(char type, const c7_Bytes& value) {
  switch (type) {
    case 'I':
    case 'F':
      return value.Size() >= 4;
    case 'L':
    case 'D':
      return value.Size() >= 8;
    case 'V':
      return value.Size() >= (int)sizeof(void*);
    default:
      return true;
  }
}

int f7_ClearFormat(char type) {
  switch (type) {
    case 'D':
    case 'L': return 8;
    case 'F':
    case 'I': return 4;
    case 'V': return (int)sizeof(c7_Sequence*);
    case 'S': return 1;
  }
  return 0;
}

int f7_CompareFormat(char type, const c7_Bytes& a, const c7_Bytes& b) {
  switch (type) {
    case 'B': return f_CompareBytes(a, b);
    case 'D': return f_Order(f_ValueOf<double>(a), f_ValueOf<double>(b));
    case 'F': return f_Order(f_ValueOf<float>(a), f_ValueOf<float>(b));
    case 'I': return c7_ColOfInts::DoCompare(a, b);
    case 'L': return f_Order(f_ValueOf<int64_t>(a), f_ValueOf<int64_t>(b));
    case 'S': return f_CompareStrings(a, b);
    case 'V': return f_CompareSubviews(a, b);
  }
  return 0;
}
