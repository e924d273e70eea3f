// c7_CustomSeq: the sequence that shows one custom viewer (which it owns),
// one c7_CustomHandler per column of the viewer's template. Every change
// made through it goes to the viewer, and what the viewer did (as it reports
// it, or as asked when it reports nothing) is announced to the sequences
// built on it once the change is made.
#ifndef QV_CUSTOM_CUSTOM_SEQ_H
#define QV_CUSTOM_CUSTOM_SEQ_H

#include <memory>
#include <vector>

#include "model/handler.h"
#include "model/sequence.h"
#include "qv/custom.h"

class c7_CustomSeq : public c7_Sequence {
 public:
  // Takes ownership of viewer.
  explicit c7_CustomSeq(c7_CustomViewer* viewer);

  bool RestrictSearch(c7_Cursor key, int& pos, int& count) override;
  int NumRows() const override;
  // The viewer inserts and removes; true when it accepted the change.
  bool InsertAt(int index, c7_Cursor row, int count = 1) override;
  void RemoveAt(int index, int count = 1) override;
  // Rows of a custom view do not move.
  void Move(int from, int to) override;
  int NumHandlers() const override;
  c7_Handler& NthHandler(int column) const override;
  const c7_Sequence* HandlerContext(int column) const override;
  int AddHandler(c7_Handler* handler) override;
  c7_Handler* CreateHandler(const c7_Property& prop) override;
  // A property the template lacks is not written.
  void Set(int index, const c7_Property& prop, const c7_Bytes& value) override;
  // Writes the template's columns one by one; when the viewer moves or
  // removes rows on the way (a hash view's key change), the remaining
  // columns follow the row. Columns the row lacks get their defaults.
  void SetAt(int index, c7_Cursor row) override;
  void SetNumRows(int n) override;

  // Reads the cell from the viewer, as its handler would.
  void FetchCell(int index, int col, c7_Bytes& out) const override;

  bool DoGet(int row, int col, c7_Bytes& buf) const;
  bool DoSet(int row, int col, const c7_Bytes& buf);

  // The viewer's reports (see c7_CustomViewer).
  void _Report(int kind, int pos, int count);

  // A change of a source of a following viewer begins, or is complete; the
  // dependents hear of it once no source is in the middle of a change.
  c7_Notifier* PreChange(c7_Notifier& change) override;
  void PostChange(c7_Notifier& change) override;
  // Attaches this sequence to the sources the viewer names now, and detaches
  // it from those it no longer names.
  void _FollowSources();

 protected:
  ~c7_CustomSeq() override;
  // After construction no column is added: the viewer has no such column.
  int _AddColumn(const c7_Property& prop) override;

 private:
  struct Report {
    int kind;
    int pos;
    int count;
  };

  // Collects the viewer's reports while it makes one change. For a
  // following viewer (the answer) the changes of its sources on the way are
  // told once, when it is made (EndOwnChange).
  bool StartChange();
  // Announces the reported changes, or the one given when there are none.
  void Announce(const Report& asked, int propId, const c7_Bytes* value);
  void AnnounceOne(const Report& report, int propId, const c7_Bytes* value);
  // Where row ends up after the reports since first: -1 when it was removed.
  int Follow(int row, size_t first) const;
  static int MovedTo(int row, int from, int to);

  // Whether the viewer names sources.
  bool Following() const;
  // Before a read: lets the viewer work out its rows again when a source has
  // changed, unless a source is in the middle of a change or the dependents
  // are being told of one.
  void Refresh() const;
  // Refresh, and before the first read or change once the dependents of a
  // following viewer appear: the images of the rows they read (TakeImages),
  // so that the first change is told as the rows it changed, not as every
  // row replaced. Not while a change is under way or told, when the rows may
  // not be those the dependents see.
  void Prepare() const;
  void TakeImages() const;
  // A change of the sources, or one made through a following viewer, is
  // complete: the dependents hear of the rows that now differ.
  void Settle();
  void TellDifferences();
  // The values of the viewer's row, subviews with all their rows, as bytes:
  // equal images read the same. Sets comparable to false when a subview is
  // nested too deeply to be taken in.
  std::string RowImage(int row, bool& comparable) const;
  // The viewer's row that row stands for while a replacement is told, -1 for
  // none; row itself at other times.
  int ViewerRow(int row) const;
  // Ends a change made through a following viewer: once no other change is
  // under way, the dependents hear of it.
  void EndOwnChange();
  // A change through a following viewer that an exception ends before
  // EndOwnChange is no longer counted as under way: later changes of the
  // sources are told again.
  struct OwnChange;

  std::unique_ptr<c7_CustomViewer> _viewer;
  std::vector<std::unique_ptr<c7_Handler>> _handlers;
  std::vector<Report> _reports;
  bool _ready;

  // The sources this sequence is attached to, in address order.
  std::vector<c7_Sequence*> _sources;
  // Changes of sources begun and not yet complete, and changes made through
  // this following viewer under way.
  int _pending;
  int _own;
  // A source changed since the viewer last worked out its rows.
  mutable bool _stale;
  // The row count the dependents last saw, and the images of those rows
  // when they are kept.
  mutable int _knownRows;
  mutable std::vector<std::string> _images;
  mutable bool _haveImages;
  // The images (or that the rows cannot be compared) are known for what the
  // dependents saw: taken, or made when they were last told; and images are
  // being made now.
  mutable bool _imagesTaken;
  mutable bool _imaging;
  // While a replacement is told: the dependents see _shownRows rows, the
  // viewer's rows from _gapAt on standing _gapSize rows further down.
  bool _telling;
  int _shownRows;
  int _gapAt;
  int _gapSize;
  // A source changed again while the dependents were being told.
  bool _again;
};

// The handler of one column of a custom view: cells are read and written
// through the viewer; rows change only through the sequence.
class c7_CustomHandler : public c7_Handler {
 public:
  c7_CustomHandler(const c7_Property& prop, c7_CustomSeq* seq);
  ~c7_CustomHandler() override;

  int ItemSize(int index) override;
  // The value in the sequence's temp buffer, valid until the next read
  // through the same sequence.
  const void* Get(int index, int& length) override;
  void Set(int index, const c7_Bytes& value) override;
  bool Insert(int index, const c7_Bytes& value, int count) override;
  void Remove(int index, int count) override;

 private:
  // The value into the temp buffer; false (the default there) when the
  // viewer has none.
  bool Fetch(int index);

  c7_CustomSeq* _seq;
};

#endif
