// c7_Persist: the persistence engine of one storage. It ties the root handler
// sequence to a strategy, loads the root from the datafile, runs commits and
// rollbacks, keeps the free space in read-write mode, reads the old layout and
// serialises a tree to and from a stream.
#ifndef QV_PERSIST_PERSIST_H
#define QV_PERSIST_PERSIST_H

#include <memory>

#include "formats/handler_seq.h"
#include "qv/bytes.h"
#include "qv/strategy.h"

class c7_Allocator;
class c7_Column;
class c7_Differ;
class c7_FileMark;
class c7_Storage;
class c7_Strategy;
class c7_Stream;

// The engine is the datafile of its sequences' columns and walks (the
// c7_SeqEngine overrides below).
class c7_Persist : public c7_SeqEngine {
 public:
  // The strategy's failure after a load that found a datafile through its
  // marks but could not read it: a header without a valid trailer, a root
  // walk or structure that does not parse, or column references outside the
  // file. Readers of walks set it too.
  static const int kDamagedDatafile = ::kDamagedDatafile;
  // Every datafile starts with its 8-byte header; no column lies in it.
  static const long kHeaderSize = kDatafileHeaderSize;
  // The smallest datafile: a header, a trailer and a root walk of 1 byte.
  static const long kMinDatafile = 24;

  // mode is the storage mode: 0 read-only, 1 read-write, 2 extend. Only a
  // read-write engine keeps an allocator of the file's free space. With owned
  // set, the engine deletes the strategy when it is destroyed.
  c7_Persist(c7_Strategy& strategy, bool owned, int mode);
  ~c7_Persist() override;
  c7_Persist(const c7_Persist&) = delete;
  c7_Persist& operator=(const c7_Persist&) = delete;

  c7_HandlerSeq* Root() const { return _root; }
  void SetRoot(c7_HandlerSeq* root) { _root = root; }
  c7_Strategy& Strategy() const { return _strategy; }
  int Mode() const { return _mode; }

  // Switches automatic commit on or off; returns whether it was on.
  bool AutoCommit(bool on);
  // Commits when auto-commit is on and the datafile was not found damaged;
  // the root's destructor calls it. Never throws: a commit that fails here
  // leaves the file in its last state and the failure in the strategy.
  void DoAutoCommit() override;
  c7_Persist* Engine() override { return this; }

  // Writes every change to the datafile; false when nothing could be
  // committed (no valid strategy, read-only) or a write or flush failed, in
  // which case the file keeps its previous state. With an aside storage set
  // (SetAside) and full not set, the changes go aside instead and the
  // datafile is not touched; that works in read-only mode too. A full commit
  // with an aside writes the whole state to the datafile, after everything
  // the file holds, and records its root walk aside as well, so that the
  // aside storage shows the state the datafile now holds.
  bool Commit(bool full);
  // Drops all changes since the last commit: the root is replaced by one
  // loaded anew. With full set the aside storage is let go first, so that
  // the datafile's own state is loaded. True when the load met no failure.
  bool Rollback(bool full);

  // From now on commits go aside, into the differences kept in aside (see
  // c7_Differ), and the root is loaded anew with those differences applied;
  // uncommitted changes are dropped. False, with nothing changed, without a
  // valid strategy (a storage in memory would lose its data) or when aside
  // is this storage or sets its own commits aside into this one; false too
  // when the load met a failure.
  bool SetAside(c7_Storage& aside);
  // The storage that receives the differences, or null.
  c7_Storage* GetAside() const;
  // The differences as the columns reach them (see c7_ColumnFile).
  long LookupAside(int id, long size) override;
  void ApplyAside(int id, c7_Column& column) override;

  // Loads the root from the datafile; without a datafile the root stays
  // empty, and a damaged one marks the engine damaged.
  void LoadAll();
  // Finds the datafile and points walk at its root walk. False when the file
  // holds no (readable) datafile. A file whose end was left behind by an
  // interrupted commit opens in the last state that was completed.
  bool LoadIt(c7_Column& walk);
  // The datafile's marks were found but its contents could not be read, or
  // the header has no valid trailer. Cleared by a successful commit.
  // Damage found later counts too: a load reads subviews, the sizes of byte
  // and string columns and their memo lists only as far as rows are used,
  // and every commit reads the rest before it places anything.
  bool IsDamaged() const;

  // Where the bytes that the current state may use end, relative to the
  // base: the start of its trailer, or the end of the file for a state of
  // the old layout or none. Column references past it are damage.
  long DataLimit() const override;
  long DatafileSize() const override;
  bool Failed() const override;
  void SetDamaged() override;

  // The datafile as its columns read it: the strategy's map and reads.
  const unsigned char* MappedBytes() const override;
  long MappedSize() const override;
  int ReadAt(long pos, void* buffer, int length) override;
  bool BytesFlipped() const override;

  // Marks [pos, pos + length) of the file as used when an allocator exists.
  // Columns call this when they read their location from a walk.
  void OccupySpace(long pos, long length) override;
  // The number of free ranges of the allocator, with their total size in
  // *bytes when bytes is not null; -1 without an allocator. Reads what the
  // load left unread first, as Space() does.
  int FreeBytes(long* bytes) const;
  // The free-space map of a read-write engine, null in other modes. Subviews
  // and memo lists not read yet are decoded first, so that the map is
  // complete.
  const c7_Allocator* Space() const;

  // The reader of the old layout: one number, one column reference, and up
  // to length raw bytes (returns the count read). Reading past the end of
  // the file gives zeros and marks the load damaged.
  long FetchOldValue() override;
  void FetchOldLocation(c7_Column& column) override;
  int OldRead(unsigned char* buffer, int length) override;

  // A new root read from stream (owning a read-only engine on an image of the
  // datafile), or null when the stream holds no complete, readable datafile.
  static c7_HandlerSeq* Load(c7_Stream* stream);
  // Writes root as a datafile to stream; true when every write succeeded.
  static bool Save(c7_Stream* stream, c7_HandlerSeq& root);

 private:
  static const int kOldBufferSize = 512;
  static const int kOldBlock = 500;

  bool LoadOldLayout();
  bool LoadNewLayout(c7_Column& walk);
  bool LoadAside();
  bool CommitAside();
  void RecordRootAside();
  void MarkDamaged();
  void RefillOld();

  // Finding the state a file holds (find_state.cpp). Positions are relative
  // to the base the search started from.
  bool FindState(long fileSize);
  bool ReadMark(long pos, c7_FileMark& mark);
  long StateEndsAt(long base, long end);
  long SalvageEnd(long base, long fileSize);
  long ScanForTrailer(long base, long fileSize);
  bool SettleAt(long base, long end);
  long TrailerHeader(long fileSize, long* rootPos, long* rootLen);
  bool IsFirstCommitRemains(long fileSize);
  bool AcceptPendingHeader(long base, long at, long rootPos, long rootLen, long fileSize);
  void CommitFailed(bool switchAttempted);
  bool FinishPendingHeader();

  c7_Allocator* _space;
  c7_Strategy& _strategy;
  c7_HandlerSeq* _root;
  std::unique_ptr<c7_Differ> _differ;
  c7_Bytes _rootWalk;
  bool (c7_Persist::*_autoCommit)(bool);
  int _mode;
  // The strategy when the engine owns it, else null.
  std::unique_ptr<c7_Strategy> _ownedStrategy;
  bool _damaged;
  // What the file holds: the current datafile ends at _dataEnd (relative to
  // the base, 0 before the first commit), in a trailer when _trailerAtEnd.
  // _stateUnknown: a commit failed after its switch was attempted, so the
  // file holds that commit's state or the one before.
  long _dataEnd;
  bool _trailerAtEnd;
  bool _stateUnknown;
  // The file's header is still the pending header of a first commit that
  // completed everything but its switch; the next commit switches it first.
  bool _pendingHeader;
  unsigned char* _oldBuf;
  unsigned char* _oldCurr;
  unsigned char* _oldLimit;
  long _oldSeek;
};

#endif
