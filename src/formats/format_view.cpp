// The subview format: the stored image of all subviews and its lazy decoding,
// lazily created row sequences, copying assignment and the release of row
// sequences.
#include "formats/format_view.h"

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
    : c7_FormatHandler(prop, owner), _data(owner.File()), _inited(false) {}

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

// Every row of the image holds at least its two numbers.
void c7_FormatV::Define(int rows, const unsigned char** walk) {
  for (int r = 0; r < _subviews.GetSize(); ++r)
    ForgetSubview(r);
  _inited = false;
  _subviews.SetSize(rows);
  if (walk != nullptr && PullWalkLocation(walk, _data) && _data.ColSize() < 2L * rows)
    Damaged();
}

// Stored image: for each row in order, the structure part of the row's
// subview without structure text (reserved 0, row count, and only when the
// count is above 0 the references of the subview's described columns); a row
// without a subview is the two numbers 0, 0.
void c7_FormatV::SetupAllSubviews() {
  _inited = true;
  long size = _data.ColSize();
  if (size == 0)
    return;
  c7_Bytes buffer;
  const unsigned char* p = _data.FetchBytes(0, (int)size, buffer, false);
  const unsigned char* end = p + size;
  for (int r = 0; r < _subviews.GetSize(); ++r) {
    const unsigned char* ahead = p;
    bool damaged = false;
    c7_Column::PullValue(ahead, end, damaged);
    long rows = c7_Column::PullValue(ahead, end, damaged);
    if (damaged || rows < 0) {
      Damaged();
      return;
    }
    if (rows == 0)
      p = ahead;
    else if (!At(r).Prepare(&p, end, false))
      return;
  }
  if (p != end)
    Damaged();
}

void c7_FormatV::OldDefine(char, c7_WalkReader& persist) {
  for (int r = 0; r < _subviews.GetSize(); ++r)
    ForgetSubview(r);
  _subviews.SetSize(Owner().NumRows());
  for (int r = 0; r < _subviews.GetSize() && !persist.Failed(); ++r) {
    long rows = persist.FetchOldValue();
    if (rows == 0 || persist.Failed())
      continue;
    c7_HandlerSeq& seq = At(r);
    if (!seq.AcceptRows(rows))
      return;
    seq.SetNumRows((int)rows);
    if (!seq.OldPrepare())
      return;
  }
}

void c7_FormatV::Commit(c7_WalkWriter& ctx) {
  EnsureSetup();
  c7_Column image(nullptr);
  c7_Column* previous = ctx.SetWalkBuffer(&image);
  for (int r = 0; r < _subviews.GetSize(); ++r) {
    c7_HandlerSeq* seq = Entry(r);
    if (seq == nullptr) {
      ctx.StoreValue(0);
      ctx.StoreValue(0);
      continue;
    }
    seq->Commit(ctx, false);
    if (seq->NumRefs() == 1 && seq->NumRows() == 0)
      ForgetSubview(r);
  }
  ctx.SetWalkBuffer(previous);
  // An unchanged image leaves the data column clean, so that it is not
  // written again.
  f7_CopyIfDifferent(image, _data);
  ctx.CommitColumn(_data);
}

void c7_FormatV::FlipBytes() {
  EnsureSetup();
  for (int r = 0; r < _subviews.GetSize(); ++r)
    At(r).FlipAllBytes();
}

int c7_FormatV::ItemSize(int index) {
  EnsureSetup();
  c7_HandlerSeq* seq = Entry(index);
  return seq != nullptr ? seq->NumRows() : 0;
}

const void* c7_FormatV::Get(int index, int& length) {
  EnsureSetup();
  At(index);
  length = (int)sizeof(c7_HandlerSeq*);
  return &_subviews.ElementAt(index);
}

bool c7_FormatV::HasSubview(int index) {
  EnsureSetup();
  return Entry(index) != nullptr;
}

void c7_FormatV::Set(int index, const c7_Bytes& value) {
  EnsureSetup();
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

bool c7_FormatV::Insert(int index, const c7_Bytes&, int count) {
  if (count == 0)
    return true;
  if (count < 0 || count > c7_View::kMaxRows - _subviews.GetSize())
    return false;
  EnsureSetup();
  if (!_subviews.InsertAt(index, nullptr, count))
    return false;
  _data.SetBuffer(0);
  return true;
}

void c7_FormatV::Remove(int index, int count) {
  EnsureSetup();
  if (count <= 0)
    return;
  for (int i = 0; i < count; ++i)
    ForgetSubview(index + i);
  _subviews.RemoveAt(index, count);
  _data.SetBuffer(0);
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
// Entries exist only once the image was decoded or after an old-layout load.
void c7_FormatV::Unmapped() {
  for (int r = 0; r < _subviews.GetSize(); ++r) {
    c7_HandlerSeq* seq = Entry(r);
    if (seq == nullptr)
      continue;
    seq->UnmappedAll();
    if (seq->NumRefs() == 1 && seq->NumRows() == 0)
      ForgetSubview(r);
  }
  ReleaseSegments(_data);
}

int c7_FormatV::DoCompare(const c7_Bytes& a, const c7_Bytes& b) {
  return f7_CompareFormat('V', a, b);
}
