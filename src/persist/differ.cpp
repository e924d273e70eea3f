// The differences of a commit-aside storage, kept in the view "_C" of the
// aside storage.
#include "persist/differ.h"

#include "columns/column.h"

const char* const c7_Differ::kDescription = "_C[_O:I,_D[_K:I,_R:I,_B:B]]";

c7_Differ::c7_Differ(c7_Storage& aside)
    : _storage(aside),
      _pCols("_C"),
      _pOrig("_O"),
      _pDiff("_D"),
      _pKeep("_K"),
      _pResize("_R"),
      _pBytes("_B") {
  _diffs = _storage.GetAs(kDescription);
  // The scratch view gets the same three properties as "_D" in kDescription, so CreateDiff can
  // assign it whole to a row.
  _temp.AddProperty(_pKeep);
  _temp.AddProperty(_pResize);
  _temp.AddProperty(_pBytes);
}

// The aside storage's view goes first, then the handle on the storage.
c7_Differ::~c7_Differ() { _diffs = c7_View(); }

int c7_Differ::NumDiffs() const { return _diffs.GetSize(); }

int c7_Differ::NewDiffID() { return _diffs.Add(c7_Row()); }

void c7_Differ::AddEntry(long keep, long resize, const c7_Bytes& data) {
  c7_Row entry;
  _pKeep(entry) = (int32_t)keep;
  _pResize(entry) = (int32_t)resize;
  _pBytes(entry) = data;
  _temp.Add(entry);
}

// The bytes are fetched first: a column that holds a difference reads it
// now, before the difference may be replaced by its new contents.
void c7_Differ::CreateDiff(int id, c7_Column& column) {
  if (id < 0 || id >= _diffs.GetSize())
    return;
  _temp.SetSize(0);
  c7_Bytes buffer;
  int size = (int)column.ColSize();
  const unsigned char* bytes = size > 0 ? column.FetchBytes(0, size, buffer, false) : nullptr;
  // One entry carries the full contents. With keep and resize both 0, ApplyDiff overwrites from
  // offset 0 and leaves the column's size as it is.
  AddEntry(0, 0, c7_Bytes(bytes, size));
  long base = column.Position();
  // A negative position is the complement of a difference id: -1 means id 0, -3 means id 2.
  if (base < 0)
    base = BaseOfDiff((int)~base);
  c7_RowRef row = _diffs[id];
  _pDiff(row) = _temp;
  _pOrig(row) = (int32_t)(base > 0 ? base : 0);
  _temp.SetSize(0);
}

int c7_Differ::BaseOfDiff(int id) const {
  if (id < 0 || id >= _diffs.GetSize())
    return -1;
  return _pOrig(_diffs[id]);
}

void c7_Differ::ApplyDiff(int id, c7_Column& column) const {
  if (id < 0 || id >= _diffs.GetSize())
    return;
  c7_View entries = _pDiff(_diffs[id]);
  long offset = 0;
  for (int i = 0; i < entries.GetSize(); ++i) {
    c7_RowRef entry = entries[i];
    long keep = _pKeep(entry);
    long resize = _pResize(entry);
    c7_Bytes data = _pBytes(entry);
    // Comparing with the bytes left avoids adding unchecked values; offset stays within the
    // column. With 10 bytes and offset 4, a keep of 7 exceeds 6 and stops here.
    if (keep < 0 || keep > column.ColSize() - offset)
      return;
    offset += keep;
    if (resize < 0) {
      if (-resize > column.ColSize() - offset)
        return;
      // On 10 bytes, keep 4, resize -3 and 2 data bytes leave 7 bytes, overwrite bytes 4 and 5,
      // and move offset to 6.
      column.Shrink(offset, -resize);
    } else if (resize > 0) {
      // The entry's data must cover the whole gap, or grown bytes would stay unset.
      if (resize > data.Size() || !column.Grow(offset, resize))
        return;
    }
    if (data.Size() > column.ColSize() - offset)
      return;
    column.StoreBytes(offset, data);
    offset += data.Size();
  }
}

void c7_Differ::GetRoot(c7_Bytes& rootWalk) const {
  int count = _diffs.GetSize();
  if (count == 0)
    return;
  c7_View entries = _pDiff(_diffs[count - 1]);
  // A last row still without entries leaves rootWalk untouched.
  if (entries.GetSize() == 0)
    return;
  c7_Bytes walk = _pBytes(entries[0]);
  rootWalk = c7_Bytes(walk.Contents(), walk.Size(), true);
}
