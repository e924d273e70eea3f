// c7_DerivedSeq: the base of sequences that present the rows of another
// sequence, their source, without copying values: it keeps the source alive,
// borrows its columns and row count, and hears of every change of it.
// c7_ProjectSeq shows a chosen subset of the source's columns, in a chosen
// order, over the same rows.
#ifndef QV_DERIVED_DERIVED_H
#define QV_DERIVED_DERIVED_H

#include <vector>

#include "model/sequence.h"
#include "qv/array.h"

class c7_DerivedSeq : public c7_Sequence {
 public:
  // Attaches this sequence to source as a dependent, for its whole life.
  explicit c7_DerivedSeq(c7_Sequence& source);

  int RemapIndex(int index, const c7_Sequence* context) const override;
  int NumRows() const override;
  int NumHandlers() const override;
  c7_Handler& NthHandler(int column) const override;
  const c7_Sequence* HandlerContext(int column) const override;
  int AddHandler(c7_Handler* handler) override;
  c7_Handler* CreateHandler(const c7_Property& prop) override;
  // The size of the source's item, -1 for a property this sequence lacks.
  int ItemSize(int index, int propId) override;
  // Passes the change on to this sequence's dependents, as a change of its
  // own with the same kind and arguments; null without dependents.
  c7_Notifier* PreChange(c7_Notifier& change) override;
  // Rows come and go only through the source: nothing.
  void SetNumRows(int n) override;

  c7_Sequence& Source() const { return _source; }
  bool IsDetached() const override;

 protected:
  ~c7_DerivedSeq() override;
  // Adds the column to the source (with defaults in all its rows).
  int _AddColumn(const c7_Property& prop) override;

 private:
  c7_Sequence& _source;
};

// A projection: the source columns of its column map first, then, unless it
// is frozen, the source's other columns (those hidden by an omit list left
// out). Rows inserted, removed, moved or assigned through a projection are
// rows of the source, announced as changes of the source so that every view
// on it hears of them: an inserted row holds default values in the columns
// the projection hides, and an assignment leaves those columns as they are.
class c7_ProjectSeq : public c7_DerivedSeq {
 public:
  // in supplies the wanted properties in the wanted order (only its columns'
  // property ids count); with reorder, the source's other columns follow
  // them; out, when not null, supplies properties to hide.
  c7_ProjectSeq(c7_Sequence& source, c7_Sequence& in, bool reorder, c7_Sequence* out);

  int NumHandlers() const override;
  c7_Handler& NthHandler(int column) const override;
  const c7_Sequence* HandlerContext(int column) const override;
  int AddHandler(c7_Handler* handler) override;
  // False for a property the projection does not show.
  bool Get(int index, int propId, c7_Bytes& out) override;
  // Writes the source, whatever property it names; a property new to the
  // source becomes a column of a frozen projection.
  void Set(int index, const c7_Property& prop, const c7_Bytes& value) override;
  bool InsertAt(int index, c7_Cursor row, int count = 1) override;
  void RemoveAt(int index, int count = 1) override;
  void Move(int from, int to) override;
  void SetAt(int index, c7_Cursor row) override;
  // Resizes the source (a projection without columns has no other way).
  void SetNumRows(int n) override;

  bool IsFrozen() const { return _frozen; }

 protected:
  ~c7_ProjectSeq() override;
  // A property the source has already is hidden or left out: no column. A
  // new one is added to the source and, when frozen, to the column map.
  int _AddColumn(const c7_Property& prop) override;
  // The column map follows the properties, wherever the source's columns
  // now stand (a restructured stored view orders them anew).
  void _ColumnsRenumbered() override;

 private:
  // The source column that column c of the projection shows.
  int SourceColumn(int column) const;
  // Appends to the column map of a frozen projection the source columns
  // from column on.
  void AdoptNewColumns(int column);
  void AddToMap(int column);

  c7_DWordArray _map;
  // The highest source column of the map, -1 for an empty map.
  int _highest;
  bool _frozen;
  int _omitCount;
  bool _reorder;
  // The properties behind the map: those of the wanted list (all of the
  // map when frozen, with the columns adopted later), and the hidden ones.
  std::vector<int> _ids;
  std::vector<int> _hiddenIds;
};

// A new projection (no reference taken; the caller wraps it in a view).
c7_Sequence* f7_CreateProject(c7_Sequence& source, c7_Sequence& in, bool reorder,
                              c7_Sequence* out);

#endif
