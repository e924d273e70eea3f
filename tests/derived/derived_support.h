// Shared pieces of the derived view tests: a dependent that records the
// changes it hears, a memory sequence that counts its destruction, a temporary
// file, and readers that turn a view's rows into plain values.
#ifndef QV_TESTS_DERIVED_SUPPORT_H
#define QV_TESTS_DERIVED_SUPPORT_H

#include <functional>
#include <string>
#include <vector>

#include "formats/handler_seq.h"
#include "model/sequence.h"
#include "qv/property.h"
#include "qv/view.h"

// One change as a dependent hears it, in one phase.
struct Heard {
  bool pre = false;
  int kind = 0;
  int index = 0;
  // Rows of an insertion or removal, the destination of a move.
  int count = 0;
  int propId = -1;
  // A copy of the value of a set value.
  std::string bytes;
  bool hasCursor = false;
  // The rows of the recorder's source during the call.
  int rows = 0;
  // After the change: the probe property's value at index, for insertions
  // and sets of a recorder with a probe; else 0.
  int probe = 0;
};

// A dependent of source that records every PreChange and PostChange it hears
// and presents the source's rows unchanged. It has no dependents of its own
// and announces nothing. onChange, when set, runs at the end of each call
// (true in PreChange), after the call was recorded.
class Recorder : public c7_Sequence {
 public:
  // Attaches itself to source; the caller wraps it in a view.
  explicit Recorder(c7_Sequence& source, const c7_IntProp* probe = nullptr);

  int NumRows() const override { return _source.NumRows(); }
  int NumHandlers() const override { return _source.NumHandlers(); }
  c7_Handler& NthHandler(int column) const override { return _source.NthHandler(column); }
  const c7_Sequence* HandlerContext(int column) const override;
  int RemapIndex(int index, const c7_Sequence* context) const override;
  bool Get(int index, int propId, c7_Bytes& out) override;
  // Columns cannot be added through a recorder.
  int AddHandler(c7_Handler* handler) override;
  c7_Handler* CreateHandler(const c7_Property&) override { return nullptr; }
  void SetNumRows(int) override {}

  c7_Notifier* PreChange(c7_Notifier& change) override;
  void PostChange(c7_Notifier& change) override;

  // The changes heard, one text per change ("insert 2 x1", "remove 0 x2",
  // "move 3 to 0", "set 1", "setrow 1"), when each arrived as a PreChange
  // directly followed by a PostChange with the same fields; otherwise the
  // phases one by one, marked "pre"/"post", so that a comparison fails.
  std::vector<std::string> Changes() const;
  void Clear() { heard.clear(); }

  std::vector<Heard> heard;
  std::function<void(bool pre, const c7_Notifier& change)> onChange;

 protected:
  ~Recorder() override;

 private:
  void Record(bool pre, const c7_Notifier& change);

  c7_Sequence& _source;
  const c7_IntProp* _probe;
};

// The text of one change, without its phase.
std::string ChangeText(const Heard& h);

// A recorder on view, held by the returned view, and a pointer to it.
c7_View Record(const c7_View& view, Recorder** recorder, const c7_IntProp* probe = nullptr);

// An in-memory handler sequence that counts its destruction in *destroyed.
class CountedSeq : public c7_HandlerSeq {
 public:
  explicit CountedSeq(int* destroyed) : c7_HandlerSeq(nullptr), _destroyed(destroyed) {}

 protected:
  ~CountedSeq() override { ++*_destroyed; }

 private:
  int* _destroyed;
};

// A path in the test temporary folder that is free at construction; the
// file is removed again at destruction.
class TempFile {
 public:
  explicit TempFile(const char* name);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const char* Path() const { return _path.c_str(); }

 private:
  std::string _path;
};

// The values of one property in every row of view, in view order.
std::vector<int> Ints(const c7_View& view, const c7_IntProp& prop);
std::vector<std::string> Strings(const c7_View& view, const c7_StringProp& prop);
// The source row that each row of derived shows.
std::vector<int> SourceRows(const c7_View& derived, const c7_View& source);
// The property names of view in column order, joined by ",".
std::string Names(const c7_View& view);
// Whether view has a value of prop at row (a shown column).
bool Has(const c7_View& view, int row, const c7_Property& prop);

// A row of (k, s) values, and a view of such rows.
c7_Row KS(const c7_IntProp& k, int kValue, const c7_StringProp& s, const char* sValue);
c7_View KSView(const c7_IntProp& k, const c7_StringProp& s,
               const std::vector<std::pair<int, const char*>>& rows);
c7_View IntView(const c7_IntProp& k, const std::vector<int>& values);

#endif
