// c7_Storage: the public object of one database, a datafile, a memory-only
// database or one kept in a stream. It is the root view: one row whose
// properties are the storage's top-level views.
#ifndef QV_STORAGE_H
#define QV_STORAGE_H

#include "qv/reference.h"
#include "qv/view.h"

class c7_DWordArray;
class c7_HandlerSeq;
class c7_Strategy;
class c7_Stream;

// Modes: 0 read-only (never creates the file), 1 read-write (creates a missing
// file, reuses free space), 2 extend (every commit appends).
class c7_Storage : public c7_View {
 public:
  // A memory-only storage; it never commits.
  c7_Storage();
  // A storage on the file name, opened in mode; when the file cannot be
  // opened the storage is empty and its strategy not valid.
  c7_Storage(const char* name, int mode);
  // A storage on strategy, loaded at once; with owned set the storage deletes
  // the strategy when its root goes.
  c7_Storage(c7_Strategy& strategy, bool owned = false, int mode = 1);
  // A second handle on the database of root when it belongs to one, else a
  // new memory-only storage.
  explicit c7_Storage(const c7_View& root);
  c7_Storage(const c7_Storage& other);
  c7_Storage& operator=(const c7_Storage& other);
  ~c7_Storage();

  // The subview cell of the root for the view name; the root gains a column
  // of that name (case ignored) when it has none.
  c7_ViewRef View(const char* name) const;
  // With a null or empty name, the description of all views ("" when empty);
  // else that of the named view, or null when it is not part of the stored
  // structure (the view is then added as an unstructured column). The text
  // stays valid until the sequence describes itself again.
  const char* Description(const char* name = nullptr) const;
  // Replaces the stored structure by description, a list of views.
  void SetStructure(const char* description);
  // Adds or changes the view described (name[fields]) keeping its place and
  // the data of columns whose names remain; a bare name removes the view and
  // answers an empty view.
  c7_View GetAs(const char* description);
  c7_Strategy& Strategy() const;

  // Makes the changes durable; false for a storage without a valid strategy,
  // a read-only one, or when a write failed (the file keeps its last state).
  bool Commit(bool full = false);
  // Drops uncommitted changes; views taken earlier must be taken anew.
  bool Rollback(bool full = false);
  // Switches automatic commit (when the last reference goes) on or off and
  // returns whether it was on.
  bool AutoCommit(bool on = true);
  // From now on commits (other than full ones) leave the datafile untouched
  // and keep the changes as differences in aside, whose view "_C" holds
  // them; aside is committed by its owner like any other storage. Opening
  // the datafile again with the same aside set shows the state of the last
  // commit that went aside. The root is loaded anew, with the differences
  // applied, and uncommitted changes are dropped; views taken earlier must
  // be taken anew. False, with nothing changed, for a storage without a
  // valid strategy, or when aside is this database or sets its own commits
  // aside into it; false too when the load met a failure.
  bool SetAside(c7_Storage& aside);
  // The storage that receives the differences, or null.
  c7_Storage* GetAside() const;
  // The datafile's marks were found but its data could not be read, at open
  // or later, as rows were first read; such a storage shows what could be
  // read and is never written: every commit is refused.
  bool IsDamaged() const;

  // Replaces the whole database by one read from stream; false (and nothing
  // changed) when the stream holds no complete datafile.
  bool LoadFrom(c7_Stream& stream);
  // Writes the whole database to stream; true when every write succeeded.
  bool SaveTo(c7_Stream& stream);
  // The number of free areas of the file, their total size in *bytes when
  // bytes is not null; -1 when the storage keeps no free-space map.
  int FreeSpace(long* bytes = nullptr);
  // The free-space map of a read-write storage, as its allocator keeps it:
  // entries receives 0, then the start and end of each free byte range in
  // file order, then where the open end begins (the size the datafile needs;
  // everything from there on is free). False, with entries emptied, when the
  // storage keeps no free-space map (in memory, read-only or extend).
  // Subviews not read yet are decoded first, so that the map is complete.
  bool FreeSpaceMap(c7_DWordArray& entries);

 private:
  c7_HandlerSeq& Root() const;
};

#endif
