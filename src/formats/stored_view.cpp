// The view operations that only sequences owning real rows support: moving
// rows between views and telling whether two views share a stored structure.
#include "formats/handler_seq.h"
#include "model/field.h"
#include "qv/view.h"

void c7_View::RelocateRows(int from, int count, c7_View& dest, int pos) {
  if (count < 0)
    count = GetSize() - from;
  if (pos < 0)
    pos = dest.GetSize();
  if (count <= 0)
    return;
  c7_HandlerSeq* source = dynamic_cast<c7_HandlerSeq*>(_seq);
  c7_HandlerSeq* target = dynamic_cast<c7_HandlerSeq*>(dest._seq);
  if (source == nullptr || target == nullptr)
    return;
  c7_Row empty;
  if (!dest.InsertAt(pos, empty, count))
    return;
  if (source == target && pos <= from)
    from += count;
  for (int i = 0; i < count; ++i)
    source->ExchangeEntries(from + i, *target, pos + i);
  RemoveAt(from, count);
}

namespace {

// The handler sequence that keeps the values of view's columns itself, with
// one described column per handler; null for anything else.
const c7_HandlerSeq* f_FullyDescribed(const c7_View& view) {
  if (view.NumProperties() == 0 || view.Seq()->HandlerContext(0) != view.Seq())
    return nullptr;
  const c7_HandlerSeq* seq = dynamic_cast<const c7_HandlerSeq*>(view.Seq());
  if (seq == nullptr || seq->Definition() == nullptr || seq->NumHandlers() != seq->NumFields())
    return nullptr;
  return seq;
}

}  // namespace

bool c7_View::IsCompatibleWith(const c7_View& other) const {
  const c7_HandlerSeq* mine = f_FullyDescribed(*this);
  const c7_HandlerSeq* theirs = f_FullyDescribed(other);
  if (mine == nullptr || theirs == nullptr)
    return false;
  if (mine->Persist() == nullptr || mine->Persist() != theirs->Persist())
    return false;
  return mine->Definition()->Description(true) == theirs->Definition()->Description(true);
}

