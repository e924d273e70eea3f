// c7_HashViewer: a data view shown row for row, with a hash table over the
// values of its first few properties (the keys) kept in a second view, the
// map view ("_H:I,_R:I"), so that the table can be stored beside the data
// and reused. Searching by key costs a few probes, and keys stay unique:
// inserting a row whose key is present replaces that row, and changing a key
// to one another row holds removes that other row.
//
// Map view layout for a table of S slots (a power of two, at least 4): rows
// 0 .. S - 1 are the slots, row S the control row. A slot is unused ("_R"
// -1, "_H" 0), a dummy left by a removal ("_R" and "_H" -1) or used ("_R"
// the data row, "_H" its hash, never 0). The control row holds the probe
// polynomial of the size in "_H" and the number of dummies in "_R". The
// hash, the probe order and this encoding are part of the stored data.
#ifndef QV_CUSTOM_HASH_H
#define QV_CUSTOM_HASH_H

#include "qv/custom.h"
#include "qv/property.h"
#include "qv/view.h"

class c7_Sequence;

class c7_HashViewer : public c7_CustomViewer {
 public:
  c7_HashViewer(c7_Sequence& data, int keyCount, c7_Sequence* map);

  c7_View GetTemplate() override;
  int GetSize() override;
  // The row holding key (count 1), none (count 0), or -1 when key lacks a
  // key property.
  int Lookup(c7_Cursor key, int& count) override;
  bool GetItem(int row, int col, c7_Bytes& buf) override;
  bool SetItem(int row, int col, const c7_Bytes& buf) override;
  // One row, whatever count says: keys are unique.
  bool InsertRows(int pos, c7_Cursor value, int count) override;
  bool RemoveRows(int pos, int count) override;

  // The hash of the key values of the row at key.
  long CalcHash(c7_Cursor key) const;
  // The slot where key lives, or where it should go; -1 when the probe
  // sequence meets neither (the table must then grow).
  int LookDict(long hash, c7_Cursor key) const;
  // Whether data row row holds the key values of the row at key.
  bool KeySame(int row, c7_Cursor key) const;
  // The table rebuilt with the smallest size above minUsed; false (nothing
  // changed) when no size is large enough.
  bool DictResize(int minUsed);
  int TableSize() const { return _map.GetSize() - 1; }

 private:
  int Row(int slot) const;
  long Hash(int slot) const;
  void SetRow(int slot, int value);
  void SetHash(int slot, long value);
  bool IsUnused(int slot) const;
  bool IsDummy(int slot) const;
  long GetPoly() const;
  void SetPoly(long value);
  int GetSpare() const;
  void SetSpare(int value);
  // Enters data row row into the table (growing it when its probes meet no
  // free slot); false when the table cannot grow.
  bool InsertDict(int row);
  void RemoveDict(int row);
  // Adds delta to the row of every used slot whose row is from or more.
  void ShiftRows(int from, int delta);
  // The rebuild rule after anything that may take an unused slot: rows and
  // dummies together stay below two-thirds of the table.
  bool KeepRoom();
  bool IsKeyColumn(int col) const { return col < _keyCount; }

  c7_View _data;
  c7_View _map;
  int _keyCount;
  c7_IntProp _pHash;
  c7_IntProp _pRow;
};

c7_CustomViewer* f7_CreateHash(c7_Sequence& data, int keyCount, c7_Sequence* map);

#endif
