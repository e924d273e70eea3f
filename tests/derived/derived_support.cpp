// The recorder, the temporary file and the readers of derived_support.h.
#include "derived/derived_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "qv/reference.h"

// Gives the derived view tests a dependent that logs what its source announces, a temporary path
// and readers of whole views. A recorder attaches to a sequence, passes reads on unchanged and
// turns both phases of a change into log entries, which Changes() later folds into short texts.
// Tests compare those texts and the plain vectors that the readers return.
Recorder::Recorder(c7_Sequence& source, const c7_IntProp* probe)
    : _source(source), _probe(probe) {
  _source.Attach(this);
}

// Takes the recorder off the source, so that no change is sent to a destroyed object. The source
// must still exist at this point.
Recorder::~Recorder() {
  _source.Detach(this);
}

const c7_Sequence* Recorder::HandlerContext(int column) const {
  return _source.HandlerContext(column);
}

// An index already in this sequence's terms comes back as it is. Another context lies further
// down, and since the rows are not reordered, the source can be asked with the same index.
int Recorder::RemapIndex(int index, const c7_Sequence* context) const {
  return context == this ? index : _source.RemapIndex(index, context);
}

bool Recorder::Get(int index, int propId, c7_Bytes& out) {
  return _source.Get(index, propId, out);
}

// Takes over the handler and frees it; the caller must not use it after getting -1.
int Recorder::AddHandler(c7_Handler* handler) {
  delete handler;
  return -1;
}

void Recorder::Record(bool pre, const c7_Notifier& change) {
  Heard h;
  h.pre = pre;
  h.kind = change._kind;
  h.index = change._index;
  h.count = change._count;
  if (change._kind == c7_Notifier::kSet) {
    h.propId = change._propId;
    if (change._bytes != nullptr)
      h.bytes.assign((const char*)change._bytes->Contents(), change._bytes->Size());
  }
  h.hasCursor = change._cursor != nullptr;
  h.rows = _source.NumRows();
  // A removed or moved row is no longer at index afterwards, so those kinds are not probed.
  bool showsRow = change._kind == c7_Notifier::kInsertAt || change._kind == c7_Notifier::kSet ||
                  change._kind == c7_Notifier::kSetAt;
  c7_Bytes value;
  // The probe is read only after the change, for a row that exists, and copied only if it is
  // exactly four bytes long; otherwise it stays 0.
  if (!pre && _probe != nullptr && showsRow && change._index < _source.NumRows() &&
      _source.Get(change._index, _probe->GetId(), value) && value.Size() == 4)
    memcpy(&h.probe, value.Contents(), 4);
  heard.push_back(h);
}

c7_Notifier* Recorder::PreChange(c7_Notifier& change) {
  Record(true, change);
  if (onChange)
    onChange(true, change);
  return nullptr;
}

void Recorder::PostChange(c7_Notifier& change) {
  Record(false, change);
  if (onChange)
    onChange(false, change);
}

std::string ChangeText(const Heard& h) {
  std::string at = std::to_string(h.index);
  switch (h.kind) {
    case c7_Notifier::kSetAt: return "setrow " + at;
    case c7_Notifier::kInsertAt: return "insert " + at + " x" + std::to_string(h.count);
    case c7_Notifier::kRemoveAt: return "remove " + at + " x" + std::to_string(h.count);
    case c7_Notifier::kMove: return "move " + at + " to " + std::to_string(h.count);
    case c7_Notifier::kSet: return "set " + at;
  }
  return "none " + at;
}

std::vector<std::string> Recorder::Changes() const {
  std::vector<std::string> texts;
  // An odd number of entries cannot be pairs; an empty log counts as paired and gives an empty
  // list. A change nested inside another, heard as pre, pre, post, post, fails on the first pair
  // and is listed phase by phase.
  bool paired = heard.size() % 2 == 0;
  for (size_t k = 0; paired && k < heard.size(); k += 2) {
    const Heard& a = heard[k];
    const Heard& b = heard[k + 1];
    paired = a.pre && !b.pre && a.kind == b.kind && a.index == b.index && a.count == b.count &&
             a.propId == b.propId;
  }
  for (size_t k = 0; k < heard.size(); ++k) {
    if (paired && !heard[k].pre)
      continue;
    texts.push_back(paired ? ChangeText(heard[k])
                           : (heard[k].pre ? "pre " : "post ") + ChangeText(heard[k]));
  }
  return texts;
}

// The returned view must be kept as long as *recorder is used. The probe is stored as a pointer,
// so the property has to outlive the recorder.
c7_View Record(const c7_View& view, Recorder** recorder, const c7_IntProp* probe) {
  Recorder* made = new Recorder(*view.Seq(), probe);
  *recorder = made;
  return c7_View(made);
}

TempFile::TempFile(const char* name) {
  // Needs a running test: outside of one there is no test info to build the name from. Process id,
  // suite, test and name together keep parallel runs apart.
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string dir = ::testing::TempDir() + "qvderived_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  std::string file = std::string(info->test_suite_name()) + "_" + info->name() + "_" + name;
  // Names of parameterized tests contain slashes, which would otherwise be taken as folders.
  for (char& c : file)
    if (c == '/')
      c = '_';
  _path = dir + "/" + file;
  std::remove(_path.c_str());
}

TempFile::~TempFile() {
  std::remove(_path.c_str());
}

std::vector<int> Ints(const c7_View& view, const c7_IntProp& prop) {
  std::vector<int> values;
  for (int i = 0; i < view.GetSize(); ++i)
    values.push_back(prop(view[i]));
  return values;
}

std::vector<std::string> Strings(const c7_View& view, const c7_StringProp& prop) {
  std::vector<std::string> values;
  for (int i = 0; i < view.GetSize(); ++i)
    values.push_back((const char*)prop(view[i]));
  return values;
}

// Rows are found by identity, not by value: two equal copies in the source give two different
// numbers.
std::vector<int> SourceRows(const c7_View& derived, const c7_View& source) {
  std::vector<int> rows;
  for (int i = 0; i < derived.GetSize(); ++i)
    rows.push_back(source.GetIndexOf(derived[i]));
  return rows;
}

std::string Names(const c7_View& view) {
  std::string names;
  for (int c = 0; c < view.NumProperties(); ++c)
    names += (c > 0 ? "," : "") + std::string(view.NthProperty(c).Name());
  return names;
}

// An empty value still counts as present; a negative size means that the row has none.
bool Has(const c7_View& view, int row, const c7_Property& prop) {
  return c7_Reference(view[row], prop).GetSize() >= 0;
}

c7_Row KS(const c7_IntProp& k, int kValue, const c7_StringProp& s, const char* sValue) {
  c7_Row row;
  k(row) = kValue;
  s(row) = sValue;
  return row;
}

c7_View KSView(const c7_IntProp& k, const c7_StringProp& s,
               const std::vector<std::pair<int, const char*>>& rows) {
  c7_View view = (c7_View(), k, s);
  for (const auto& r : rows)
    view.Add(KS(k, r.first, s, r.second));
  return view;
}

c7_View IntView(const c7_IntProp& k, const std::vector<int>& values) {
  c7_View view = c7_View(k);
  for (int value : values)
    view.Add(k[value]);
  return view;
}
