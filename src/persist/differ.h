// c7_Differ: the differences of a storage whose commits go aside. They are
// kept in the view "_C" of a second storage, the aside storage: one row per
// difference (its row number is the difference id), with the position the
// column's bytes had in the datafile ("_O") and the entries that turn those
// bytes into the column's contents ("_D"): bytes to keep ("_K"), a size
// change at that offset ("_R") and bytes to store there ("_B"). The aside
// storage is committed by its own owner.
#ifndef QV_PERSIST_DIFFER_H
#define QV_PERSIST_DIFFER_H

#include "qv/bytes.h"
#include "qv/property.h"
#include "qv/storage.h"
#include "qv/view.h"

class c7_Column;

class c7_Differ {
 public:
  // The structure of the view that holds the differences.
  static const char* const kDescription;

  // Takes a handle on aside, which keeps it open, and its view "_C", which
  // is created when aside has none.
  explicit c7_Differ(c7_Storage& aside);
  ~c7_Differ();
  c7_Differ(const c7_Differ&) = delete;
  c7_Differ& operator=(const c7_Differ&) = delete;

  // The storage that receives the differences.
  c7_Storage& Storage() { return _storage; }
  // The number of differences; their ids are 0 up to it.
  int NumDiffs() const;

  // Appends an empty difference and returns its id.
  int NewDiffID();
  // Records the column's current contents as difference id, with the
  // position its bytes had in the datafile as base. A column that holds a
  // difference itself keeps the base of that difference.
  void CreateDiff(int id, c7_Column& column);
  // Appends one entry to the difference being made.
  void AddEntry(long keep, long resize, const c7_Bytes& data);
  // The base position of difference id; 0 for a column that was never
  // stored, -1 for an id that names no difference.
  int BaseOfDiff(int id) const;
  // Applies difference id to column, which holds the base bytes. An entry
  // that does not fit the column (bytes to keep or store past its end, a
  // removal past it, a growth beyond the bytes the entry stores) ends the
  // application there.
  void ApplyDiff(int id, c7_Column& column) const;
  // Replaces rootWalk by the newest root walk kept aside: the first entry of
  // the last difference, when there is one.
  void GetRoot(c7_Bytes& rootWalk) const;

 private:
  c7_Storage _storage;
  c7_View _diffs;
  c7_View _temp;
  c7_ViewProp _pCols;
  c7_IntProp _pOrig;
  c7_ViewProp _pDiff;
  c7_IntProp _pKeep;
  c7_IntProp _pResize;
  c7_BytesProp _pBytes;
};

#endif
