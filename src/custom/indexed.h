// c7_IndexedViewer: a data view searched in the order of its key
// properties through a map view of row numbers.
//
// An indexed view leaves the data in its own order and keeps a map view, one
// row per data row, whose first (integer) property holds the data row
// numbers in key order (rows with equal keys by row number). The map can be
// stored beside the data: a map with as many rows as the data is used as it
// is, any other is rebuilt. With unique set, inserting a row whose key is
// present replaces that row, and changing a key to one another row holds
// removes that other row.
//
// All changes to the data must be made through the view.
#ifndef QV_CUSTOM_INDEXED_H
#define QV_CUSTOM_INDEXED_H

#include <vector>

#include "qv/custom.h"
#include "qv/property.h"
#include "qv/view.h"

class c7_Sequence;

class c7_IndexedViewer : public c7_CustomViewer {
 public:
  // The key properties are props' properties that data has with the same
  // type. A map whose first property is not an integer has no index: the
  // view then reads the data but takes no changes, and searches scan.
  c7_IndexedViewer(c7_Sequence& data, c7_Sequence& map, const c7_View& props, bool unique);

  c7_View GetTemplate() override;
  int GetSize() override;
  // The data rows from the first to the last whose key equals key's (count
  // 0 when there is none), or -1 when key lacks a key property or there is
  // no index.
  int Lookup(c7_Cursor key, int& count) override;
  bool GetItem(int row, int col, c7_Bytes& buf) override;
  bool SetItem(int row, int col, const c7_Bytes& buf) override;
  // count copies of the row at pos, or one with unique set; with unique set
  // a row whose key is present replaces that row instead.
  bool InsertRows(int pos, c7_Cursor value, int count) override;
  bool RemoveRows(int pos, int count) override;

  // As c7_OrderedViewer::KeyCompare, on the key properties.
  int KeyCompare(int row, c7_Cursor key) const;

 private:
  bool HasIndex() const { return _indexed; }
  bool HasKey(c7_Cursor key) const;
  bool IsKeyColumn(int col) const;
  int Entry(int pos) const;
  void SetEntry(int pos, int row);
  // The first map position whose row's key does not sort before key's, and
  // the first whose row's key sorts after it.
  int LowerBound(c7_Cursor key) const;
  int UpperBound(c7_Cursor key) const;
  // The map position where data row row belongs (among equal keys, by row
  // number), and the position that holds row (-1 when none does).
  int PlaceOf(int row) const;
  int PositionOf(int row) const;
  // Fills the map with the data rows in key order.
  void Rebuild();

  c7_View _data;
  c7_View _map;
  c7_View _props;
  bool _unique;
  c7_IntProp _pMap;
  c7_View _template;
  // The data column of each key property.
  std::vector<int> _keyColumns;
  bool _indexed;
};

// A new viewer on data (taking a reference on it, and on map), for the
// c7_View constructor that takes a viewer.
c7_CustomViewer* f7_CreateIndexed(c7_Sequence& data, c7_Sequence& map, const c7_View& props,
                                  bool unique);

#endif
