// The view constructor that shows a custom viewer, and the hash view.
#include "custom/custom_seq.h"
#include "custom/hash.h"
#include "qv/view.h"

c7_View::c7_View(c7_CustomViewer* viewer) : _seq(new c7_CustomSeq(viewer)) {
  _IncSeqRef();
}

c7_View c7_View::Hash(const c7_View& map, int keyCount) const {
  return c7_View(f7_CreateHash(*_seq, keyCount, map._seq));
}
