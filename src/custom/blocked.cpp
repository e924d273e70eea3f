// The blocked viewer: finding a row's block through the offsets, the cached
// subview, and the splits and merges that keep the blocks' sizes in range.
#include "custom/blocked.h"

#include "model/sequence.h"

namespace {

// An insertion leaves no block of this many rows: it cuts blocks of
// kCutRows - 1 rows off its end first, the row before each becoming a
// separator.
constexpr int kSplitOff = 2000;
constexpr int kCutRows = 1002;
// Rows appended at the end fill blocks to this many rows.
constexpr int kAppendRows = 999;

// Removes count rows of view from pos, never beyond its end.
void f_RemoveRows(c7_View& view, int pos, int count) {
  int rows = view.GetSize();
  if (pos < 0 || pos >= rows || count <= 0)
    return;
  view.RemoveAt(pos, count < rows - pos ? count : rows - pos);
}

}  // namespace

c7_BlockedViewer::c7_BlockedViewer(c7_Sequence& base)
    : _base(&base),
      _pBlock("_B"),
      _cachedStart(0),
      _cachedEnd(-1),
      _cachedSlot(-1),
      _lookups(0) {
  // A base whose "_B" is not a subview, or that has rows but no "_B" at
  // all, holds no blocks: the view is empty, takes no rows and leaves the
  // base as it is.
  bool present = _base.Seq()->PropIndex(_pBlock.GetId()) >= 0;
  if (!present && _base.GetSize() > 1)
    return;
  int column = _base.AddProperty(_pBlock);
  if (column < 0 || _base.NthProperty(column).Type() != 'V')
    return;
  if (_base.GetSize() <= 1)
    _base.SetSize(2);
  if (_base.GetSize() < 2)
    return;
  Normalize();
  int total = 0;
  int blocks = _base.GetSize() - 1;
  _offsets.SetSize(blocks);
  for (int block = 0; block < blocks; ++block) {
    total += BlockRows(block);
    _offsets.SetAt(block, total);
    ++total;
  }
  _template = Block(0).Clone();
}

void c7_BlockedViewer::Normalize() {
  int blocks = _base.GetSize() - 1;
  c7_View separators = Separators();
  int present = separators.GetSize();
  // Blocks that lack a separator before them are joined to the block that
  // has the last one.
  if (present < blocks - 1) {
    c7_View into = Block(present);
    while (_base.GetSize() - 1 > present + 1) {
      c7_View next = Block(present + 1);
      Move(next, 0, next.GetSize(), into, into.GetSize());
      _base.RemoveAt(present + 1);
    }
  } else if (present > blocks - 1) {
    c7_View last = Block(blocks - 1);
    Move(separators, blocks - 1, present - (blocks - 1), last, last.GetSize());
  }
}

c7_View c7_BlockedViewer::Block(int block) const {
  return _pBlock(_base[block]);
}

c7_View c7_BlockedViewer::Separators() const {
  return _pBlock(_base[_base.GetSize() - 1]);
}

int c7_BlockedViewer::BlockRows(int block) const {
  return Block(block).GetSize();
}

void c7_BlockedViewer::Shift(int from, int delta) {
  for (int block = from; block < NumBlocks(); ++block)
    _offsets.ElementAt(block) += delta;
}

// Entries are exchanged only between stored views of one structure; other
// views (in memory) get copies of the rows.
void c7_BlockedViewer::Move(c7_View& source, int from, int count, c7_View& target, int pos) {
  int rows = source.GetSize();
  if (from < 0 || count <= 0 || from >= rows)
    return;
  if (count > rows - from)
    count = rows - from;
  if (pos < 0 || pos > target.GetSize())
    pos = target.GetSize();
  if (source.IsCompatibleWith(target)) {
    source.RelocateRows(from, count, target, pos);
    return;
  }
  for (int row = 0; row < count; ++row)
    if (!target.InsertAt(pos + row, source[from + row]))
      return;
  source.RemoveAt(from, count);
}

int c7_BlockedViewer::ColumnOf(const c7_View& view, int col) const {
  if (col < 0 || col >= _template.NumProperties())
    return -1;
  const c7_Property& prop = _template.NthProperty(col);
  if (col < view.NumProperties() && view.NthProperty(col).GetId() == prop.GetId())
    return view.NthProperty(col).Type() == prop.Type() ? col : -1;
  int column = view.Seq()->PropIndex(prop.GetId());
  if (column < 0 || view.NthProperty(column).Type() != prop.Type())
    return -1;
  return column;
}

c7_View c7_BlockedViewer::GetTemplate() {
  return _template;
}

int c7_BlockedViewer::GetSize() {
  return NumBlocks() > 0 ? _offsets.GetAt(NumBlocks() - 1) : 0;
}

int c7_BlockedViewer::Slot(int& row) const {
  int lo = 0;
  int hi = NumBlocks() - 1;
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (_offsets.GetAt(mid) < row)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (hi > 0)
    row -= _offsets.GetAt(hi - 1) + 1;
  return hi;
}

// A separator is cached with an end of 0, so that it is looked up anew on
// every access.
void c7_BlockedViewer::SetLast(int row) {
  ++_lookups;
  int wanted = row;
  int block = Slot(row);
  int slot = block;
  _cachedEnd = _offsets.GetAt(block);
  if (_cachedEnd == wanted) {
    row = block;
    slot = NumBlocks();
    _cachedEnd = 0;
  }
  if (slot != _cachedSlot) {
    _cachedSlot = slot;
    _cachedView = slot == NumBlocks() ? Separators() : Block(slot);
  }
  _cachedStart = wanted - row;
}

void c7_BlockedViewer::ClearLast(int block) {
  if (_cachedSlot >= block) {
    _cachedSlot = -1;
    _cachedEnd = -1;
    _cachedView = c7_View();
  }
}

bool c7_BlockedViewer::GetItem(int row, int col, c7_Bytes& buf) {
  if (row < 0 || row >= GetSize())
    return false;
  if (row < _cachedStart || row >= _cachedEnd)
    SetLast(row);
  int at = row - _cachedStart;
  if (at < 0 || at >= _cachedView.GetSize())
    return false;
  int column = ColumnOf(_cachedView, col);
  return column >= 0 && _cachedView.GetItem(at, column, buf);
}

bool c7_BlockedViewer::SetItem(int row, int col, const c7_Bytes& buf) {
  if (row < 0 || row >= GetSize())
    return false;
  if (row < _cachedStart || row >= _cachedEnd)
    SetLast(row);
  int at = row - _cachedStart;
  if (at < 0 || at >= _cachedView.GetSize())
    return false;
  int column = ColumnOf(_cachedView, col);
  if (column < 0)
    return false;
  _cachedView.SetItem(at, column, buf);
  return true;
}

void c7_BlockedViewer::Split(int block, int pos) {
  // 1. The cache goes from block on.
  ClearLast(block);
  c7_View from = Block(block);
  int rows = from.GetSize();
  if (pos < 0 || pos >= rows)
    return;
  // 2. The new separator's offset comes before the old one, which is now
  // the end of the new block.
  int end = _offsets.GetAt(block);
  _offsets.InsertAt(block, end + pos - rows);
  // 3. A new empty block after it.
  c7_Row empty;
  if (!_base.InsertAt(block + 1, empty)) {
    _offsets.RemoveAt(block);
    return;
  }
  // 4. The rows after pos go to the new block, row pos to the separators.
  from = Block(block);
  c7_View to = Block(block + 1);
  c7_View separators = Separators();
  Move(from, pos + 1, rows - pos - 1, to, 0);
  Move(from, pos, 1, separators, block);
}

void c7_BlockedViewer::Merge(int block) {
  if (block < 0 || block + 1 >= NumBlocks())
    return;
  // 1. The cache goes from block on; separator block's offset goes.
  ClearLast(block);
  _offsets.RemoveAt(block);
  // 2. The separator, then the next block's rows, to the end of block.
  c7_View into = Block(block);
  c7_View separators = Separators();
  c7_View next = Block(block + 1);
  Move(separators, block, 1, into, into.GetSize());
  Move(next, 0, next.GetSize(), into, into.GetSize());
  _base.RemoveAt(block + 1);
}

bool c7_BlockedViewer::InsertRows(int pos, c7_Cursor value, int count) {
  int total = GetSize();
  if (NumBlocks() == 0 || count < 0 || pos < 0 || pos > total)
    return false;
  if (count == 0)
    return true;
  // 1. A position at a separator appends to the block before it.
  bool atEnd = pos == total;
  int block = Slot(pos);
  ClearLast(block);
  // 2. Only the template's properties of the row become values of the block.
  c7_View target = Block(block);
  int before = target.GetSize();
  c7_View rows(value._seq);
  c7_View shown = rows.Project(_template);
  if (!target.InsertAt(pos, shown[value._index], count))
    return false;
  int grown = target.GetSize() - before;
  Shift(block, grown);
  // 3. Blocks are cut off the end of a very large one.
  while (BlockRows(block) >= kSplitOff)
    Split(block, BlockRows(block) - kCutRows);
  // 4. Then the rest is split once more when it is still too large.
  int rowsNow = BlockRows(block);
  if (rowsNow > kMaxBlock)
    Split(block, atEnd ? kAppendRows : rowsNow / 2);
  return grown == count;
}

bool c7_BlockedViewer::RemoveRows(int pos, int count) {
  int total = GetSize();
  if (NumBlocks() == 0 || count < 0 || pos < 0 || pos > total)
    return false;
  if (count > total - pos)
    count = total - pos;
  if (count == 0)
    return true;
  // 1. left: the rows still to go from block (and its separator); over: how
  // far the removal reaches past block's last row.
  int block = Slot(pos);
  ClearLast(block);
  int left = count;
  int over = pos + count - BlockRows(block);
  if (over > 0) {
    // 2a. Whole separators with the block after each go at once.
    while (block + 1 < NumBlocks()) {
      int whole = _offsets.GetAt(block + 1) - _offsets.GetAt(block);
      if (over < whole)
        break;
      left -= whole;
      over -= whole;
      Shift(block + 1, -whole);
      _offsets.RemoveAt(block + 1);
      _base.RemoveAt(block + 1);
      c7_View separators = Separators();
      f_RemoveRows(separators, block, 1);
    }
    // 2b. The removal ends inside the next block: its first rows go, and a
    // next block large enough gives its first row as the new separator.
    if (over > 1 && block + 1 < NumBlocks()) {
      c7_View next = Block(block + 1);
      f_RemoveRows(next, 0, over - 1);
      left -= over - 1;
      Shift(block + 1, -(over - 1));
      if (next.GetSize() > kMinBlock) {
        c7_View separators = Separators();
        f_RemoveRows(separators, block, 1);
        Move(next, 0, 1, separators, block);
        left -= 1;
        Shift(block + 1, -1);
      }
    }
    // 2c. A separator still to go is joined to block with the next block.
    if (pos + left > BlockRows(block))
      Merge(block);
  }
  // 3. The rest goes from block.
  if (left > 0) {
    c7_View target = Block(block);
    f_RemoveRows(target, pos, left);
    Shift(block, -left);
  }
  // 4. A small block is merged with the one before it (block 0 with the
  // one after it).
  if (BlockRows(block) < kMinBlock) {
    if (block > 0)
      --block;
    if (block + 1 >= NumBlocks())
      return true;
    Merge(block);
  }
  // 5. A merge may leave a block too large.
  int rowsNow = BlockRows(block);
  if (rowsNow > kMaxBlock)
    Split(block, rowsNow / 2);
  return true;
}

void c7_BlockedViewer::Validate() const {}

c7_CustomViewer* f7_CreateBlocked(c7_Sequence& base) {
  return new c7_BlockedViewer(base);
}
