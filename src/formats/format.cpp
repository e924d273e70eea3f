// The format base, the numeric formats and the type-letter dispatch.
#include "formats/format.h"

#include <cstdint>
#include <cstring>

#include "formats/format_bytes.h"
#include "formats/format_view.h"

// Gives handlers for numeric properties their column storage and picks a handler class from a
// property's type letter. Loading runs from Define through PullWalkLocation to PullLocation, which
// checks a reference before the column takes it; the row count is set afterwards, and a failure is
// reported to the owning sequence. Reads, edits and commits then go straight to the one integer
// column a numeric handler owns. The column copy at the top leaves an unchanged target untouched.
bool f7_CopyIfDifferent(c7_Column& source, c7_Column& target) {
  long size = source.ColSize();
  c7_Bytes fresh, stored;
  const unsigned char* bytes = size > 0 ? source.FetchBytes(0, (int)size, fresh, true) : nullptr;
  if (size == target.ColSize()) {
    // Two empty columns count as equal here, before the null bytes pointer could reach memcmp.
    if (size == 0)
      return false;
    if (memcmp(bytes, target.FetchBytes(0, (int)size, stored, false), size) == 0)
      return false;
  }
  // Reached when sizes or bytes differ. An empty source just leaves the target with size 0.
  target.SetBuffer(size);
  if (size > 0)
    target.StoreBytes(0, c7_Bytes(bytes, (int)size));
  return true;
}

c7_Handler* f7_CreateFormat(const c7_Property& prop, c7_HandlerSeq& owner) {
  switch (prop.Type()) {
    case 'I': return new c7_FormatX(prop, owner);
    case 'L': return new c7_FormatL(prop, owner);
    case 'F': return new c7_FormatF(prop, owner);
    case 'D': return new c7_FormatD(prop, owner);
    case 'B': return new c7_FormatB(prop, owner);
    case 'S': return new c7_FormatS(prop, owner);
    case 'V': return new c7_FormatV(prop, owner);
  }
  return new c7_FormatX(c7_IntProp(prop.Name()), owner);
}

c7_FormatHandler::c7_FormatHandler(const c7_Property& prop, c7_HandlerSeq& owner)
    : c7_Handler(prop), _owner(owner) {}

bool c7_FormatHandler::IsPersistent() const {
  return _owner.File() != nullptr;
}

// A column reference is the size and, when the size is above 0, the position,
// each a number in the variable-length encoding. The bytes are looked at first
// so that nothing outside the datafile is ever marked as used.
bool c7_FormatHandler::PullLocation(const unsigned char*& p, const unsigned char* end,
                                    c7_Column& column) {
  // A trial pointer: p stays put until the reference has passed the checks, because the column
  // decodes it again from p.
  const unsigned char* ahead = p;
  bool damaged = false;
  long size = c7_Column::PullValue(ahead, end, damaged);
  // A size of 0 has no position after it, so reading one would consume the start of the next
  // reference.
  long pos = size > 0 ? c7_Column::PullValue(ahead, end, damaged) : 0;
  if (damaged || size < 0 || (size > 0 && !_owner.InDatafile(pos, size))) {
    p = end;
    column.SetLocation(0, 0);
    column.ReleaseAllSegments();
    return Damaged();
  }
  return column.PullLocation(p, end);
}

bool c7_FormatHandler::PullWalkLocation(const unsigned char** walk, c7_Column& column) {
  const unsigned char* end = _owner.WalkEnd();
  // Without a known end the range is empty, so no byte is read past the walk pointer.
  if (end == nullptr)
    end = *walk;
  return PullLocation(*walk, end, column);
}

bool c7_FormatHandler::Damaged() {
  _owner.MarkDamaged();
  return false;
}

void c7_FormatHandler::ReleaseSegments(c7_Column& column) {
  // Dirty columns hold changes that the file lacks, so dropping their segments would lose them.
  if (!column.IsDirty()) {
    column.ReleaseAllSegments();
    return;
  }
  column.Unmap();
}

c7_FormatX::c7_FormatX(const c7_Property& prop, c7_HandlerSeq& owner, int width)
    : c7_FormatHandler(prop, owner), _column(owner.File(), width) {}

void c7_FormatX::Define(int rows, const unsigned char** walk) {
  if (walk != nullptr)
    PullWalkLocation(walk, _column);
  // Runs even after a failed pull, so the emptied column still gets its rows. A misfit counts as
  // damage only when a walk supplied the size.
  if (!_column.SetRowCount(rows) && walk != nullptr)
    Damaged();
}

void c7_FormatX::OldDefine(char, c7_WalkReader& persist) {
  persist.FetchOldLocation(_column);
  if (!_column.SetRowCount(Owner().NumRows()))
    Damaged();
}

// The saved size follows the small-size table, so that a load can tell the
// width of 1 to 4 items of 1, 2 or 4 bits.
void c7_FormatX::Commit(c7_WalkWriter& ctx) {
  _column.FixSize(true);
  ctx.CommitColumn(_column);
}

void c7_FormatX::FlipBytes() {
  _column.FlipBytes();
}

int c7_FormatX::ItemSize(int index) {
  return _column.ItemSize(index);
}

const void* c7_FormatX::Get(int index, int& length) {
  return _column.Get(index, length);
}

void c7_FormatX::Set(int index, const c7_Bytes& value) {
  _column.Set(index, value);
}

bool c7_FormatX::Insert(int index, const c7_Bytes& value, int count) {
  return _column.Insert(index, value, count);
}

void c7_FormatX::Remove(int index, int count) {
  _column.Remove(index, count);
}

void c7_FormatX::Unmapped() {
  ReleaseSegments(_column);
}

c7_ColOfInts* c7_FormatX::ValueColumn() {
  return &_column;
}

int c7_FormatX::DoCompare(const c7_Bytes& a, const c7_Bytes& b) {
  return c7_ColOfInts::DoCompare(a, b);
}

c7_FormatWide::c7_FormatWide(const c7_Property& prop, c7_HandlerSeq& owner)
    : c7_FormatX(prop, owner, 8) {
  _column.SetAccessWidth(64);
}

void c7_FormatWide::Define(int rows, const unsigned char** walk) {
  // The bytes must exist before the base sets the row count: 3 rows insert 24 zero bytes, which is
  // 64 bits per row.
  if (walk == nullptr && rows > 0)
    _column.InsertData(0, (long)rows * 8, true);
  c7_FormatX::Define(rows, walk);
}

c7_FormatL::c7_FormatL(const c7_Property& prop, c7_HandlerSeq& owner)
    : c7_FormatWide(prop, owner) {}

int c7_FormatL::DoCompare(const c7_Bytes& a, const c7_Bytes& b) {
  return f7_CompareFormat('L', a, b);
}

c7_FormatF::c7_FormatF(const c7_Property& prop, c7_HandlerSeq& owner)
    : c7_FormatX(prop, owner, 4) {}

// Integer order would be wrong for these bit patterns: -1.0 is 0xBF800000 and -2.0 is 0xC0000000,
// so as signed integers -1.0 would sort first.
int c7_FormatF::DoCompare(const c7_Bytes& a, const c7_Bytes& b) {
  return f7_CompareFormat('F', a, b);
}

c7_FormatD::c7_FormatD(const c7_Property& prop, c7_HandlerSeq& owner)
    : c7_FormatWide(prop, owner) {}

int c7_FormatD::DoCompare(const c7_Bytes& a, const c7_Bytes& b) {
  return f7_CompareFormat('D', a, b);
}
