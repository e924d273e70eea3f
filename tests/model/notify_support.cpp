// The recording dependent of notify_support.h.
#include "model/notify_support.h"

#include <stdexcept>

// Source and log are held as plain references and the destructor still uses the source, so both
// must outlive this object. The name is copied.
RecordingSeq::RecordingSeq(c7_Sequence& source, const char* name, std::vector<std::string>& log)
    : _source(source), _name(name), _log(log) {
  _source.Attach(this);
}

RecordingSeq::~RecordingSeq() {
  _source.Detach(this);
}

const c7_Sequence* RecordingSeq::HandlerContext(int column) const {
  return _source.HandlerContext(column);
}

int RecordingSeq::RemapIndex(int index, const c7_Sequence* context) const {
  // Rows match the source one to one, so an index needs no change here; other contexts are left to
  // the source.
  return context == this ? index : _source.RemapIndex(index, context);
}

int RecordingSeq::AddHandler(c7_Handler* handler) {
  // The handler is deleted although it is refused, so the caller must not use it afterwards.
  delete handler;
  return -1;
}

void RecordingSeq::_Record(const char* phase, const c7_Notifier& change) {
  // The row count is read at the time of the call: inserting one row into three logs rows=3 for
  // pre and rows=4 for post.
  _log.push_back(_name + " " + phase + " " + std::to_string(change._kind) + " " +
                 std::to_string(change._index) + " " + std::to_string(change._count) +
                 " rows=" + std::to_string(_source.NumRows()));
}

// The change is passed on unchanged, in this sequence's own notifier.
c7_Notifier* RecordingSeq::PreChange(c7_Notifier& change) {
  // Logged before the throw below, so a refused change still leaves its entry.
  _Record("pre", change);
  _lastKind = change._kind;
  _lastIndex = change._index;
  _lastPropId = change._propId;
  _lastCount = change._count;
  _lastCursor = change._cursor;
  _lastBytes = change._bytes;
  if (_throwInPreChange)
    throw std::runtime_error("refused in PreChange");
  if (_returnIdleNotifier)
    return new c7_Notifier(this);
  // Without dependents there is nobody to pass the change to.
  if (GetDependencies() == nullptr)
    return nullptr;

  c7_Notifier* mine = new c7_Notifier(this);
  ++_notifiersStarted;
  // The cursor is only dereferenced for set and insert, the bytes only for a property change.
  switch (change._kind) {
    case c7_Notifier::kSetAt:
      mine->StartSetAt(change._index, *change._cursor);
      break;
    case c7_Notifier::kInsertAt:
      mine->StartInsertAt(change._index, *change._cursor, change._count);
      break;
    case c7_Notifier::kRemoveAt:
      mine->StartRemoveAt(change._index, change._count);
      break;
    case c7_Notifier::kMove:
      mine->StartMove(change._index, change._count);
      break;
    case c7_Notifier::kSet:
      mine->StartSet(change._index, change._propId, *change._bytes);
      break;
  }
  return mine;
}

void RecordingSeq::PostChange(c7_Notifier& change) {
  _Record("post", change);
}
