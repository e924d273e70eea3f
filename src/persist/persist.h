// c7_Persist: the persistence engine of one storage, which ties the storage's
// columns to its strategy. For now it offers what columns need while they
// load: the strategy and the record of file space in use; loading, committing
// and rolling back are added on top of it in a later step.
#ifndef QV_PERSIST_PERSIST_H
#define QV_PERSIST_PERSIST_H

class c7_Allocator;
class c7_Strategy;

class c7_Persist {
 public:
  // mode is the storage mode: 0 read-only, 1 read-write, 2 extend. Only a
  // read-write engine keeps an allocator of the file's free space. With owned
  // set, the engine deletes the strategy when it is destroyed.
  c7_Persist(c7_Strategy& strategy, bool owned, int mode);
  ~c7_Persist();
  c7_Persist(const c7_Persist&) = delete;
  c7_Persist& operator=(const c7_Persist&) = delete;

  c7_Strategy& Strategy() const { return _strategy; }

  // Marks [pos, pos + length) of the file as used when an allocator exists.
  // Columns call this when they read their location from a walk.
  void OccupySpace(long pos, long length);
  // The number of free ranges of the allocator, with their total size in
  // *bytes when bytes is not null; -1 without an allocator.
  int FreeBytes(long* bytes) const;

 private:
  c7_Allocator* _space;
  c7_Strategy& _strategy;
  int _mode;
  bool _owned;
};

#endif
