// The subview format: the stored image of all subviews and its lazy decoding,
// lazily created row sequences, copying assignment and the release of row
// sequences.
#include "formats/format_view.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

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

c7_FormatV::Entries::~Entries() { std::free(_entries); }

// Growth from nothing takes zeroed memory, which the allocator hands out for
// a large array without touching it; later growth doubles the capacity and
// clears the new entries.
bool c7_FormatV::Entries::SetSize(int n) {
  if (n < 0)
    return false;
  if (n == 0) {
    std::free(_entries);
    _entries = nullptr;
    _size = _capacity = 0;
    return true;
  }
  if (n > _capacity) {
    if (_entries == nullptr) {
      _entries = (c7_HandlerSeq**)std::calloc((size_t)n, sizeof *_entries);
      if (_entries == nullptr)
        throw std::bad_alloc();
      _capacity = n;
    } else {
      int capacity = std::max(n, (int)std::min((int64_t)c7_View::kMaxRows, 2 * (int64_t)_capacity));
      void* grown = std::realloc(_entries, (size_t)capacity * sizeof *_entries);
      if (grown == nullptr)
        throw std::bad_alloc();
      _entries = (c7_HandlerSeq**)grown;
      std::memset(_entries + _capacity, 0, (size_t)(capacity - _capacity) * sizeof *_entries);
      _capacity = capacity;
    }
  }
  if (n < _size)
    std::memset(_entries + n, 0, (size_t)(_size - n) * sizeof *_entries);
  _size = n;
  return true;
}

bool c7_FormatV::Entries::InsertAt(int i, int count) {
  if (count < 0 || count > c7_View::kMaxRows - _size)
    return false;
  int old = _size;
  SetSize(_size + count);
  std::memmove(_entries + i + count, _entries + i, (size_t)(old - i) * sizeof *_entries);
  std::memset(_entries + i, 0, (size_t)count * sizeof *_entries);
  return true;
}

void c7_FormatV::Entries::RemoveAt(int i, int count) {
  if (count <= 0)
    return;
  std::memmove(_entries + i, _entries + i + count, (size_t)(_size - i - count) * sizeof *_entries);
  SetSize(_size - count);
}

c7_FormatV::c7_FormatV(const c7_Property& prop, c7_HandlerSeq& owner)
    : c7_FormatHandler(prop, owner),
      _data(owner.File()),
      _rows(0),
      _used(0),
      _decoded(0),
      _decodeAt(0),
      _inited(false) {}

c7_FormatV::~c7_FormatV() {
  for (int r = 0; r < _used; ++r)
    ForgetSubview(r);
}

c7_HandlerSeq* c7_FormatV::NewSubview() {
  c7_HandlerSeq* seq = new c7_HandlerSeq(Owner(), this);
  seq->IncRef();
  return seq;
}

c7_HandlerSeq& c7_FormatV::At(int index) {
  if (Entry(index) == nullptr)
    SetEntry(index, NewSubview());
  return *Entry(index);
}

void c7_FormatV::SetEntry(int index, c7_HandlerSeq* seq) {
  _subviews.SetAt(index, seq);
  if (seq != nullptr && index >= _used)
    _used = index + 1;
}

// Every row of the image holds at least its two numbers. The entries are
// sized when decoding starts.
void c7_FormatV::Define(int rows, const unsigned char** walk) {
  for (int r = 0; r < _used; ++r)
    ForgetSubview(r);
  _subviews.SetSize(0);
  _rows = rows;
  _used = 0;
  _decoded = 0;
  _decodeAt = 0;
  _inited = false;
  _image = c7_Bytes();
  if (walk != nullptr && PullWalkLocation(walk, _data) && _data.ColSize() < 2L * rows)
    Damaged();
}

// Stored image: for each row in order, the structure part of the row's
// subview without structure text (reserved 0, row count, and only when the
// count is above 0 the references of the subview's described columns); a row
// without a subview is the two numbers 0, 0. Damage ends the decoding: the
// rows not decoded then keep no subview. The image is fetched anew on every
// call (its map may have been replaced since) unless a copy of it is kept.
void c7_FormatV::DecodeThrough(int index) {
  if (_inited)
    return;
  if (_subviews.GetSize() != _rows)
    _subviews.SetSize(_rows);
  long size = _data.ColSize();
  if (size == 0) {
    FinishDecoding();
    return;
  }
  // Rows decoded before damage was found keep their subviews; the rest
  // have none.
  int last = std::min(index, _rows - 1);
  if (last >= _decoded) {
    const unsigned char* image =
        _image.Size() == size ? _image.Contents() : _data.FetchBytes(0, (int)size, _image, false);
    const unsigned char* p = image + _decodeAt;
    const unsigned char* end = image + size;
    for (int r = _decoded; r <= last; ++r) {
      const unsigned char* ahead = p;
      bool damaged = false;
      c7_Column::PullValue(ahead, end, damaged);
      long rows = c7_Column::PullValue(ahead, end, damaged);
      if (damaged || rows < 0) {
        Damaged();
        FinishDecoding();
        return;
      }
      if (rows == 0)
        p = ahead;
      else if (!At(r).Prepare(&p, end, false)) {
        FinishDecoding();
        return;
      }
    }
    _decoded = last + 1;
    _decodeAt = p - image;
  }
  if (_decoded < _rows)
    return;
  if (_decodeAt != size)
    Damaged();
  FinishDecoding();
}

void c7_FormatV::DropUndecoded() {
  if (_inited)
    return;
  if (_subviews.GetSize() != _rows)
    _subviews.SetSize(_rows);
  FinishDecoding();
}

void c7_FormatV::FinishDecoding() {
  _inited = true;
  _decoded = _rows;
  _image = c7_Bytes();
}

int c7_FormatV::SubviewLimit() const {
  return _inited ? _used : _rows;
}

void c7_FormatV::OldDefine(char, c7_WalkReader& persist) {
  for (int r = 0; r < _used; ++r)
    ForgetSubview(r);
  _used = 0;
  // The old layout is read whole here.
  _rows = Owner().NumRows();
  _subviews.SetSize(_rows);
  FinishDecoding();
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
  EnsureDecoded(index);
  c7_HandlerSeq* seq = Entry(index);
  return seq != nullptr ? seq->NumRows() : 0;
}

const void* c7_FormatV::Get(int index, int& length) {
  EnsureDecoded(index);
  At(index);
  length = (int)sizeof(c7_HandlerSeq*);
  return &_subviews.ElementAt(index);
}

bool c7_FormatV::HasSubview(int index) {
  EnsureDecoded(index);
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
  SetEntry(index, copy);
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
  if (count < 0)
    return false;
  EnsureSetup();
  if (!_subviews.InsertAt(index, count))
    return false;
  if (index < _used)
    _used += count;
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
  if (index < _used)
    _used -= std::min(count, _used - index);
  _data.SetBuffer(0);
}

void c7_FormatV::ForgetSubview(int index) {
  c7_HandlerSeq* seq = Entry(index);
  if (seq == nullptr)
    return;
  _subviews.SetAt(index, nullptr);
  seq->LeaveStorage();
  seq->UnmappedAll();
  seq->DecRef();
}

// Empty subviews that nothing but this column holds are dropped on the way.
// Entries exist only once the image was decoded or after an old-layout load.
void c7_FormatV::Unmapped() {
  for (int r = 0; r < _used; ++r) {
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
