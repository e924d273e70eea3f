// c7_SaveContext: the save walk that writes a tree of handler sequences in
// the datafile format, used by commits and by saves to a stream. It runs two
// passes: the first places every changed column and builds the new root walk,
// the second writes the changed columns at the places chosen.
#ifndef QV_PERSIST_SAVECONTEXT_H
#define QV_PERSIST_SAVECONTEXT_H

#include "columns/walk.h"
#include "qv/array.h"
#include "qv/bytes.h"

class c7_Allocator;
class c7_Column;
class c7_Differ;
class c7_FileMark;
class c7_HandlerSeq;
class c7_Strategy;

class c7_SaveContext : public c7_WalkWriter {
 public:
  static const int kBufferSize = 512;
  // Failure values that the save walk stores in the strategy: the datafile
  // would pass 2 GB or its root walk 24 bits; the two passes disagreed.
  static const int kTooLarge = -1;
  static const int kPassMismatch = -3;

  // fullScan serialises to a stream: every column counts as changed and keeps
  // its location. mode is the storage mode (0 read-only, 1 read-write, 2
  // extend). With a differ, the commit goes aside: nothing is written to the
  // datafile, and every changed column and the new root walk become
  // differences kept by the differ. space is the file's free space as it
  // is; when null the context uses an allocator of its own.
  c7_SaveContext(c7_Strategy& strategy, bool fullScan, int mode, c7_Differ* differ,
                 c7_Allocator* space);
  // A save walk that writes to the datafile.
  c7_SaveContext(c7_Strategy& strategy, bool fullScan, int mode, c7_Allocator* space)
      : c7_SaveContext(strategy, fullScan, mode, nullptr, space) {}
  ~c7_SaveContext();
  c7_SaveContext(const c7_SaveContext&) = delete;
  c7_SaveContext& operator=(const c7_SaveContext&) = delete;

  // The walk as the formats write it (see c7_WalkWriter). CommitColumn
  // places the column (first pass) or writes it (second pass).
  bool IsFlipped() const override;
  bool Serializing() const override { return _fullScan; }
  c7_Column* SetWalkBuffer(c7_Column* column) override;
  void StoreValue(long value) override;
  void Write(const void* bytes, int length) override;
  bool CommitColumn(c7_Column& column) override;
  // Moves the pending walk bytes into the walk buffer.
  void FlushBuffer();
  // Writes root as a whole datafile. rootWalk is the walk as last loaded or
  // saved, and receives the new one. With spacePtr, the allocator there is
  // replaced by the one of the new layout after a successful commit.
  // Failures end up in the strategy's failure field (-1: the datafile would
  // pass 2 GB or its root walk 24 bits).
  void SaveIt(c7_HandlerSeq& root, c7_Allocator** spacePtr, c7_Bytes& rootWalk);

  // Tells a commit what the file holds now: the current datafile's data end
  // at end (relative to the base; 0 for no datafile yet), followed by its
  // trailer when trailerAtEnd. With appendAll the state is unknown (an
  // earlier commit failed after its switch was attempted): nothing before
  // the file's end is reused, and the new state goes after it. Without a
  // call the commit finds the end through the file's marks.
  void SetCurrentState(long end, bool trailerAtEnd, bool appendAll);

  // The new state is durable (or there was nothing to write). A failed
  // commit leaves every column as it was, still to be written.
  bool Committed() const { return _committed; }
  // The commit tail was (or may have been) written: after a failure from
  // here on the file may hold either state.
  bool SwitchAttempted() const { return _switchAttempted; }
  // After a commit that wrote, where the new datafile ends (relative to the
  // base).
  long NewEnd() const { return _newEnd; }

  // Runs the Dump hook of space (next false) or next space and returns it.
  c7_Allocator* AllocDump(const char* tag, bool next);

 private:
  void AppendToWalk(const unsigned char* bytes, int length);
  void OccupyBoth(long pos, long length);
  void ReleaseBoth(long pos, long length);
  void PrepareAllocators(long end, long fileEnd);
  long CurrentEnd(long fileEnd);
  long DataEnd(long fileEnd);
  long AlignMark(long pos) const;
  void WriteMark(long pos, const c7_FileMark& mark);
  long FirstPass(c7_HandlerSeq& root, c7_Column& walk, c7_Bytes& newWalk);
  void SaveAside(c7_HandlerSeq& root, c7_Bytes& rootWalk);
  bool FitsInPlace(long end, long limit) const;
  long PlaceTrailer(long end, long fileEnd, long limit);
  void AppendStreamTrailer(long limit, long walkSize);
  bool FinishCommit(c7_HandlerSeq& root, long end, long end2);
  void AdoptAllocator(c7_Allocator** spacePtr);
  void MoveColumns();

  c7_Strategy& _strategy;
  c7_Column* _walkBuf;
  c7_Differ* _differ;
  // The columns a commit that goes aside records once its walk is complete,
  // with their difference ids, and how many of those ids are new.
  c7_PtrArray _asideColumns;
  c7_DWordArray _asideIds;
  int _newDiffs;
  c7_Allocator* _space;
  c7_Allocator* _cleanup;
  c7_Allocator* _nextSpace;
  bool _preflight;
  bool _fullScan;
  int _mode;
  c7_DWordArray _newPositions;
  int _nextPosIndex;
  bool _committed;
  bool _switchAttempted;
  long _knownEnd;
  bool _trailerAtEnd;
  bool _appendAll;
  long _newEnd;
  // Columns written by the second pass and their new positions.
  c7_PtrArray _moved;
  c7_DWordArray _movedPos;
  unsigned char* _bufStart;
  unsigned char* _bufCurr;
  unsigned char* _bufLimit;
  unsigned char _buffer[kBufferSize];
};

#endif
