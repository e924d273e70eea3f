// The handler base: the default behaviours of its hooks and the row
// operations built on Get, Insert and Remove.
#include "model/handler.h"

#include <utility>

#include "qv/view.h"

namespace {

// The default value of every type is zeros: at most 8 bytes, or a pointer.
const unsigned char kZeros[8] = {0};
static_assert(sizeof(void*) <= sizeof(kZeros), "a null pointer must fit the zero area");

}  // namespace

c7_Handler::c7_Handler(const c7_Property& prop) : _property(prop) {}

c7_Handler::~c7_Handler() {}

void c7_Handler::Define(int, const unsigned char**) {}

void c7_Handler::FlipBytes() {}

void c7_Handler::Commit(c7_WalkWriter&) {}

void c7_Handler::OldDefine(char, c7_WalkReader&) {}

c7_Column* c7_Handler::GetNthMemoCol(int, bool) {
  return nullptr;
}

bool c7_Handler::IsPersistent() const {
  return false;
}

void c7_Handler::Unmapped() {}

bool c7_Handler::HasSubview(int) {
  return false;
}

c7_ColOfInts* c7_Handler::ValueColumn() {
  return nullptr;
}

bool c7_Handler::VisitItems(int first, int count, c7_ValueVisitor& visitor) {
  for (int k = 0; k < count; ++k) {
    int length = 0;
    const void* item = Get(first + k, length);
    if (!visitor.Visit(first + k, c7_Bytes(item, length)))
      return false;
  }
  return true;
}

void c7_Handler::ClearBytes(c7_Bytes& out) const {
  char type = _property.Type();
  int size = type == 'V' ? (int)sizeof(void*) : f7_ClearFormat(type);
  out = c7_Bytes(kZeros, size);
}

void c7_Handler::GetBytes(int index, c7_Bytes& out, bool copySmall) {
  int length = 0;
  const void* item = Get(index, length);
  if (copySmall && length <= 8)
    out = c7_Bytes(item, length, true);
  else
    out = c7_Bytes(item, length);
}

int c7_Handler::Compare(int index, const c7_Bytes& value) {
  c7_Bytes key(value.Contents(), value.Size(), value.Size() <= 8);
  if (!f7_ValueFits(_property.Type(), key))
    ClearBytes(key);
  c7_Bytes item;
  GetBytes(index, item);
  return f7_CompareFormat(_property.Type(), item, key);
}

void c7_Handler::Move(int from, int to) {
  if (from == to)
    return;
  if (_property.Type() == 'V') {
    _RotateSubviews(from, to);
    return;
  }
  c7_Bytes item;
  GetBytes(from, item);
  c7_Bytes copy(item.Contents(), item.Size(), true);
  if (Insert(to, copy, 1)) {
    Remove(to < from ? from + 1 : from, 1);
    return;
  }
  // A column at its byte limit takes the copy once the item has gone.
  Remove(from, 1);
  Insert(to > from ? to - 1 : to, copy, 1);
}

// A subview item is the pointer held in the column's own entry, so the move
// is a rotation of those entries: removing and inserting would drop the row's
// sequence and its contents.
void c7_Handler::_RotateSubviews(int from, int to) {
  int dest = to > from ? to - 1 : to;
  int step = dest > from ? 1 : -1;
  for (int k = from; k != dest; k += step) {
    int first = 0, second = 0;
    void** a = (void**)const_cast<void*>(Get(k, first));
    void** b = (void**)const_cast<void*>(Get(k + step, second));
    if (first < (int)sizeof(void*) || second < (int)sizeof(void*))
      return;
    std::swap(*a, *b);
  }
}

