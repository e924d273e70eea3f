// c7_CustomViewer: the base of pluggable views. An object that answers what
// its columns are (a template view), how many rows it has and what a cell
// holds, and optionally how to change a cell, insert and remove rows and
// narrow a search, becomes a full view through the c7_View constructor that
// takes it: readable and writable through properties, searchable, sortable,
// filterable and usable as the source of further views. A viewer that works
// its rows out from other views can name them as its sources, and the views
// built on it then follow their changes.
#ifndef QV_CUSTOM_H
#define QV_CUSTOM_H

#include <vector>

#include "qv/bytes.h"
#include "qv/view.h"

class c7_CustomSeq;

class c7_CustomViewer {
 public:
  c7_CustomViewer() = default;
  virtual ~c7_CustomViewer();
  c7_CustomViewer(const c7_CustomViewer&) = delete;
  c7_CustomViewer& operator=(const c7_CustomViewer&) = delete;

  // A view whose properties, in order, are the viewer's columns; its rows do
  // not matter. Column numbers below are positions in it.
  virtual c7_View GetTemplate() = 0;
  virtual int GetSize() = 0;
  // Narrows a search for rows equal to key: -1 when the viewer cannot use
  // key (the caller scans every row); otherwise the first row that may equal
  // key, with count set to the number of consecutive rows from there that
  // may (0: no row equals key). The base answers every row.
  virtual int Lookup(c7_Cursor key, int& count);
  // The value of column col at row into buf; false when there is none (the
  // cell then reads as the property's default).
  virtual bool GetItem(int row, int col, c7_Bytes& buf) = 0;
  // Changes a value, inserts count copies of the row at value at pos, or
  // removes count rows from pos; false when refused (the base refuses).
  virtual bool SetItem(int row, int col, const c7_Bytes& buf);
  virtual bool InsertRows(int pos, c7_Cursor value, int count);
  virtual bool RemoveRows(int pos, int count);

 protected:
  // What a viewer reports of the rows it changed, so that the views built on
  // it follow: rows inserted or removed at pos (in the viewer's numbering at
  // the time), and a row whose values changed. A viewer whose changes are
  // exactly what it was asked to do need not report: a change the viewer
  // accepts without reporting counts as that change (the size difference at
  // pos for inserts and removals, the cell asked for for SetItem).
  void Inserted(int pos, int count);
  void Removed(int pos, int count);
  void Changed(int row);
  // The row at from now stands at to (counted once it is there), the rows
  // between moving up or down by one; its values are as they were unless
  // Changed says otherwise.
  void Moved(int from, int to);

  // Names the views this viewer's rows are worked out from, replacing those
  // named before. Once a change of one of them is complete (made to it
  // directly, through another view on it or through a view built on it),
  // SourcesChanged runs before the next read, and the views built on this
  // viewer hear of the rows that differ from what they last saw. The
  // changes made through such a viewer are told the same way: its reports
  // are not used.
  void Follow(const std::vector<c7_View>& sources);
  // Called before a read when a named source has changed since the last
  // call, never while a source is in the middle of a change and never while
  // the views built on this one are being told of a change: the viewer works
  // out again what it derived from its sources. The base does nothing.
  virtual void SourcesChanged();

 private:
  friend class c7_CustomSeq;
  // The sequence that shows this viewer, which collects the reports.
  c7_CustomSeq* _shownBy = nullptr;
  // The views named by Follow.
  std::vector<c7_View> _sources;
};

#endif
