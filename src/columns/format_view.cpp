// The subview format: lazily created row sequences, copying assignment and
// the release of row sequences.
#include "columns/format_view.h"

#include <cstring>

#include "qv/view.h"

namespace {

// The sequence pointer a value holds; a value too short to hold one is null.
c7_Sequence* f_SequenceOf(const c7_Bytes& value) {
  c7_Sequence* seq = nullptr;
  if (value.Size() >= (int)sizeof seq)
    memcpy(&seq, value.Contents(), sizeof seq);
  return seq;
}

}  // namespace

c7_FormatV::c7_FormatV(const c7_Property& prop, c7_HandlerSeq& owner)
    : c7_FormatHandler(prop, owner) {}

c7_FormatV::~c7_FormatV() {
  for (int r = 0; r < _subviews.GetSize(); ++r)
    ForgetSubview(r);
}

c7_HandlerSeq* c7_FormatV::NewSubview() {
  c7_HandlerSeq* seq = new c7_HandlerSeq(Owner(), this);
  seq->IncRef();
  return seq;
}

c7_HandlerSeq& c7_FormatV::At(int index) {
  if (Entry(index) == nullptr)
    _subviews.SetAt(index, NewSubview());
  return *Entry(index);
}

void c7_FormatV::Define(int rows, const unsigned char**) {
  for (int r = 0; r < _subviews.GetSize(); ++r)
    ForgetSubview(r);
  _subviews.SetSize(rows);
}

void c7_FormatV::FlipBytes() {
  for (int r = 0; r < _subviews.GetSize(); ++r)
    At(r).FlipAllBytes();
}

int c7_FormatV::ItemSize(int index) {
  c7_HandlerSeq* seq = Entry(index);
  return seq != nullptr ? seq->NumRows() : 0;
}

const void* c7_FormatV::Get(int index, int& length) {
  At(index);
  length = (int)sizeof(c7_HandlerSeq*);
  return &_subviews.ElementAt(index);
}

bool c7_FormatV::HasSubview(int index) {
  return Entry(index) != nullptr;
}

void c7_FormatV::Set(int index, const c7_Bytes& value) {
  Replace(index, f_SequenceOf(value));
}

// The copy is complete before the old sequence goes, so that seq may be a view
// on the row's own subview or on one nested in it.
void c7_FormatV::Replace(int index, c7_Sequence* seq) {
  if (seq == Entry(index))
    return;
  c7_HandlerSeq* copy = nullptr;
  if (seq != nullptr) {
    copy = NewSubview();
    try {
      CopyInto(*copy, *seq);
    } catch (...) {
      copy->DecRef();
      throw;
    }
  }
  ForgetSubview(index);
  _subviews.SetAt(index, copy);
}

// Copies every row of source into the empty target, property by property;
// properties that target's structure lacks become temporary columns of it.
// Nested subviews are copied through this same format, to any depth. A value
// is never carried between a subview column and a column of another type.
void c7_FormatV::CopyInto(c7_HandlerSeq& target, c7_Sequence& source) {
  int rows = source.NumRows();
  target.Resize(rows);
  c7_Bytes value;
  for (int c = 0; c < source.NumHandlers(); ++c) {
    c7_Property prop = source.NthHandler(c).Property();
    c7_Handler& handler = target.NthHandler(target.PropIndex(prop));
    if ((prop.Type() == 'V') != (handler.Property().Type() == 'V'))
      continue;
    for (int k = 0; k < rows; ++k)
      if (source.Get(k, prop.GetId(), value))
        handler.Set(k, value);
  }
}

void c7_FormatV::Insert(int index, const c7_Bytes&, int count) {
  if (count > 0)
    _subviews.InsertAt(index, nullptr, count);
}

void c7_FormatV::Remove(int index, int count) {
  if (count <= 0)
    return;
  for (int i = 0; i < count; ++i)
    ForgetSubview(index + i);
  _subviews.RemoveAt(index, count);
}

void c7_FormatV::ForgetSubview(int index) {
  c7_HandlerSeq* seq = Entry(index);
  if (seq == nullptr)
    return;
  _subviews.SetAt(index, nullptr);
  seq->DetachFromParent();
  seq->DetachFromStorage(true);
  seq->UnmappedAll();
  seq->DecRef();
}

// Empty subviews that nothing but this column holds are dropped on the way.
void c7_FormatV::Unmapped() {
  for (int r = 0; r < _subviews.GetSize(); ++r) {
    c7_HandlerSeq* seq = Entry(r);
    if (seq == nullptr)
      continue;
    seq->UnmappedAll();
    if (seq->NumRefs() == 1 && seq->NumRows() == 0)
      ForgetSubview(r);
  }
}

int c7_FormatV::DoCompare(const c7_Bytes& a, const c7_Bytes& b) {
  c7_View left(f_SequenceOf(a));
  c7_View right(f_SequenceOf(b));
  return left.Compare(right);
}
