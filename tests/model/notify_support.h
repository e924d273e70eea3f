// Test-only sequences for change notification: a dependent that records the
// PreChange and PostChange calls it gets and passes each change on to its own
// dependents, and a handler sequence that reports its destruction.
#ifndef QV_TESTS_MODEL_NOTIFY_SUPPORT_H
#define QV_TESTS_MODEL_NOTIFY_SUPPORT_H

#include <string>
#include <vector>

#include "formats/handler_seq.h"
#include "model/sequence.h"

// Depends on its source and presents the source's rows unchanged. Each call is
// logged as "<name> pre <kind> <index> <count> rows=<source rows>" (and "post"),
// so a test sees the order of the calls and whether the change had happened.
class RecordingSeq : public c7_Sequence {
 public:
  // Attaches itself to source; the caller holds it with a c7_View.
  RecordingSeq(c7_Sequence& source, const char* name, std::vector<std::string>& log);

  int NumRows() const override { return _source.NumRows(); }
  int NumHandlers() const override { return _source.NumHandlers(); }
  c7_Handler& NthHandler(int column) const override { return _source.NthHandler(column); }
  const c7_Sequence* HandlerContext(int column) const override;
  int RemapIndex(int index, const c7_Sequence* context) const override;
  // Columns cannot be added through this sequence.
  int AddHandler(c7_Handler* handler) override;
  c7_Handler* CreateHandler(const c7_Property&) override { return nullptr; }
  void SetNumRows(int) override {}

  c7_Notifier* PreChange(c7_Notifier& change) override;
  void PostChange(c7_Notifier& change) override;

  // PreChange throws std::runtime_error when set.
  bool _throwInPreChange = false;
  // PreChange returns a notifier that it did not start when set.
  bool _returnIdleNotifier = false;
  // The fields of the last change seen by PreChange.
  int _lastKind = 0, _lastIndex = 0, _lastPropId = 0, _lastCount = 0;
  const c7_Cursor* _lastCursor = nullptr;
  const c7_Bytes* _lastBytes = nullptr;
  // The number of notifiers this sequence made and started for its dependents.
  int _notifiersStarted = 0;

 protected:
  ~RecordingSeq() override;

 private:
  c7_Sequence& _source;
  std::string _name;
  std::vector<std::string>& _log;

  void _Record(const char* phase, const c7_Notifier& change);
};

// An in-memory handler sequence that counts its destruction in *destroyed.
class TrackedSeq : public c7_HandlerSeq {
 public:
  explicit TrackedSeq(int* destroyed) : c7_HandlerSeq(nullptr), _destroyed(destroyed) {}

 protected:
  ~TrackedSeq() override { ++*_destroyed; }

 private:
  int* _destroyed;
};

#endif
