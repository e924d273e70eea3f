// The format of subview ('V') properties: every row holds a whole nested view,
// a handler sequence of its own with the structure of the property's
// subfields. The item handed out for a row is the pointer to that sequence.
#ifndef QV_FORMATS_FORMAT_VIEW_H
#define QV_FORMATS_FORMAT_VIEW_H

#include "formats/format.h"

// Row sequences are created on first use: a loaded column keeps the stored
// image of all its subviews in one byte column and decodes it in row order,
// as far as the rows that are read (all of it before any change), so that
// opening a large view costs no work per row. A row whose subview was never
// needed costs no sequence, and a null entry reads as an empty subview. Each
// entry holds one reference on its sequence. Rows never share a sequence:
// assigning a subview copies its contents into the row's own sequence.
class c7_FormatV : public c7_FormatHandler {
 public:
  c7_FormatV(const c7_Property& prop, c7_HandlerSeq& owner);
  ~c7_FormatV() override;

  // Forgets every subview and gives the column rows empty ones; with a walk
  // it reads the reference of the stored image, which must hold at least two
  // bytes per row. Nothing is done per row.
  void Define(int rows, const unsigned char** walk) override;
  // Flips every row's sequence, creating empty ones where there are none.
  void FlipBytes() override;
  // Commits every row's subview into a new image, which replaces the stored
  // one only when it differs, and commits the image column.
  void Commit(c7_WalkWriter& ctx) override;
  // Reads one row count per row from the old layout; each row that has rows
  // reads its subview's columns at once.
  void OldDefine(char type, c7_WalkReader& persist) override;
  // The row count of the row's subview, 0 without one (none is created).
  int ItemSize(int index) override;
  // A pointer to the row's entry (a c7_HandlerSeq*), creating an empty
  // sequence when the row has none; length is the size of a pointer. Entries
  // keep their place while the image is decoded: only a change of the row
  // count moves them.
  const void* Get(int index, int& length) override;
  // value holds a sequence pointer (shorter values count as null); its rows
  // and values are copied into the row's own sequence, a null pointer leaves
  // the row with an empty subview.
  void Set(int index, const c7_Bytes& value) override;
  // Inserts count rows with empty subviews; value is not used. Like Remove it
  // empties the stored image, which the next commit rebuilds.
  bool Insert(int index, const c7_Bytes& value, int count) override;
  void Remove(int index, int count) override;
  // Releases the image's segments and those of every row's sequence;
  // empty subviews that nothing but this column holds are dropped.
  void Unmapped() override;
  // Whether the row has a sequence. Like ItemSize and Get it decodes the
  // image up to the row it is asked for; every other operation but Define,
  // OldDefine and Unmapped decodes all of it first.
  bool HasSubview(int index) override;
  // For a column about to leave its storage: the rows not decoded yet keep
  // no subview, and the image is not read again.
  void DropUndecoded();
  // No row from here on has a sequence or gets one from the image: the row
  // count while the image is still to be decoded, afterwards one past the
  // last row that may hold one. Loops over the rows' sequences stop there.
  int SubviewLimit() const;

  // View order (row by row, then by size) of the two sequences the values
  // point to; a null pointer is an empty view.
  static int DoCompare(const c7_Bytes& a, const c7_Bytes& b);

 private:
  // One entry per row, null until set. A new array is taken zeroed from the
  // allocator, so that the entries of a large column cost nothing until its
  // rows are used; entries keep their addresses until the array is resized.
  class Entries {
   public:
    Entries() = default;
    ~Entries();
    Entries(const Entries&) = delete;
    Entries& operator=(const Entries&) = delete;

    int GetSize() const { return _size; }
    c7_HandlerSeq* GetAt(int i) const { return _entries[i]; }
    void SetAt(int i, c7_HandlerSeq* seq) { _entries[i] = seq; }
    c7_HandlerSeq*& ElementAt(int i) { return _entries[i]; }
    // New entries are null; false, with nothing changed, for a negative n.
    // Throws when out of memory, with nothing changed.
    bool SetSize(int n);
    // count null entries at i; false for a negative count or one that would
    // pass c7_View::kMaxRows entries.
    bool InsertAt(int i, int count);
    void RemoveAt(int i, int count);

   private:
    c7_HandlerSeq** _entries = nullptr;
    int _size = 0;
    int _capacity = 0;
  };

  c7_Column _data;
  Entries _subviews;
  // The row count the column was defined with; the entries take it when
  // decoding starts. No entry from _used on is set.
  int _rows;
  int _used;
  // Rows [0, _decoded) are decoded, and row _decoded starts at _decodeAt in
  // the image. _inited: every row is, and the image may change.
  int _decoded;
  long _decodeAt;
  bool _inited;
  // A copy of the image while it is decoded, when its bytes do not lie in
  // one run of memory.
  c7_Bytes _image;

  c7_HandlerSeq* Entry(int index) const { return _subviews.GetAt(index); }
  void SetEntry(int index, c7_HandlerSeq* seq);
  // The row's sequence, created with 0 rows when the entry is null.
  c7_HandlerSeq& At(int index);
  c7_HandlerSeq* NewSubview();
  // Decodes the stored image into the entries up to and including row index
  // (every row for the last index or beyond).
  void DecodeThrough(int index);
  void FinishDecoding();
  void EnsureSetup() {
    if (!_inited)
      DecodeThrough(_rows);
  }
  void EnsureDecoded(int index) {
    if (!_inited && index >= _decoded)
      DecodeThrough(index);
  }
  // Makes the row's subview a copy of seq (null: none).
  void Replace(int index, c7_Sequence* seq);
  void CopyInto(c7_HandlerSeq& target, c7_Sequence& source);
  // Drops the row's sequence after cutting it loose from this column and the
  // storage; a view that still holds it keeps it alive.
  void ForgetSubview(int index);
};

#endif
