// The grouping viewer: one row per distinct combination of key values, with
// the number of rows that share it (a count) or those rows themselves (a
// subview). The groups are found once, at construction, in the parent
// sorted on the keys; later changes of the parent are not followed. Read
// only: every change is refused.
#ifndef QV_CUSTOM_GROUP_H
#define QV_CUSTOM_GROUP_H

#include <optional>
#include <vector>

#include "qv/array.h"
#include "qv/custom.h"
#include "qv/property.h"
#include "qv/view.h"

class c7_Sequence;

// Columns: the key properties in keys' order, then the result property, an
// int ("I", the group's row count) or a subview ("V", the group's rows
// without the key properties, in the sorted parent's order: rows with equal
// keys keep their order). A result of any other type has no values.
class c7_GroupByViewer : public c7_CustomViewer {
 public:
  c7_GroupByViewer(const c7_View& parent, const c7_View& keys, const c7_Property& result);

  c7_View GetTemplate() override;
  int GetSize() override;
  bool GetItem(int row, int col, c7_Bytes& buf) override;

  // Flags each position from lo to hi - 1 of keyView (a sorted view) whose
  // row differs from the row before it, and returns how many it flagged.
  // Runs of equal rows are skipped with one comparison of their ends.
  int ScanTransitions(int lo, int hi, unsigned char* flags, const c7_View& keyView) const;

 private:
  c7_View _parent;
  c7_View _keys;
  c7_View _sorted;
  // The subview of each group, made on its first read and kept, so that a
  // subview value handed out stays valid while this viewer lives.
  std::vector<std::optional<c7_View>> _groups;
  c7_Property _result;
  // The position in sorted of each group's first row, then sorted's size.
  c7_DWordArray _groupStarts;
  c7_View _template;
};

// A new grouping viewer on parent (taking a reference on it and on keys).
c7_CustomViewer* f7_CustGroupBy(c7_Sequence& parent, const c7_View& keys,
                                const c7_Property& result);

#endif
