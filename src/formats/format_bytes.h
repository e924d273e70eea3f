// The formats of variable-length values: byte strings ('B') and zero-terminated
// strings ('S'). Small items lie back to back in one data column; an item may
// instead live in a separate column of its own, a memo.
#ifndef QV_FORMATS_FORMAT_BYTES_H
#define QV_FORMATS_FORMAT_BYTES_H

#include <memory>
#include <vector>

#include "formats/format.h"

// In memory, entry r of the offsets is where row r's inline item starts in the
// data column and the last entry is the data's size, so reading an item costs
// one lookup. After a load the offsets are built from the sizes only as far
// as rows are read (and all of them before any change), so that opening a
// large view costs no work per row; the sizes are checked against the data as
// they are built, and damage found then is reported as damage found by the
// load. A row with a memo column keeps its item there instead; the memo list
// too is decoded only as far as rows are read (and all of it before any
// change), and the memo array reaches only as far as the last memo known
// (it is empty while no row has a memo). New and assigned items go inline,
// except into rows that already have a memo.
class c7_FormatB : public c7_FormatHandler {
 public:
  c7_FormatB(const c7_Property& prop, c7_HandlerSeq& owner);
  ~c7_FormatB() override;

  // With a walk: reads the references of data, of sizes (only when data is
  // not empty) and of the memo list; a sizes column that fits no item width
  // marks the load damaged, and so do sizes or memo list entries of the
  // first block of rows that do not fit. Without one it sizes the row
  // bookkeeping to the owner's row count (new rows are empty).
  void Define(int rows, const unsigned char** walk) override;
  // Finishes the load (FinishLoad), then moves every item between inline
  // and memo storage as ShouldBeMemo says, rebuilding sizes and memo list,
  // when anything changed, any memo exists or the storage goes to a stream;
  // then commits data, sizes (only when data is not empty) and the memo
  // list. Both passes of a save commit the same columns with the same sizes.
  void Commit(c7_WalkWriter& ctx) override;
  // type is 'M' for an old memo property, 'S' for zero-terminated strings,
  // anything else for byte strings.
  void OldDefine(char type, c7_WalkReader& persist) override;
  int ItemSize(int index) override;
  // The item's bytes: a pointer into its column when they lie within one
  // segment, else a copy in the owner's temp buffer.
  const void* Get(int index, int& length) override;
  // Leaves the item unchanged when the data column would pass 2 GB.
  void Set(int index, const c7_Bytes& value) override;
  // New items go inline; false when the data column would pass 2 GB or the
  // column c7_View::kMaxRows items.
  bool Insert(int index, const c7_Bytes& value, int count) override;
  void Remove(int index, int count) override;
  // The memo column of row index. A row without one gets the data column
  // itself, unless alloc is set: then the item first moves into a new memo
  // column, which is returned.
  c7_Column* GetNthMemoCol(int index, bool alloc) override;
  void Unmapped() override;
  // Items as Get reads them: in place when they lie in one segment, else
  // copied into the owner's temp buffer.
  bool VisitItems(int first, int count, c7_ValueVisitor& visitor) override;

  // The number of rows known to have a memo column: all of them once the
  // memo list was read whole, as every change and commit does.
  int MemoCount() const { return _memoCount; }
  // What the load left for first use, once per load: checks that the sizes
  // of the rows not read yet add up to the data with none negative, and
  // decodes the rest of the memo list (its columns' space becomes used);
  // damage marks the load damaged. A commit calls it before anything is
  // placed, so that damage is never carried on.
  void FinishLoad();

  // Whether an item of length bytes belongs in a memo column at the owner's
  // row count: always above 10000 bytes, never at 100 or less, and in between
  // when it is longer than 1000000 / (rows + 1).
  bool ShouldBeMemo(int length) const;

  // Unsigned byte order; of two values where one is a prefix of the other,
  // the shorter sorts first.
  static int DoCompare(const c7_Bytes& a, const c7_Bytes& b);

 protected:
  const void* GetOne(int index, int& length);
  // With ignoreMemos set the row's inline part is changed even when the row
  // has a memo column. False, with nothing changed, when the data column
  // would pass 2 GB (its offsets are 32-bit).
  bool SetOne(int index, const c7_Bytes& value, bool ignoreMemos = false);
  // The visit of items [first, first + count); with terminated set, items are
  // handed out as string items (c7_FormatS::Get), an item that lacks its
  // terminator as a terminated copy made in *terminated.
  bool VisitRange(int first, int count, c7_ValueVisitor& visitor, c7_Bytes* terminated);

 private:
  c7_Column _data;
  c7_ColOfInts _sizes;
  c7_Column _memoList;
  // The entries built so far; _unbuilt more follow from the sizes.
  c7_DWordArray _offsets;
  int _unbuilt;
  // Empty while _memoCount is 0, else one entry per row up to the last memo
  // at least, owning its memo; rows beyond it have none.
  std::vector<std::unique_ptr<c7_Column>> _memos;
  int _memoCount;
  bool _recalc;
  // Whether the loaded sizes were checked whole, and whether damage was
  // found while building offsets: the damaged row and all later ones then
  // read as empty.
  bool _sizesChecked;
  bool _sizesDamaged;
  // Whether the memo list was decoded whole; otherwise the memos of the rows
  // before _memoNext are known, and the entry for the next one starts at
  // _memoListAt.
  bool _memosRead;
  int _memoNext;
  long _memoListAt;

  c7_Column* Memo(int index) const {
    return index < (int)_memos.size() ? _memos[index].get() : nullptr;
  }
  // Puts memo (which may be null) in row index's entry and answers it; the
  // old one is deleted.
  c7_Column* SetMemo(int index, std::unique_ptr<c7_Column> memo);
  // offsets[index], or the last entry for an index beyond the end.
  long Offset(int index);
  // Builds the offsets at least up to entry index, checking the sizes.
  void BuildOffsets(int index);
  // Marks the load damaged for sizes that do not fit the data.
  void SizesDamaged();
  void BuildAllOffsets();
  // Checks the sizes of the rows without offsets, once per load.
  void CheckSizes();
  // All offsets and the whole memo list: every change starts with it.
  void LoadWhole();
  // Decodes the memo list until the memos of the rows up to index are known.
  void ReadMemosThrough(int index);
  void MemosDamaged();
  // The item's length; its column and where in it the item starts.
  int ItemLenOffCol(int index, long& offset, c7_Column*& column);
  // Sizes the row bookkeeping to the owner's row count and starts the
  // offsets anew from the sizes, which are yet to be checked.
  void InitOffsets();
  bool HasMemos() const { return _memoCount > 0; }
  void DropMemos();
  // Deletes the memos of rows from first on.
  void DropMemosFrom(int first);
  void Rebuild(c7_WalkWriter& ctx);
  // Stores the sizes of the rows from 0 on until the first that is to
  // become a memo, and returns that row (rows when there is none). Only
  // when no row is a memo now.
  int SizesUpToFirstMemo(c7_ColOfInts& sizes, int rows);
  // False, with the memo kept, when the data cannot take its bytes.
  bool MoveInline(int index, c7_Column* memo);
  void OldDefineMemos(c7_WalkReader& persist);
  void OldDefineBytes(c7_WalkReader& persist);
  void OldDefineStrings(c7_WalkReader& persist);
  void DropBareTerminators(int rows);
  static void AppendRange(c7_Column& column, long from, long length,
                          std::vector<unsigned char>& out, c7_Bytes& scratch);
  bool CountStrings(int rows);
  void FillCopies(long offset, const c7_Bytes& value, int count);
  void ShiftOffsets(int first, int last, long delta);
};

// An item of a string column is the text followed by one zero byte; the empty
// string is stored as no bytes at all and read back as a lone zero byte.
class c7_FormatS : public c7_FormatB {
 public:
  c7_FormatS(const c7_Property& prop, c7_HandlerSeq& owner);

  // The text length, without the terminator.
  int ItemSize(int index) override;
  // The text with its terminator. An item of a damaged file that lacks its
  // terminator is handed out as a terminated copy, valid until the next Get,
  // so that no reader runs past the item.
  const void* Get(int index, int& length) override;
  // A value of at most one byte is stored as the empty string; a value whose
  // last byte is not zero gets a terminator appended.
  void Set(int index, const c7_Bytes& value) override;
  bool Insert(int index, const c7_Bytes& value, int count) override;
  // Items as Get reads them, with their terminators.
  bool VisitItems(int first, int count, c7_ValueVisitor& visitor) override;

  // strcasecmp order: letter case is ignored and the first zero byte (or the
  // end of a value) ends the text.
  static int DoCompare(const c7_Bytes& a, const c7_Bytes& b);

 private:
  static c7_Bytes Stored(const c7_Bytes& value);

  c7_Bytes _terminated;
};

#endif
