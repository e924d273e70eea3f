// The format of subview ('V') properties: every row holds a whole nested view,
// a handler sequence of its own with the structure of the property's
// subfields. The item handed out for a row is the pointer to that sequence.
#ifndef QV_FORMATS_FORMAT_VIEW_H
#define QV_FORMATS_FORMAT_VIEW_H

#include "formats/format.h"

// Row sequences are created on first use: a loaded column keeps the stored
// image of all its subviews in one byte column and decodes it, for all rows at
// once, when a subview is first needed. A row whose subview was never needed
// costs no sequence, and a null entry reads as an empty subview. Each entry
// holds one reference on its sequence. Rows never share a sequence: assigning
// a subview copies its contents into the row's own sequence.
class c7_FormatV : public c7_FormatHandler {
 public:
  c7_FormatV(const c7_Property& prop, c7_HandlerSeq& owner);
  ~c7_FormatV() override;

  // Forgets every subview and gives the column rows empty ones; with a walk
  // it reads the reference of the stored image, which must hold at least two
  // bytes per row.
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
  // sequence when the row has none; length is the size of a pointer.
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
  bool HasSubview(int index) override;

  // View order (row by row, then by size) of the two sequences the values
  // point to; a null pointer is an empty view.
  static int DoCompare(const c7_Bytes& a, const c7_Bytes& b);

 private:
  c7_Column _data;
  c7_PtrArray _subviews;
  bool _inited;

  c7_HandlerSeq* Entry(int index) const { return (c7_HandlerSeq*)_subviews.GetAt(index); }
  // The row's sequence, created with 0 rows when the entry is null.
  c7_HandlerSeq& At(int index);
  c7_HandlerSeq* NewSubview();
  // Decodes the stored image into the entries, once.
  void SetupAllSubviews();
  void EnsureSetup() {
    if (!_inited)
      SetupAllSubviews();
  }
  // Makes the row's subview a copy of seq (null: none).
  void Replace(int index, c7_Sequence* seq);
  void CopyInto(c7_HandlerSeq& target, c7_Sequence& source);
  // Drops the row's sequence after cutting it loose from this column and the
  // storage; a view that still holds it keeps it alive.
  void ForgetSubview(int index);
};

#endif
